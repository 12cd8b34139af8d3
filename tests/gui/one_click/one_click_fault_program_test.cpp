// The one-click flow's faults with the real program: the real `kvaro` under Xvfb and
// openbox in the offline runner, Debian's chromium opening by itself on the fixture
// casino's Playtech table, the user's clicks and keys through XTest, the dealer driven
// by the test. A click the table does not take, and the program killed with SIGKILL
// when the casino logs its first target click, then started again in the same folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/counted_sessions.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/session_record.hpp"
#include "core/profiles/strategy_tuning.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "gui/main_screen/user_settings_adapter.hpp"
#include "mission/mission_runner.hpp"
#include "readers/provider_registry.hpp"
#include "reduvuze_ved/config/bet_address.hpp"
#include "reduvuze_ved/table/tab_view.hpp"
#include "util/files.hpp"
#include "util/pytext.hpp"
// The casino's HTTP header before X11's, whose macros break it.
#include "support/fixture_casino.hpp"
// clang-format off
#include "../../reduvuze_ved/journal/journal_fixtures.hpp"
#include "../../support/book_reconciliation.hpp"
#include "../../support/browser_test_setup.hpp"
#include "../../support/fixture_screen_setup.hpp"
#include "../../support/kill_at_replace.hpp"
#include "../../support/kvaro_program.hpp"
#include "../../support/staged_browser.hpp"
#include "../../support/tmpfs_folder.hpp"
// clang-format on

namespace kvaro::testing {
namespace fault_program {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* PROVIDER = "playtech";
constexpr const char* CHECK_TEXT = "Conferir aposta: a última aposta apareceu na mesa?";
constexpr const char* OWED_TEXT = "Aguardando liquidação da aposta anterior — use Conferir aposta.";
constexpr const char* STOPPING_TEXT = "Parando… aguardando resultado da rodada";

class OneClickFaultProgram : public ::testing::Test {
 protected:
  // A program folder with the staged browser parts and a profile whose browser address
  // is the table's, whose one-click limits were saved, and which plays Divu alone,
  // betting R$ 5 on black after three reds.
  void SetUp() override {
    casino.serve_offline();
    ASSERT_TRUE(x.ok()) << x.failure();
    ASSERT_TRUE(x.start_wm());
    root = fs::temp_directory_path() / ("kvaro-one-click-fault-" + std::to_string(::getpid()));
    fs::remove_all(root);
    app_dir = root / "programa";
    stage_program_folder(app_dir);
    add_staged_browser(app_dir);
    seed_fixture_profile(app_dir, "ana", 1000.0);
    data = fixture_program_paths(app_dir).data_dir;
    UserSettingsFile settings(data);
    gui::UserSettingsAdapter store(settings);
    save_bet_start_url(store, "ana", casino.table_url(PROVIDER));
    mark_limits_saved(settings, "ana");
    strategy_tuning::Values tuning = strategy_tuning::defaults();
    tuning["divu_consecutive"] = 3;
    strategy_tuning::save_fields(settings, "ana", tuning);
    strategy_tuning::save_active(settings, "ana", {"divu"});
  }
  void TearDown() override {
    kvaro.reset();
    test::kill_browsers_of(app_dir);
    if (!HasFailure()) fs::remove_all(root);
  }
  std::string why() {
    return kvaro->ask("panel") + "\n" + kvaro->ask("dialog") + "\n" + kvaro->ask("chromium") + "\n" +
           file_tail(app_dir / "program-output.txt");
  }
  void start_program() {
    kvaro = std::make_unique<Program>(app_dir, root / ("controle-" + std::to_string(++runs)));
    ASSERT_TRUE(kvaro->started());
    ASSERT_TRUE(kvaro->wait_state("main=1", 60s)) << file_tail(app_dir / "program-output.txt");
  }
  // The user's click on one of the one-click buttons ("start", "effect"...) where the
  // window shows it: in the compact view beside the table while that view is shown. The
  // click waits until the window manager shows the button above the browser's window.
  void press(const std::string& button) {
    ASSERT_EQ(kvaro->ask("raise"), "ok");
    const std::string widget = (kvaro->ask("view") == "compact" ? "compact_" : "one_click_") + button + "_btn";
    ASSERT_TRUE(kvaro->click(widget)) << widget;
  }
  void answer(const std::string& title, const std::string& button) {
    const json box = kvaro->wait_dialog("message", title, 30s);
    ASSERT_TRUE(box.is_object()) << title << "\n" << why();
    ASSERT_TRUE(Program::click_place(box["buttons"][button])) << title;
  }
  // The program opened chromium on `table` by itself; the first result lets it detect
  // the table, and COMEÇAR is enabled (no browser command running).
  void detect_table(const std::string& table = PROVIDER) {
    ASSERT_TRUE(casino.wait_for_table(table, 120s)) << why();
    casino.result(table, 2);
    casino.open_bets(table);
    ASSERT_TRUE(kvaro->wait_panel_msg("Mesa detectada ✓ — clique COMEÇAR.", 60s)) << why();
    ASSERT_TRUE(kvaro->wait_panel("start", "normal", 30s)) << why();
  }
  // The program started on `table`'s page (the profile's browser address), with a footer
  // whose amounts it reads (Evolution's default form is refused), and the table detected.
  void start_on_table(const std::string& table) {
    {
      UserSettingsFile settings(data);
      gui::UserSettingsAdapter store(settings);
      save_bet_start_url(store, "ana", casino.table_url(table));
    }
    casino.set_fault("footer_form", "isolated");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(detect_table(table));
  }
  // COMEÇAR on a table whose balance is not read at the start: the user types it, and
  // "Apostas reais" is answered yes.
  void start_typed_bank_mission() {
    ASSERT_NO_FATAL_FAILURE(press("start"));
    const json input = kvaro->wait_dialog("input", "Banca", 30s);
    ASSERT_TRUE(input.is_object() && input["entries"].size() == 1) << why();
    ASSERT_TRUE(Program::fill_entry(input["entries"][0]["at"], "1000\n"));
    answer("Apostas reais", "yes");
    ASSERT_TRUE(kvaro->wait_panel_msg("Apostando (real). PARAR encerra.", 60s)) << why();
  }
  // The profile's bankroll and its daily cap, set before the program starts.
  void seed_books(double bankroll, std::optional<double> cap = std::nullopt) {
    DataManager dm(data);
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
    dm.update_bankroll(bankroll);
    if (cap) dm.update_user_settings(json{{"daily_loss_cap", *cap}});
    dm.clear_active_profile();
  }
  // The table detected; COMEÇAR with the footer unreadable at that moment, so that the
  // user types the table's balance (R$ 1.000,00, which never reaches the profile); the
  // footer is read again at the mission's numbers.
  void start_mission_typed_at_table() {
    ASSERT_NO_FATAL_FAILURE(detect_table());
    casino.set_fault("footer_read_throws", true);
    ASSERT_NO_FATAL_FAILURE(start_typed_bank_mission());
    casino.clear_faults();
  }
  // The table detected; COMEÇAR, the balance read from the footer, "Apostas reais"
  // answered yes.
  void start_real_mission() {
    ASSERT_NO_FATAL_FAILURE(detect_table());
    ASSERT_NO_FATAL_FAILURE(press("start"));
    answer("Apostas reais", "yes");
    ASSERT_TRUE(kvaro->wait_panel_msg("Apostando (real). PARAR encerra.", 60s)) << why();
  }
  // Rounds of the dealer, each result read by the program before the next round; the
  // last one's bets stay open.
  void play(const std::vector<int>& numbers) {
    for (int n : numbers) {
      const std::size_t seen = kvaro->numbers().size();
      casino.close_bets(PROVIDER);
      casino.spin(PROVIDER);
      casino.result(PROVIDER, n);
      casino.open_bets(PROVIDER);
      ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
    }
  }
  // EFEITO once it can be pressed: the bet check waits while a browser command runs,
  // such as the opening of the browser at the program's start.
  void press_effect() {
    ASSERT_TRUE(kvaro->wait_panel("effect", "normal", 60s)) << why();
    press("effect");
  }
  // The bet check as the user answers it: EFEITO and yes; the round's number is then
  // owed and asked at once: the proven number typed and the settlement confirmed.
  void settle_with_effect(const std::string& number) {
    ASSERT_NO_FATAL_FAILURE(press_effect());
    answer("Conferir aposta", "yes");
    ASSERT_NO_FATAL_FAILURE(type_owed_number(number));
  }
  // SEM EFEITO and yes; the conclusion without effect is asked at once and confirmed.
  void settle_without_effect() {
    ASSERT_TRUE(kvaro->wait_panel("no_effect", "normal", 60s)) << why();
    ASSERT_NO_FATAL_FAILURE(press("no_effect"));
    answer("Conferir aposta", "yes");
    const json confirm = kvaro->wait_dialog("message", "Liquidar tentativa", 30s);
    ASSERT_TRUE(confirm.is_object()) << why();
    EXPECT_TRUE(confirm.value("text", "").starts_with("Concluir SEM EFEITO")) << confirm.dump();
    ASSERT_TRUE(Program::click_place(confirm["buttons"]["yes"]));
    ASSERT_TRUE(kvaro->wait_panel("check", false, 30s)) << why();
  }
  // The settlement of an attempt whose number is owed: EFEITO, the proven number
  // typed and the settlement confirmed.
  void settle_owed(const std::string& number) {
    ASSERT_NO_FATAL_FAILURE(press_effect());
    ASSERT_NO_FATAL_FAILURE(type_owed_number(number));
  }
  // The owed number's dialog answered with `number`, the settlement confirmed.
  void type_owed_number(const std::string& number) {
    const json input = kvaro->wait_dialog("input", "Liquidar tentativa", 30s);
    ASSERT_TRUE(input.is_object() && input["entries"].size() == 1) << why();
    ASSERT_TRUE(Program::fill_entry(input["entries"][0]["at"], number + "\n"));
    answer("Liquidar tentativa", "yes");
    ASSERT_TRUE(kvaro->wait_panel("check", false, 30s)) << why();
  }
  // The bet check of an unproven bet whose round's number the program read as `read`, up
  // to its last box: EFEITO and yes, then (with a number `planted` beside the read one
  // under the bet's round) the box that tells both, `typed` given for the number, and
  // (with none planted) the box that shows the read and the typed numbers answered
  // `choice` ("yes": the typed one stands). `confirm` is the confirmation that names the
  // number chosen, still open.
  // With `doubted`, the box that tells the read number may be a round's after the bet's
  // comes before the number is asked.
  void check_to_confirmation(int read, const std::string& typed, const std::string& choice, int planted, json& confirm,
                             bool doubted = false) {
    ASSERT_TRUE(kvaro->wait_panel_msg(CHECK_TEXT, 60s)) << why();
    // EFEITO and yes: the number is owed and asked at once.
    ASSERT_NO_FATAL_FAILURE(press_effect());
    answer("Conferir aposta", "yes");
    if (doubted) {
      const json told = kvaro->wait_dialog("message", "Conferir aposta", 30s);
      ASSERT_TRUE(told.is_object()) << why();
      EXPECT_NE(told.value("text", "")
                    .find("O programa leu o número " + std::to_string(read) +
                          " para a rodada desta aposta, mas a mesa acelerou"),
                std::string::npos)
          << told.dump();
      ASSERT_TRUE(Program::click_place(told["buttons"]["ok"])) << told.dump();
    }
    if (planted >= 0) {
      // Both numbers of the round, before the number is asked.
      const json told = kvaro->wait_dialog("message", "Conferir aposta", 30s);
      ASSERT_TRUE(told.is_object()) << why();
      EXPECT_NE(told.value("text", "").find("(" + std::to_string(read) + " e " + std::to_string(planted) + ")"),
                std::string::npos)
          << told.dump();
      ASSERT_TRUE(Program::click_place(told["buttons"]["ok"])) << told.dump();
    }
    const json input = kvaro->wait_dialog("input", "Liquidar tentativa", 30s);
    ASSERT_TRUE(input.is_object() && input["entries"].size() == 1) << why();
    ASSERT_TRUE(Program::fill_entry(input["entries"][0]["at"], typed + "\n"));
    if (planted < 0) {
      // Both numbers, before anything is sent.
      const json both = kvaro->wait_dialog("message", "Liquidar tentativa", 30s);
      ASSERT_TRUE(both.is_object()) << why();
      const std::string text = both.value("text", "");
      EXPECT_NE(text.find("leu o número " + std::to_string(read) + " "), std::string::npos) << text;
      EXPECT_NE(text.find("você informou " + typed + "."), std::string::npos) << text;
      ASSERT_TRUE(both["buttons"].contains(choice)) << both.dump();
      ASSERT_TRUE(Program::click_place(both["buttons"][choice]));
    }
    // The confirmation names the number chosen.
    const std::string chosen = choice == "yes" ? typed : std::to_string(read);
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      confirm = kvaro->wait_dialog("message", "Liquidar tentativa", 5s);
      if (confirm.is_object() && confirm.value("text", "").find("Confirma") != std::string::npos) break;
    }
    ASSERT_TRUE(confirm.is_object()) << why();
    EXPECT_NE(confirm.value("text", "").find(" " + chosen + "?"), std::string::npos) << confirm.dump();
  }
  // Another number planted by hand under the bet's round in the journal: the journal then
  // keeps no figure of the number the program read.
  void plant_round_number(int planted) const {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    ASSERT_EQ(db.exec("INSERT INTO audit_events (event_type, event_at, attempt_id, run_id, round_id, result_number) "
                      "SELECT event_type, event_at, attempt_id, 'outra', round_id, " +
                      std::to_string(planted) + " FROM audit_events WHERE event_type = 'round_result_booked'"),
              SQLITE_OK)
        << db.message;
  }
  LedgerMaps ledger() const { return read_ledger(data / "daily_risk_ana.json"); }
  long long journal_count(const std::string& where) const {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    return db.scalar("SELECT COUNT(*) FROM audit_events WHERE " + where);
  }
  // Waits until the journal holds at least `count` events matching `where`.
  bool wait_journal(const std::string& where, long long count, std::chrono::milliseconds limit) const {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (journal_count(where) >= count) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // A real mission whose footer keeps showing the figures from before the bet: after
  // three reds its R$ 5 on black goes out with nothing proving it, and the number
  // `round` of its own round settles it in every book but the journal.
  void unproven_bet(int round) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(start_real_mission());
    casino.set_fault("footer_texts", {{"balance", "R$ 1.000,00"}, {"stake", "R$ 0,00"}});
    ASSERT_NO_FATAL_FAILURE(play({1, 3, 5}));
    ASSERT_TRUE(wait_output("executada!", 60s)) << why();
    ASSERT_EQ(journal_count("event_type = 'attempt_confirmed'"), 0);
    ASSERT_NO_FATAL_FAILURE(play({round}));
    for (auto end = std::chrono::steady_clock::now() + 20s;
         ledger().settled.empty() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(100ms);
    ASSERT_EQ(ledger().settled.size(), 1u) << why();
    casino.clear_faults();
  }
  // A real mission and three reds: its first bet, R$ 5 on black, goes out.
  void first_bet() {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(start_real_mission());
    ASSERT_NO_FATAL_FAILURE(play({1, 3}));
    casino.close_bets(PROVIDER);
    casino.spin(PROVIDER);
    casino.result(PROVIDER, 5);
    casino.open_bets(PROVIDER);
  }
  // A real mission whose first bet (R$ 5 on black after three reds) is confirmed and
  // then lost to a red, with `before_second` run while it is in play; reds follow
  // until the journal holds a second event matching `second`.
  void two_bets(const std::string& second, const std::function<void()>& before_second = {}) {
    ASSERT_NO_FATAL_FAILURE(first_bet());
    ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
    if (before_second) before_second();
    for (int n : {7, 9, 12, 14}) {
      if (journal_count(second) >= 2) break;
      ASSERT_NO_FATAL_FAILURE(play({n}));
      wait_journal(second, 2, 5s);
    }
    ASSERT_TRUE(wait_journal(second, 2, 10s)) << why();
  }
  // The program killed with SIGKILL, its browser with it.
  void kill_program() {
    kvaro->kill9();
    kvaro.reset();
    test::kill_browsers_of(app_dir);
  }
  // The program ended its user's way (its window closed, and waited for), or killed.
  void end_program(bool closed) {
    if (!closed) return kill_program();
    ASSERT_TRUE(kvaro->close_window(60s)) << why();
    kvaro.reset();
    test::kill_browsers_of(app_dir);
  }
  static json read_json(const fs::path& file) {
    std::ifstream f(file);
    return json::parse(f, nullptr, false);
  }
  // The books reconciled: the table's bet book against the journal's target clicks,
  // the journal's net against the day's ledger (nothing left reserved or converted),
  // the session record (one, ended as a restarted run) and the profile's totals.
  void expect_books_agree(std::int64_t bets, double net, const std::string& cell,
                          const std::string& stop_reason = "process_restarted") {
    std::vector<std::string> taken;
    for (const test::BetBookEntry& e : casino.bet_book())
      if (e.taken && e.kind == "spot") taken.push_back(e.locator);
    // The ledger and the records follow the journal's settlement within a few passes.
    Books books;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      books = read_books(data, "ana", data / "reduvuze_ved");
      if (books.pending == 0 && books.record_bets == bets) break;
      std::this_thread::sleep_for(200ms);
    }
    expect_books_settled(books, bets, net, cell, &taken);
    EXPECT_EQ(books.records, 1u) << cell;
    EXPECT_EQ(books.stop_reasons, std::vector<std::string>{stop_reason}) << cell;
  }
  // Waits until the program's output holds `text`.
  bool wait_output(const std::string& text, std::chrono::milliseconds limit) const {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (file_tail(app_dir / "program-output.txt", 1 << 24).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Waits until the window's LOG holds `text`.
  bool wait_log(const std::string& text, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (kvaro->ask("log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  // Waits until the panel tells the lost round of the bet in play.
  bool wait_missed_spin_told(std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (kvaro->ask_json("panel").value("msg", "").starts_with("Giro perdido: confira no cassino se a aposta"))
        return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  long long settlements() const {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    return db.scalar("SELECT COUNT(*) FROM attempt_settlements");
  }
  // The bet in play was never settled by the number just read: the panel tells the
  // lost round and the LOG `logged`, the mission ends, the bet is uncertain in every
  // book; then the bet check with its round's number (21, a red: the bet lost) books
  // it in every book.
  void expect_bet_left_to_the_check(const std::string& logged, const std::string& cell) {
    const bool told = wait_missed_spin_told(30s);
    ASSERT_EQ(settlements(), 0) << cell << ": liquidada por um número que não é o da sua rodada";
    ASSERT_TRUE(told) << why();
    EXPECT_TRUE(wait_log(logged, 10s)) << why();
    ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
    expect_books_uncertain(read_books(data, "ana", data / "reduvuze_ved"), 0, 0.0, 5.0, cell + " (antes)");
    ASSERT_NO_FATAL_FAILURE(settle_owed("21"));
    {
      test::RawDb db(test::db_file(data / "reduvuze_ved"));
      EXPECT_EQ(db.column("SELECT result_number FROM attempt_settlements"), std::vector<std::string>{"21"});
    }
    const std::string ended = read_json(data / "sessions_ana.json")[0].value("stop_reason", "");
    ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, -5.0, cell, ended));
  }
  // A start that tells the reservation of a bet the journal lost, and the operator's
  // word at the bet check: EFEITO and the round's `number`, or SEM EFEITO for "". The
  // stake is then lost (an effect the journal cannot attribute pays nothing) or
  // released in the ledger, the session record and the profile alike, and the next
  // start tells nothing and offers no check.
  void check_kept_reservation(const std::string& key, const std::string& number) {
    const bool effect = !number.empty();
    const double net = effect ? -5.0 : 0.0;
    ASSERT_NO_FATAL_FAILURE(start_program());
    const json box = kvaro->wait_dialog("message", "Arquivos de dados com problema", 60s);
    ASSERT_TRUE(box.is_object()) << why();
    EXPECT_NE(box.value("text", "").find("conferida em Conferir aposta"), std::string::npos) << box.dump();
    ASSERT_TRUE(Program::click_place(box["buttons"]["ok"])) << box.dump();
    // SEM EFEITO is enabled with EFEITO (the check waits while a browser command runs).
    ASSERT_TRUE(kvaro->wait_panel("effect", "normal", 60s)) << why();
    ASSERT_NO_FATAL_FAILURE(press(effect ? "effect" : "no_effect"));
    if (effect) {
      const json input = kvaro->wait_dialog("input", "Liquidar tentativa", 30s);
      ASSERT_TRUE(input.is_object() && input["entries"].size() == 1) << why();
      ASSERT_TRUE(Program::fill_entry(input["entries"][0]["at"], number + "\n"));
    }
    const json confirm = kvaro->wait_dialog("message", "Liquidar tentativa", 30s);
    ASSERT_TRUE(confirm.is_object()) << why();
    const std::string text = confirm.value("text", "");
    EXPECT_NE(text.find(key), std::string::npos) << text;
    EXPECT_NE(text.find(effect ? "Confirma o resultado atribuível " + number + "?" : "Concluir SEM EFEITO"),
              std::string::npos)
        << text;
    ASSERT_TRUE(Program::click_place(confirm["buttons"]["yes"]));
    ASSERT_TRUE(kvaro->wait_panel("check", false, 30s)) << why();
    const Books books = read_books(data, "ana", data / "reduvuze_ved");
    EXPECT_EQ(books.pending, 0u);
    EXPECT_EQ(books.converted, 0u);
    EXPECT_DOUBLE_EQ(books.ledger_net, net);
    EXPECT_EQ(books.record_bets, effect ? 1 : 0);
    EXPECT_DOUBLE_EQ(books.record_profit, net);
    EXPECT_EQ(books.profile_bets, effect ? 1 : 0);
    EXPECT_DOUBLE_EQ(books.profile_profit, net);
    ASSERT_NO_FATAL_FAILURE(expect_checked_then_quiet(net, "não foi lançada no registro diário"));
    EXPECT_EQ(read_books(data, "ana", data / "reduvuze_ved").pending, 0u);
    kill_program();
  }
  // After a check that booked `net`: the profile's bankroll and the window's; then the
  // next start, the table detected, `told` nowhere in the LOG and no check offered.
  void expect_checked_then_quiet(double net, const std::string& told) {
    const double bankroll = read_json(data / "users.json")["ana"].value("bankroll", 0.0);
    EXPECT_DOUBLE_EQ(bankroll, 1000.0 + net);
    EXPECT_EQ(kvaro->ask("text bankroll_lbl"), brl(bankroll));
    ASSERT_NO_FATAL_FAILURE(end_program(true));
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(detect_table());
    EXPECT_EQ(kvaro->ask("log").find(told), std::string::npos) << kvaro->ask("log");
    EXPECT_TRUE(kvaro->wait_panel("check", false, 10s)) << why();
  }
  // A start that offers the bet check of the bet the journal holds, answered EFEITO (and
  // yes, where the check first asks whether the bet appeared) and the round's `number`,
  // a red: the stake is lost in the journal, the ledger, the session record and the
  // profile alike, and the next start tells nothing and offers no check.
  void check_journal_bet(const std::string& number) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(kvaro->wait_panel("check", true, 60s)) << why();
    if (kvaro->ask_json("panel").value("msg", "") == OWED_TEXT)
      ASSERT_NO_FATAL_FAILURE(settle_owed(number));
    else
      ASSERT_NO_FATAL_FAILURE(settle_with_effect(number));
    Books books;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      books = read_books(data, "ana", data / "reduvuze_ved");
      if (books.pending == 0 && books.record_bets == 1) break;
      std::this_thread::sleep_for(200ms);
    }
    expect_books_settled(books, 1, -5.0, "conferida");
    ASSERT_NO_FATAL_FAILURE(expect_checked_then_quiet(-5.0, "O diário de apostas guarda a tentativa"));
    expect_books_settled(read_books(data, "ana", data / "reduvuze_ved"), 1, -5.0, "depois da conferência");
    kill_program();
  }
  // The program's start page opens the table in a tab of its own, one the test can
  // close (close_table_tabs).
  void open_table_in_a_tab_of_its_own() {
    casino.serve_page("/pagina/abre-mesa", "<!doctype html><title>Cassino</title><script>window.open('/mesa/" +
                                               std::string(PROVIDER) + "?fechavel=1', '_blank');</script>");
    UserSettingsFile settings(data);
    gui::UserSettingsAdapter store(settings);
    save_bet_start_url(store, "ana", casino.main_origin_url("/pagina/abre-mesa"));
  }
  // The table's own record: the stakes its spots took.
  double table_stakes() const {
    double total = 0;
    for (const test::BetBookEntry& e : casino.bet_book())
      if (e.taken && e.kind == "spot") total += 5.0;
    return total;
  }

  test::FixtureCasino casino;
  test::PrivateDisplay x{"1600x1000x24"};
  fs::path root, app_dir, data;
  std::unique_ptr<Program> kvaro;
  int runs = 0;
};

TEST_F(OneClickFaultProgram, AClickNotTakenIsSettledByTheBetCheckAndBookedOnce) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(start_real_mission());
  casino.set_fault("veil_after_chip", true);
  ASSERT_NO_FATAL_FAILURE(play({1, 3, 5}));  // three reds: the bet on black, its target not taken
  // Beside the check: the program stopped the target click of a table that changed.
  ASSERT_TRUE(
      kvaro->wait_panel_msg("Conferir aposta: o Kvaro interrompeu a aposta, pois a mesa mudou durante os "
                            "cliques (uma ficha ou um alvo sumiu ou foi desativado). Olhe a mesa: se alguma "
                            "ficha desta aposta ficou, responda EFEITO; se nada ficou, SEM EFEITO.",
                            60s))
      << why();
  ASSERT_TRUE(casino.wait_for_book(1, 5s));
  const std::vector<test::BetBookEntry> book = casino.bet_book();
  ASSERT_EQ(book.size(), 1u);  // the chip; the veiled target got no click
  EXPECT_EQ(book[0].kind, "chip");
  EXPECT_TRUE(book[0].taken);
  EXPECT_TRUE(kvaro->wait_panel("check", true, 10s)) << why();
  EXPECT_EQ(kvaro->ask(kvaro->ask("view") == "compact" ? "text compact_effect_btn" : "text one_click_effect_btn"),
            "EFEITO");
  ASSERT_EQ(ledger().pending.size(), 1u);
  EXPECT_DOUBLE_EQ(ledger().pending.begin()->second.stake, 5.0);

  ASSERT_NO_FATAL_FAILURE(settle_with_effect("17"));
  const LedgerMaps maps = ledger();
  EXPECT_TRUE(maps.pending.empty());
  EXPECT_EQ(maps.settled.size(), 1u);
  EXPECT_TRUE(maps.converted.empty());
  ASSERT_EQ(maps.days.size(), 1u);
  EXPECT_DOUBLE_EQ(maps.days.begin()->second, -5.0);
}

TEST_F(OneClickFaultProgram, KilledAtItsFirstTargetClickTheProgramStartsAgainWithTheAttemptPending) {
  ASSERT_NO_FATAL_FAILURE(first_bet());
  const bool clicked = casino.wait_for_book(2, 30s);  // the chip, then the target
  kvaro->kill9();
  kvaro.reset();
  test::kill_browsers_of(app_dir);
  ASSERT_TRUE(clicked) << file_tail(app_dir / "program-output.txt");
  const std::vector<test::BetBookEntry> book = casino.bet_book();
  ASSERT_EQ(book[1].kind, "spot");

  // Every file the killed program wrote reads back.
  EXPECT_TRUE(fs::exists(data / "users.json"));
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(data)) {
    if (e.path().extension() != ".json" || e.path().string().find("/profile/") != std::string::npos) continue;
    std::ifstream in(e.path());
    json parsed;
    EXPECT_NO_THROW(parsed = json::parse(in)) << e.path();
  }
  {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempts"), 1);
    EXPECT_EQ(db.column("SELECT locator_key FROM audit_events WHERE event_type = 'click_started' ORDER BY event_seq"),
              (std::vector<std::string>{book[0].locator, book[1].locator}));
  }
  const LedgerMaps before = ledger();
  ASSERT_EQ(before.pending.size(), 1u);
  const std::string reservation = before.pending.begin()->first;

