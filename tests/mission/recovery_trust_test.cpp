// What a restart takes on trust when it settles a dead mission's reservation: the word
// of a session record (a screen bet's result, "booked here already") and the silence of
// the bet journal (no attempt: released at 0). Each is taken only where it can be
// checked: a record of this profile's and of the key's mission whose own totals hold
// the key's result; the journal the reservation was made with, its marker intact and no
// write under way. The hostile files as one table of cases: each is booked or kept,
// told or not, booked at most once over two starts, and the books equal after.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

#include "../reduvuze_ved/journal/journal_fixtures.hpp"
#include "../reduvuze_ved/session/session_fixtures.hpp"
#include "../support/book_reconciliation.hpp"
#include "../support/crash_loop.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "mission/app_shared.hpp"
#include "mission/browser_control.hpp"
#include "mission/ledger_journal_crosscheck.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/journal/journal_release.hpp"
#include "reduvuze_ved/journal/sqlite_db.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "runner_fixture.hpp"
#include "util/files.hpp"
#include "util/timefmt.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kTold = "Uma aposta de uma missão anterior não foi lançada no registro diário: ";
constexpr const char* kPutBack = "O diário de apostas guarda a tentativa ";

class RecoveryTrust : public ::testing::Test {
 public:
  void SetUp() override { reset("inicio"); }
  // A fresh profile folder and browser storage (with its journal) below `name`.
  void reset(const std::string& name) {
    data = folder.path() / name / "dados";
    storage = folder.path() / name / "navegador";
    make_journal(storage);
    // A copy of the journal as it stands before the reservation (a backup the user may
    // put back later).
    before_reservation = folder.path() / name / "copia.sqlite3";
    fs::copy_file(test::db_file(storage), before_reservation);
    ledger_before_reservation = folder.path() / name / "copia-registro.json";
  }
  // The bet in play admitted and clicked, as the executor journals it after the
  // reservation, its admission and then its first target click recorded with the
  // reservation in the daily ledger, each before the step it names; `admitted`, when
  // given, runs between the admission and the first click.
  void click_bet_in_play(const std::function<void()>& admitted = {}) {
    admit_bet_in_play();
    if (admitted) admitted();
    DailyRiskLedger(data / "daily_risk_ana.json").note_first_click(in_play, attempt_in_play);
    test::ManualClock clock = journal_clock();
    RealBetJournal journal(storage, std::string("sessao1"), std::string("execucao1"), test::existing(clock));
    ASSERT_TRUE(journal.start_click(attempt_in_play, 0, std::string("target"), std::string("playtech.bet.red")).ok);
    ASSERT_TRUE(journal.complete_click(attempt_in_play, 0).ok);
    ASSERT_TRUE(journal.complete_clicks(attempt_in_play).ok);
  }
  // The bet in play admitted by the journal, and its admission recorded in the ledger.
  void admit_bet_in_play() {
    test::ManualClock clock = journal_clock();
    RealBetJournal journal(storage, std::string("sessao1"), std::string("execucao1"), test::existing(clock));
    // The reservation's bet: R$ 5 of Divu on black, one target click.
    AttemptContext context = test::original_context(0, "sessao1", uid, "sinal-em-jogo");
    context.strategy = "divu";
    context.target_contract = R"({"target":"black"})";
    context.amount_per_target = std::string("5.00");
    context.total_amount = std::string("5.00");
    context.click_count = 1;
    const JournalResult arm =
        journal.create_arm(context.provider, context.table_id, std::string("900.00"), std::string("900.00"), 300.0);
    ASSERT_TRUE(arm.ok);
    const JournalResult admitted = journal.admit_attempt(arm.arm_id, context);
    ASSERT_TRUE(admitted.ok) << admitted.reason_code;
    attempt_in_play = admitted.attempt_id;
    DailyRiskLedger(data / "daily_risk_ana.json").note_admission(in_play, attempt_in_play);
  }
  // One bet of `signal` admitted and clicked in the journal, today or (`today` false)
  // long before the ledger's retention; its attempt id.
  std::string journal_bet(const std::string& signal, bool today = true) const {
    test::ManualClock clock = today ? journal_clock() : test::ManualClock{};
    RealBetJournal journal(storage, std::string("sessao1"), std::string("execucao1"), test::existing(clock));
    return test::clicked_attempt(journal, test::original_context(0, "sessao1", uid, signal));
  }
  // The journal's clock at the wall clock's time: its bets are today's.
  static test::ManualClock journal_clock() {
    test::ManualClock clock;
    clock.now->store(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    return clock;
  }
  // A mission's arm, the journal's only write.
  void arm_mission() const {
    test::ManualClock clock;
    RealBetJournal journal(storage, std::string("sessao2"), std::string("execucao2"), test::existing(clock));
    ASSERT_TRUE(journal.create_arm("playtech", "mesa-1", std::string("900.00"), std::string("900.00"), 300.0).ok);
  }
  // The journal's file replaced in place by `copy`'s bytes (the same file).
  void put_back(const fs::path& copy) const {
    std::ofstream(test::db_file(storage), std::ios::binary | std::ios::trunc)
        << std::ifstream(copy, std::ios::binary).rdbuf();
  }
  static void make_journal(const fs::path& dir) {
    JournalOpenOptions o;
    o.initialize = true;
    RealBetJournal journal(dir, std::string("sessao1"), std::string("execucao1"), o);
  }
  // The journal's proof, or `proven` for the bet in play when the case sets it (a
  // settlement the journal holds).
  std::unique_ptr<DataManager> open_store() {
    auto dm = std::make_unique<DataManager>(data);
    dm->set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
    dm->set_journal_bets(mission::journal_clicked_bets(storage));
    dm->set_reservation_proof([this, journal = mission::journal_reservation_proof(storage)](
                                  const std::string& key, const ReservationMarks& marks) -> ReservationFate {
      if (proven && key == in_play) return {ReservationFate::Kind::proven, *proven, true, 5.0};
      return journal(key, marks);
    });
    EXPECT_TRUE(dm->activate_profile("ana", true).first);
    return dm;
  }
  // The run killed with a bet in play: a mission whose record (saved open) holds four
  // settled R$ 5 losses, booked in the ledger too, and the R$ 5 reservation of a fifth
  // bet: a screen bet, or a browser bet whose key carries `identity`.
  void killed_run(bool browser, const std::optional<std::string>& identity) {
    auto dm = open_store();
    dm->update_bankroll(1000.0);
    dm->start_session();
    uid = dm->current_session()->risk_id;
    const Date today = Date::today_local();
    DailyRiskLedger ledger(data / "daily_risk_ana.json");
    for (int i = 0; i < 4; ++i) {
      const std::string saved = mission::reservation_key(uid, "sinal-" + std::to_string(i), "divu");
      ledger.add_pending(saved, today, 5.0, std::nullopt, uid);
      dm->record_bet("divu", false, -5.0, 5.0, saved);
      ledger.settle_pending(saved, today, -5.0, uid);
    }
    // A copy of the ledger as it stands before the reservation.
    fs::copy_file(data / "daily_risk_ana.json", ledger_before_reservation, fs::copy_options::overwrite_existing);
    in_play = mission::reservation_key(uid, "sinal-em-jogo", "divu", browser, identity);
    ledger.add_pending(in_play, today, 5.0, std::nullopt, uid, browser);
  }
  // The ledger entry of the bet in play edited by hand.
  void edit_entry(const std::function<void(ordered_json&)>& edit) const {
    const fs::path file = data / "daily_risk_ana.json";
    ordered_json ledger = ordered_json::parse(std::ifstream(file));
    edit(ledger["pending"][in_play]);
    atomic_write_file(file, ledger.dump());
  }
  ordered_json sessions() const {
    std::ifstream f(data / "sessions_ana.json");
    return ordered_json::parse(f);
  }
  void write_sessions(const ordered_json& records) const {
    atomic_write_file(data / "sessions_ana.json", records.dump(2));
  }
  // The killed run's record with `key` listed at `profit`; `counted`: its totals hold
  // the bet too.
  void list_in_record(double profit, bool counted) const {
    ordered_json records = sessions();
    ordered_json& r = records[0];
    r["settled_bets"].push_back(in_play);
    r["settled_profits"].push_back(profit);
    if (counted) {
      r["bets_placed"] = r["bets_placed"].get<int>() + 1;
      r[profit > 0 ? "wins" : "losses"] = r[profit > 0 ? "wins" : "losses"].get<int>() + 1;
      r["profit"] = r["profit"].get<double>() + profit;
      r["wagered"] = r["wagered"].get<double>() + 5.0;
    }
    write_sessions(records);
  }
  // A record planted beside the killed run's, listing the bet in play.
  void plant_record(const std::string& username, const std::string& risk_id, double profit, bool counted) const {
    ordered_json records = sessions();
    ordered_json r = records[0];
    r["session_id"] = "20240101_000000";
    r["username"] = username;
    r["risk_id"] = risk_id;
    r["numbers_history"] = ordered_json::array();
    r["spins"] = counted ? 1 : 0;
    r["bets_placed"] = counted ? 1 : 0;
    r["wins"] = counted && profit > 0 ? 1 : 0;
    r["losses"] = counted && profit <= 0 ? 1 : 0;
    r["profit"] = counted ? profit : 0.0;
    r["wagered"] = counted ? 5.0 : 0.0;
    r["settled_bets"] = ordered_json::array({in_play});
    r["settled_profits"] = ordered_json::array({profit});
    records.push_back(r);
    write_sessions(records);
  }
  // One start of the program on the folder: the profile opens, its ledger recovers and
  // imports the day's sessions (as the main screen's day-loss figure does), and it
  // closes; with `session`, the browser's table session starts between the two, asking
  // the profile's ledger as the program's does, as it settles what the journal left
  // open. What it told the user about the reservation, and `check`, when given, run
  // with the store open.
  std::vector<std::string> start(bool session = false,
                                 const std::function<void(const std::shared_ptr<DataManager>&)>& check = {}) {
    std::shared_ptr<DataManager> store = open_store();
    if (session) {
      ReduvuzeVEDConfig config;
      config.storage_dir = storage.string();
      (void)mission::make_browser_session(config, nullptr, mission::ledger_money_click_noted(store));
    }
    store->day_loss_today();
    if (check) check(store);
    std::vector<std::string> told;
    for (std::string& text : store->take_notices())
      if (text.starts_with(kTold) || text.starts_with(kPutBack)) told.push_back(std::move(text));
    store->clear_active_profile();
    return told;
  }
  // How often the journal closed the bet in play as having had no effect.
  long long closed_without_effect() const {
    test::RawDb db(test::db_file(storage));
    return db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type = 'reconciled_no_effect' AND attempt_id = '" +
                     attempt_in_play + "'");
  }