  // The next start: the attempt pending, the browser left closed, COMEÇAR waits.
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(kvaro->wait_panel_msg(CHECK_TEXT, 60s)) << why();
  EXPECT_TRUE(kvaro->wait_panel("check", true, 10s)) << why();
  const json pending = kvaro->ask_json("panel");
  press("start");
  for (auto end = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < end;) {
    const json now = kvaro->ask_json("panel");
    ASSERT_EQ(now["token"], pending["token"]);
    ASSERT_EQ(now["msg"], CHECK_TEXT);
    ASSERT_EQ(kvaro->ask_json("dialog").value("kind", ""), "none");
  }
  // The profile's ledger, opened again, keeps the killed run's reservation counted
  // as lost while the journal cannot tell what the table took.
  const LedgerMaps kept = ledger();
  ASSERT_EQ(kept.pending.size(), 1u);
  EXPECT_TRUE(kept.pending.contains(reservation));
  EXPECT_DOUBLE_EQ(kept.pending.begin()->second.stake, 5.0);
  EXPECT_TRUE(kept.converted.empty());

  // The bet check settles it with the number 26: the ledger books the result the
  // journal proved (payout less stake), once.
  ASSERT_NO_FATAL_FAILURE(settle_with_effect("26"));
  const LedgerMaps settled = ledger();
  EXPECT_TRUE(settled.pending.empty());
  EXPECT_TRUE(settled.converted.empty());
  EXPECT_TRUE(settled.settled.contains(reservation));
  ASSERT_EQ(settled.days.size(), 1u);
  test::RawDb db(test::db_file(data / "reduvuze_ved"));
  const std::vector<std::string> payout = db.column("SELECT payout_amount FROM attempt_settlements");
  ASSERT_EQ(payout.size(), 1u);
  EXPECT_DOUBLE_EQ(settled.days.begin()->second, std::stod(payout[0]) - 5.0);
  // The window's balance and profit are the books' at once, with no mission this run.
  const double bankroll = read_json(data / "users.json")["ana"].value("bankroll", 0.0);
  EXPECT_DOUBLE_EQ(bankroll, 1000.0 + std::stod(payout[0]) - 5.0);
  EXPECT_EQ(kvaro->ask("text bankroll_lbl"), brl(bankroll));
  EXPECT_EQ(kvaro->ask("text profit_lbl"), "Lucro: " + brl(bankroll - 1000.0, 2, true));

  // Nothing pending any more: COMEÇAR opens the browser on the table again.
  press("start");
  const auto end = std::chrono::steady_clock::now() + 90s;
  while (kvaro->ask_json("session").value("state", "") != "BROWSER_OPEN" && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(kvaro->ask_json("session").value("state", ""), "BROWSER_OPEN") << why();
}

TEST_F(OneClickFaultProgram, KilledBetweenItsChipAndItsTargetTheBetCostsNothingAndTheSettledOneIsKept) {
  // The second bet's chip leaves the table busy: the program is killed after the
  // chip and before its target click.
  ASSERT_NO_FATAL_FAILURE(two_bets("event_type = 'click_started' AND click_kind = 'chip'",
                                   [&] { casino.set_fault("chip_hold_ms", 30000); }));
  // The first bet's chip and target, then this one's chip.
  ASSERT_TRUE(casino.wait_for_book(3, 10s)) << why();
  kill_program();
  EXPECT_EQ(journal_count("event_type = 'click_started' AND click_kind != 'chip'"), 1);
  EXPECT_EQ(table_stakes(), 5.0);
  // The killed run's files: the settled loss booked, the bet in flight reserved,
  // the open session record saved with its settled bet.
  ASSERT_EQ(ledger().pending.size(), 1u);
  ASSERT_EQ(ledger().days.size(), 1u);
  EXPECT_DOUBLE_EQ(ledger().days.begin()->second, -5.0);
  const json open = read_json(data / "sessions_ana.json");
  EXPECT_TRUE(open.is_array() && open.size() == 1) << open.dump();
  if (open.is_array() && open.size() == 1) {
    EXPECT_EQ(open[0]["stop_reason"], "in_progress");
    EXPECT_EQ(open[0]["bets_placed"], 1);
  }

  // The next start settles the attempt without effect by itself, and the day's
  // ledger books what the journal proved: the reservation released, nothing lost.
  casino.clear_faults();
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_journal("event_type = 'reconciled_no_effect' AND reason_code = 'auto_pre_target'", 1, 60s)) << why();
  LedgerMaps after;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    after = ledger();
    if (after.pending.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(after.pending.empty());
  EXPECT_TRUE(after.converted.empty());
  ASSERT_EQ(after.days.size(), 1u);
  EXPECT_DOUBLE_EQ(after.days.begin()->second, -5.0);
  // The record the killed run left open is ended with its settled bet, once.
  const json sessions = read_json(data / "sessions_ana.json");
  ASSERT_TRUE(sessions.is_array() && sessions.size() == 1) << sessions.dump();
  EXPECT_EQ(sessions[0]["stop_reason"], "process_restarted");
  EXPECT_EQ(sessions[0]["bets_placed"], 1);
  EXPECT_DOUBLE_EQ(sessions[0]["profit"].get<double>(), -5.0);
  const json user = read_json(data / "users.json")["ana"];
  EXPECT_EQ(user["total_sessions"], 1);
  EXPECT_DOUBLE_EQ(user["total_profit"].get<double>(), -5.0);
  // Four ways alike: the table took one R$ 5 bet, which lost.
  EXPECT_EQ(table_stakes(), 5.0);
  test::RawDb db(test::db_file(data / "reduvuze_ved"));
  EXPECT_EQ(db.column("SELECT payout_amount FROM attempt_settlements"), std::vector<std::string>{"0.00"});
  EXPECT_TRUE(kvaro->wait_panel("check", false, 10s)) << why();
}

// The program killed at each step of a real bet's settlement: once the table has
// confirmed it and before its result is dealt, and once its result has been booked
// in the session record, in the daily ledger, and in the journal (the kill lands as
// soon as the step shows on disk); or once every book holds it, with the daily ledger
// then put back from a copy taken between the mission's two bets (the next start gets
// the later bet back from the journal, told).
// After the next start, and the bet check where the journal cannot tell, the
// table's bet book, the journal, the day's ledger and the session record agree.
class OneClickKillPoint : public OneClickFaultProgram, public ::testing::WithParamInterface<const char*> {};

TEST_P(OneClickKillPoint, TheBooksAgreeAfterTheNextStart) {
  const std::string point = GetParam();
  const fs::path copy = root / "registro-entre-as-apostas";
  ASSERT_NO_FATAL_FAILURE(two_bets("event_type = 'attempt_confirmed'", [&] {
    if (point == "ledger_put_back")
      fs::copy_file(data / "daily_risk_ana.json", copy, fs::copy_options::overwrite_existing);
  }));
  const int dealt = 4;  // black: the second bet wins
  const auto settled_rows = [&] {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    return db.scalar("SELECT COUNT(*) FROM attempt_settlements");
  };
  const auto deal = [&] {
    casino.close_bets(PROVIDER);
    casino.spin(PROVIDER);
    casino.result(PROVIDER, dealt);
  };
  if (point == "confirmed") {
    // Killed with the bet confirmed on the table; the round ends while the program is down.
    kill_program();
    deal();
  } else {
    deal();
    const auto reached = [&] {
      if (point == "session") {
        const json sessions = read_json(data / "sessions_ana.json");
        return sessions.is_array() && !sessions.empty() && sessions.back().value("bets_placed", 0) >= 2;
      }
      if (point == "ledger") return ledger().settled.size() >= 2;
      if (point == "ledger_put_back") {
        const json sessions = read_json(data / "sessions_ana.json");
        return settled_rows() >= 2 && ledger().settled.size() >= 2 && sessions.is_array() && !sessions.empty() &&
               sessions.back().value("bets_placed", 0) >= 2;
      }
      return settled_rows() >= 2;
    };
    bool seen = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !seen && std::chrono::steady_clock::now() < end;) {
      seen = reached();
      if (!seen) std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(seen) << point << "\n" << why();
    kill_program();
    if (point == "ledger_put_back")
      fs::copy_file(copy, data / "daily_risk_ana.json", fs::copy_options::overwrite_existing);
  }

  // The next start; the bet check settles with the dealt number what the journal
  // could not.
  ASSERT_NO_FATAL_FAILURE(start_program());
  if (point == "ledger_put_back") {
    const json box = kvaro->wait_dialog("message", "Arquivos de dados com problema", 60s);
    ASSERT_TRUE(box.is_object()) << why();
    EXPECT_NE(box.value("text", "").find("O registro diário não tem a aposta "), std::string::npos) << box.dump();
    ASSERT_TRUE(Program::click_place(box["buttons"]["ok"])) << box.dump();
  }
  if (settled_rows() < 2) {
    // A bet the table confirmed owes only its number; one whose confirmation the
    // journal lacks is first checked.
    const char* shown = point == "confirmed" ? OWED_TEXT : CHECK_TEXT;
    ASSERT_TRUE(kvaro->wait_panel_msg(shown, 60s)) << why();
    if (point == "confirmed") {
      ASSERT_NO_FATAL_FAILURE(settle_owed(std::to_string(dealt)));
    } else {
      ASSERT_NO_FATAL_FAILURE(settle_with_effect(std::to_string(dealt)));
    }
  }
  test::RawDb db(test::db_file(data / "reduvuze_ved"));
  ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM attempts"), 2);
  ASSERT_EQ(settled_rows(), 2);
  // The session record, ended at the start, holds both bets whatever the kill point:
  // one settled after the restart reaches it (and the profile) once, by its
  // reservation. Every book holds the journal's net (the first bet lost to a red, the
  // second, its recovery, won on the black).
  const double journal_net = read_books(data, "ana", data / "reduvuze_ved").journal_net;
  EXPECT_GT(journal_net, 0.0);
  ASSERT_NO_FATAL_FAILURE(expect_books_agree(2, journal_net, point));
}

INSTANTIATE_TEST_SUITE_P(Steps, OneClickKillPoint,
                         ::testing::Values("confirmed", "session", "ledger", "journal", "ledger_put_back"));

// The program killed once the table has confirmed a mission's first bet, before its
// result: the mission had saved no session record yet. After the next start and the
// bet check, the record is made (ended as a restarted run) and the profile books it.
TEST_F(OneClickFaultProgram, KilledAfterItsFirstBetsConfirmationTheSettlementMakesItsRecord) {
  ASSERT_NO_FATAL_FAILURE(first_bet());
  ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
  kill_program();
  EXPECT_FALSE(fs::exists(data / "sessions_ana.json") && read_json(data / "sessions_ana.json").size() > 0);
  // The round ends while the program is down: black, the bet wins.
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 4);
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(kvaro->wait_panel_msg(OWED_TEXT, 60s)) << why();
  ASSERT_NO_FATAL_FAILURE(settle_owed("4"));
  ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, 5.0, "first"));
}