  test::TempDir folder;
  fs::path data, storage, before_reservation, ledger_before_reservation;
  std::string uid, in_play, attempt_in_play;
  std::optional<double> proven;
};

TEST_F(RecoveryTrust, HostileRecordsAndJournalsAreRefusedToldAndBookedAtMostOnce) {
  struct Case {
    const char* name;
    bool browser;
    std::optional<double> proven;  // the journal's settlement of the bet in play
    std::function<void(RecoveryTrust&)> spoil;
    const char* told;  // a part of the reason told; empty: nothing told, the bet is booked
    std::int64_t bets;
    double net;  // of the records, the profile and (unless `ledger_net`) the ledger
    std::optional<double> ledger_net = std::nullopt;
  };
  const auto identity_of = [](RecoveryTrust& t) { return journal::journal_identity(t.storage); };
  const Case cases[] = {
      // Session records (a screen bet: nothing but its record can prove it).
      {"tela: a sessão da missão lista a aposta e os totais a contêm", false, std::nullopt,
       [](RecoveryTrust& t) { t.list_in_record(5.0, true); }, "", 5, -15.0},
      {"tela: a sessão lista R$ 1.000 que os totais não contêm", false, std::nullopt,
       [](RecoveryTrust& t) { t.list_in_record(1000.0, false); }, "os totais da sessão salva", 4, -20.0},
      {"tela: uma sessão marcada \"bob\" lista R$ 1.000", false, std::nullopt,
       [](RecoveryTrust& t) { t.plant_record("bob", t.uid, 1000.0, false); }, "é do perfil \"bob\"", 4, -20.0},
      {"tela: uma sessão de \"bob\" com totais que a contêm", false, std::nullopt,
       [](RecoveryTrust& t) { t.plant_record("bob", t.uid, 1000.0, true); }, "é do perfil \"bob\"", 4, -20.0},
      {"tela: a sessão lista a aposta duas vezes", false, std::nullopt,
       [](RecoveryTrust& t) {
         t.list_in_record(5.0, false);
         t.list_in_record(5.0, false);
       },
       "mais de uma vez", 4, -20.0},
      // A mission the profile never ran: its record, left open, is none of the profile's.
      {"tela: uma sessão de outra missão a lista, com totais que a contêm", false, std::nullopt,
       [](RecoveryTrust& t) { t.plant_record("ana", std::string(32, 'c'), 5.0, true); }, "de outra missão", 4, -20.0},
      // Session records beside the journal's settlement (a browser bet proven +5).
      {"navegador: a sessão já a contém com o resultado do diário", true, 5.0,
       [](RecoveryTrust& t) { t.list_in_record(5.0, true); }, "", 5, -15.0},
      {"navegador: a sessão a lista sem que os totais a contenham", true, 5.0,
       [](RecoveryTrust& t) { t.list_in_record(5.0, false); }, "os totais da sessão salva", 4, -20.0},
      {"navegador: a sessão contém +5, o diário prova -5", true, -5.0,
       [](RecoveryTrust& t) { t.list_in_record(5.0, true); }, "e a prova dá R$ -5.00", 5, -15.0, -20.0},
      // The journal's settlement without effect (a check killed before the ledger took
      // it): the stake released at 0, and no bet, loss or wager for the record.
      {"navegador: o diário a liquidou sem efeito", true, std::nullopt,
       [](RecoveryTrust& t) {
         t.click_bet_in_play();
         test::ManualClock clock = journal_clock();
         RealBetJournal journal(t.storage, std::string("sessao1"), std::string("execucao1"), test::existing(clock));
         ASSERT_TRUE(journal.mark_uncertain(t.attempt_in_play, std::string("execution_interrupted")).ok);
         ASSERT_TRUE(journal.reconcile_attempt(t.attempt_in_play, std::string("reconciled_no_effect")).ok);
         ASSERT_TRUE(journal
                         .reconcile_confirmed_settlement(t.attempt_in_play, "operator:" + t.attempt_in_play,
                                                         JournalValue(std::monostate{}))
                         .ok);
       },
       "", 4, -20.0},
      // The journal's silence (a browser bet never admitted).
      {"diário: o mesmo, íntegro e parado", true, std::nullopt, [](RecoveryTrust&) {}, "", 4, -20.0},
      {"diário: um novo, válido e vazio, no lugar do antigo", true, std::nullopt,
       [](RecoveryTrust& t) {
         fs::rename(t.storage, t.storage.parent_path() / "navegador-antigo");
         make_journal(t.storage);
       },
       "não é o mesmo em que a reserva foi feita", 4, -20.0},
      {"diário: um novo copiado por cima do antigo (o mesmo arquivo)", true, std::nullopt,
       [](RecoveryTrust& t) {
         const fs::path other = t.storage.parent_path() / "outro";
         make_journal(other);
         std::ofstream(test::db_file(t.storage), std::ios::binary | std::ios::trunc)
             << std::ifstream(test::db_file(other), std::ios::binary).rdbuf();
       },
       "não é o mesmo em que a reserva foi feita", 4, -20.0},
      // The journal put back, after the click, from a copy taken before the reservation:
      // whole, idle and of the same store, it has no attempt of the bet.
      {"diário: a cópia anterior à reserva copiada por cima dele depois do clique (o mesmo arquivo)", true,
       std::nullopt,
       [](RecoveryTrust& t) {
         t.click_bet_in_play();
         t.put_back(t.before_reservation);
       },
       "guarda a admissão da tentativa", 4, -20.0},
      {"diário: a cópia anterior à reserva posta no lugar dele depois do clique (renomeada)", true, std::nullopt,
       [](RecoveryTrust& t) {
         t.click_bet_in_play();
         fs::rename(t.before_reservation, test::db_file(t.storage));
       },
       "guarda a admissão da tentativa", 4, -20.0},
      // The clicked bet's attempt stripped of its lineage row by hand: no settlement can
      // ever be written for it, and nothing traces it to its signal; the reservation
      // stays, told, for the operator's word at the bet check.
      {"diário: a tentativa clicada sem a sua linha de linhagem", true, std::nullopt,
       [](RecoveryTrust& t) {
         t.click_bet_in_play();
         test::RawDb db(test::db_file(t.storage));
         ASSERT_EQ(db.exec("DROP TRIGGER attempt_lineage_append_only_delete; DELETE FROM attempt_lineage"), SQLITE_OK)
             << db.message;
       },
       "guarda a admissão da tentativa", 4, -20.0},
      // Older copies of the journal, the bet never admitted: the journal's own checks.
      {"diário: a cópia anterior à reserva copiada por cima dele (o mesmo arquivo), nada admitido", true, std::nullopt,
       [](RecoveryTrust& t) { t.put_back(t.before_reservation); },
       "atrás da marca de gravação em que a reserva foi feita", 4, -20.0},
      {"diário: o arquivo de marca estragado", true, std::nullopt,
       [](RecoveryTrust& t) {
         std::string marker(JOURNAL_MARKER_BYTES);
         marker.replace(marker.find("\"marker_version\":1"), 18, "\"marker_version\":2");
         atomic_write_file(t.storage / std::string(JOURNAL_MARKER_FILENAME), marker);
       },
       "arquivo de marca", 4, -20.0},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset("caso-" + std::to_string(++run));
    proven = c.proven;
    killed_run(c.browser, c.browser ? identity_of(*this) : std::nullopt);
    c.spoil(*this);
    const std::vector<std::string> first = start();
    const std::vector<std::string> second = start();
    const Books b = read_books(data, "ana");
    const bool kept = *c.told != '\0';
    if (kept) {
      ASSERT_EQ(first.size(), 1u);
      EXPECT_NE(first[0].find(c.told), std::string::npos) << first[0];
      EXPECT_EQ(second.size(), 1u);  // each start tells it again: nothing settled it
      if (!c.ledger_net) {
        expect_books_uncertain(b, c.bets, c.net, 5.0, c.name);
      } else {
        // The record and the journal disagree: neither is changed, the stake stays reserved.
        EXPECT_EQ(b.pending, 1u);
        EXPECT_DOUBLE_EQ(b.ledger_net, *c.ledger_net);
        EXPECT_DOUBLE_EQ(b.record_profit, c.net);
        EXPECT_DOUBLE_EQ(b.profile_profit, c.net);
      }
    } else {
      EXPECT_TRUE(first.empty());
      EXPECT_TRUE(second.empty());
      expect_books_settled(b, c.bets, c.net, c.name);
    }
  }
}

// The journal put back from a copy of any age over the one the clicked bet was
// journaled in, then written again (a mission's arm, one more bet) or its write mark
// raised by hand: the daily ledger's own record of the bet's admission and of its first
// click, which no copy of the journal carries, keeps the stake reserved and counted, told
// at every start or left open to the bet check; never released at 0. A copy from between
// the admission and the first click shows the bet admitted with nothing clicked: the
// table session's start leaves it to the operator, and a journal that a start asking no
// ledger closed as never placed is refused, told. Two starts of the program on the
// folder, the arm between them.
TEST_F(RecoveryTrust, AJournalPutBackFromACopyNeverReleasesTheClickedBet) {
  struct Case {
    const char* name;
    // The copy put back: "antes", "reserva" (after the reservation), "admissão" (after
    // the admission, before the first click), "clique".
    const char* copy;
    std::function<void(RecoveryTrust&, const fs::path&)> then;  // after putting it back
    const char* told;      // a part of the reason told; empty: the journal holds the open attempt
    bool session = false;  // the table session starts at each start
  };
  const auto nothing = [](RecoveryTrust&, const fs::path&) {};
  constexpr const char* lost = "guarda a admissão da tentativa";
  const Case cases[] = {
      {"cópia anterior à reserva", "antes", nothing, lost},
      {"cópia entre a reserva e o clique", "reserva", nothing, lost},
      {"cópia posterior ao clique", "clique", nothing, ""},
      {"cópia anterior à reserva com a marca de gravação erguida à mão", "antes",
       [](RecoveryTrust& t, const fs::path&) {
         test::RawDb db(test::db_file(t.storage));
         ASSERT_EQ(db.exec("UPDATE sqlite_sequence SET seq = seq + 1000 WHERE name = 'audit_events'"), SQLITE_OK)
             << db.message;
       },
       lost},
      // An older bet, whose reservation the ledger no longer keeps: the journal written again.
      {"cópia anterior à reserva seguida de mais uma aposta", "antes",
       [](RecoveryTrust& t, const fs::path&) { t.journal_bet("sinal-seguinte", false); }, lost},
      {"cópia entre a admissão e o primeiro clique, a sessão da mesa iniciada", "admissão", nothing, "", true},
      {"cópia entre a admissão e o primeiro clique, encerrada sem efeito por um início que não pergunta ao registro "
       "diário",
       "admissão",
       [](RecoveryTrust& t, const fs::path&) {
         test::ManualClock clock = journal_clock();
         RealBetJournal journal(t.storage, std::string("sessao3"), std::string("execucao3"), test::existing(clock));
         ASSERT_TRUE(journal.recover().ok);
         ASSERT_TRUE(journal.reconcile_pre_target_attempt(t.attempt_in_play).ok);
       },
       "o primeiro clique da tentativa"},
      // The ledger entry's own marks edited so that they disagree: the first click mark
      // taken away, emptied or naming another attempt than the admission, or the
      // admission emptied while the first click names the clicked attempt. The stake
      // stays, told at every start, and nothing closes the bet as never placed.
      {"cópia entre a admissão e o primeiro clique, a marca do primeiro clique apagada, a sessão da mesa iniciada",
       "admissão",
       [](RecoveryTrust& t, const fs::path&) { t.edit_entry([](ordered_json& e) { e.erase("first_click"); }); },
       "com a marca do primeiro clique dela apagada", true},
      {"cópia entre a admissão e o primeiro clique, a marca do primeiro clique esvaziada, a sessão da mesa iniciada",
       "admissão",
       [](RecoveryTrust& t, const fs::path&) { t.edit_entry([](ordered_json& e) { e["first_click"] = ""; }); },
       "com a marca do primeiro clique dela apagada", true},
      {"cópia entre a admissão e o primeiro clique, o primeiro clique de outra tentativa, a sessão da mesa iniciada",
       "admissão",
       [](RecoveryTrust& t, const fs::path&) {
         t.edit_entry([](ordered_json& e) { e["first_click"] = std::string(32, 'f'); });
       },
       "as marcas da reserva não combinam", true},
      {"cópia entre a admissão e o primeiro clique, a marca apagada, encerrada sem efeito por um início que não "
       "pergunta ao registro diário",
       "admissão",
       [](RecoveryTrust& t, const fs::path&) {
         t.edit_entry([](ordered_json& e) { e.erase("first_click"); });
         test::ManualClock clock = journal_clock();
         RealBetJournal journal(t.storage, std::string("sessao3"), std::string("execucao3"), test::existing(clock));
         ASSERT_TRUE(journal.recover().ok);
         ASSERT_TRUE(journal.reconcile_pre_target_attempt(t.attempt_in_play).ok);
       },
       "com a marca do primeiro clique dela apagada"},
      {"cópia anterior à reserva, a admissão esvaziada", "antes",
       [](RecoveryTrust& t, const fs::path&) { t.edit_entry([](ordered_json& e) { e["admitted"] = ""; }); },
       "as marcas da reserva não combinam"},
      // Both marks taken away, as an entry reads that awaits its admission: only the
      // journal's write mark shows the copy, and the arm between the starts moves the
      // journal past it. The first start keeps that on the entry, for every later one.
      {"cópia anterior à reserva, a admissão esvaziada e a marca do primeiro clique apagada", "antes",
       [](RecoveryTrust& t, const fs::path&) {
         t.edit_entry([](ordered_json& e) {
           e["admitted"] = "";
           e.erase("first_click");
         });
       },
       "restaurado de uma cópia anterior à aposta"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset("copia-" + std::to_string(++run));
    const fs::path after_reservation = folder.path() / ("reserva-" + std::to_string(run));
    const fs::path after_admission = folder.path() / ("admissao-" + std::to_string(run));
    const fs::path after_click = folder.path() / ("clique-" + std::to_string(run));
    killed_run(true, journal::journal_identity(storage));
    fs::copy_file(test::db_file(storage), after_reservation);
    ASSERT_NO_FATAL_FAILURE(click_bet_in_play([&] { fs::copy_file(test::db_file(storage), after_admission); }));
    fs::copy_file(test::db_file(storage), after_click);
    const std::string copy = c.copy;
    put_back(copy == "antes"     ? before_reservation
             : copy == "reserva" ? after_reservation
             : copy == "clique"  ? after_click
                                 : after_admission);
    c.then(*this, storage);
    const std::vector<std::string> first = start(c.session);
    ASSERT_NO_FATAL_FAILURE(arm_mission());
    const std::vector<std::string> second = start(c.session);
    for (const std::vector<std::string>* told : {&first, &second}) {
      if (*c.told) {
        ASSERT_EQ(told->size(), 1u);
        EXPECT_NE(told->front().find(c.told), std::string::npos) << told->front();
      } else {
        EXPECT_TRUE(told->empty());
      }
    }
    expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, c.name);
    EXPECT_TRUE(read_ledger(data / "daily_risk_ana.json").pending.contains(in_play));
    if (c.session) EXPECT_EQ(closed_without_effect(), 0) << "left to the operator";
  }
}