// The first check after a restart, as a new user makes it: EFEITO pressed as soon as
// it can be, while the program is still detecting the table it opened by itself. The
// table is detected while the number is being typed (its session moves on: its state,
// its map, its generation), and the settlement is still sent: the attempt is the one
// the operator answered for.
TEST_F(OneClickFaultProgram, TheFirstCheckAfterARestartIsSentWhileTheTableIsDetected) {
  ASSERT_NO_FATAL_FAILURE(first_bet());
  ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
  kill_program();
  // The round ends while the program is down: black, the bet wins.
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 4);
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(kvaro->wait_panel_msg(OWED_TEXT, 60s)) << why();
  ASSERT_NE(kvaro->ask_json("session").value("state", ""), "TABLE_READY") << why();
  ASSERT_NO_FATAL_FAILURE(press_effect());
  const json input = kvaro->wait_dialog("input", "Liquidar tentativa", 30s);
  ASSERT_TRUE(input.is_object() && input["entries"].size() == 1) << why();
  // The table's next number reaches the program, which detects the table by itself.
  ASSERT_TRUE(casino.wait_for_table(PROVIDER, 120s)) << why();
  casino.result(PROVIDER, 2);
  casino.open_bets(PROVIDER);
  ASSERT_TRUE(Program::poll_until([&] { return kvaro->ask_json("session").value("state", "") == "TABLE_READY"; }, 60s))
      << why();
  ASSERT_TRUE(Program::fill_entry(input["entries"][0]["at"], "4\n"));
  answer("Liquidar tentativa", "yes");
  ASSERT_TRUE(kvaro->wait_panel("check", false, 30s)) << why();
  ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, 5.0, "primeira conferência após o reinício"));
}

// The casino's table socket cut right after a bet, while one or three rounds end (their
// numbers reach nobody), then the page reconnects and the next round's number arrives.
// That number never settles the bet: it goes to the missed-spin settlement, the window
// and the log tell the lost round, the spin history marks the gap, and the bet check
// with the round's own number settles it in every book.
class OneClickLiveGap : public OneClickFaultProgram, public ::testing::WithParamInterface<int> {};

TEST_P(OneClickLiveGap, TheNumberAfterTheGapNeverSettlesTheBet) {
  const int lost_rounds = GetParam();
  ASSERT_NO_FATAL_FAILURE(first_bet());  // R$ 5 on black
  ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
  const std::size_t seen = kvaro->numbers().size();
  ASSERT_EQ(casino.drop_table_socket(PROVIDER), 1);
  // The bet's own round ends on a red (it loses); the rounds after it are lost too.
  const std::vector<int> lost = {21, 23, 25};
  for (int i = 0; i < lost_rounds; ++i) {
    casino.close_bets(PROVIDER);
    casino.spin(PROVIDER);
    casino.result(PROVIDER, lost[static_cast<std::size_t>(i)]);
    casino.open_bets(PROVIDER);
  }
  ASSERT_TRUE(casino.wait_for_table(PROVIDER, 30s)) << why();
  // The next round after the reconnection: a black, which would have paid the bet.
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 4);
  casino.open_bets(PROVIDER);
  ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
  EXPECT_EQ(kvaro->numbers().back(), 4);
  bool told = false;
  for (auto end = std::chrono::steady_clock::now() + 30s; !told && std::chrono::steady_clock::now() < end;) {
    told = kvaro->ask_json("panel").value("msg", "").starts_with(
        "Giro perdido: confira no cassino se a aposta de R$ 5,00");
    if (!told) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(told) << why();
  {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempt_settlements"), 0);
  }
  EXPECT_NE(file_tail(app_dir / "program-output.txt", 1 << 24).find("Rodada perdida: a fonte ao vivo foi interrompida"),
            std::string::npos);
  // The spin history: the number after the gap is marked so.
  bool marked = false;
  {
    std::ifstream history(data / "history" / "spins.jsonl");
    for (std::string line; std::getline(history, line);) {
      const json record = json::parse(line, nullptr, false);
      if (record.is_object() && record.value("n", -1) == 4) marked = record.value("src", "") == "live_after_gap";
    }
  }
  EXPECT_TRUE(marked);
  // Uncertain in every book until the user gives the round's number.
  ASSERT_NO_FATAL_FAILURE(settle_owed("21"));
  {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    EXPECT_EQ(db.column("SELECT result_number FROM attempt_settlements"), std::vector<std::string>{"21"});
  }
  const std::string ended = read_json(data / "sessions_ana.json")[0].value("stop_reason", "");
  ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, -5.0, "lacuna de " + std::to_string(lost_rounds), ended));
}

INSTANTIATE_TEST_SUITE_P(Rounds, OneClickLiveGap, ::testing::Values(1, 3));

// PARAR while a confirmed bet waits for its round: once, the mission waits for the
// result and books it; twice, it stops at once and the bet stays uncertain in every
// book (told to the user) until the bet check settles it with the round's number.
class OneClickStopInPlay : public OneClickFaultProgram, public ::testing::WithParamInterface<int> {};

TEST_P(OneClickStopInPlay, WhatTheTableTookIsBookedEverywhere) {
  const int presses = GetParam();
  ASSERT_NO_FATAL_FAILURE(first_bet());  // R$ 5 on black
  ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
  ASSERT_NO_FATAL_FAILURE(press("stop"));
  // The first PARAR waits for the round in play; a second one stops at once.
  ASSERT_TRUE(kvaro->wait_panel_msg("Parando… aguardando resultado da rodada", 20s)) << why();
  if (presses > 1) ASSERT_NO_FATAL_FAILURE(press("stop"));
  const std::string cell = presses == 1 ? "PARAR" : "PARAR duas vezes";
  if (presses > 1) {
    // Stopped at once: the round's result never reaches the mission.
    ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
    const Books before = read_books(data, "ana", data / "reduvuze_ved");
    expect_books_uncertain(before, 0, 0.0, 5.0, cell + " (antes da conferência)");
  }
  // The round ends on a red: the bet loses.
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 21);
  casino.open_bets(PROVIDER);
  if (presses > 1) {
    // The mission will never read its number: the bet check asks for it.
    bool told = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !told && std::chrono::steady_clock::now() < end;) {
      told = kvaro->ask_json("panel").value("msg", "").starts_with("Giro perdido: confira no cassino se a aposta");
      if (!told) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(told) << why();
    ASSERT_NO_FATAL_FAILURE(settle_owed("21"));
  } else {
    ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
  }
  ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, -5.0, cell, "manual"));
}

INSTANTIATE_TEST_SUITE_P(Presses, OneClickStopInPlay, ::testing::Values(1, 2));

// A bet in play when its mission stops, checked by hand: SALDO NA MESA and LUCRO DA
// SESSÃO (and the main screen's balance and profit) show what every book holds right
// after the check, in the same run as after a restart. The bet is R$ 5 on black after
// three reds, its round dealt with `number` while nobody reads it. One the table
// confirmed owes only its number (a black pays +5, a red loses); one its footer never
// proved is checked first, and SEM EFEITO gives its stake back, also when the program
// read its round's number before the stop and booked the bet by it.
struct CheckedFiguresCase {
  const char* name;
  const char* stop;  // "PARAR", "aba" (the table's tab closed) or "reinício" (killed, started again)
  bool proven;       // the table confirmed the bet: the check asks its number only; else SEM EFEITO
  int number;        // the round's number
  double net;        // what every book holds after the check
  // The profile's bankroll before COMEÇAR; away from the table's R$ 1.000,00 the start
  // reads no balance and the user types the table's.
  double profile = 1000.0;
  // The round dealt while the mission still reads it: the bet booked by that number in
  // every book but the journal, then the mission stopped.
  bool read_first = false;
};
void PrintTo(const CheckedFiguresCase& c, std::ostream* os) { *os << c.name; }

class OneClickCheckedFigures : public OneClickFaultProgram, public ::testing::WithParamInterface<CheckedFiguresCase> {};

TEST_P(OneClickCheckedFigures, ThePanelShowsTheBooksRightAfterTheCheck) {
  const CheckedFiguresCase& c = GetParam();
  const std::string stop = c.stop;
  if (stop == "aba") ASSERT_NO_FATAL_FAILURE(open_table_in_a_tab_of_its_own());
  if (c.profile != 1000.0) ASSERT_NO_FATAL_FAILURE(seed_books(c.profile));
  ASSERT_NO_FATAL_FAILURE(start_program());
  if (c.profile != 1000.0)
    ASSERT_NO_FATAL_FAILURE(start_mission_typed_at_table());
  else
    ASSERT_NO_FATAL_FAILURE(start_real_mission());
  if (!c.proven) casino.set_fault("footer_texts", {{"balance", "R$ 1.000,00"}, {"stake", "R$ 0,00"}});
  ASSERT_NO_FATAL_FAILURE(play({1, 3, 5}));
  if (c.proven)
    ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
  else
    ASSERT_TRUE(wait_output("executada!", 60s)) << why();
  if (c.read_first) {
    ASSERT_NO_FATAL_FAILURE(play({c.number}));
    ASSERT_TRUE(Program::poll_until([&] { return ledger().settled.size() == 1u; }, 20s)) << why();
    ASSERT_EQ(read_books(data, "ana").record_bets, 1) << why();
  }
  const auto deal = [&] {
    casino.close_bets(PROVIDER);
    casino.spin(PROVIDER);
    casino.result(PROVIDER, c.number);
    casino.open_bets(PROVIDER);
  };
  if (stop == "reinício") {
    kill_program();
    deal();
    ASSERT_NO_FATAL_FAILURE(start_program());
  } else {
    if (stop == "PARAR") {
      // The first PARAR waits for the round of a bet in flight; a second one stops at once.
      ASSERT_NO_FATAL_FAILURE(press("stop"));
      ASSERT_TRUE(Program::poll_until(
          [&] {
            return kvaro->ask("state").find("armed=0") != std::string::npos ||
                   kvaro->ask("log").find(STOPPING_TEXT) != std::string::npos;
          },
          20s))
          << why();
      if (kvaro->ask("state").find("armed=0") == std::string::npos) ASSERT_NO_FATAL_FAILURE(press("stop"));
    } else {
      casino.close_table_tabs(PROVIDER);
    }
    ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
    if (!c.read_first) deal();
  }
  casino.clear_faults();
  ASSERT_TRUE(kvaro->wait_panel("check", true, 60s)) << why();
  if (c.proven)
    ASSERT_NO_FATAL_FAILURE(settle_owed(std::to_string(c.number)));
  else
    ASSERT_NO_FATAL_FAILURE(settle_without_effect());
  const Books books = read_books(data, "ana", data / "reduvuze_ved");
  EXPECT_EQ(books.pending, 0u) << c.name;
  EXPECT_DOUBLE_EQ(books.journal_net, c.net) << c.name;
  EXPECT_DOUBLE_EQ(books.ledger_net, c.net) << c.name;
  EXPECT_DOUBLE_EQ(books.record_profit, c.net) << c.name;
  EXPECT_DOUBLE_EQ(books.profile_profit, c.net) << c.name;
  // A bet the table never took is no bet in any book.
  EXPECT_EQ(books.record_bets, c.proven ? 1 : 0) << c.name;
  EXPECT_EQ(books.profile_bets, c.proven ? 1 : 0) << c.name;
  EXPECT_DOUBLE_EQ(books.record_wagered, c.proven ? 5.0 : 0.0) << c.name;
  EXPECT_DOUBLE_EQ(books.profile_wagered, c.proven ? 5.0 : 0.0) << c.name;
  const json user = read_json(data / "users.json")["ana"];
  EXPECT_EQ(user.value("total_losses", -1), c.proven && c.net < 0 ? 1 : 0) << c.name;
  EXPECT_DOUBLE_EQ(user.value("worst_session", 1.0), std::min(0.0, c.net)) << c.name;
  const double bankroll = user.value("bankroll", 0.0);
  EXPECT_DOUBLE_EQ(bankroll, 1000.0 + c.net) << c.name;
  EXPECT_EQ(kvaro->ask("text compact_balance"), brl(bankroll)) << c.name;
  EXPECT_EQ(kvaro->ask("text compact_profit"), brl(c.net, 2, true)) << c.name;
  EXPECT_EQ(kvaro->ask("text bankroll_lbl"), brl(bankroll)) << c.name;
  EXPECT_EQ(kvaro->ask("text profit_lbl"), "Lucro: " + brl(c.net, 2, true)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, OneClickCheckedFigures,
    ::testing::Values(CheckedFiguresCase{"PARAR, ganhou", "PARAR", true, 4, 5.0},
                      CheckedFiguresCase{"PARAR, perdeu", "PARAR", true, 21, -5.0},
                      CheckedFiguresCase{"PARAR, sem efeito", "PARAR", false, 21, 0.0},
                      CheckedFiguresCase{"aba fechada, ganhou", "aba", true, 4, 5.0},
                      CheckedFiguresCase{"aba fechada, perdeu", "aba", true, 21, -5.0},
                      CheckedFiguresCase{"aba fechada, sem efeito", "aba", false, 21, 0.0},
                      CheckedFiguresCase{"reinício, ganhou", "reinício", true, 4, 5.0},
                      CheckedFiguresCase{"reinício, perdeu", "reinício", true, 21, -5.0},
                      CheckedFiguresCase{"reinício, sem efeito", "reinício", false, 21, 0.0},
                      CheckedFiguresCase{"perfil novo, PARAR, perdeu", "PARAR", true, 21, -5.0, 1500.0},
                      CheckedFiguresCase{"perfil acima da mesa, PARAR, sem efeito", "PARAR", false, 21, 0.0, 1200.0},
                      CheckedFiguresCase{"perfil abaixo da mesa, aba fechada, ganhou", "aba", true, 4, 5.0, 800.0},
                      CheckedFiguresCase{"PARAR, ganhou pelo número lido, sem efeito", "PARAR", false, 4, 0.0, 1000.0,
                                         true}),
    [](const ::testing::TestParamInfo<CheckedFiguresCase>& info) {
      const std::string stop = info.param.stop;
      const std::string kind = stop == "PARAR" ? "Stopped" : stop == "aba" ? "TabClosed" : "Restarted";
      const double profile = info.param.profile;
      const std::string bank = profile == 1500.0  ? "FreshProfile"
                               : profile > 1000.0 ? "ProfileAboveTable"
                               : profile < 1000.0 ? "ProfileBelowTable"
                                                  : "";
      return kind + (info.param.read_first ? "WonByTheNumberRead" : "") +
             (!info.param.proven   ? "NoEffect"
              : info.param.net > 0 ? "Won"
                                   : "Lost") +
             bank;
    });

// A mission with no bet, the profile's bankroll away from the table's balance (a fresh
// profile's R$ 1.500,00, or below the table's R$ 1.000,00 after a loss elsewhere): the
// record, the profile and the day's ledger book nothing, the profile takes the table's
// balance, and at the next start of the program COMEÇAR is not refused by the daily
// cap (R$ 300,00) with nothing lost.
class OneClickNoBetMission : public OneClickFaultProgram, public ::testing::WithParamInterface<double> {};

TEST_P(OneClickNoBetMission, BooksNothingAndTheNextStartIsNotRefusedByTheCap) {
  const double profile = GetParam();
  ASSERT_NO_FATAL_FAILURE(seed_books(profile, 300.0));
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(start_mission_typed_at_table());
  ASSERT_NO_FATAL_FAILURE(play({2}));  // a black: no bet is due
  ASSERT_NO_FATAL_FAILURE(press("stop"));
  ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
  ASSERT_TRUE(Program::poll_until([&] { return read_books(data, "ana").records == 1; }, 20s)) << why();
  const Books books = read_books(data, "ana", data / "reduvuze_ved");
  EXPECT_EQ(books.journal_attempts, 0);
  EXPECT_EQ(books.pending, 0u);
  EXPECT_DOUBLE_EQ(books.ledger_net, 0.0);
  EXPECT_EQ(books.record_bets, 0);
  EXPECT_DOUBLE_EQ(books.record_profit, 0.0);
  EXPECT_DOUBLE_EQ(books.profile_profit, 0.0);
  const json user = read_json(data / "users.json")["ana"];
  EXPECT_DOUBLE_EQ(user.value("worst_session", 1.0), 0.0);
  EXPECT_DOUBLE_EQ(user.value("best_session", 1.0), 0.0);
  EXPECT_DOUBLE_EQ(user.value("bankroll", 0.0), 1000.0);
  EXPECT_EQ(kvaro->ask("text profit_lbl"), "Lucro: R$ 0,00");
  ASSERT_NO_FATAL_FAILURE(end_program(true));
  // The next start of the program on the same folder: COMEÇAR starts a real mission.
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(start_real_mission());
  EXPECT_EQ(kvaro->ask("log").find("DAILY_LOSS_CAP"), std::string::npos) << kvaro->ask("log");
  EXPECT_DOUBLE_EQ(read_books(data, "ana").ledger_net, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Bankrolls, OneClickNoBetMission, ::testing::Values(1500.0, 800.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1000.0 ? "FreshProfile" : "ProfileBelowTable";
                         });

// The footer keeps showing the figures from before the bet (R$ 1.000,00 and no stake),
// so nothing proves the bet after its clicks: the engine counts it, the journal keeps its
// attempt pending and the session disarms. The bet's own round's number, a black, settles
// it in the session record, the profile and the daily ledger (+5, as the table paid).
// The bet check then settles the journal by that same number: every book holds +5; also
// when the program was killed between that number and the check and started again.
class OneClickUnprovenBet : public OneClickFaultProgram, public ::testing::WithParamInterface<bool> {};

TEST_P(OneClickUnprovenBet, ABetItsFooterNeverProvedIsCheckedAlikeInEveryBook) {
  const bool killed = GetParam();
  const std::string cell = killed ? "rodapé sem prova, reiniciado antes da conferência" : "rodapé sem prova";
  // Its own round: a black, which the table pays.
  ASSERT_NO_FATAL_FAILURE(unproven_bet(4));
  if (killed) {
    // Every book but the journal holds the bet's +5 on disk, the journal its attempt
    // pending: the program is killed before the check and started again.
    const Books before = read_books(data, "ana", data / "reduvuze_ved");
    EXPECT_EQ(before.journal_unsettled, 1) << cell;
    EXPECT_EQ(before.ledger_net, 5.0) << cell;
    EXPECT_EQ(before.pending, 0u) << cell;
    kill_program();
    ASSERT_NO_FATAL_FAILURE(start_program());
  }
  ASSERT_TRUE(kvaro->wait_panel_msg(CHECK_TEXT, 60s)) << why();
  ASSERT_NO_FATAL_FAILURE(settle_with_effect("4"));
  {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    EXPECT_EQ(db.column("SELECT result_number || '|' || payout_amount FROM attempt_settlements"),
              std::vector<std::string>{"4|10.00"});
  }
  const std::string ended = read_json(data / "sessions_ana.json")[0].value("stop_reason", "");
  ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, 5.0, cell, ended));
}

INSTANTIATE_TEST_SUITE_P(Runs, OneClickUnprovenBet, ::testing::Values(false, true));

// The program settled an unproven bet by a number it read for the bet's round, and the
// operator at the bet check gives another one (the round rule missed a drop, or the
// operator misread). The window shows both numbers; the operator's choice closes the
// attempt: the read number settles the journal as it settled the other books, the
// typed one settles it as any operator's settlement (an effect pays nothing) and the
// session record, the profile and the ledger follow the journal. The balance and the
// profit shown are the books' at once. A second number planted in the journal under the
// bet's round leaves the bet uncertain: the check tells both, and the typed one decides.
struct HeldNumberCase {
  const char* name;
  int read;             // the round's number the program read (and the books took)
  const char* typed;    // the operator's number
  const char* choice;   // "yes": the typed number stands; "no": the read one
  const char* journal;  // the settlement row: number|payout
  double net;
  bool restarted = false;  // killed after the number, the check in the next run
  // A second number planted in the journal under the bet's own round before the
  // restart (-1: none): the bet is uncertain, told at the check, and the typed number
  // settles it with no choice to make.
  int planted = -1;
  // The session record made to list the bet twice before the restart: its word for what
  // it booked cannot be trusted, so the record and the profile keep the read number's
  // result, the ledger takes the journal's all the same (no edit of the records keeps the
  // day's loss below it), and the check and the next start both tell it.
  bool untrusted = false;
};
void PrintTo(const HeldNumberCase& c, std::ostream* os) { *os << c.name; }