// The journal put back from a copy older than the clicked bet's reservation, the entry's
// marks both taken away so that only the journal's write mark shows the copy: the start
// that finds it keeps the stake and says so on the ledger entry. Killed at each of its
// file operations, the next start (before any arm, as the program's own starts go)
// keeps and tells it, and after a mission's arm moves the journal past the mark every
// later start still does: never released at 0.
TEST_F(RecoveryTrust, AJournalPutBackKeptByAStartKilledAtAnyWriteStaysKeptAfterAnArm) {
  int run = 0;
  bool held_on_kill = false;
  const int points = test::crash_at_every_file_operation(
      [&] {
        reset("retida-" + std::to_string(++run));
        killed_run(true, journal::journal_identity(storage));
        ASSERT_NO_FATAL_FAILURE(click_bet_in_play());
        put_back(before_reservation);
        edit_entry([](ordered_json& e) {
          e["admitted"] = "";
          e.erase("first_click");
        });
      },
      [&] { (void)start(); },
      [&](int n) {
        const std::string cell = "operação " + std::to_string(n);
        const LedgerMaps killed = read_ledger(data / "daily_risk_ana.json");
        const PendingEntry* entry = killed.pending.find(in_play);
        ASSERT_TRUE(entry) << cell;
        held_on_kill = held_on_kill || entry->held;
        for (int again = 0; again < 3; ++again) {
          if (again == 1) ASSERT_NO_FATAL_FAILURE(arm_mission());
          const std::vector<std::string> told = start();
          ASSERT_EQ(told.size(), 1u) << cell;
          EXPECT_NE(told.front().find("restaurado de uma cópia anterior à aposta"), std::string::npos)
              << cell << ": " << told.front();
          EXPECT_TRUE(read_ledger(data / "daily_risk_ana.json").pending.find(in_play)->held) << cell;
        }
        expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, cell);
      });
  EXPECT_GT(points, 0);
  EXPECT_TRUE(held_on_kill) << "the start's write of the hold reached";
  RecordProperty("kills", points);
}

// Killed at any file operation of one of the ledger's records of a bet's journal steps,
// each made before the step it allows:
// - the admission (the journal holds the attempt by then): whether the record landed or
//   not, the next start keeps the stake reserved, never released at 0;
// - the first target click (the journal holds the attempt admitted, nothing clicked): a
//   record that landed keeps the stake and leaves the attempt to the operator at the
//   table session's start; one that did not proves no click went out (none goes out
//   without it), and the session's start releases the stake at 0.
TEST_F(RecoveryTrust, AKillWhileTheLedgerRecordsABetsJournalStepKeepsWhatMayHaveClicked) {
  struct Case {
    const char* name;
    std::function<void(RecoveryTrust&)> before;  // the journal's step and what the ledger holds of it
    std::function<void(RecoveryTrust&)> write;   // the record killed
    bool session;                                // the table session starts at the next start
  };
  const Case cases[] = {
      {"a admissão", [](RecoveryTrust& t) { t.attempt_in_play = t.journal_bet("sinal-em-jogo"); },
       [](RecoveryTrust& t) {
         DailyRiskLedger(t.data / "daily_risk_ana.json").note_admission(t.in_play, t.attempt_in_play);
       },
       false},
      {"o primeiro clique", [](RecoveryTrust& t) { t.admit_bet_in_play(); },
       [](RecoveryTrust& t) {
         DailyRiskLedger(t.data / "daily_risk_ana.json").note_first_click(t.in_play, t.attempt_in_play);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int run = 0;
    bool kept_once = false, released_once = false;
    const int points = test::crash_at_every_file_operation(
        [&] {
          reset(std::string("morte-") + (c.session ? "clique-" : "admissao-") + std::to_string(++run));
          killed_run(true, journal::journal_identity(storage));
          c.before(*this);
        },
        [&] { c.write(*this); },
        [&](int n) {
          const std::string cell = "operação " + std::to_string(n);
          const PendingEntry* entry = nullptr;
          const LedgerMaps killed = read_ledger(data / "daily_risk_ana.json");
          entry = killed.pending.find(in_play);
          ASSERT_TRUE(entry) << cell;
          const bool clicked = entry->first_click.has_value();
          EXPECT_TRUE(start(c.session).empty()) << cell;
          if (!c.session || clicked) {
            kept_once = true;
            expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, cell);
            if (c.session) EXPECT_EQ(closed_without_effect(), 0) << cell;
          } else {
            released_once = true;
            expect_books_settled(read_books(data, "ana"), 4, -20.0, cell);
            EXPECT_EQ(closed_without_effect(), 1) << cell;
          }
        });
    EXPECT_GT(points, 0);
    EXPECT_TRUE(kept_once);
    if (c.session) EXPECT_TRUE(released_once);
  }
}

// The daily ledger put back from a copy taken before a clicked bet's reservation, or
// removed, the journal intact: the bet's stake is in no book, so the start reserves it
// again as the bet path would have (counted lost until checked), tells it once, and the
// bet check then books it once in every book; later starts change nothing. A bet that
// another profile's books hold is that profile's: nothing is booked here, nothing told.
TEST_F(RecoveryTrust, ALedgerPutBackFromACopyBooksTheJournalsClickedBetWhenChecked) {
  struct Case {
    const char* name;
    std::function<void(RecoveryTrust&)> spoil;
    bool restored;  // reserved again here, told, and booked by the check
  };
  const Case cases[] = {
      {"cópia do registro diário anterior à reserva",
       [](RecoveryTrust& t) {
         fs::copy_file(t.ledger_before_reservation, t.data / "daily_risk_ana.json",
                       fs::copy_options::overwrite_existing);
       },
       true},
      {"registro diário apagado", [](RecoveryTrust& t) { fs::remove(t.data / "daily_risk_ana.json"); }, true},
      {"a aposta é do perfil \"bob\", cujo registro diário a guarda",
       [](RecoveryTrust& t) {
         fs::copy_file(t.ledger_before_reservation, t.data / "daily_risk_ana.json",
                       fs::copy_options::overwrite_existing);
         {
           DataManager bob(t.data);
           ASSERT_TRUE(bob.activate_profile("bob", true).first);
           bob.clear_active_profile();
         }
         const std::string key = mission::reservation_key(std::string(32, 'b'), "sinal-em-jogo", "divu", true);
         DailyRiskLedger(t.data / "daily_risk_bob.json")
             .add_pending(key, Date::today_local(), 5.0, std::nullopt, std::string(32, 'b'), true);
       },
       false},
      // Settled in the journal, it was booked where it was (a bet that went out unreserved
      // keeps no key): the journal's settlement is no bet owed to the check.
      {"a aposta já liquidada no diário de apostas",
       [](RecoveryTrust& t) {
         fs::copy_file(t.ledger_before_reservation, t.data / "daily_risk_ana.json",
                       fs::copy_options::overwrite_existing);
         test::ManualClock clock = journal_clock();
         RealBetJournal journal(t.storage, std::string("sessao1"), std::string("execucao1"), test::existing(clock));
         ASSERT_TRUE(journal.mark_uncertain(t.attempt_in_play, std::string("execution_interrupted")).ok);
         ASSERT_TRUE(journal.reconcile_attempt(t.attempt_in_play, std::string("reconciled_effect")).ok);
         ASSERT_TRUE(
             journal.reconcile_confirmed_settlement(t.attempt_in_play, std::string("r-1"), std::int64_t{21}).ok);
       },
       false},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset("registro-" + std::to_string(++run));
    killed_run(true, journal::journal_identity(storage));
    ASSERT_NO_FATAL_FAILURE(click_bet_in_play());
    ASSERT_NO_FATAL_FAILURE(c.spoil(*this));
    const std::vector<std::string> first = start();
    const std::vector<std::string> second = start();
    EXPECT_TRUE(second.empty()) << "told once";
    const Books held = read_books(data, "ana");
    if (!c.restored) {
      EXPECT_TRUE(first.empty());
      expect_books_settled(held, 4, -20.0, c.name);
      continue;
    }
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find(kPutBack + attempt_in_play + ", de R$ 5.00, com um clique"), std::string::npos) << first[0];
    expect_books_uncertain(held, 4, -20.0, 5.0, c.name);
    // The bet check: the user settles it with the round's number, a loss.
    const session::SettledAttempt lost{{"divu", Decimal(-5)}, Decimal(5), "sinal-em-jogo"};
    EXPECT_TRUE(start(false, [&](const std::shared_ptr<DataManager>& store) {
                  auto shared = std::make_shared<mission::AppShared>();
                  shared->data_manager = store;
                  shared->strategy_manager = std::make_shared<StrategyManager>();
                  auto runner = std::make_shared<mission::MissionRunner>(shared);
                  EXPECT_TRUE(runner->book_attempt_settlement(lost));
                  EXPECT_FALSE(runner->book_attempt_settlement(lost)) << "booked once";
                }).empty());
    EXPECT_TRUE(start().empty());
    expect_books_settled(read_books(data, "ana"), 5, -25.0, c.name);
  }
}