class OneClickHeldNumber : public OneClickFaultProgram, public ::testing::WithParamInterface<HeldNumberCase> {};

TEST_P(OneClickHeldNumber, TheCheckShowsBothNumbersAndClosesTheBetByTheOperatorsChoice) {
  const HeldNumberCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(unproven_bet(c.read));
  if (c.restarted) {
    kill_program();
    if (c.planted >= 0) ASSERT_NO_FATAL_FAILURE(plant_round_number(c.planted));
    if (c.untrusted) {
      json records = read_json(data / "sessions_ana.json");
      json& r = records[0];
      r["settled_bets"].push_back(r["settled_bets"][0]);
      r["settled_profits"].push_back(r["settled_profits"][0]);
      std::ofstream(data / "sessions_ana.json") << records.dump(2);
    }
    ASSERT_NO_FATAL_FAILURE(start_program());
  }
  json confirm;
  ASSERT_NO_FATAL_FAILURE(check_to_confirmation(c.read, c.typed, c.choice, c.planted, confirm));
  ASSERT_TRUE(Program::click_place(confirm["buttons"]["yes"]));
  if (c.untrusted) {
    // The journal takes the operator's number, and the ledger with it; the record and the
    // profile cannot follow, and the check says so where it ends, in its box and the LOG,
    // and so does the next start.
    const std::string told = "as sessões salvas listam esta aposta mais de uma vez";
    const json box = kvaro->wait_dialog("message", "Conferir aposta", 60s);
    ASSERT_TRUE(box.is_object()) << why();
    EXPECT_NE(box.value("text", "").find("A aposta conferida "), std::string::npos) << box.dump();
    EXPECT_NE(box.value("text", "").find(told), std::string::npos) << box.dump();
    ASSERT_TRUE(Program::click_place(box["buttons"]["ok"])) << box.dump();
    EXPECT_TRUE(wait_log("⚠️ Conferir aposta: A aposta conferida ", 10s)) << why();
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    EXPECT_EQ(db.column("SELECT result_number || '|' || payout_amount FROM attempt_settlements"),
              std::vector<std::string>{c.journal});
    const Books books = read_books(data, "ana", data / "reduvuze_ved");
    EXPECT_DOUBLE_EQ(books.ledger_net, -5.0);
    EXPECT_DOUBLE_EQ(books.profile_profit, 5.0);
    kill_program();
    ASSERT_NO_FATAL_FAILURE(start_program());
    const json again = kvaro->wait_dialog("message", "Arquivos de dados com problema", 60s);
    ASSERT_TRUE(again.is_object()) << why();
    EXPECT_NE(again.value("text", "").find(told), std::string::npos) << again.dump();
    return;
  }
  ASSERT_TRUE(kvaro->wait_panel("check", false, 30s)) << why();
  {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    EXPECT_EQ(db.column("SELECT result_number || '|' || payout_amount FROM attempt_settlements"),
              std::vector<std::string>{c.journal});
  }
  const std::string ended = read_json(data / "sessions_ana.json")[0].value("stop_reason", "");
  ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, c.net, c.name, ended));
  const double bankroll = read_json(data / "users.json")["ana"].value("bankroll", 0.0);
  EXPECT_DOUBLE_EQ(bankroll, 1000.0 + c.net);
  EXPECT_EQ(kvaro->ask("text bankroll_lbl"), brl(bankroll)) << c.name;
  EXPECT_EQ(kvaro->ask("text profit_lbl"), "Lucro: " + brl(c.net, 2, true)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, OneClickHeldNumber,
    ::testing::Values(HeldNumberCase{"lido 1 (perdeu), informado 2", 1, "2", "yes", "2|0.00", -5.0},
                      HeldNumberCase{"lido 4 (ganhou), informado 21", 4, "21", "yes", "21|0.00", -5.0},
                      HeldNumberCase{"lido 4, informado 21, vale o lido", 4, "21", "no", "4|10.00", 5.0},
                      HeldNumberCase{"lido 4, informado 21, após reinício", 4, "21", "yes", "21|0.00", -5.0, true},
                      HeldNumberCase{"lido 4, 17 plantado na rodada, informado 21", 4, "21", "yes", "21|0.00", -5.0,
                                     true, 17},
                      HeldNumberCase{"lido 4, informado 21, sessão que lista a aposta duas vezes", 4, "21", "yes",
                                     "21|0.00", -5.0, true, -1, true}),
    [](const ::testing::TestParamInfo<HeldNumberCase>& info) {
      if (info.param.untrusted) return std::string("AnUntrustedRecordIsToldAtTheCheckAndTheNextStart");
      if (info.param.planted >= 0) return std::string("TwoNumbersForTheRoundAreToldAtTheCheck");
      if (info.param.restarted) return std::string("TypedOverAfterARestart");
      return std::string(info.param.choice) == "no" ? "ReadNumberKept" : "TypedOver" + std::to_string(info.param.read);
    });

// The check of a bet read 4 (won) over which the operator's 21 stands settles the
// journal, then books the difference (-10) in the daily ledger under a key of its own,
// then in the session record, then (for a record already ended) in the profile. The
// program is killed at each of those writes in turn, at the moment it shows on disk:
// once the journal holds the settlement (just before the ledger's write), once the
// ledger holds the key, once the record holds the bet's new result, once the profile
// has moved; with the check made in the bet's own run (its record still open: the
// profile takes it when the record ends) or after a restart (the record ended). Or the
// check completes and the ledger is put back from a copy taken before it. At each of the
// two starts after that, the table's bet book, the journal, the ledger, the session
// record, the profile and the balance the window shows hold the lost bet, no check is
// offered, and nothing is told but what the ledger lost, at the start that books it.
// Checked SEM EFEITO instead, the same kills leave every book with no bet and R$ 0. A
// round the journal holds two numbers for keeps no figure of the number read: the ledger
// put back still gets the difference over what it booked itself, whatever the marks say.
struct CheckKillCase {
  const char* name;
  bool restarted;  // the check made after a restart
  // The file whose replacement the kill lands at, and what that replacement brings;
  // none: no kill, and the ledger put back from its copy from before the check.
  const char* file;
  bool (*holds)(const std::string& content);
  test::KillAtReplace::When when;
  double ledger, record, profile;  // the books' net on disk after the kill
  const char* told = nullptr;      // what the first start after it tells
  // With the ledger put back: the session records edited beside it (their marks of the
  // check made up, removed, or moved into another profile's record), which move nothing.
  void (*edit)(const fs::path& sessions) = nullptr;
  bool no_effect = false;  // the operator checks the bet SEM EFEITO
  // A second number planted under the bet's round before the restart (-1: none): only
  // the ledger's own booking of the bet says what the check's difference is.
  int planted = -1;
};
void PrintTo(const CheckKillCase& c, std::ostream* os) { *os << c.name; }

bool holds_rebooked_key(const std::string& ledger) { return ledger.find(":rebooked:") != std::string::npos; }
void edit_marks(const fs::path& sessions, const std::function<void(json& records)>& edit) {
  json records = json::parse(std::ifstream(sessions));
  ASSERT_TRUE(records[0].contains("rebooked_bets"));
  edit(records);
  std::ofstream(sessions, std::ios::binary | std::ios::trunc) << records.dump(2);
}
void made_up_marks(const fs::path& sessions) {
  edit_marks(sessions, [](json& r) {
    const json key = r[0]["settled_bets"][0];
    r[0]["rebooked_bets"] = json::array({key, key});
    r[0]["rebooked_profits"] = json::array({5.0, -1000.0});
  });
}
void removed_marks(const fs::path& sessions) {
  edit_marks(sessions, [](json& r) {
    r[0].erase("rebooked_bets");
    r[0].erase("rebooked_profits");
  });
}
void marks_moved_to_bob(const fs::path& sessions) {
  edit_marks(sessions, [](json& r) {
    json bob = r[0];
    bob["username"] = "bob";
    bob["risk_id"] = std::string(32, 'b');
    bob["session_id"] = "20240101_000000";
    bob["settled_bets"] = json::array();
    bob["settled_profits"] = json::array();
    for (const char* figure : {"bets_placed", "wins", "losses", "profit", "wagered"}) bob[figure] = 0;
    bob["ending_bankroll"] = bob["starting_bankroll"];
    r[0].erase("rebooked_bets");
    r[0].erase("rebooked_profits");
    r.push_back(bob);
  });
}
bool holds_rebooked_bet(const std::string& records) { return records.find("\"rebooked_bets\"") != std::string::npos; }
bool holds_lost_bet(const std::string& users) {
  const json u = json::parse(users, nullptr, false);
  return u.is_object() && u.contains("ana") && u["ana"].value("total_profit", 0.0) == -5.0;
}
bool holds_no_bet(const std::string& users) {
  const json u = json::parse(users, nullptr, false);
  return u.is_object() && u.contains("ana") && u["ana"].value("total_bets", -1) == 0;
}

class OneClickCheckKillPoint : public OneClickFaultProgram, public ::testing::WithParamInterface<CheckKillCase> {};

TEST_P(OneClickCheckKillPoint, TheBooksAgreeAtTheNextTwoStarts) {
  const CheckKillCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(unproven_bet(4));
  if (c.restarted) {
    kill_program();
    if (c.planted >= 0) ASSERT_NO_FATAL_FAILURE(plant_round_number(c.planted));
    ASSERT_NO_FATAL_FAILURE(start_program());
  }
  const fs::path ledger_file = data / "daily_risk_ana.json";
  const fs::path copy = root / "registro-antes-da-conferencia";
  fs::copy_file(ledger_file, copy, fs::copy_options::overwrite_existing);
  json confirm;
  if (c.no_effect) {
    ASSERT_TRUE(kvaro->wait_panel_msg(CHECK_TEXT, 60s)) << why();
    ASSERT_TRUE(kvaro->wait_panel("no_effect", "normal", 60s)) << why();
    ASSERT_NO_FATAL_FAILURE(press("no_effect"));
    answer("Conferir aposta", "yes");
    confirm = kvaro->wait_dialog("message", "Liquidar tentativa", 30s);
    ASSERT_TRUE(confirm.is_object()) << why();
    EXPECT_TRUE(confirm.value("text", "").starts_with("Concluir SEM EFEITO")) << confirm.dump();
  } else {
    ASSERT_NO_FATAL_FAILURE(check_to_confirmation(4, "21", "yes", c.planted, confirm));
  }
  const std::int64_t bets = c.no_effect ? 0 : 1;
  const double net = c.no_effect ? 0.0 : -5.0;
  if (c.file) {
    test::KillAtReplace kill(kvaro->pid(), data / c.file, c.holds, c.when);
    if (kill.not_permitted()) GTEST_SKIP() << "this machine refuses ptrace: " << kill.error();
    ASSERT_EQ(kill.error(), "");
    ASSERT_TRUE(Program::click_place(confirm["buttons"]["yes"]));
    ASSERT_TRUE(kill.wait_killed(60s)) << kill.error() << "\n" << file_tail(app_dir / "program-output.txt");
  } else {
    ASSERT_TRUE(Program::click_place(confirm["buttons"]["yes"]));
    ASSERT_TRUE(kvaro->wait_panel("check", false, 30s)) << why();
    ASSERT_TRUE(Program::poll_until([&] { return read_books(data, "ana").profile_profit == net; }, 20s)) << why();
    ASSERT_TRUE(kvaro->close_window(60s)) << why();
    fs::copy_file(copy, ledger_file, fs::copy_options::overwrite_existing);
    if (c.edit) ASSERT_NO_FATAL_FAILURE(c.edit(data / "sessions_ana.json"));
  }
  kvaro.reset();
  test::kill_browsers_of(app_dir);
  {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    EXPECT_EQ(db.column("SELECT result_number || '|' || payout_amount FROM attempt_settlements"),
              std::vector<std::string>{c.no_effect ? "0|5.00" : "21|0.00"});
  }
  const Books killed = read_books(data, "ana", data / "reduvuze_ved");
  EXPECT_DOUBLE_EQ(killed.ledger_net, c.ledger);
  EXPECT_DOUBLE_EQ(killed.record_profit, c.record);
  EXPECT_DOUBLE_EQ(killed.profile_profit, c.profile);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (start == 0 && c.told) {
      const json box = kvaro->wait_dialog("message", "Arquivos de dados com problema", 60s);
      ASSERT_TRUE(box.is_object()) << why();
      EXPECT_NE(box.value("text", "").find(c.told), std::string::npos) << box.dump();
      ASSERT_TRUE(Program::click_place(box["buttons"]["ok"])) << box.dump();
    }
    ASSERT_NO_FATAL_FAILURE(detect_table());
    ASSERT_NO_FATAL_FAILURE(expect_books_agree(bets, net, c.name));
    EXPECT_DOUBLE_EQ(read_json(data / "users.json")["ana"].value("bankroll", 0.0), 1000.0 + net);
    EXPECT_EQ(kvaro->ask("text bankroll_lbl"), brl(1000.0 + net));
    EXPECT_EQ(kvaro->ask("text profit_lbl"), "Lucro: R$ 0,00");
    EXPECT_EQ(kvaro->ask_json("dialog").value("kind", ""), "none") << why();
    const std::string log = kvaro->ask("log");
    if (start == 0 && c.told)
      EXPECT_NE(log.find(std::string("⚠️ ") + c.told), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("⚠"), std::string::npos) << log;
    EXPECT_FALSE(kvaro->ask_json("panel").value("check", true)) << why();
    ASSERT_NO_FATAL_FAILURE(end_program(start == 0));
  }
}

using When = test::KillAtReplace::When;
INSTANTIATE_TEST_SUITE_P(
    Rebooking, OneClickCheckKillPoint,
    ::testing::Values(
        CheckKillCase{"OpenRecordJournal", false, "daily_risk_ana.json", holds_rebooked_key, When::before, 5, 5, 0},
        CheckKillCase{"OpenRecordRecord", false, "sessions_ana.json", holds_rebooked_bet, When::after, -5, -5, 0},
        CheckKillCase{"Journal", true, "daily_risk_ana.json", holds_rebooked_key, When::before, 5, 5, 5},
        CheckKillCase{"Ledger", true, "daily_risk_ana.json", holds_rebooked_key, When::after, -5, 5, 5},
        CheckKillCase{"Record", true, "sessions_ana.json", holds_rebooked_bet, When::after, -5, -5, 5},
        CheckKillCase{"Profile", true, "users.json", holds_lost_bet, When::after, -5, -5, -5},
        CheckKillCase{"LedgerPutBack", true, nullptr, nullptr, When::after, 5, -5, -5,
                      "O registro diário não tem a diferença de R$ -10.00 que a conferência da aposta "},
        CheckKillCase{"LedgerPutBackMarksMadeUp", true, nullptr, nullptr, When::after, 5, -5, -5,
                      "O registro diário não tem a diferença de R$ -10.00 que a conferência da aposta ", made_up_marks},
        CheckKillCase{"LedgerPutBackMarksRemoved", true, nullptr, nullptr, When::after, 5, -5, -5,
                      "O registro diário não tem a diferença de R$ -10.00 que a conferência da aposta ", removed_marks},
        CheckKillCase{"LedgerPutBackMarksMovedToAnotherProfile", true, nullptr, nullptr, When::after, 5, -5, -5,
                      "O registro diário não tem a diferença de R$ -10.00 que a conferência da aposta ",
                      marks_moved_to_bob},
        CheckKillCase{"NoEffectLedger", true, "daily_risk_ana.json", holds_rebooked_key, When::after, 0, 5, 5, nullptr,
                      nullptr, true},
        CheckKillCase{"NoEffectRecord", true, "sessions_ana.json", holds_rebooked_bet, When::after, 0, 0, 5, nullptr,
                      nullptr, true},
        CheckKillCase{"NoEffectProfile", true, "users.json", holds_no_bet, When::after, 0, 0, 0, nullptr, nullptr,
                      true},
        CheckKillCase{"TwoNumbersLedgerPutBackMarksRemoved", true, nullptr, nullptr, When::after, 5, -5, -5,
                      "O registro diário não tem a diferença de R$ -10.00 que a conferência da aposta ", removed_marks,
                      false, 17},
        CheckKillCase{"TwoNumbersLedgerPutBackMarksMovedToAnotherProfile", true, nullptr, nullptr, When::after, 5, -5,
                      -5, "O registro diário não tem a diferença de R$ -10.00 que a conferência da aposta ",
                      marks_moved_to_bob, false, 17}),
    [](const ::testing::TestParamInfo<CheckKillCase>& info) { return std::string(info.param.name); });

// A profile whose "counted_sessions" claims of a saved record what the record never held
// (one bet more; its bets with another profit; no bet and a loss), or more than the
// profile's own totals hold: nothing mends the files, so every start of the program tells
// it in its dialog, after a close as after a kill, and neither the totals, the bankroll
// nor the entry change.
TEST_F(OneClickFaultProgram, AnOverClaimingCountedSessionIsToldAtEveryStart) {
  SessionRecord record;
  record.session_id = "20250301_100002";
  record.username = "ana";
  record.start_time = "2025-03-01T10:00:00";
  record.end_time = "2025-03-01T11:00:00";
  record.stop_reason = "manual";
  record.risk_id = "r";
  record.bets_placed = record.wins = 2;
  record.profit = record.wagered = 10.0;
  record.starting_bankroll = 1000.0;
  record.ending_bankroll = 1010.0;
  record.settled_bets = {"r:sinal-0:divu", "r:sinal-1:divu"};
  record.settled_profits = {5.0, 5.0};
  std::ofstream(data / "sessions_ana.json") << sessions_file_text({record});
  const json seeded = read_json(data / "users.json");
  struct Claim {
    std::int64_t bets;  // what the profile says its totals hold of the record
    double profit, wagered;
    std::int64_t total_bets;  // what its totals hold
    double total_profit;
    const char* told;
  };
  const Claim claims[] = {
      {3, 15.0, 15.0, 3, 15.0, "A sessão salva 20250301_100002 não confere"},
      {2, 500.0, 500.0, 2, 500.0, "A sessão salva 20250301_100002 não confere"},
      // Less than the record (a bet its totals would take), more than the totals hold.
      {1, 5.0, 5.0, 0, 0.0,
       "Os totais do perfil (0 apostas, R$ 0.00) não contêm o que ele diz ter contado da sessão salva "
       "20250301_100002 (1 aposta, R$ 5.00)"},
      // No bet counted, and a loss no bet of the record made: what the record adds
      // beyond it would raise the profile by R$ 1.010,00 and the bankroll with it.
      {0, -1000.0, 0.0, 0, 0.0, "A sessão salva 20250301_100002 não confere"},
  };
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.told);
    const std::int64_t bets = c.total_bets;
    CountedRecord claimed = counted_of(record);
    claimed.bets_placed = claimed.wins = c.bets;
    claimed.profit = c.profit;
    claimed.wagered = c.wagered;
    json users = seeded;
    users["ana"]["counted_sessions"] = json::parse(counted_sessions_to_json({{"r", claimed}}).dump());
    users["ana"]["total_bets"] = users["ana"]["total_wins"] = c.total_bets;
    users["ana"]["total_profit"] = users["ana"]["total_wagered"] = c.total_profit;
    std::ofstream(data / "users.json") << users.dump(2);
    for (int start = 0; start < 2; ++start) {
      ASSERT_NO_FATAL_FAILURE(start_program());
      const json box = kvaro->wait_dialog("message", "Arquivos de dados com problema", 60s);
      ASSERT_TRUE(box.is_object()) << start << "\n" << why();
      EXPECT_NE(box.value("text", "").find(c.told), std::string::npos) << box.dump();
      ASSERT_TRUE(Program::click_place(box["buttons"]["ok"])) << box.dump();
      ASSERT_NO_FATAL_FAILURE(end_program(start == 0));
      const json after = read_json(data / "users.json")["ana"];
      EXPECT_EQ(after.value("total_bets", 0), bets) << start;
      EXPECT_EQ(after.value("total_profit", 0.0), users["ana"].value("total_profit", 0.0)) << start;
      EXPECT_EQ(after.value("bankroll", 0.0), users["ana"].value("bankroll", 0.0)) << start;
      EXPECT_EQ(after["counted_sessions"]["r"], users["ana"]["counted_sessions"]["r"]) << start;
    }
  }
}