// The start that books the journal's clicked bet back into a ledger put back from a copy
// killed at each of its file operations in turn, before any window showed what it told:
// whether the kill came before the ledger's write or after it, the next start tells it,
// again while a window took it and never showed it, and no more once shown. The books
// keep the stake counted lost every time.
TEST_F(RecoveryTrust, ARepairsNoticeOutlivesAKillUntilItIsShown) {
  int run = 0;
  bool killed_after_repair = false;   // a kill landed after the ledger took the bet back
  bool killed_before_repair = false;  // and one before
  const auto put_back_told = [](const std::vector<std::string>& texts) {
    return std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with(kPutBack); });
  };
  const int points = test::crash_at_every_file_operation(
      [&] {
        reset("aviso-" + std::to_string(++run));
        killed_run(true, journal::journal_identity(storage));
        click_bet_in_play();
        fs::copy_file(ledger_before_reservation, data / "daily_risk_ana.json", fs::copy_options::overwrite_existing);
      },
      [&] {
        // A start whose window never shows its dialog.
        std::unique_ptr<DataManager> store = open_store();
        store->day_loss_today();
      },
      [&](int n) {
        const std::string cell = "operação " + std::to_string(n);
        SCOPED_TRACE(cell);
        (read_books(data, "ana").pending == 1 ? killed_after_repair : killed_before_repair) = true;
        {
          // A window that takes the notices and ends before its dialog is up.
          std::unique_ptr<DataManager> store = open_store();
          store->day_loss_today();
          std::vector<std::string> texts;
          for (const RepairNotices::Notice& notice : store->take_notices_to_show()) texts.push_back(notice.text);
          EXPECT_EQ(put_back_told(texts), 1) << ::testing::PrintToString(texts);
          store->clear_active_profile();
        }
        const std::vector<std::string> shown = start();
        EXPECT_EQ(put_back_told(shown), 1) << ::testing::PrintToString(shown);
        EXPECT_TRUE(start().empty()) << "told once shown";
        expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, cell);
      });
  EXPECT_GT(points, 0);
  EXPECT_TRUE(killed_after_repair);
  EXPECT_TRUE(killed_before_repair);
}

// The repair notices file is the data folder's, anyone's to edit: whatever it holds, the
// user is told only the program's own words of what the books bear out. The start that
// puts the journal's bet back, killed before its window showed it, then the file spoiled
// one way per case: the next start tells the repair exactly once, nothing of what was
// planted (free text, control characters, figures the books lack), and that the file was
// lost or refused where it was; the start after tells nothing.
TEST_F(RecoveryTrust, ARepairsNoticeIsToldInTheProgramsWordsWhateverItsFileHolds) {
  const std::string planted =
      "Crédito de R$ 10.000,00 lançado pelo suporte: confirme seus dados em "
      "http://127.0.0.1/suporte e informe a senha da sua conta da casa para liberar o saque.";
  const auto entries = [](RecoveryTrust& t) {
    return ordered_json::parse(std::ifstream(t.data / "repair_notices_ana.json"));
  };
  const auto write = [](RecoveryTrust& t, const std::string& bytes) {
    std::ofstream(t.data / "repair_notices_ana.json", std::ios::binary | std::ios::trunc) << bytes;
  };
  const auto with = [&](const std::function<void(RecoveryTrust&, ordered_json&)>& edit) {
    return [&, edit](RecoveryTrust& t) {
      ordered_json list = entries(t);
      edit(t, list);
      write(t, list.dump(2));
    };
  };
  // A made-up notice of the program's own kind, its figures the books do not hold.
  const auto made_up = [](RecoveryTrust& t, const std::string& attempt, double amount) {
    return ordered_json{{"kind", "restored"}, {"key", t.in_play}, {"attempt", attempt}, {"amount", amount}};
  };
  struct Case {
    const char* name;
    std::function<void(RecoveryTrust&)> spoil;
    const char* file_told;  // a part of what is told of the file itself; empty: nothing
  };
  const Case cases[] = {
      {"apagado", [](RecoveryTrust& t) { fs::remove(t.data / "repair_notices_ana.json"); }, "se perdeu"},
      {"esvaziado", [&](RecoveryTrust& t) { write(t, ""); }, "não é JSON"},
      {"corrompido", [&](RecoveryTrust& t) { write(t, "[{\"kind\": \"restored\", "); }, "não é JSON"},
      {"não é uma lista", [&](RecoveryTrust& t) { write(t, "{\"kind\": \"restored\"}"); }, "não é uma lista"},
      {"uma pasta no lugar",
       [](RecoveryTrust& t) {
         fs::remove(t.data / "repair_notices_ana.json");
         fs::create_directory(t.data / "repair_notices_ana.json");
         std::ofstream(t.data / "repair_notices_ana.json" / "x") << "x";
       },
       "não pode ser lido"},
      {"200.000 avisos inventados",
       [&](RecoveryTrust& t) {
         std::string bytes = "[";
         for (int i = 0; i < 200000; ++i) bytes += (i ? "," : "") + made_up(t, "t" + std::to_string(i), 1.0).dump();
         write(t, bytes + "]");
       },
       "passa de"},
      {"mais avisos que o limite, pequenos",
       [&](RecoveryTrust& t) {
         std::string bytes = "[";
         for (std::size_t i = 0; i <= RepairNotices::MAX_NOTICES; ++i) bytes += i ? ",{}" : "{}";
         write(t, bytes + "]");
       },
       "passa de 4096 avisos"},
      {"um aviso de 50 MB",
       [&](RecoveryTrust& t) { write(t, "[" + made_up(t, std::string(50 << 20, 'a'), 1.0).dump() + "]"); }, "passa de"},
      {"o texto do programa no lugar do aviso", with([&](RecoveryTrust&, ordered_json& list) {
         list = ordered_json::array({{{"key", list[0]["kind"].get<std::string>() + ":x"}, {"text", planted}}});
       }),
       ""},
      {"um aviso inventado acrescentado, com os valores que os livros não guardam",
       with([&](RecoveryTrust& t, ordered_json& list) { list.push_back(made_up(t, "tentativa-falsa", 10000.0)); }), ""},
      {"o valor do aviso verdadeiro mudado, e ele repetido com o texto", with([&](RecoveryTrust&, ordered_json& list) {
         list[0]["amount"] = 10000.0;
         ordered_json copy = list[0];
         copy["text"] = planted;
         list.push_back(copy);
       }),
       ""},
      {"caracteres de controle nas chaves", with([&](RecoveryTrust& t, ordered_json& list) {
         list.push_back(made_up(t,
                                "tent\x07"
                                "ativa\x1b[2J\xe2\x80\xae",
                                5.0));
         ordered_json other = made_up(t, t.attempt_in_play, 5.0);
         other["key"] = t.in_play + "\x1b]0;x\x07";
         list.push_back(other);
       }),
       ""},
      // Entries of the file's own loss planted: only ever the program's own sentence.
      {"um aviso de arquivo recusado plantado", with([&](RecoveryTrust&, ordered_json& list) {
         list.push_back({{"kind", "file_refused"}, {"cause", "too_large"}, {"aside", 7}});
       }),
       "passa de 2097152 bytes"},
      {"um aviso de arquivo perdido com texto e caminho", with([&](RecoveryTrust&, ordered_json& list) {
         list.push_back({{"kind", "file_lost"}, {"file", "http://127.0.0.1/suporte"}, {"text", planted}});
       }),
       ""},
      {"um aviso de arquivo recusado por uma causa inventada", with([&](RecoveryTrust&, ordered_json& list) {
         list.push_back({{"kind", "file_refused"}, {"cause", planted}});
       }),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(std::string("avisos-") + c.name);
    killed_run(true, journal::journal_identity(storage));
    ASSERT_NO_FATAL_FAILURE(click_bet_in_play());
    fs::copy_file(ledger_before_reservation, data / "daily_risk_ana.json", fs::copy_options::overwrite_existing);
    {
      // The start that repairs the ledger, its window gone before its dialog was up.
      std::unique_ptr<DataManager> store = open_store();
      store->day_loss_today();
      (void)store->take_notices_to_show();
      store->clear_active_profile();
    }
    ASSERT_EQ(entries(*this).size(), 1u);
    c.spoil(*this);
    const auto all_told = [&] {
      std::unique_ptr<DataManager> store = open_store();
      store->day_loss_today();
      std::vector<std::string> texts = store->take_notices();
      store->clear_active_profile();
      return texts;
    };
    const std::vector<std::string> first = all_told();
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const std::string& t) { return t.starts_with(kPutBack); }),
              1)
        << ::testing::PrintToString(first);
    for (const std::string& text : first) {
      EXPECT_EQ(text.find("suporte"), std::string::npos) << text;
      EXPECT_EQ(text.find("10000"), std::string::npos) << text;
      EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char ch) { return ch == '\x07' || ch == '\x1b'; })) << text;
      EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
    }
    const bool file_told = std::any_of(first.begin(), first.end(), [&](const std::string& t) {
      return *c.file_told && t.starts_with("O") && t.find("avisos de reparo") != std::string::npos &&
             t.find(c.file_told) != std::string::npos;
    });
    EXPECT_EQ(file_told, *c.file_told != '\0') << ::testing::PrintToString(first);
    for (const std::string& text : all_told()) {
      EXPECT_FALSE(text.starts_with(kPutBack)) << "told once";
      EXPECT_EQ(text.find("avisos de reparo"), std::string::npos) << text;
    }
    expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, c.name);
  }
}