// A run killed with a screen bet's stake reserved, and nothing that proves what the table
// did with it: the next start books the stake lost in the session records, the profile and
// the daily ledger, and says so in its dialog and its LOG; the start after it, with
// nothing left to book, says nothing.
TEST_F(OneClickFaultProgram, AnUnprovenLossFoundAtAStartIsToldInTheWindow) {
  const std::string mission(32, 'd');
  const std::string key = mission::reservation_key(mission, "sinal-de-tela", "divu");
  DailyRiskLedger(data / "daily_risk_ana.json").add_pending(key, Date::today_local(), 5.0, std::nullopt, mission);
  const std::string told = "Uma aposta DIVU de R$ 5.00 de uma missão anterior ficou sem resultado comprovado";
  ASSERT_NO_FATAL_FAILURE(start_program());
  const json box = kvaro->wait_dialog("message", "Arquivos de dados com problema", 60s);
  ASSERT_TRUE(box.is_object()) << why();
  EXPECT_NE(box.value("text", "")
                .find(told +
                      " (nada guarda o que a mesa fez com ela): foi lançada como perda na "
                      "sessão, no perfil e no registro diário (reserva " +
                      key + ")."),
            std::string::npos)
      << box.dump();
  ASSERT_TRUE(Program::click_place(box["buttons"]["ok"])) << box.dump();
  EXPECT_NE(kvaro->ask("log").find(told), std::string::npos) << kvaro->ask("log");
  const Books lost = read_books(data, "ana");
  EXPECT_EQ(lost.converted, 1u);
  EXPECT_DOUBLE_EQ(lost.ledger_net, -5.0);
  EXPECT_EQ(lost.record_bets, 1);
  EXPECT_DOUBLE_EQ(lost.record_profit, -5.0);
  EXPECT_EQ(lost.profile_bets, 1);
  EXPECT_DOUBLE_EQ(lost.profile_profit, -5.0);
  kill_program();
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(detect_table());
  EXPECT_EQ(kvaro->ask("log").find(told), std::string::npos) << kvaro->ask("log");
  const Books again = read_books(data, "ana");
  EXPECT_EQ(again.record_bets, 1);
  EXPECT_DOUBLE_EQ(again.ledger_net, -5.0);
  EXPECT_DOUBLE_EQ(again.profile_profit, -5.0);
  kill_program();
}

// A table whose round lasts 22 s loses one round's result on its server while the
// socket stays open: the bet's round ends unheard, and the next round's number comes
// 38 s after the bet's first target click (under the 50 s missed-spin rule, with no
// break of the live source). The dealer's phase the program reads went closed, open
// and closed again before that number: it never settles the bet, which goes to the bet
// check and is uncertain in every book until the user gives the round's number.
TEST_F(OneClickFaultProgram, ARoundLostOnAnOpenSocketNeverSettlesTheBet) {
  ASSERT_NO_FATAL_FAILURE(first_bet());  // R$ 5 on black
  ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
  double clicked_at = 0;
  for (const test::BetBookEntry& e : casino.bet_book())
    if (e.taken && e.kind == "spot") clicked_at = e.at;
  ASSERT_GT(clicked_at, 0);
  // The dealer keeps the table's own time, counted from the bet's first target click.
  const auto at = [&](double seconds) {
    while (casino.now_seconds() < clicked_at + seconds) std::this_thread::sleep_for(50ms);
  };
  const std::size_t seen = kvaro->numbers().size();
  at(4);
  casino.close_bets(PROVIDER);
  EXPECT_TRUE(wait_output("mesa: apostas fechadas desde o clique da aposta em jogo", 10s)) << why();
  casino.spin(PROVIDER);
  casino.set_fault("drop_result_frame", true);
  at(12);
  casino.result(PROVIDER, 21);  // the bet's round: a red, which loses; nobody hears it
  casino.clear_faults();
  at(17);
  casino.open_bets(PROVIDER);
  EXPECT_TRUE(wait_output("mesa: nova rodada aberta desde o clique da aposta em jogo", 10s)) << why();
  at(30);
  casino.close_bets(PROVIDER);
  EXPECT_TRUE(wait_output("mesa: outra rodada abriu e fechou sem o resultado da aposta em jogo", 10s)) << why();
  casino.spin(PROVIDER);
  at(38);
  casino.result(PROVIDER, 4);  // the next round: a black, which would have paid the bet
  casino.open_bets(PROVIDER);
  ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
  EXPECT_EQ(kvaro->numbers().back(), 4);
  EXPECT_LT(casino.now_seconds() - clicked_at, 50.0);
  ASSERT_NO_FATAL_FAILURE(expect_bet_left_to_the_check(
      "Rodada perdida: a mesa abriu e fechou outra rodada sem o resultado da aposta", "rodada perdida, socket aberto"));
}

// With a confirmed bet pending, the page moves to another provider's table: that
// table's first number comes from another socket and provider, and never settles the
// bet, which goes to the bet check.
TEST_F(OneClickFaultProgram, APageMovedToAnotherProvidersTableNeverSettlesItsBet) {
  ASSERT_NO_FATAL_FAILURE(first_bet());  // R$ 5 on black
  ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
  const std::size_t seen = kvaro->numbers().size();
  casino.move_page(PROVIDER, "evolution");
  ASSERT_TRUE(casino.wait_for_table("evolution", 60s)) << why();
  // The Evolution table's round: a black.
  casino.close_bets("evolution");
  casino.spin("evolution");
  casino.result("evolution", 4);
  casino.open_bets("evolution");
  ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
  EXPECT_EQ(kvaro->numbers().back(), 4);
  // Checked with its own round's number, on the Playtech table nobody watches any more.
  ASSERT_NO_FATAL_FAILURE(
      expect_bet_left_to_the_check("Mesa trocada: o número 4 veio de outra mesa ou provedor", "página em outra mesa"));
}

// Chromium killed right after the table confirmed a bet ("executada!"): the program
// sees the browser gone at once, the mission stops, the user is told, and the bet in
// play goes to the bet check; no second PARAR is needed.
TEST_F(OneClickFaultProgram, ABrowserKilledAfterAConfirmedBetEndsTheMissionAndItsBetIsChecked) {
  ASSERT_NO_FATAL_FAILURE(first_bet());  // R$ 5 on black
  ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
  ASSERT_TRUE(wait_output("executada!", 30s)) << why();
  const auto killed = std::chrono::steady_clock::now();
  test::kill_browsers_of(app_dir);
  ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
  const auto seen_after = std::chrono::steady_clock::now() - killed;
  EXPECT_LT(seen_after, 15s);
  RecordProperty("kill_to_mission_end_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(seen_after).count()));
  EXPECT_NE(kvaro->ask_json("panel").value("msg", ""), "Apostando (real). PARAR encerra.");
  // The round ends on a red while the browser is down: the bet lost.
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 21);
  ASSERT_NO_FATAL_FAILURE(
      expect_bet_left_to_the_check("O Chromium fechou durante a missão", "Chromium morto após a confirmação"));
}

// Chromium killed during a mission with no bet in play: the mission ends, told, and
// the browser block and the panel then show a browser that stopped. COMEÇAR does what
// it does with no browser open: it opens Chromium on the table again, and asks
// neither a bankroll nor the real-money question.
TEST_F(OneClickFaultProgram, ABrowserKilledDuringAMissionIsStoppedAndCOMECAROpensItAgain) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(start_real_mission());
  ASSERT_NO_FATAL_FAILURE(play({1}));  // one red: no bet is called
  test::kill_browsers_of(app_dir);
  ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
  EXPECT_TRUE(wait_log("O Chromium fechou durante a missão", 10s)) << why();
  ASSERT_TRUE(Program::poll_until([&] { return kvaro->ask_json("session").value("state", "") == "STOPPED"; }, 30s))
      << why();
  ASSERT_TRUE(Program::poll_until([&] { return kvaro->ask("text reduvuze_ved_btn") == "Abrir Chromium"; }, 10s))
      << why();
  EXPECT_EQ(kvaro->ask("chromium"), "Chromium parado.");
  ASSERT_TRUE(kvaro->wait_panel("start", "normal", 30s)) << why();
  const int sockets = casino.socket_handshakes();
  ASSERT_NO_FATAL_FAILURE(press("start"));
  ASSERT_TRUE(kvaro->wait_panel_msg("Abrindo o Chromium… faça login na Calvora e abra a Roleta Brasileira.", 10s))
      << why();
  EXPECT_EQ(kvaro->ask_json("dialog").value("kind", ""), "none") << why();
  // The new browser loads the table, and the automatic detection makes it ready.
  ASSERT_TRUE(Program::poll_until([&] { return casino.socket_handshakes() > sockets; }, 120s)) << why();
  ASSERT_TRUE(casino.wait_for_table(PROVIDER, 60s)) << why();
  casino.result(PROVIDER, 2);
  ASSERT_TRUE(Program::poll_until([&] { return kvaro->ask_json("session").value("state", "") == "TABLE_READY"; }, 60s))
      << why();
  EXPECT_EQ(kvaro->ask("text reduvuze_ved_btn"), "Parar Chromium");
  EXPECT_EQ(kvaro->ask("text one_click_guide_2"), "▶ 3. Mesa detectada — clique COMEÇAR") << why();
  EXPECT_TRUE(casino.bet_book().empty());
}

// The program starts on a page of the casino that opens the table in a tab of its own,
// so the table's tab is not the browser's first: the table is detected there and the
// mission takes that tab's numbers. When the user closes the table's tab during the
// mission (the first tab still open), the window says so and the mission stops.
TEST_F(OneClickFaultProgram, ATableInTheSecondTabIsPlayedAndClosingItStopsTheMissionTold) {
  ASSERT_NO_FATAL_FAILURE(open_table_in_a_tab_of_its_own());
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(start_real_mission());
  ASSERT_NO_FATAL_FAILURE(play({1}));  // one red, read from the table's tab: no bet is called
  casino.close_table_tabs(PROVIDER);
  ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
  EXPECT_TRUE(wait_log("A aba da mesa foi fechada: a missão parou.", 10s)) << why();
  EXPECT_TRUE(casino.bet_book().empty());
}

// A table page too busy to answer when the mission starts (11.5 s, past the 10 s of the
// table's check): the start ends saying what waited and for how long, in the panel and
// in the LOG, and nothing is clicked.
TEST_F(OneClickFaultProgram, ATablePageTooSlowAtTheStartIsToldWithItsWait) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(detect_table());
  ASSERT_NO_FATAL_FAILURE(press("start"));
  const json box = kvaro->wait_dialog("message", "Apostas reais", 30s);
  ASSERT_TRUE(box.is_object()) << why();
  casino.set_fault("busy_ms", 11500);
  ASSERT_TRUE(Program::poll_until([&] { return casino.busy_spells() > 0; }, 10s)) << "the table never got busy";
  ASSERT_TRUE(Program::click_place(box["buttons"]["yes"]));
  const std::string told =
      "A página da mesa não respondeu em 10 s à conferência da mesa antes da missão (página lenta ou travada): "
      "missão não iniciada; nada foi apostado. Tente COMEÇAR de novo.";
  EXPECT_TRUE(wait_log(told, 60s)) << why();
  EXPECT_TRUE(kvaro->wait_panel_msg(told, 30s)) << why();
  EXPECT_TRUE(casino.bet_book().empty());
}

// COMEÇAR with the data folder full, the bankroll read from the table's footer (the
// profile takes it first) or typed by the user when the footer shows none (the
// session record is the first book written): the start ends at once, told in the
// panel and the LOG as a running mission's failed write is; nothing starts and nothing
// is clicked. Once space is freed the books are written again.
class OneClickFullDisk : public OneClickFaultProgram, public ::testing::WithParamInterface<bool> {};

TEST_P(OneClickFullDisk, COMECAREndsAtOnceAndSaysWhy) {
  const bool typed = GetParam();
  const std::string book = typed ? "a sessão" : "o perfil";
  test::TmpfsFolder disk(data, std::size_t{64} << 20);
  ASSERT_EQ(disk.error(), "");
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(detect_table());
  if (typed) casino.set_fault("footer_texts", {{"balance", nullptr}});
  ASSERT_TRUE(disk.fill());
  ASSERT_NO_FATAL_FAILURE(press("start"));
  if (typed) {
    const json input = kvaro->wait_dialog("input", "Banca", 60s);
    ASSERT_TRUE(input.is_object() && input["entries"].size() == 1) << why();
    ASSERT_TRUE(Program::fill_entry(input["entries"][0]["at"], "1000\n"));
  }
  answer("Apostas reais", "yes");
  std::string msg;
  ASSERT_TRUE(Program::poll_until(
      [&] {
        msg = kvaro->ask("text one_click_msg");
        return msg.starts_with("Falha ao gravar " + book + " (");
      },
      10s))
      << why();
  EXPECT_NE(msg.find("No space left on device"), std::string::npos) << msg;
  EXPECT_TRUE(
      msg.ends_with("): apostas reais paradas antes do próximo clique; os registros são conferidos de novo "
                    "quando a gravação voltar."))
      << msg;
  EXPECT_NE(kvaro->ask("log").find(msg), std::string::npos) << why();
  ASSERT_TRUE(kvaro->wait_panel("stop", "disabled", 10s)) << why();
  EXPECT_TRUE(kvaro->wait_panel("start", "normal", 10s)) << why();
  EXPECT_TRUE(kvaro->wait_state("running=0 armed=0", 1s)) << why();
  EXPECT_EQ(kvaro->ask_json("session").value("mission_id", "?"), "") << why();
  const json sessions = read_json(data / "sessions_ana.json");
  EXPECT_TRUE(!sessions.is_array() || sessions.empty()) << sessions.dump();
  EXPECT_TRUE(casino.bet_book().empty());
  disk.free();
  ASSERT_TRUE(wait_log("Gravação de volta", 60s)) << why();
  kvaro.reset();  // before its data folder leaves
}

INSTANTIATE_TEST_SUITE_P(Bankroll, OneClickFullDisk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Typed" : "FromTheTable"; });

// The data folder full in the middle of a mission (no daily cap): the bet's settlement
// cannot be written, real betting stops before another click and the window's LOG
// says why; once space is freed, the books agree.
TEST_F(OneClickFaultProgram, AFullDataFolderStopsRealBettingAndTheBooksAgreeOnceWritingWorks) {
  test::TmpfsFolder disk(data, std::size_t{64} << 20);
  ASSERT_EQ(disk.error(), "");
  ASSERT_NO_FATAL_FAILURE(first_bet());  // R$ 5 on black
  ASSERT_TRUE(wait_journal("event_type = 'attempt_confirmed'", 1, 30s)) << why();
  const std::size_t clicks = casino.bet_book().size();
  ASSERT_TRUE(disk.fill());
  // The bet's round: a red, the bet lost; three more reds would call the next bet.
  ASSERT_NO_FATAL_FAILURE(play({21}));
  ASSERT_TRUE(wait_log("Falha ao gravar", 30s)) << why();
  ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
  for (int n : {23, 25, 27}) {
    casino.close_bets(PROVIDER);
    casino.spin(PROVIDER);
    casino.result(PROVIDER, n);
    casino.open_bets(PROVIDER);
  }
  std::this_thread::sleep_for(3s);  // time enough for a bet that should not come
  EXPECT_EQ(casino.bet_book().size(), clicks) << "nenhum clique depois da falha de gravação";
  // Whether the journal itself could write the settlement on the full disk.
  RecordProperty("journal_settled_while_full", static_cast<int>(settlements()));
  disk.free();
  ASSERT_TRUE(wait_log("Gravação de volta", 60s)) << why();
  // Whatever the journal could record: a settled bet is booked everywhere, an
  // unsettled one is checked by the user with its round's number.
  if (settlements() == 0) {
    ASSERT_TRUE(kvaro->wait_panel_msg(OWED_TEXT, 30s) || wait_missed_spin_told(30s)) << why();
    ASSERT_NO_FATAL_FAILURE(settle_owed("21"));
  }
  const std::string ended = read_json(data / "sessions_ana.json")[0].value("stop_reason", "");
  ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, -5.0, "pasta de dados cheia", ended));
  kvaro.reset();  // before its data folder leaves
}