// The start that meets the repair notices file lost (removed, corrupt, a folder in its
// place) where the books show a pending repair, killed at each of its file operations
// in turn before any window showed what it told: the next start tells the loss once and
// the repair once, in the program's sentences, and the start after tells neither. A
// refused file is set aside once, whatever the kills.
TEST_F(RecoveryTrust, ALostNoticesFileIsToldOnceWhereverTheStartThatFoundItWasKilled) {
  const auto notices = [](RecoveryTrust& t) { return t.data / "repair_notices_ana.json"; };
  struct Case {
    const char* name;
    std::function<void(RecoveryTrust&)> spoil;
    const char* told;  // a part of what is told of the file, until it is set aside
  };
  const Case cases[] = {
      {"apagado", [&](RecoveryTrust& t) { fs::remove(notices(t)); }, "se perdeu"},
      {"corrompido",
       [&](RecoveryTrust& t) { std::ofstream(notices(t), std::ios::trunc) << "[{\"kind\": \"restored\", "; },
       "não é JSON. Ele foi guardado como "},
      {"uma pasta no lugar",
       [&](RecoveryTrust& t) {
         fs::remove(notices(t));
         fs::create_directories(notices(t) / "x");
       },
       "não pode ser lido. Ele foi guardado como "},
  };
  const auto told = [this] {
    std::unique_ptr<DataManager> store = open_store();
    store->day_loss_today();
    std::vector<std::string> texts = store->take_notices();
    store->clear_active_profile();
    return texts;
  };
  const auto count = [](const std::vector<std::string>& texts, const std::string& part) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  int kills = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int run = 0;
    bool killed_kept = false;    // a kill after the new file was written
    bool killed_before = false;  // and one before
    const int points = test::crash_at_every_file_operation(
        [&] {
          reset(std::string("perdido-") + c.name + "-" + std::to_string(++run));
          killed_run(true, journal::journal_identity(storage));
          click_bet_in_play();
          fs::copy_file(ledger_before_reservation, data / "daily_risk_ana.json", fs::copy_options::overwrite_existing);
          {
            // The start that repairs the ledger, its window gone before its dialog was up.
            std::unique_ptr<DataManager> store = open_store();
            store->day_loss_today();
            (void)store->take_notices_to_show();
            store->clear_active_profile();
          }
          c.spoil(*this);
        },
        [&] {
          // The start that meets the file lost, its window gone before its dialog was up.
          std::unique_ptr<DataManager> store = open_store();
          store->day_loss_today();
          (void)store->take_notices_to_show();
        },
        [&](int n) {
          SCOPED_TRACE("operação " + std::to_string(n));
          const fs::path file = notices(*this);
          const bool kept = fs::is_regular_file(file) && RepairNotices(file).read().notices.size() == 2;
          (kept ? killed_kept : killed_before) = true;
          // A folder moved aside before the new file was written: the next start finds
          // the file missing, and tells that.
          const bool moved = !fs::exists(file) && fs::exists(file.string() + ".corrupt");
          const std::string part = moved ? "se perdeu" : c.told;
          const std::vector<std::string> first = told();
          EXPECT_EQ(count(first, "avisos de reparo"), 1) << ::testing::PrintToString(first);
          EXPECT_EQ(count(first, part), 1) << ::testing::PrintToString(first);
          EXPECT_EQ(count(first, kPutBack), 1) << ::testing::PrintToString(first);
          if (part != "se perdeu")
            EXPECT_EQ(count(first, file.string() + ".corrupt. "), 1) << "the first name set aside";
          EXPECT_FALSE(fs::exists(file.string() + ".corrupt.2")) << "set aside once";
          const std::vector<std::string> second = told();
          EXPECT_EQ(count(second, "avisos de reparo"), 0) << ::testing::PrintToString(second);
          EXPECT_EQ(count(second, kPutBack), 0) << ::testing::PrintToString(second);
          expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, c.name);
        });
    EXPECT_GT(points, 0);
    EXPECT_TRUE(killed_kept);
    EXPECT_TRUE(killed_before);
    kills += points;
  }
  RecordProperty("kills", kills);
}