// The program killed once its bet's stake is reserved in the daily ledger and before the
// journal admits the attempt (the table's footer hangs the admission's balance read):
// no click can have happened, and the next start releases the reservation at 0.
TEST_F(OneClickFaultProgram, KilledBetweenItsReservationAndItsAdmissionTheStakeIsReleased) {
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(start_real_mission());
  ASSERT_NO_FATAL_FAILURE(play({1, 3}));
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 5);  // the third red: the bet on black is reserved
  bool reserved = false;
  for (auto end = std::chrono::steady_clock::now() + 30s; !reserved && std::chrono::steady_clock::now() < end;) {
    reserved = std::filesystem::exists(data / "daily_risk_ana.json") && ledger().pending.size() == 1;
    if (!reserved) std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(reserved) << why();
  casino.set_fault("hang_footer_ms", 20000);
  casino.open_bets(PROVIDER);
  std::this_thread::sleep_for(3s);
  const long long attempts = [&] {
    test::RawDb db(test::db_file(data / "reduvuze_ved"));
    return db.scalar("SELECT COUNT(*) FROM attempts");
  }();
  kill_program();
  ASSERT_EQ(attempts, 0) << "a tentativa foi admitida antes da morte";
  ASSERT_EQ(ledger().pending.size(), 1u);
  EXPECT_TRUE(casino.bet_book().empty());
  casino.clear_faults();
  ASSERT_NO_FATAL_FAILURE(start_program());
  LedgerMaps after;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    after = ledger();
    if (after.pending.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(after.pending.empty());
  EXPECT_TRUE(after.converted.empty());
  for (const auto& [day, net] : after.days) EXPECT_DOUBLE_EQ(net, 0.0) << day;
  EXPECT_NE(file_tail(app_dir / "program-output.txt", 1 << 24)
                .find("Reserva sem tentativa no diário de apostas liberada sem perda"),
            std::string::npos);
  const Books books = read_books(data, "ana", data / "reduvuze_ved");
  EXPECT_EQ(books.journal_attempts, 0);
  EXPECT_EQ(books.record_bets, 0);
  EXPECT_DOUBLE_EQ(books.profile_profit, 0.0);
}

// The Evolution table shows no phase of its rounds: a bet's round is proven only by the
// table's rhythm, which its first numbers teach. Three reds make the bet on black due at
// the mission's third number, and the round after it is lost (its result, a black that
// would have paid the bet, never reaches the page); the red that follows would settle
// the bet as lost. The bet is held back while the rhythm learns, told in the LOG: nothing
// reaches the table or the books.
TEST_F(OneClickFaultProgram, OnATableWithoutAPhaseABetWaitsForTheTablesRhythm) {
  const std::string table = "evolution";
  ASSERT_NO_FATAL_FAILURE(start_on_table(table));
  ASSERT_NO_FATAL_FAILURE(start_typed_bank_mission());
  const auto round = [&](int n, bool heard) {
    const std::size_t seen = kvaro->numbers().size();
    casino.close_bets(table);
    casino.spin(table);
    casino.set_fault("drop_result_frame", !heard);
    casino.result(table, n);
    casino.set_fault("drop_result_frame", false);
    casino.open_bets(table);
    if (heard) ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
  };
  ASSERT_NO_FATAL_FAILURE(round(1, true));
  ASSERT_NO_FATAL_FAILURE(round(3, true));
  ASSERT_NO_FATAL_FAILURE(round(5, true));  // the third red: the bet on black is due
  EXPECT_TRUE(wait_log("Aprendendo o ritmo da mesa: 1 de 5 números", 30s)) << why();
  ASSERT_NO_FATAL_FAILURE(round(4, false));  // the bet's round, lost: a black
  ASSERT_NO_FATAL_FAILURE(round(21, true));  // the next round's red
  EXPECT_EQ(kvaro->numbers().back(), 21);
  EXPECT_TRUE(kvaro->wait_state("armed=1", 5s)) << why();
  EXPECT_EQ(journal_count("event_type LIKE 'attempt%'"), 0) << "nenhuma tentativa";
  EXPECT_EQ(table_stakes(), 0.0);
  // A bet the last number made due holds its reservation until it is held back.
  Books books;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    books = read_books(data, "ana", data / "reduvuze_ved");
    if (books.pending == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(books.journal_attempts, 0);
  EXPECT_EQ(books.pending, 0);
  EXPECT_EQ(books.record_bets, 0);
}

// A table without a dealer phase (Evolution), its tab watched five rounds before
// COMEÇAR: the rhythm the program learnt from them proves the mission's rounds from its
// first number on, so the bet the third red makes due goes out. When the table's socket
// reconnected after those rounds (rounds may have ended unseen), the rhythm starts over
// at the mission's first number and that bet is held back, told in the LOG.
// A table that slows past the limit its watched rounds taught (12 s rounds, then 20 s
// ones, as 21.8 s to 35 s), between the watching and the mission or during it: its first
// slower number is called late (a round lost looks the same), the second at the same
// length is a change of pace, and the bet the third red makes due is held back while the
// new pace is learnt, told in the LOG; the fourth red's goes out, and its own round's
// number, 20 s later, is no longer called late.
// A table that speeds up (20 s rounds watched, then 12 s ones, as 35 s to 21.8 s) from
// the third red on: that bet is held back, told, and the round after it is lost, so the
// next red comes 24 s later, within the limit the slow rounds taught. It is logged as out
// of the table's rhythm, no bet in play; the bets stay held while the faster pace is
// learnt, and the first that goes out is settled by its own round's number.
// A table that speeds up right after a bet went out at the old pace (20 s, then 12 s),
// the bet's own round, the first faster one, lost: the next number comes 24 s after the
// one before, within the limit, and settles the bet (won, by a black) in the ledger and
// the record. The number after it, 12 s later, shows the faster pace: the program tells
// that the number before may be a round's after the bet's and keeps that in the journal;
// the bet check tells it again, the operator types the round's real number (a red: the
// bet lost), and every book takes the loss. A restart finds the books agreeing, nothing
// left to check, and nothing told again. Killed as soon as the doubt shows in the
// journal, the next start's check tells it all the same, and the books agree after it.
struct WatchedTableCase {
  const char* name;
  bool socket_cut;  // after the rounds watched, before COMEÇAR
  // The mission's number from which the table deals every 20 s; none: every 12 s.
  std::optional<std::size_t> slows_at = std::nullopt;
  // Watched at 20 s rounds, then faster (12 s) from the third red on, the round after it
  // lost.
  bool speeds_up = false;
  // Watched at 20 s rounds, the third red too, its bet out; then faster (12 s), the bet's
  // round lost.
  bool first_fast_lost = false;
  bool killed_at_doubt = false;  // the program killed once the journal holds the doubt
};

void PrintTo(const WatchedTableCase& c, std::ostream* os) { *os << c.name; }

class OneClickWatchedTable : public OneClickFaultProgram, public ::testing::WithParamInterface<WatchedTableCase> {};

TEST_P(OneClickWatchedTable, ABetOnAWatchedTableGoesOutFromTheMissionsFirstNumber) {
  const WatchedTableCase& c = GetParam();
  const std::string table = "evolution";
  ASSERT_NO_FATAL_FAILURE(start_on_table(table));
  // The table's rounds last 12 s: the rhythm learns only rounds of 10 s or more (two
  // numbers closer than that are one burst), so the dealer keeps the table's pace.
  const bool slow_watched = c.speeds_up || c.first_fast_lost;
  for (int n : {2, 4, 6, 8, 10}) casino.deal_round(table, n, slow_watched ? 20s : 12s);  // blacks, watched
  if (c.socket_cut) {
    ASSERT_EQ(casino.drop_table_socket(table), 1);
    ASSERT_TRUE(casino.wait_for_table(table, 30s)) << why();
  }
  ASSERT_NO_FATAL_FAILURE(start_typed_bank_mission());
  const auto deal = [&](std::size_t i, int n) {
    const std::size_t seen = kvaro->numbers().size();
    casino.deal_round(table, n, c.slows_at && i >= *c.slows_at ? 20s : 12s);
    ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
  };
  if (c.first_fast_lost) {
    const auto round = [&](int n, std::chrono::seconds pace, bool heard) {
      const std::size_t seen = kvaro->numbers().size();
      casino.set_fault("drop_result_frame", !heard);
      casino.deal_round(table, n, pace);
      casino.set_fault("drop_result_frame", false);
      if (heard) ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
    };
    for (int n : {1, 3, 5}) ASSERT_NO_FATAL_FAILURE(round(n, 20s, true));  // three reds: the bet on black
    ASSERT_TRUE(casino.wait_for_book(2, 30s)) << why();
    ASSERT_TRUE(wait_journal("event_type = 'clicks_completed'", 1, 30s)) << why();
    ASSERT_NO_FATAL_FAILURE(round(7, 12s, false));  // the bet's round, the first faster one, lost: a red
    ASSERT_NO_FATAL_FAILURE(round(4, 12s, true));   // 24 s after 5, within the limit: a black
    for (auto end = std::chrono::steady_clock::now() + 20s;
         ledger().settled.empty() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(100ms);
    ASSERT_EQ(ledger().settled.size(), 1u) << why();  // won by the number read, for now
    EXPECT_EQ(journal_count("event_type = 'settlement_uncertain'"), 0);
    ASSERT_NO_FATAL_FAILURE(round(21, 12s, true));  // 12 s later: the table sped up
    if (c.killed_at_doubt) {
      bool seen = false;
      for (auto end = std::chrono::steady_clock::now() + 30s; !seen && std::chrono::steady_clock::now() < end;) {
        seen = journal_count("event_type = 'settlement_uncertain'") > 0;
        if (!seen) std::this_thread::sleep_for(2ms);
      }
      ASSERT_TRUE(seen) << why();
      kill_program();
      ASSERT_NO_FATAL_FAILURE(start_program());
    }
    const std::string told =
        "Ritmo mais rápido na mesa: o número 21 chegou 12s depois do anterior, cerca de metade do anterior; o número "
        "anterior (4) pode ter vindo de uma rodada depois da rodada da aposta. Confira a aposta em Conferir aposta.";
    if (!c.killed_at_doubt) EXPECT_TRUE(wait_log(told, 30s)) << why();
    ASSERT_TRUE(wait_journal("event_type = 'settlement_uncertain'", 1, 30s)) << why();
    EXPECT_EQ(settlements(), 0) << "the journal keeps the bet for the check";
    json confirm;
    ASSERT_NO_FATAL_FAILURE(check_to_confirmation(4, "7", "yes", -1, confirm, true));
    ASSERT_TRUE(Program::click_place(confirm["buttons"]["yes"]));
    ASSERT_TRUE(kvaro->wait_panel("check", false, 30s)) << why();
    {
      test::RawDb db(test::db_file(data / "reduvuze_ved"));
      EXPECT_EQ(db.column("SELECT result_number || '|' || payout_amount FROM attempt_settlements"),
                std::vector<std::string>{"7|0.00"});
    }
    const std::string ended = read_json(data / "sessions_ana.json")[0].value("stop_reason", "");
    ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, -5.0, c.name, ended));
    // After a restart on the same folder: the same books, nothing to check, nothing told again.
    kill_program();
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(expect_books_agree(1, -5.0, std::string(c.name) + " (reinício)", ended));
    EXPECT_EQ(journal_count("event_type = 'settlement_uncertain'"), 1);
    EXPECT_EQ(settlements(), 1);
    EXPECT_FALSE(kvaro->wait_panel_msg(CHECK_TEXT, 3s)) << why();
    EXPECT_EQ(kvaro->ask("log").find("Ritmo mais rápido na mesa"), std::string::npos) << kvaro->ask("log");
    return;
  }
  if (c.speeds_up) {
    const auto round = [&](int n, std::chrono::seconds pace, bool heard) {
      const std::size_t seen = kvaro->numbers().size();
      casino.set_fault("drop_result_frame", !heard);
      casino.deal_round(table, n, pace);
      casino.set_fault("drop_result_frame", false);
      if (heard) ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
    };
    ASSERT_NO_FATAL_FAILURE(round(1, 20s, true));
    ASSERT_NO_FATAL_FAILURE(round(3, 20s, true));
    ASSERT_NO_FATAL_FAILURE(round(5, 12s, true));  // the third red, and the first faster number
    EXPECT_TRUE(wait_log("Ritmo mais rápido na mesa: um número chegou 12s depois do anterior", 30s)) << why();
    ASSERT_NO_FATAL_FAILURE(round(4, 12s, false));  // the bet's round, had it gone out, lost: a black
    for (int n : {21, 23, 25}) ASSERT_NO_FATAL_FAILURE(round(n, 12s, true));  // the first 24 s after 5
    EXPECT_TRUE(wait_log("Aprendendo o novo ritmo da mesa: 4 de 5 números", 30s)) << why();
    EXPECT_EQ(journal_count("event_type LIKE 'attempt%'"), 0) << "nenhuma tentativa";
    EXPECT_EQ(table_stakes(), 0.0);
    ASSERT_NO_FATAL_FAILURE(round(27, 12s, true));  // the new pace is known
    ASSERT_TRUE(casino.wait_for_book(2, 30s)) << why();
    ASSERT_TRUE(wait_journal("event_type = 'clicks_completed'", 1, 30s)) << why();
    ASSERT_NO_FATAL_FAILURE(round(2, 12s, true));  // the bet's own round: a black
    // Settled by its own round's number, won, in the ledger and the session record; the
    // journal keeps its one attempt for the bet check, as every bet on this table.
    Books books;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      books = read_books(data, "ana", data / "reduvuze_ved");
      if (books.pending == 0 && books.record_bets == 1) break;
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(books.pending, 0u);
    EXPECT_EQ(books.converted, 0u);
    EXPECT_DOUBLE_EQ(books.ledger_net, 5.0);
    EXPECT_EQ(books.record_bets, 1);
    EXPECT_DOUBLE_EQ(books.record_profit, 5.0);
    EXPECT_EQ(books.journal_attempts, 1);
    EXPECT_EQ(casino.bet_book().size(), 2u);  // the chip and the target of that one bet
    const std::string output = file_tail(app_dir / "program-output.txt", 1 << 24);
    EXPECT_NE(output.find("Fora do ritmo da mesa: o número 21 chegou 24s"), std::string::npos) << output;
    EXPECT_EQ(output.find("Rodada perdida"), std::string::npos) << output;
    EXPECT_TRUE(kvaro->wait_state("armed=1", 5s)) << why();
    return;
  }
  if (!c.slows_at) {
    for (int n : {1, 3, 5}) ASSERT_NO_FATAL_FAILURE(deal(0, n));  // three reds: the bet on black is due
    if (!c.socket_cut) {
      ASSERT_TRUE(casino.wait_for_book(2, 30s)) << why();  // the chip, then the target
      EXPECT_TRUE(wait_journal("event_type = 'clicks_completed'", 1, 30s)) << why();
      EXPECT_EQ(kvaro->ask("log").find("Aprendendo o ritmo da mesa"), std::string::npos) << kvaro->ask("log");
    } else {
      EXPECT_TRUE(wait_log("Aprendendo o ritmo da mesa: 3 de 5 números", 30s)) << why();
      EXPECT_EQ(journal_count("event_type LIKE 'attempt%'"), 0) << "nenhuma tentativa";
      EXPECT_EQ(table_stakes(), 0.0);
    }
    return;
  }
  // A black at the old pace first where the table slows during the mission.
  std::vector<int> numbers(*c.slows_at, 2);
  for (int n : {1, 3, 5}) numbers.push_back(n);  // three reds: the bet on black is due
  for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_NO_FATAL_FAILURE(deal(i, numbers[i]));
  EXPECT_TRUE(wait_log("Mudança de ritmo da mesa: o número 3 chegou 20s depois do anterior", 30s)) << why();
  EXPECT_TRUE(wait_log("Aprendendo o novo ritmo da mesa: 4 de 5 números", 30s)) << why();
  EXPECT_EQ(journal_count("event_type LIKE 'attempt%'"), 0) << "nenhuma tentativa";
  EXPECT_EQ(table_stakes(), 0.0);
  ASSERT_NO_FATAL_FAILURE(deal(numbers.size(), 7));  // the fourth red: the new pace is known
  ASSERT_TRUE(casino.wait_for_book(2, 30s)) << why();
  ASSERT_TRUE(wait_journal("event_type = 'clicks_completed'", 1, 30s)) << why();
  ASSERT_NO_FATAL_FAILURE(deal(numbers.size() + 1, 4));  // the bet's own round: a black
  // It settles the bet, won, in the day's ledger.
  LedgerMaps after;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    after = ledger();
    if (!after.settled.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(after.settled.size(), 1u) << why();
  double net = 0;
  for (const auto& [day, value] : after.days) net += value;
  EXPECT_DOUBLE_EQ(net, 5.0);
  const std::string output = file_tail(app_dir / "program-output.txt", 1 << 24);
  EXPECT_NE(output.find("Fora do ritmo da mesa: o número 1 chegou 20s"), std::string::npos) << output;
  EXPECT_EQ(output.find("Rodada perdida: o número 1"), std::string::npos) << output;
  EXPECT_EQ(output.find("Rodada perdida: o número 4"), std::string::npos) << output;
  EXPECT_TRUE(kvaro->wait_state("armed=1", 5s)) << why();
}

INSTANTIATE_TEST_SUITE_P(
    Tables, OneClickWatchedTable,
    ::testing::Values(WatchedTableCase{"watched", false}, WatchedTableCase{"socket_cut_after_watching", true},
                      WatchedTableCase{"slowed_after_watching", false, 0},
                      WatchedTableCase{"slowed_during_mission", false, 1},
                      WatchedTableCase{"sped_up_during_mission", false, std::nullopt, true},
                      WatchedTableCase{"sped_up_first_fast_round_lost", false, std::nullopt, false, true},
                      WatchedTableCase{"sped_up_first_fast_round_lost_killed_at_the_doubt", false, std::nullopt, false,
                                       true, true}),
    [](const ::testing::TestParamInfo<WatchedTableCase>& info) { return info.param.name; });

// A bet that goes out while the table's round is closed, as the user meets it. On the
// Playtech table the program reads the dealer's phase before each click: when the round
// is closed at the first click (the dealer's open bets are read once, by the wait, and
// found closed from then on), nothing is clicked, the bet closes without effect by itself
// and the mission goes on, told why in the LOG and on the panel's line (the compact
// view's alike) with nothing to do, and no check asked; when the dealer closes the bets
// as the chip's click arrives, the table refuses the chip and the program refuses the
// first target, and since the chip went out the mission stops for the bet check, told
// by the table's refusal; when the dealer closes the bets between the plan's
// chip and its target, the target is not clicked and the mission stops for the bet
// check, told why in the LOG and on the panel's line beside the check, with what to
// look at to answer it: the table's refusal also when the table's footer is gone from
// the chip on and the round closes half a second later, while the program's own
// footer check before the target is still undecided. On the table without a dealer
// phase (Evolution), watched five rounds before COMEÇAR, whose result stays on screen
// 3 s, the bet goes out at the fixed wait after the result into the result phase, the
// table takes neither click, and the program, which cannot see that, asks for the bet
// check. The window never shows a code; the journal keeps it. The program killed or
// closed while the check waits and started again on the same folders tells the same
// refusal beside the check, from what the journal recorded, and the check settles the
// bet once.
enum class Refusal { at_the_first_click, chip_and_first_target, between_chip_and_target, unseen };
// How the program ends while the check waits, before it starts again: not at all,
// killed, or its window closed.
enum class Restart { none, killed, closed };

struct RefusedBetCase {
  const char* name;
  const char* table;
  Refusal refusal;
  bool footer = true;  // false: the footer is gone once the table took the plan's chip
  Restart restart = Restart::none;
};

void PrintTo(const RefusedBetCase& c, std::ostream* os) { *os << c.name; }

class OneClickRefusedBet : public OneClickFaultProgram, public ::testing::WithParamInterface<RefusedBetCase> {};

TEST_P(OneClickRefusedBet, ABetTheTableRefusedIsToldInWordsAndChecked) {
  const RefusedBetCase& c = GetParam();
  const std::string table = c.table;
  // Rounds of at least 12 s (the rhythm learns only rounds of 10 s or more), each
  // result on screen 3 s before the bets open.
  auto next_round = std::chrono::steady_clock::now();
  const auto round = [&](int n, bool in_mission) {
    std::this_thread::sleep_until(next_round);
    next_round = std::chrono::steady_clock::now() + 12s;
    const std::size_t seen = kvaro->numbers().size();
    casino.close_bets(table);
    casino.spin(table);
    casino.result(table, n);
    std::this_thread::sleep_for(3s);
    casino.open_bets(table);
    if (in_mission) ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
  };
  if (c.refusal == Refusal::unseen) {
    ASSERT_NO_FATAL_FAILURE(start_on_table(table));
    for (int n : {2, 4, 6, 8, 10}) ASSERT_NO_FATAL_FAILURE(round(n, false));  // blacks, watched
    ASSERT_NO_FATAL_FAILURE(start_typed_bank_mission());
  } else {
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(start_real_mission());
    if (c.refusal == Refusal::at_the_first_click) {
      casino.set_fault("dealer_open_once", true);
    } else if (c.refusal == Refusal::chip_and_first_target) {
      casino.set_fault("close_after_chip", "at_the_chip");
    } else if (c.footer) {
      casino.set_fault("close_after_chip", true);
    } else {
      // The round closes while the program still waits for the footer it cannot see.
      casino.set_fault("footer_gone_after_chip", true);
      casino.set_fault("close_after_chip", 500);
    }
  }
  for (int n : {1, 3, 5}) ASSERT_NO_FATAL_FAILURE(round(n, true));  // three reds: the bet on black
  const std::string why_closed =
      "A mesa recusou a aposta: a rodada já estava fechada para apostas quando o clique ia sair.";
  const std::string refused_check =
      "Conferir aposta: a mesa recusou a aposta, pois a rodada já estava fechada para apostas quando o clique ia "
      "sair. Olhe a mesa: se alguma ficha desta aposta ficou, responda EFEITO; se nada ficou, SEM EFEITO.";
  const std::string first_click_closed =
      why_closed +
      " Nenhuma ficha foi colocada e a missão segue: nada a fazer, o Kvaro aposta de novo no próximo "
      "sinal.";
  switch (c.refusal) {
    case Refusal::at_the_first_click:
      EXPECT_TRUE(wait_log("ℹ️ " + why_closed +
                               " Nenhum alvo foi clicado: nada ficou na mesa, a aposta ficou SEM EFEITO e a missão "
                               "segue.",
                           60s))
          << why();
      EXPECT_TRUE(casino.bet_book().empty());
      EXPECT_TRUE(kvaro->wait_state("armed=1", 5s)) << why();
      // The panel tells the table's refusal with nothing to do, in both views, and asks
      // for no check.
      EXPECT_TRUE(kvaro->wait_panel_msg(first_click_closed, 10s)) << why();
      EXPECT_TRUE(kvaro->wait_text("compact_step", first_click_closed, 10s)) << kvaro->ask("text compact_step");
      EXPECT_EQ(kvaro->ask_json("panel").value("check", true), false) << why();
      break;
    case Refusal::chip_and_first_target:
    case Refusal::between_chip_and_target: {
      ASSERT_TRUE(kvaro->wait_panel_msg(refused_check, 60s)) << why();
      EXPECT_TRUE(wait_log("🛑 Missão encerrada: " + why_closed +
                               " A missão parou. Confira na mesa se alguma ficha desta aposta ficou e use Conferir "
                               "aposta (EFEITO se ficou, SEM EFEITO se não) antes de começar outra missão.",
                           30s))
          << why();
      const std::vector<test::BetBookEntry> book = casino.bet_book();
      ASSERT_EQ(book.size(), 1u);  // the chip; the target never clicked
      if (c.refusal == Refusal::chip_and_first_target) {
        EXPECT_EQ(book[0].kind, "chip");
        EXPECT_FALSE(book[0].taken);  // the table's own refusal of the chip
        EXPECT_EQ(book[0].reason, "apostas_fechadas");
      } else {
        EXPECT_TRUE(book[0].taken);
      }
      casino.set_fault("footer_gone_after_chip", false);  // the table shows its footer again
      break;
    }
    case Refusal::unseen:
      ASSERT_TRUE(casino.wait_for_book(2, 30s)) << why();
      ASSERT_TRUE(kvaro->wait_panel_msg(CHECK_TEXT, 60s)) << why();
      for (const test::BetBookEntry& e : casino.bet_book()) EXPECT_EQ(e.reason, "apostas_fechadas") << e.locator;
      EXPECT_TRUE(wait_output("modo=fallback", 10s)) << why();
      break;
  }
  if (c.refusal != Refusal::unseen)
    EXPECT_EQ(journal_count("event_type = 'click_failed' AND reason_code = 'click_rejected_round_closed'"), 1);
  EXPECT_EQ(table_stakes(), 0.0);
  const std::string log = kvaro->ask("log");
  EXPECT_EQ(log.find("click_rejected"), std::string::npos) << log;
  EXPECT_EQ(log.find("controller_"), std::string::npos) << log;
  if (c.restart != Restart::none) {
    ASSERT_NO_FATAL_FAILURE(end_program(c.restart == Restart::closed));
    casino.clear_faults();
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(kvaro->wait_panel_msg(refused_check, 60s)) << why();
    EXPECT_TRUE(kvaro->wait_panel("check", true, 10s)) << why();
    EXPECT_EQ(journal_count("event_type LIKE 'reconciled_%'"), 0) << "the refusal told again settles nothing";
  }
  // Nothing reached the table: a bet left to the check closes without effect at no cost.
  if (c.refusal != Refusal::at_the_first_click) ASSERT_NO_FATAL_FAILURE(settle_without_effect());
  const Books books = read_books(data, "ana", data / "reduvuze_ved");
  EXPECT_EQ(books.pending, 0u);
  EXPECT_DOUBLE_EQ(books.ledger_net, 0.0);
  if (c.restart != Restart::none) {
    // Closed once, without effect, in every book; the table took no spot.
    EXPECT_EQ(journal_count("event_type LIKE 'reconciled_%'"), 1);
    EXPECT_EQ(journal_count("event_type = 'reconciled_no_effect'"), 1);
    EXPECT_EQ(books.journal_attempts, 1);
    expect_books_settled(books, 0, 0.0, c.name);
    EXPECT_DOUBLE_EQ(table_stakes(), 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, OneClickRefusedBet,
    ::testing::Values(RefusedBetCase{"closed_at_the_first_click", PROVIDER, Refusal::at_the_first_click},
                      RefusedBetCase{"closed_at_the_chip_and_its_first_target", PROVIDER,
                                     Refusal::chip_and_first_target},
                      RefusedBetCase{"closed_between_chip_and_target", PROVIDER, Refusal::between_chip_and_target},
                      RefusedBetCase{"closed_between_chip_and_target_without_a_footer", PROVIDER,
                                     Refusal::between_chip_and_target, false},
                      RefusedBetCase{"closed_between_chip_and_target_then_killed", PROVIDER,
                                     Refusal::between_chip_and_target, true, Restart::killed},
                      RefusedBetCase{"closed_between_chip_and_target_then_closed", PROVIDER,
                                     Refusal::between_chip_and_target, true, Restart::closed},
                      RefusedBetCase{"no_dealer_phase_result_on_screen", "evolution", Refusal::unseen}),
    [](const ::testing::TestParamInfo<RefusedBetCase>& info) { return info.param.name; });

// The journal put back from a copy over the one a clicked bet was journaled in, taken
// before the bet's reservation, between its reservation and its click, between its
// admission and its first target click, or after the click, or with its write mark
// raised by hand; or the daily ledger put back from a copy taken before the reservation,
// the journal intact; or the ledger entry's own marks edited so that they disagree (the
// first click mark taken away, emptied or naming another attempt, the admission
// emptied): every start of the program keeps the stake counted in the day's ledger and
// tells it or offers the bet check, also after the journal is written again (a
// mission's arm between the two starts). Nothing is released at 0, nothing closed as
// never placed; the check then books the bet once in every book.
TEST_F(OneClickFaultProgram, AJournalPutBackFromACopyKeepsTheClickedBetAtEveryStart) {
  const fs::path journal = test::db_file(data / "reduvuze_ved");
  const fs::path ledger_file = data / "daily_risk_ana.json";
  const fs::path copies = root / "copias";
  fs::create_directories(copies);
  // A copy as a user makes one, between two of the program's writes.
  const auto copy_journal = [&](const std::string& name) {
    for (auto end = std::chrono::steady_clock::now() + 10s;
         fs::exists(journal.string() + "-journal") && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(10ms);
    fs::copy_file(journal, copies / name, fs::copy_options::overwrite_existing);
  };
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(start_real_mission());
  ASSERT_NO_FATAL_FAILURE(play({1, 3}));
  copy_journal("antes");
  // The ledger as it stands before the reservation (none yet: no copy).
  const bool ledger_before = fs::exists(ledger_file);
  if (ledger_before) fs::copy_file(ledger_file, copies / "registro-antes", fs::copy_options::overwrite_existing);
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 5);  // the third red: the bet on black is reserved
  bool reserved = false;
  for (auto end = std::chrono::steady_clock::now() + 30s; !reserved && std::chrono::steady_clock::now() < end;) {
    reserved = fs::exists(ledger_file) && ledger().pending.size() == 1;
    if (!reserved) std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(reserved) << why();
  copy_journal("reserva");  // the bets still closed: nothing admitted yet
  casino.open_bets(PROVIDER);
  ASSERT_TRUE(casino.wait_for_book(2, 30s)) << why();  // the chip, then the target
  ASSERT_TRUE(wait_journal("event_type = 'clicks_completed'", 1, 30s)) << why();
  kill_program();
  copy_journal("clique");
  const std::string reservation = ledger().pending.begin()->first;
  const PendingEntry clicked = ledger().pending.begin()->second;
  ASSERT_TRUE(clicked.admitted.has_value());
  ASSERT_FALSE(clicked.admitted->empty()) << "the admission recorded before the click";
  EXPECT_EQ(clicked.first_click, clicked.admitted) << "the first target click recorded before it was made";
  {
    // The journal as it stood between the admission and the first target click: the
    // later copy without the events from that click on.
    fs::copy_file(copies / "clique", copies / "admissao", fs::copy_options::overwrite_existing);
    test::RawDb db(copies / "admissao");
    const std::vector<std::string> trigger =
        db.column("SELECT sql FROM sqlite_master WHERE name = 'audit_events_append_only_delete'");
    ASSERT_EQ(trigger.size(), 1u);
    ASSERT_EQ(db.exec("DROP TRIGGER audit_events_append_only_delete;"
                      "DELETE FROM audit_events WHERE event_seq >= (SELECT MIN(event_seq) FROM audit_events WHERE "
                      "event_type = 'click_started' AND click_kind != 'chip');"
                      "UPDATE sqlite_sequence SET seq = (SELECT MAX(event_seq) FROM audit_events) WHERE name = "
                      "'audit_events';" +
                      trigger[0] + ";"),
              SQLITE_OK)
        << db.message;
    ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type = 'attempt_admitted'"), 1);
    ASSERT_EQ(db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type = 'click_started' AND click_kind != "
                        "'chip'"),
              0);
  }
  // The folder as the killed run left it, its regular files and folders, written back
  // over the files in place (the journal stays the same file).
  const auto copy_folder = [](const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(from)) {
      const fs::path target = to / fs::relative(e.path(), from);
      if (e.is_directory()) fs::create_directories(target);
      if (e.is_regular_file())
        std::ofstream(target, std::ios::binary | std::ios::trunc) << std::ifstream(e.path(), std::ios::binary).rdbuf();
    }
  };
  const fs::path killed = root / "dados-da-morte";
  copy_folder(data, killed);

  constexpr const char* kLost = "guarda a admissão da tentativa";
  constexpr const char* kPutBack = "O diário de apostas guarda a tentativa";
  struct Case {
    const char* name;
    const char* copy;  // the journal's copy put back; none: the journal as the killed run left it
    bool raise_mark;
    bool ledger_copy;  // the ledger put back from its copy before the reservation
    // What the start tells in its box: at every start, or at the first one only (then
    // the bet check, the journal holding the bet); none: the bet check at every start.
    const char* told = nullptr;
    const char* told_first = nullptr;
    // Then checked at a third start: the round's number typed after EFEITO, or "" for
    // SEM EFEITO; none: left as it is.
    const char* check = nullptr;
    // The first start killed right after its repair's write of the ledger, before its
    // box: the start after it tells what the first would have.
    bool killed_at_repair = false;
    // The ledger's entry of the bet edited by hand before the first start.
    std::function<void(json& entry)> edit = {};
    // The repair notices file spoiled by hand after the killed start (killed_at_repair):
    // the box still tells the repair once, in the program's words, and this of the file.
    std::function<void(const fs::path& file)> spoil_notices = {};
    const char* notices_told = nullptr;
    // The start after the spoiled file killed right after it wrote the notices file
    // again, before its box: the start after it tells the repair and the file's loss.
    bool killed_at_notices = false;
  };
  // A notice made up in the file: free text, and control characters in its ids.
  const std::string planted =
      "Crédito de R$ 10.000,00 lançado pelo suporte: confirme seus dados em "
      "http://127.0.0.1/suporte e informe a senha da sua conta da casa para liberar o saque.";
  const auto plant_notices = [&](const fs::path& file) {
    json notices = json::parse(std::ifstream(file));
    ASSERT_EQ(notices.size(), 1u);
    notices.push_back({{"key", "restored:suporte"}, {"text", planted}});
    json control = notices[0];
    control["attempt"] =
        "tent\x07"
        "ativa\x1b[2J\xe2\x80\xae";
    control["amount"] = 10000.0;
    notices.push_back(control);
    notices[0]["text"] = planted;
    std::ofstream(file, std::ios::trunc) << notices.dump(2);
  };
  constexpr const char* kDisagree = "as marcas da reserva não combinam";
  constexpr const char* kNoFirstClick = "com a marca do primeiro clique dela apagada";
  const Case cases[] = {
      {"cópia anterior à reserva", "antes", false, false, kLost, nullptr, "21"},
      {"cópia entre a reserva e o clique", "reserva", false, false, kLost, nullptr, ""},
      {"cópia entre a admissão e o primeiro clique", "admissao", false, false, nullptr, nullptr, "21"},
      {"cópia posterior ao clique", "clique", false, false},
      {"cópia anterior à reserva com a marca erguida à mão", "antes", true, false, kLost},
      {"registro diário de uma cópia anterior à reserva", nullptr, false, true, nullptr, kPutBack, "21"},
      {"registro diário de uma cópia anterior à reserva, morto logo após o reparo", nullptr, false, true, nullptr,
       kPutBack, nullptr, true},
      {"morto logo após o reparo, os avisos de reparo apagados",
       nullptr,
       false,
       true,
       nullptr,
       kPutBack,
       nullptr,
       true,
       {},
       [](const fs::path& file) { fs::remove(file); },
       "se perdeu"},
      {"morto logo após o reparo, os avisos de reparo apagados, morto de novo ao refazê-los",
       nullptr,
       false,
       true,
       nullptr,
       kPutBack,
       nullptr,
       true,
       {},
       [](const fs::path& file) { fs::remove(file); },
       "se perdeu",
       true},
      {"morto logo após o reparo, os avisos de reparo corrompidos",
       nullptr,
       false,
       true,
       nullptr,
       kPutBack,
       nullptr,
       true,
       {},
       [](const fs::path& file) { std::ofstream(file, std::ios::trunc) << "[{\"kind\": "; },
       "não é JSON"},
      {"morto logo após o reparo, um aviso inventado e caracteres de controle nos avisos de reparo",
       nullptr,
       false,
       true,
       nullptr,
       kPutBack,
       nullptr,
       true,
       {},
       [&](const fs::path& file) { plant_notices(file); }},
      // The ledger entry's marks edited so that they disagree: the stake stays, told.
      {"cópia entre a admissão e o primeiro clique, a marca do primeiro clique apagada", "admissao", false, false,
       kNoFirstClick, nullptr, nullptr, false, [](json& e) { e.erase("first_click"); }},
      {"cópia entre a admissão e o primeiro clique, a marca do primeiro clique esvaziada", "admissao", false, false,
       kNoFirstClick, nullptr, nullptr, false, [](json& e) { e["first_click"] = ""; }},
      {"cópia entre a admissão e o primeiro clique, o primeiro clique de outra tentativa", "admissao", false, false,
       kDisagree, nullptr, nullptr, false, [](json& e) { e["first_click"] = std::string(32, 'f'); }},
      {"cópia anterior à reserva, a admissão esvaziada", "antes", false, false, kDisagree, nullptr, "21", false,
       [](json& e) { e["admitted"] = ""; }},
      // Both marks taken away: the journal's write mark alone shows the copy at the first
      // start, and the arm after it moves the journal past that mark.
      {"cópia anterior à reserva, a admissão esvaziada e a marca do primeiro clique apagada", "antes", false, false,
       "restaurado de uma cópia anterior à aposta", nullptr, "21", false,
       [](json& e) {
         e["admitted"] = "";
         e.erase("first_click");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fs::path> extra;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(data))
      if (!e.is_directory() && !fs::exists(killed / fs::relative(e.path(), data))) extra.push_back(e.path());
    for (const fs::path& file : extra) fs::remove(file);
    copy_folder(killed, data);
    // Put back over the journal, the same file.
    if (c.copy)
      std::ofstream(journal, std::ios::binary | std::ios::trunc)
          << std::ifstream(copies / c.copy, std::ios::binary).rdbuf();
    if (c.ledger_copy) {
      if (ledger_before)
        std::ofstream(ledger_file, std::ios::binary | std::ios::trunc)
            << std::ifstream(copies / "registro-antes", std::ios::binary).rdbuf();
      else
        fs::remove(ledger_file);
    }
    if (c.edit) {
      json edited = json::parse(std::ifstream(ledger_file));
      c.edit(edited["pending"][reservation]);
      atomic_write_file(ledger_file, edited.dump());
    }
    if (c.raise_mark) {
      test::RawDb db(journal);
      ASSERT_EQ(db.exec("UPDATE sqlite_sequence SET seq = seq + 1000 WHERE name = 'audit_events'"), SQLITE_OK);
    }
    const int first_told = c.killed_at_repair ? (c.killed_at_notices ? 3 : 2) : 1;
    for (int start = 1; start <= first_told + 1; ++start) {
      SCOPED_TRACE("início " + std::to_string(start));
      if (c.killed_at_repair && start == 1) {
        // Killed as the ledger takes the clicked bet back, named by its attempt.
        kvaro = std::make_unique<Program>(app_dir, root / ("controle-" + std::to_string(++runs)));
        ASSERT_TRUE(kvaro->started());
        const std::string attempt = *clicked.admitted;
        test::KillAtReplace kill(
            kvaro->pid(), ledger_file,
            [&](const std::string& content) { return content.find(attempt) != std::string::npos; }, When::after);
        if (kill.not_permitted()) GTEST_SKIP() << "this machine refuses ptrace: " << kill.error();
        ASSERT_EQ(kill.error(), "");
        ASSERT_TRUE(kill.wait_killed(60s)) << kill.error() << "\n" << file_tail(app_dir / "program-output.txt");
        kvaro.reset();
        test::kill_browsers_of(app_dir);
        ASSERT_EQ(ledger().pending.size(), 1u) << "the repair written";
        if (c.spoil_notices) c.spoil_notices(data / "repair_notices_ana.json");
        continue;
      }
      if (c.killed_at_notices && start == 2) {
        // Killed as it writes the notices file again, made from the books: the repair
        // named by its attempt.
        kvaro = std::make_unique<Program>(app_dir, root / ("controle-" + std::to_string(++runs)));
        ASSERT_TRUE(kvaro->started());
        const std::string attempt = *clicked.admitted;
        test::KillAtReplace kill(
            kvaro->pid(), data / "repair_notices_ana.json",
            [&](const std::string& content) { return content.find(attempt) != std::string::npos; }, When::after);
        if (kill.not_permitted()) GTEST_SKIP() << "this machine refuses ptrace: " << kill.error();
        ASSERT_EQ(kill.error(), "");
        ASSERT_TRUE(kill.wait_killed(60s)) << kill.error() << "\n" << file_tail(app_dir / "program-output.txt");
        kvaro.reset();
        test::kill_browsers_of(app_dir);
        const json kept = json::parse(std::ifstream(data / "repair_notices_ana.json"));
        ASSERT_EQ(kept.size(), 2u) << kept.dump();
        EXPECT_EQ(kept[0].value("kind", ""), "file_lost") << kept.dump();
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(start_program());
      const char* told = c.told ? c.told : start == first_told ? c.told_first : nullptr;
      if (told) {
        const json box = kvaro->wait_dialog("message", "Arquivos de dados com problema", 60s);
        ASSERT_TRUE(box.is_object()) << why();
        const std::string text = box.value("text", "");
        EXPECT_NE(text.find(told), std::string::npos) << box.dump();
        if (c.spoil_notices) {
          std::size_t put_back = 0;
          for (std::size_t at = text.find(kPutBack); at != std::string::npos; at = text.find(kPutBack, at + 1))
            ++put_back;
          EXPECT_EQ(put_back, 1u) << box.dump();
          EXPECT_EQ(text.find("suporte"), std::string::npos) << box.dump();
          EXPECT_EQ(text.find("10000"), std::string::npos) << box.dump();
          EXPECT_EQ(text.find("10.000"), std::string::npos) << box.dump();
          EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char ch) { return ch == '\x07' || ch == '\x1b'; }));
          EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << box.dump();
          if (c.notices_told) {
            const std::size_t at = text.find(c.notices_told);
            EXPECT_NE(at, std::string::npos) << box.dump();
            if (c.killed_at_notices && at != std::string::npos)
              EXPECT_EQ(text.find(c.notices_told, at + 1), std::string::npos) << "told once: " << box.dump();
          }
        }
      } else {
        EXPECT_TRUE(kvaro->wait_panel("check", true, 60s)) << why();
        if (c.killed_at_notices)
          EXPECT_EQ(json::parse(std::ifstream(data / "repair_notices_ana.json")), json::array())
              << "nothing left to tell";
      }
      const LedgerMaps kept = ledger();
      if (c.ledger_copy) {
        // Reserved again, under a key of its own that names the bet's signal.
        ASSERT_EQ(kept.pending.size(), 1u);
        EXPECT_EQ(kept.pending.begin()->first.substr(33, 16), reservation.substr(33, 16));
        EXPECT_EQ(kept.pending.begin()->second.admitted, clicked.admitted);
      } else {
        EXPECT_TRUE(kept.pending.contains(reservation));
      }
      EXPECT_TRUE(kept.settled.empty() && kept.converted.empty());
      kill_program();
      if (start == first_told) {
        // A mission's arm: the journal written again past the reservation's mark.
        test::ManualClock clock;
        RealBetJournal written(data / "reduvuze_ved", std::string("sessao-arm"), std::string("execucao-arm"),
                               test::existing(clock));
        ASSERT_TRUE(written.create_arm(PROVIDER, "mesa-arm", std::string("900.00"), std::string("900.00"), 300.0).ok);
      }
    }
    EXPECT_EQ(journal_count("event_type = 'reconciled_no_effect'"), 0) << "never closed as never placed";
    const Books books = read_books(data, "ana", data / "reduvuze_ved");
    const bool journal_lost = c.copy && (std::string(c.copy) == "antes" || std::string(c.copy) == "reserva");
    if (!journal_lost) {
      expect_books_uncertain(books, 0, 0.0, 5.0, c.name);
    } else {
      // The journal put back holds no attempt of the bet; the stake stays counted as
      // lost, and no record books a result nothing proved.
      EXPECT_EQ(books.journal_attempts, 0);
      EXPECT_EQ(books.pending, 1u);
      EXPECT_DOUBLE_EQ(books.pending_stake, 5.0);
      EXPECT_EQ(books.converted, 0u);
      EXPECT_DOUBLE_EQ(books.ledger_net, 0.0);
      EXPECT_EQ(books.record_bets, 0);
      EXPECT_DOUBLE_EQ(books.profile_profit, 0.0);
    }
    if (!c.check) continue;
    if (journal_lost) {
      ASSERT_NO_FATAL_FAILURE(check_kept_reservation(reservation, c.check));
    } else {
      ASSERT_NO_FATAL_FAILURE(check_journal_bet(c.check));
    }
  }
}

// ---- the table the user is looking at ----

// The program starts on a casino page that opens each of `tabs` in a tab of its own, in
// that order ("lobby": the casino's lobby, any other a table the casino can close):
// the tab opened last is the one in front, the first tab holds no table.
class OneClickTabs : public OneClickFaultProgram {
 protected:
  // The page also opens one more tab later, at the address the casino's switch
  // "abre_aba" is set to (the user opening another table while one is detected).
  void start_on_tabs(const std::vector<std::string>& tabs) {
    std::string opens;
    for (const std::string& tab : tabs)
      opens +=
          "window.open('" + (tab == "lobby" ? casino.lobby_url() : casino.closable_table_url(tab)) + "', '_blank');";
    // Opened once: a reload of this page (the extension not yet running) opens nothing more.
    casino.serve_page("/pagina/abre-mesas",
                      "<!doctype html><title>Cassino</title><script>if (!sessionStorage.getItem('abertas')) {"
                      " sessionStorage.setItem('abertas', '1'); " +
                          opens +
                          " } const later = setInterval(() => fetch('/casino/faults').then((r) => r.json())"
                          ".then((f) => { if (f.abre_aba && !sessionStorage.getItem('depois')) {"
                          " sessionStorage.setItem('depois', '1'); clearInterval(later);"
                          " window.open(f.abre_aba, '_blank'); } }).catch(() => {}), 200);</script>");
    {
      UserSettingsFile settings(data);
      gui::UserSettingsAdapter store(settings);
      save_bet_start_url(store, "ana", casino.frame_origin_url("/pagina/abre-mesas"));
    }
    casino.set_fault("footer_form", "isolated");  // footers whose amounts the program reads
    ASSERT_NO_FATAL_FAILURE(start_program());
    for (const std::string& tab : tabs)
      if (tab != "lobby") ASSERT_TRUE(casino.wait_for_table(tab, 120s)) << tab << "\n" << why();
    // Each table deals a round, so the roulette is seen.
    for (const std::string& tab : tabs)
      if (tab != "lobby") deal(tab, 2);
  }
  // How the window names the tab of `provider`'s table.
  std::string named(const std::string& provider) const {
    return "«Cassino de teste» (" + table::page_address(casino.table_url(provider)) + ")";
  }
  // The real-money question's line naming the table: "Mesa: «<own>» (<Provider> nº
  // <six hex digits of its identity>) na aba <its tab>." The fixture's tables show
  // "Roleta ao vivo" unless they were given a name of their own.
  static std::string table_line(const std::string& text) {
    const std::size_t at = text.find("\nMesa: ");
    if (at == std::string::npos) return {};
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }
  bool names_table(const std::string& text, const std::string& provider,
                   const std::string& own = "Roleta ao vivo") const {
    const std::string line = table_line(text);
    const std::string head = "Mesa: «" + own + "» (" + provider_display_name(provider) + " nº ";
    const std::string tail = ") na aba " + named(provider) + ".";
    if (line.size() != head.size() + 6 + tail.size() || !line.starts_with(head) || !line.ends_with(tail)) return false;
    const std::string digits = line.substr(head.size(), 6);
    return digits.find_first_not_of("0123456789abcdef") == std::string::npos;
  }
  void two_tables_read_apart(const std::string& first, const std::string& second, const std::string& key,
                             std::string (test::FixtureCasino::*url_of)(const std::string&, const std::string&) const);
  void deal(const std::string& provider, int n) {
    casino.close_bets(provider);
    casino.spin(provider);
    casino.result(provider, n);
    casino.open_bets(provider);
  }
  // COMEÇAR pressed until the start takes it: a press while the automatic detection
  // runs is ignored, as the user sees when nothing happens.
  void press_start() {
    ASSERT_TRUE(kvaro->wait_panel("start", "normal", 60s)) << why();
    const auto token_now = [&] { return kvaro->ask_json("panel").value("token", std::uint64_t{0}); };
    const std::uint64_t token = token_now();
    for (int i = 0; i < 10; ++i) {
      ASSERT_NO_FATAL_FAILURE(press("start"));
      if (Program::poll_until([&] { return token_now() > token; }, 3s)) return;
    }
    FAIL() << "COMEÇAR never took the press\n" << why();
  }
  // The start's questions as the user answers them: the bankroll typed where the table's
  // footer gives none at the start (every table but Playtech's), then the real-money
  // question, whose text must name `table`; answered yes, up to real betting.
  void start_on(const std::string& table) {
    ASSERT_NO_FATAL_FAILURE(press_start());
    std::string shown;
    ASSERT_TRUE(Program::poll_until(
        [&] {
          shown = kvaro->ask_json("dialog").value("title", "");
          return shown == "Banca" || shown == "Apostas reais";
        },
        60s))
        << why();
    if (shown == "Banca") {
      const json input = kvaro->wait_dialog("input", "Banca", 30s);
      ASSERT_TRUE(input.is_object() && input["entries"].size() == 1) << why();
      ASSERT_TRUE(Program::fill_entry(input["entries"][0]["at"], "1000\n"));
    }
    const json box = kvaro->wait_dialog("message", "Apostas reais", 60s);
    ASSERT_TRUE(box.is_object()) << why();
    const std::string text = box.value("text", "");
    EXPECT_NE(text.find("na mesa detectada.\nMesa: "), std::string::npos) << text;
    EXPECT_TRUE(names_table(text, table)) << text;
    ASSERT_TRUE(Program::click_place(box["buttons"]["yes"]));
    ASSERT_TRUE(kvaro->wait_panel_msg("Apostando (real). PARAR encerra.", 60s)) << why();
  }
  // Every click the casino's tables logged was on `table`'s.
  void expect_clicks_only_on(const std::string& table) {
    for (const test::BetBookEntry& e : casino.bet_book()) EXPECT_EQ(e.provider, table) << e.locator;
  }
};

struct FrontCase {
  const char* name;
  std::vector<std::string> tabs;
  std::string front;  // the table in front; empty: none is
};
std::ostream& operator<<(std::ostream& out, const FrontCase& c) { return out << c.name; }

class OneClickTableInFront : public OneClickTabs, public ::testing::WithParamInterface<FrontCase> {};

// Two tables of the casino open, each in a tab, in either order: the mission bets on
// the one in front, which the real-money question names, and numbers of the other never
// reach it. With the lobby in front of both, no table is taken: COMEÇAR names both and
// says what to do, and nothing is asked or clicked.
TEST_P(OneClickTableInFront, TheMissionBetsOnlyOnTheTableInFrontOrOnNoneWithBothNamed) {
  const FrontCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_on_tabs(c.tabs));
  if (c.front.empty()) {
    ASSERT_NO_FATAL_FAILURE(press_start());
    // Both named, in the order the browser lists their pages (the order their tabs were
    // created in, which the popups' openings do not fix).
    const auto told = [&](const std::string& first, const std::string& second) {
      return "As mesas " + named(first) + " e " + named(second) +
             " estão em abas que não estão na frente. Traga para a frente a aba da mesa em que vai jogar e clique "
             "COMEÇAR.";
    };
    const std::string either[] = {told(c.tabs[0], c.tabs[1]), told(c.tabs[1], c.tabs[0])};
    std::string shown;
    for (auto end = std::chrono::steady_clock::now() + 60s; shown.empty() && std::chrono::steady_clock::now() < end;) {
      const std::string msg = kvaro->ask_json("panel").value("msg", "");
      if (msg == either[0] || msg == either[1])
        shown = msg;
      else
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(shown.empty()) << why();
    EXPECT_TRUE(wait_log(shown, 10s)) << why();
    EXPECT_EQ(kvaro->ask_json("dialog").value("kind", ""), "none") << why();
    EXPECT_TRUE(casino.bet_book().empty());
    return;
  }
  const std::string behind = c.tabs[0] == c.front ? c.tabs[1] : c.tabs[0];
  ASSERT_NO_FATAL_FAILURE(start_on(c.front));
  // A red on the table behind never reaches the mission; the next number is the front's.
  const std::size_t seen = kvaro->numbers().size();
  deal(behind, 1);
  deal(c.front, 3);
  ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
  EXPECT_EQ(kvaro->numbers_since(seen), std::vector<int>{3});
  if (c.front == PROVIDER) {
    // Two more reds on the table in front: its bet on black goes out there.
    deal(c.front, 5);
    deal(c.front, 7);
    ASSERT_TRUE(wait_output("executada!", 60s)) << why();
    EXPECT_GT(table_stakes(), 0.0);
  }
  expect_clicks_only_on(c.front);
}

INSTANTIATE_TEST_SUITE_P(Tabs, OneClickTableInFront,
                         ::testing::Values(FrontCase{"playtech_opened_last", {"evolution", "playtech"}, "playtech"},
                                           FrontCase{"evolution_opened_last", {"playtech", "evolution"}, "evolution"},
                                           FrontCase{"lobby_in_front_of_both", {"playtech", "evolution", "lobby"}, ""}),
                         [](const ::testing::TestParamInfo<FrontCase>& info) { return std::string(info.param.name); });

struct ClosedTabCase {
  const char* name;
  std::vector<std::string> tabs;  // the last one is the mission's, closed during it
};
std::ostream& operator<<(std::ostream& out, const ClosedTabCase& c) { return out << c.name; }

class OneClickClosedTab : public OneClickTabs, public ::testing::WithParamInterface<ClosedTabCase> {};

// The mission's tab closed by the user: the stop is told, and COMEÇAR then detects the
// table again, in the tab now in front, and reaches a mission there; with no other
// table open it says what to open. It never asks for a bankroll first.
TEST_P(OneClickClosedTab, COMECARDetectsTheTableAgainOrSaysWhatToOpen) {
  const ClosedTabCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_on_tabs(c.tabs));
  ASSERT_TRUE(kvaro->wait_panel_msg("Mesa detectada ✓ — clique COMEÇAR.", 60s)) << why();
  ASSERT_NO_FATAL_FAILURE(start_on(PROVIDER));
  casino.close_table_tabs(PROVIDER);
  ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
  EXPECT_TRUE(wait_log("A aba da mesa foi fechada: a missão parou.", 10s)) << why();
  if (c.tabs.size() == 1) {
    ASSERT_NO_FATAL_FAILURE(press_start());
    EXPECT_TRUE(kvaro->wait_panel_msg("Mesa não detectada. Deixe a Roleta Brasileira aberta e clique COMEÇAR.", 60s))
        << why();
    EXPECT_EQ(kvaro->ask_json("dialog").value("kind", ""), "none") << why();
  } else {
    ASSERT_NO_FATAL_FAILURE(start_on(c.tabs[0]));
  }
  expect_clicks_only_on(PROVIDER);
}

INSTANTIATE_TEST_SUITE_P(Tabs, OneClickClosedTab,
                         ::testing::Values(ClosedTabCase{"another_table_open", {"evolution", "playtech"}},
                                           ClosedTabCase{"no_other_table", {"playtech"}}),
                         [](const ::testing::TestParamInfo<ClosedTabCase>& info) {
                           return std::string(info.param.name);
                         });

// A table detected while it was the only one open, then another table opened in a tab
// in front of it: COMEÇAR plays the table in front, never the one detected before it.
TEST_F(OneClickTabs, ATableDetectedBeforeAnotherOpensInFrontIsNotTheOneCOMECARPlays) {
  ASSERT_NO_FATAL_FAILURE(start_on_tabs({PROVIDER}));
  ASSERT_TRUE(kvaro->wait_panel_msg("Mesa detectada ✓ — clique COMEÇAR.", 60s)) << why();
  casino.set_fault("abre_aba", casino.closable_table_url("evolution"));
  ASSERT_TRUE(casino.wait_for_table("evolution", 60s)) << why();
  ASSERT_NO_FATAL_FAILURE(start_on("evolution"));
  const std::size_t seen = kvaro->numbers().size();
  deal(PROVIDER, 1);
  deal("evolution", 3);
  ASSERT_TRUE(kvaro->wait_numbers(seen + 1, 30s)) << why();
  EXPECT_EQ(kvaro->numbers_since(seen), std::vector<int>{3});
  expect_clicks_only_on("evolution");
}

// Another table's page opened in the detected table's own tab: COMEÇAR detects that
// table and starts on it, its balance read from its footer, no bankroll asked.
TEST_F(OneClickTabs, ANewTablePageInTheTablesTabIsDetectedAtCOMECAR) {
  {
    UserSettingsFile settings(data);
    gui::UserSettingsAdapter store(settings);
    save_bet_start_url(store, "ana", casino.table_url("evolution"));
  }
  casino.set_fault("footer_form", "isolated");
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(detect_table("evolution"));
  casino.move_page("evolution", PROVIDER);
  ASSERT_TRUE(casino.wait_for_table(PROVIDER, 60s)) << why();
  ASSERT_NO_FATAL_FAILURE(press_start());
  const json box = kvaro->wait_dialog("message", "Apostas reais", 60s);
  ASSERT_TRUE(box.is_object()) << why();
  const std::string text = box.value("text", "");
  EXPECT_EQ(text.substr(0, text.find('\n')), "Banca: R$ 1.000,00 (lida da mesa).");
  EXPECT_TRUE(names_table(text, PROVIDER)) << text;
  ASSERT_TRUE(Program::click_place(box["buttons"]["yes"]));
  ASSERT_TRUE(kvaro->wait_panel_msg("Apostando (real). PARAR encerra.", 60s)) << why();
}

// Two tables of one casino whose pages share a title and an address but for the query
// (`key`, with each table's own name), one after the other in the same tab: the
// real-money question names each by the name `url_of` gives its table to show (the
// first, then the second), its provider and the digits of its own identity, so the two
// read apart where their pages read alike; the query (which may hold a secret) is never
// shown. Both questions answered no.
void OneClickTabs::two_tables_read_apart(const std::string& first, const std::string& second, const std::string& key,
                                         std::string (test::FixtureCasino::*url_of)(const std::string&,
                                                                                    const std::string&) const) {
  // The program's start address keeps no query: its start page leads to the first table.
  casino.serve_page("/pagina/mesa-nomeada", "<!doctype html><title>Cassino</title><script>location.replace('" +
                                                (casino.*url_of)(PROVIDER, first) + "');</script>");
  {
    UserSettingsFile settings(data);
    gui::UserSettingsAdapter store(settings);
    save_bet_start_url(store, "ana", casino.main_origin_url("/pagina/mesa-nomeada"));
  }
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(detect_table(PROVIDER));
  const auto question = [&](std::string& text) {
    ASSERT_NO_FATAL_FAILURE(press_start());
    const json box = kvaro->wait_dialog("message", "Apostas reais", 60s);
    ASSERT_TRUE(box.is_object()) << why();
    text = box.value("text", "");
    ASSERT_TRUE(Program::click_place(box["buttons"]["no"])) << box.dump();
    ASSERT_TRUE(kvaro->wait_panel("start", "normal", 60s)) << why();
  };
  std::string asked_first, asked_second;
  ASSERT_NO_FATAL_FAILURE(question(asked_first));
  const int sockets = casino.socket_handshakes();
  casino.move_page_to(PROVIDER, (casino.*url_of)(PROVIDER, second));
  ASSERT_TRUE(Program::poll_until([&] { return casino.socket_handshakes() > sockets; }, 60s)) << why();
  deal(PROVIDER, 4);
  ASSERT_NO_FATAL_FAILURE(question(asked_second));
  EXPECT_TRUE(names_table(asked_first, PROVIDER, first)) << asked_first;
  EXPECT_TRUE(names_table(asked_second, PROVIDER, second)) << asked_second;
  EXPECT_NE(table_line(asked_first), table_line(asked_second));
  for (const std::string& text : {asked_first, asked_second}) {
    EXPECT_EQ(text.find(key + "="), std::string::npos) << text;
    EXPECT_EQ(text.find(casino.session_token()), std::string::npos) << text;
  }
  EXPECT_TRUE(casino.bet_book().empty());
}

// Roleta Brasileira, then Roleta Relâmpago, each in the header's own title.
TEST_F(OneClickTabs, TwoTablesOfOneCasinoSharingATitleReadApartInTheRealMoneyQuestion) {
  two_tables_read_apart("Roleta Brasileira", "Roleta Relâmpago", "nome", &test::FixtureCasino::named_table_url);
}

// Roleta Brasileira, then Roleta Ao Vivo, in a header of another casino's markup that no
// selector of the program names, the two frames of one title: the names the user reads
// in the header, not the frame's title.
TEST_F(OneClickTabs, TwoTablesWhoseHeadersAreOfAnotherMarkupReadApartByTheirHeaderNames) {
  two_tables_read_apart("Roleta Brasileira", "Roleta Ao Vivo", "cabecalho", &test::FixtureCasino::headed_table_url);
}

}  // namespace
}  // namespace fault_program
}  // namespace kvaro::testing