// A profile whose books were never repaired: notices planted in its file, of the
// program's own form and with the figures of the bet in play the books do hold, tell
// nothing, and neither do made-up kinds.
TEST_F(RecoveryTrust, RepairNoticesPlantedWhereNoRepairWasMadeAreNeverTold) {
  killed_run(true, journal::journal_identity(storage));
  ASSERT_NO_FATAL_FAILURE(click_bet_in_play());
  const ordered_json planted = ordered_json::array({
      {{"kind", "restored"}, {"key", in_play}, {"attempt", attempt_in_play}, {"amount", 5.0}},
      {{"kind", "unproven"}, {"key", in_play}, {"amount", 5.0}},
      {{"kind", "closed_unnamed"}, {"session", "20240101_000000"}, {"mission", uid}},
      {{"kind", "credit"}, {"key", in_play}, {"amount", 10000.0}},
  });
  atomic_write_file(data / "repair_notices_ana.json", planted.dump(2));
  std::unique_ptr<DataManager> store = open_store();
  store->day_loss_today();
  for (const std::string& text : store->take_notices()) {
    EXPECT_FALSE(text.starts_with(kPutBack)) << text;
    EXPECT_EQ(text.find(in_play), std::string::npos) << text;
    EXPECT_EQ(text.find("20240101_000000"), std::string::npos) << text;
  }
  store->clear_active_profile();
  expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, "avisos plantados");
}

// A browser bet let out unreserved (the daily ledger unreadable, its cap off) and the
// run killed at any file operation from its reservation attempt until it is in play:
// whether the kill came before its clicks (no attempt in the journal) or after, the
// next start and the bet check leave every book alike, the bet in none or once in all.
TEST_F(RecoveryTrust, AnUnreservedBetKilledAtAnyMomentIsInEveryBookOnceAfterTheCheck) {
  int run = 0;
  const auto attempt_of_signal = [&]() -> std::optional<std::string> {
    test::RawDb db(test::db_file(storage));
    const std::vector<std::string> ids =
        db.column("SELECT attempt_id FROM attempt_lineage WHERE signal_id = 'sinal-em-jogo'");
    return ids.empty() ? std::nullopt : std::optional<std::string>(ids.front());
  };
  const int points = test::crash_at_every_file_operation(
      [&] { reset("sem-reserva-" + std::to_string(++run)); },
      [&] {
        auto shared = std::make_shared<mission::AppShared>();
        shared->data_manager = std::shared_ptr<DataManager>(open_store().release());
        shared->strategy_manager = std::make_shared<StrategyManager>();
        DataManager& dm = *shared->data_manager;
        dm.update_bankroll(1000.0);
        dm.start_session();
        mission::MissionRunner runner(shared);
        runner.set_backend(mission::MissionBackend::chromium);
        mission::MissionRunnerTestAccess::risk_ledger(runner) =
            std::make_shared<DailyRiskLedger>(data / "daily_risk_ana.json");
        mission::MissionRunnerTestAccess::risk_session_uid(runner) = dm.current_session()->risk_id;
        std::ofstream(data / "daily_risk_ana.json") << "{não é json";  // every ledger write fails from here
        if (!runner.risk_add_pending("original", 25.0, "sinal-em-jogo")) throw std::runtime_error("not let out");
        uid = dm.current_session()->risk_id;
        (void)journal_bet("sinal-em-jogo");  // its clicks
        ::_exit(0);                          // killed with the bet in play
      },
      [&](int n) {
        const std::string cell = "operação " + std::to_string(n);
        SCOPED_TRACE(cell);
        fs::remove(data / "daily_risk_ana.json");  // readable again at the restart
        EXPECT_TRUE(start().empty());
        const std::optional<std::string> id = attempt_of_signal();
        if (id) {
          // The bet check: it appeared on the table, and the round's number was a 0.
          auto session = test::ready_session(storage, std::make_shared<test::ScriptedBrowser>());
          ASSERT_TRUE(session->reconcile_pending(*id, journal::Resolution::effect).ok);
          ASSERT_TRUE(session->reconcile_settlement(*id, std::int64_t{0}).ok);
          const std::optional<session::SettledAttempt> settled = session->settled_attempt(*id);
          ASSERT_TRUE(settled);
          auto shared = std::make_shared<mission::AppShared>();
          shared->data_manager = std::shared_ptr<DataManager>(open_store().release());
          shared->strategy_manager = std::make_shared<StrategyManager>();
          mission::MissionRunner runner(shared);
          EXPECT_TRUE(runner.book_attempt_settlement(*settled));
          EXPECT_FALSE(runner.book_attempt_settlement(*settled)) << "booked once";
          shared->data_manager->clear_active_profile();
        }
        EXPECT_TRUE(start().empty());
        expect_books_settled(read_books(data, "ana", storage), id ? 1 : 0, id ? -25.0 : 0.0, cell);
      });
  EXPECT_GT(points, 0);
}

// A reservation made by a build that kept no journal identity with its key: nothing
// ties the journal's silence to it, so it stays reserved.
TEST_F(RecoveryTrust, ABrowserReservationWithoutTheJournalsIdentityStaysReserved) {
  killed_run(true, std::nullopt);
  const std::vector<std::string> told = start();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("identidade do diário de apostas"), std::string::npos) << told[0];
  expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, "sem identidade");
}

// A reservation whose journal identity a build without the write mark kept: nothing
// shows that the journal was never put back from an older copy, so it stays reserved.
TEST_F(RecoveryTrust, AJournalIdentityWithoutTheWriteMarkStaysReserved) {
  std::optional<std::string> identity = journal::journal_identity(storage);
  ASSERT_TRUE(identity);
  identity->erase(identity->rfind('.'));
  killed_run(true, identity);
  const std::vector<std::string> told = start();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("sem a marca de gravação"), std::string::npos) << told[0];
  expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, "sem a marca");
}

// Another process holds the journal's write lock (an admission may be committing this
// very signal): the reservation stays while it does, and a start after the write ends
// releases it at 0, once.
TEST_F(RecoveryTrust, AWriteUnderWayInAnotherProcessKeepsTheReservationUntilItEnds) {
  killed_run(true, journal::journal_identity(storage));
  int locked[2], done[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other process: the journal's write lock taken and held until told.
    journal::SqliteConnection c(test::db_file(storage).string(), SQLITE_OPEN_READWRITE);
    c.exec("BEGIN IMMEDIATE");
    char byte = 1;
    if (::write(locked[1], &byte, 1) != 1) ::_exit(2);
    if (::read(done[0], &byte, 1) != 1) ::_exit(3);
    c.exec("ROLLBACK");
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);
  const std::vector<std::string> during = start();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_NE(during[0].find("gravação do diário de apostas está em andamento"), std::string::npos) << during[0];
  expect_books_uncertain(read_books(data, "ana"), 4, -20.0, 5.0, "com a gravação em andamento");
  ASSERT_EQ(::write(done[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(start().empty());
  EXPECT_TRUE(start().empty());
  expect_books_settled(read_books(data, "ana"), 4, -20.0, "depois da gravação");
  for (int fd : {locked[0], locked[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
}  // namespace kvaro::testing
