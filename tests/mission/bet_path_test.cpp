// The number path and the bet path of a screen mission on the mission runner, without a
// window: spins recorded once, settlement and its bookings, reservations in a real daily
// risk ledger before any click, and the fail-closed reactions to a ledger that cannot be
// written.
#include <cmath>
#include <regex>
#include <stdexcept>

#include "../reduvuze_ved/session/session_fixtures.hpp"
#include "../support/book_reconciliation.hpp"
#include "core/history/history_store.hpp"
#include "runner_fixture.hpp"

namespace kvaro::testing {
namespace {

using mission::LogLevel;

// Asks for the spin's bet and confirms it as the play loop does after its clicks.
#define PLACE_DIVU_BET()                                         \
  do {                                                           \
    const Recommendation rec = r().recommend_with_reservation(); \
    ASSERT_TRUE(rec.is_bet()) << rec;                            \
    ASSERT_EQ(rec.strategy, StrategyKey::divu);                  \
    r().confirm_legacy_bet(rec.strategy, rec.bet_size);          \
  } while (0)

TEST_F(BetPathTest, ASettledBetIsBookedOnceInProfileLedgerAndWindow) {
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet()) << rec;
  EXPECT_DOUBLE_EQ(rec.bet_size, 5.0);
  // Reserved whole before any click, under a key of the mission.
  const std::optional<std::string> key = pending_key("divu");
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::regex_match(*key, std::regex(Access::risk_session_uid(r()) + ":[0-9a-f]{32}:divu"))) << *key;
  EXPECT_DOUBLE_EQ(day_loss(), 5.0);
  r().confirm_legacy_bet(rec.strategy, rec.bet_size);
  EXPECT_TRUE(Access::bet_clicks_done(r()).contains("divu"));
  auto events = drain();
  ASSERT_EQ(of_kind<mission::BetConfirmed>(events).size(), 1u);
  EXPECT_EQ(of_kind<mission::BetConfirmed>(events)[0].strategy, StrategyKey::divu);

  number(kBlack);
  events = drain();
  const auto settled = of_kind<mission::Settled>(events);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].strategy, StrategyKey::divu);
  EXPECT_TRUE(settled[0].won);
  EXPECT_DOUBLE_EQ(settled[0].profit, 5.0);
  EXPECT_DOUBLE_EQ(settled[0].session_profit, 5.0);  // the engine's session profit
  // The session record: six spins, each once, and one won bet of 5.00 wagered.
  const auto session = dm().current_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->spins, 6);
  EXPECT_EQ(session->numbers_history, (std::vector<long>{1, 3, 5, 7, 9, 2}));
  EXPECT_EQ(HistoryStore().numbers(std::nullopt, session->session_id), (std::vector<int>{1, 3, 5, 7, 9, 2}));
  EXPECT_EQ(session->bets_placed, 1);
  EXPECT_EQ(session->wins, 1);
  EXPECT_DOUBLE_EQ(session->profit, 5.0);
  EXPECT_DOUBLE_EQ(session->wagered, 5.0);
  // The reservation became the realised result in the ledger.
  EXPECT_DOUBLE_EQ(day_net(), 5.0);
  EXPECT_FALSE(pending_key("divu"));
  EXPECT_FALSE(Access::bet_clicks_done(r()).contains("divu"));
  EXPECT_FALSE(engine().has_active_bet());
}

TEST_F(BetPathTest, ANumberReceivedBeforeTheClicksFinishedLeavesTheBetForTheNextOne) {
  numbers(kFiveReds);
  const double before_clicks = loop_seconds();
  PLACE_DIVU_BET();
  drain();
  number(kRed, before_clicks);  // belongs to the round before the bet
  auto events = drain();
  EXPECT_TRUE(of_kind<mission::Settled>(events).empty());
  EXPECT_TRUE(engine().has_active_bet());
  EXPECT_TRUE(Access::bet_clicks_done(r()).contains("divu"));
  EXPECT_EQ(dm().current_session()->spins, 6);  // the spin still counts, once
  EXPECT_EQ(HistoryStore().numbers(std::nullopt, dm().current_session()->session_id).size(), 6u);
  EXPECT_EQ(dm().current_session()->bets_placed, 0);

  number(kBlack);
  events = drain();
  ASSERT_EQ(of_kind<mission::Settled>(events).size(), 1u);
  EXPECT_TRUE(of_kind<mission::Settled>(events)[0].won);
  EXPECT_EQ(dm().current_session()->spins, 7);
  EXPECT_EQ(dm().current_session()->bets_placed, 1);
}

// A screen bet's next number read within the settlement window settles it; one read
// later belongs to a later round: the bet is not settled by it, the user is told, the
// mission stops, and its end books the bet as lost in every book (nothing proves its
// round's number), as every book then tells.
TEST_F(BetPathTest, AScreenBetIsSettledOnlyByANumberWithinTheSettlementWindow) {
  numbers(kFiveReds);
  PLACE_DIVU_BET();
  const double mark = Access::bet_clicks_done(r()).at("divu");
  number(kBlack, mark + mission::MissionRunner::SETTLEMENT_WINDOW_SECONDS - 1.0);
  EXPECT_EQ(of_kind<mission::Settled>(drain()).size(), 1u);
  EXPECT_TRUE(shared->is_running.load());
}

TEST_F(BetPathTest, AScreenBetsNumberReadARoundLateLeavesItUnsettledInEveryBook) {
  ledger_path = data / "daily_risk_ana.json";  // where the books are read
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  PLACE_DIVU_BET();  // R$ 5 on black
  drain();
  const double mark = Access::bet_clicks_done(r()).at("divu");
  number(kBlack, mark + mission::MissionRunner::SETTLEMENT_WINDOW_SECONDS + 1.0);
  auto events = drain();
  EXPECT_TRUE(of_kind<mission::Settled>(events).empty());
  ASSERT_EQ(of_kind<mission::ErrorText>(events).size(), 1u);
  EXPECT_EQ(of_kind<mission::ErrorText>(events)[0].text,
            "Giro perdido (DIVU): o número seguinte foi lido 51s depois dos cliques; a aposta não é liquidada por ele "
            "e a missão para.");
  EXPECT_EQ(logged_count(LogLevel::warning, "Giro perdido (DIVU)"), 1);
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_TRUE(engine().has_active_bet());
  EXPECT_EQ(dm().current_session()->bets_placed, 0);
  EXPECT_TRUE(pending_key("divu"));
  // The mission thread's end.
  r().settle_abandoned_screen_bets();
  events = drain();
  ASSERT_EQ(of_kind<mission::ErrorText>(events).size(), 1u);
  EXPECT_TRUE(of_kind<mission::ErrorText>(events)[0].text.starts_with("Aposta DIVU de R$ 5,00 na mesa ao encerrar"));
  dm().end_session("settlement_uncertain", engine().status_snapshot()->bankroll);
  expect_books_settled(read_books(data, "ana"), 1, -5.0, "número lido uma rodada depois");
}

TEST_F(BetPathTest, TwoBetsSettledByOneNumberAreBookedInTheFixedOrder) {
  engine().set_active_strategies({"divu", "rirudi"});
  open_ledger(std::nullopt);
  numbers(kFiveReds);  // Divu (black) and Rirudi (high) are both due
  PLACE_DIVU_BET();
  ASSERT_TRUE(r().risk_add_pending("rirudi", 5.0));
  r().confirm_legacy_bet(StrategyKey::rirudi, 5.0);
  EXPECT_DOUBLE_EQ(day_loss(), 10.0);
  drain();
  number(20);  // black and high: both win
  const auto settled = of_kind<mission::Settled>(drain());
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[0].strategy, StrategyKey::divu);
  EXPECT_EQ(settled[1].strategy, StrategyKey::rirudi);
  EXPECT_DOUBLE_EQ(settled[1].session_profit, 10.0);
  EXPECT_EQ(dm().current_session()->bets_placed, 2);
  EXPECT_DOUBLE_EQ(day_net(), 10.0);
  EXPECT_TRUE(Access::bet_clicks_done(r()).empty());
}

TEST_F(BetPathTest, ATerminalStopComesAfterTheBookingsOfItsNumber) {
  engine().set_bankroll(50.0);  // a 5.00 loss reaches the 10 % stop-loss
  engine().start_session();
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  PLACE_DIVU_BET();
  drain();
  number(kRed);
  const auto settled = of_kind<mission::Settled>(drain());
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_DOUBLE_EQ(settled[0].profit, -5.0);
  EXPECT_EQ(dm().current_session()->losses, 1);
  EXPECT_DOUBLE_EQ(day_loss(), 5.0);
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_EQ(r().browser_stop_calls, (std::vector<std::string>{"STOP_LOSS"}));
}

// ---- missed spins (browser missions) ----

TEST_F(BetPathTest, ABrowserBetWhoseResultCameTooLateIsNeverSettled) {
  // A real session with a mission and one confirmed, exposed attempt of it.
  test::TempDir storage;
  const MissionTable table = mission_table(storage.path());
  const std::shared_ptr<session::SingleTableSession>& session = table.session;
  const std::string& mission_id = table.mission_id;
  RealBetJournal& journal = *session->journal();
  int signals = 0;
  auto exposed_attempt = [&] {
    const std::string id = test::clicked_attempt(
        journal, test::original_context(0, session->session_id(), mission_id, "s" + std::to_string(++signals)));
    if (!journal.confirm_attempt(id, std::string("25.00"), std::string("975")).ok) throw std::runtime_error("confirm");
    session->reserve_attempt_exposure(id, test::dec("25.00"));
    return id;
  };
  struct Case {
    const char* name;
    double waited;
    bool known;  // the session holds the attempt's exposure
    bool settles, abandoned;
    const char* log;
  };
  const Case cases[] = {
      {"exactly 50 s settles", 50.0, true, true, false, nullptr},
      {"50.1 s is a missed spin", 50.1, true, false, true,
       "giro perdido (divu): resultado 50s depois do clique; aguardando conferência"},
      {"an attempt the session does not know is kept", 80.0, false, false, false, nullptr},
  };
  numbers(kFiveReds);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine().start_session();
    engine().set_active_strategies({"divu"});
    numbers(kFiveReds);
    r().set_backend(mission::MissionBackend::generic);
    PLACE_DIVU_BET();
    r().set_backend(mission::MissionBackend::chromium);
    r().set_browser_session(session);
    const std::string id = c.known ? exposed_attempt() : "0f8fad5b-d9cb-469f-a165-70867728950e";
    Access::browser_unsettled(r())["divu"] = id;
    shared->is_running = true;
    r().browser_stop_calls.clear();
    drain();
    // A whole second keeps "mark + waited - mark" exact: on a clock that has run for a
    // while, the sum's rounding alone would move the exactly-50 s case past the window.
    const double mark = std::floor(Access::bet_clicks_done(r()).at("divu"));
    Access::bet_clicks_done(r())["divu"] = mark;
    number(kBlack, mark + c.waited);
    EXPECT_EQ(of_kind<mission::Settled>(drain()).size(), c.settles ? 1u : 0u);
    EXPECT_EQ(shared->is_running.load(), c.settles);
    EXPECT_EQ(r().browser_stop_calls,
              c.settles ? std::vector<std::string>{} : std::vector<std::string>{"settlement_uncertain"});
    EXPECT_EQ(engine().has_active_bet(), !c.settles && !c.abandoned);
    EXPECT_EQ(Access::bet_clicks_done(r()).contains("divu"), !c.settles && !c.abandoned);
    if (c.log) {
      EXPECT_EQ(logged_count(LogLevel::warning, c.log), 1);
    }
    if (c.abandoned) {
      // The session keeps the stake exposed and records how long the result waited.
      const auto detail = session->settlement_uncertain_detail();
      ASSERT_TRUE(detail);
      EXPECT_EQ(detail->first, test::dec("25.00"));
      EXPECT_TRUE(session->confirmed_exposure().contains(id));
      EXPECT_FALSE(Access::browser_unsettled(r()).contains("divu"));
    }
    r().set_browser_session(nullptr);
    Access::browser_unsettled(r()).clear();
    Access::bet_clicks_done(r()).clear();
    r().set_backend(mission::MissionBackend::generic);
  }
}

// ---- reservation before any click ----

TEST_F(BetPathTest, ABetIsReservedWholeWithTheCapOnAndOff) {
  for (std::optional<double> cap : {std::optional<double>(), std::optional<double>(100.0)}) {
    SCOPED_TRACE(cap ? "cap on" : "cap off");
    std::filesystem::remove(ledger_path);
    engine().configure({{"daily_loss_cap", cap ? nlohmann::json(*cap) : nlohmann::json(nullptr)}});
    engine().start_session();
    open_ledger(std::nullopt);
    numbers(kFiveReds);
    const Recommendation rec = r().recommend_with_reservation();
    ASSERT_TRUE(rec.is_bet()) << rec;
    EXPECT_DOUBLE_EQ(day_loss(), 5.0);
    EXPECT_TRUE(pending_key("divu"));
    // Given back when its clicks never started.
    r().risk_release_unclicked(rec);
    EXPECT_DOUBLE_EQ(day_loss(), 0.0);
    EXPECT_FALSE(pending_key("divu"));
  }
}

TEST_F(BetPathTest, EveryBookingGoesToTheDayTheMissionStarted) {
  open_ledger(std::nullopt);
  const Date start = Date::today_local().add_days(-1);  // the mission began before midnight
  Access::risk_session_date(r()) = start;
  numbers(kFiveReds);
  PLACE_DIVU_BET();
  EXPECT_DOUBLE_EQ(DailyRiskLedger(ledger_path).day_loss(start), 5.0);
  number(kRed);
  EXPECT_DOUBLE_EQ(DailyRiskLedger(ledger_path).day_loss(start), 5.0);
  EXPECT_DOUBLE_EQ(DailyRiskLedger(ledger_path).day_net(Date::today_local()), 0.0);
}

TEST_F(BetPathTest, WithoutALedgerEveryBetGoesOutUnreserved) {
  numbers(kFiveReds);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet());
  EXPECT_TRUE(Access::pending_empty(r()));
  r().risk_release_unclicked(rec);  // nothing to release
  EXPECT_TRUE(r().book_settlement({.strategy = "divu", .won = false, .profit = Decimal(-5), .wagered = Decimal(5)}));
  EXPECT_FALSE(std::filesystem::exists(ledger_path));
}

TEST_F(BetPathTest, AReservationPastTheDailyCapBecomesTheDailyCapStop) {
  open_ledger(8.0);
  DailyRiskLedger(ledger_path).record_settled(Access::risk_session_date(r()), -5.0, "earlier");
  numbers(kFiveReds);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_stop()) << rec;
  EXPECT_EQ(rec.reason, "DAILY_LOSS_CAP");
  EXPECT_DOUBLE_EQ(day_loss(), 5.0);  // nothing reserved
  EXPECT_FALSE(pending_key("divu"));
  const auto errors = of_kind<mission::ErrorText>(drain());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Teto de perda diária atingido no registro diário; missão encerrada (DAILY_LOSS_CAP).");
  EXPECT_EQ(logged_count(LogLevel::warning, "Reserva recusada pelo teto diário: "), 1);
  EXPECT_EQ(r().stop_auto_calls, std::vector<std::string>{"DAILY_LOSS_CAP"});
  // The engine stays latched: the next spin is the same stop.
  const Recommendation next = engine().get_bet_recommendation();
  EXPECT_TRUE(next.is_stop());
  EXPECT_EQ(next.reason, "DAILY_LOSS_CAP");
}

TEST_F(BetPathTest, AStopRequestLetsNoBetOut) {
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  r().set_stop_requested(true);
  const Recommendation rec = r().recommend_with_reservation();
  EXPECT_TRUE(rec.is_skip());
  EXPECT_EQ(rec.reason, "Parando: nenhuma aposta nova");
  EXPECT_FALSE(std::filesystem::exists(ledger_path));
  r().set_stop_requested(false);
  EXPECT_TRUE(r().recommend_with_reservation().is_bet());
}

TEST_F(BetPathTest, ABrowserBetWithoutAnExecutorGoesOutUnreservedAndIsRemembered) {
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  r().set_backend(mission::MissionBackend::chromium);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet());
  EXPECT_TRUE(Access::risk_unreserved(r()).contains("divu"));
  EXPECT_FALSE(pending_key("divu"));
  r().set_backend(mission::MissionBackend::generic);
  ASSERT_TRUE(r().recommend_with_reservation().is_bet());
  EXPECT_FALSE(Access::risk_unreserved(r()).contains("divu"));
  EXPECT_TRUE(pending_key("divu"));
}

// ---- ledger failures ----

TEST_F(BetPathTest, ALedgerFailureWithTheCapOnEndsTheMissionBeforeAnyClick) {
  open_ledger(100.0);
  numbers(kFiveReds);
  break_ledger();
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_stop()) << rec;
  EXPECT_EQ(rec.reason, "DAILY_LOSS_CAP");
  EXPECT_EQ(logged_count(LogLevel::error, "Falha ao gravar o registro diário com teto ligado; encerrando: "), 1);
  const auto errors = of_kind<mission::ErrorText>(drain());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Registro diário indisponível; missão encerrada (teto diário).");
  EXPECT_EQ(r().stop_auto_calls, std::vector<std::string>{"DAILY_LOSS_CAP"});
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_EQ(engine().get_bet_recommendation().reason, "DAILY_LOSS_CAP");
}

// Without a cap the ledger only keeps the day's figure: a reservation or a settlement it
// cannot write is logged, the window's day-loss indicator says the ledger is
// unavailable, and the mission goes on; every later bet tries the ledger again.
TEST_F(BetPathTest, ALedgerFailureWithTheCapOffLetsTheMissionGoOn) {
  std::optional<bool> ledger_unavailable;  // the window's day-loss indicator
  r().on_ledger_unavailable([&] { ledger_unavailable = true; });
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  std::string saved = break_ledger();
  // The reservation fails: the bet goes out unreserved.
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet()) << rec;
  EXPECT_FALSE(pending_key("divu"));
  EXPECT_EQ(logged_count(LogLevel::warning, "Falha ao gravar o registro diário (teto desligado): "), 1);
  EXPECT_TRUE(of_kind<mission::ErrorText>(drain()).empty());
  EXPECT_TRUE(r().stop_auto_calls.empty());
  EXPECT_TRUE(shared->is_running.load());
  while (auto call = ui_calls->take()) (*call)();
  EXPECT_EQ(ledger_unavailable, std::optional<bool>(true));
  r().confirm_legacy_bet(rec.strategy, rec.bet_size);
  // The ledger works again by the number: the unreserved bet's result is added as it is.
  restore_ledger(saved);
  number(kBlack);
  EXPECT_EQ(of_kind<mission::Settled>(drain()).size(), 1u);
  EXPECT_DOUBLE_EQ(day_net(), 5.0);
  EXPECT_EQ(dm().current_session()->bets_placed, 1);

  // The next bet is reserved again; its settlement fails and leaves the stake pending.
  numbers(kFiveReds);
  PLACE_DIVU_BET();
  const std::optional<std::string> key = pending_key("divu");
  ASSERT_TRUE(key);
  saved = break_ledger();
  drain();
  number(kRed);
  EXPECT_EQ(of_kind<mission::Settled>(drain()).size(), 1u);
  EXPECT_EQ(dm().current_session()->bets_placed, 2);
  EXPECT_EQ(pending_key("divu"), key);
  EXPECT_EQ(logged_count(LogLevel::warning, "Falha ao gravar o registro diário (teto desligado): "), 2);
  EXPECT_TRUE(r().stop_auto_calls.empty());
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_TRUE(r().take_books_owed()) << "the ledger's recovery books the pending stake later";
  restore_ledger(saved);
  EXPECT_DOUBLE_EQ(day_net(), 0.0);  // the 5.00 won less the stake still reserved
  numbers(kFiveReds);
  EXPECT_TRUE(r().recommend_with_reservation().is_bet());
  EXPECT_NE(pending_key("divu"), key);
}

// The session record is no such figure: a settlement it cannot hold stops real betting,
// cap or not, and the window's LOG says which book failed.
TEST_F(BetPathTest, ASessionRecordThatCannotBeWrittenStopsRealBettingAndIsTold) {
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  PLACE_DIVU_BET();
  drain();
  // The record's file cannot be replaced: a folder stands at its place.
  const std::filesystem::path sessions = dm().sessions_file("ana");
  std::filesystem::remove(sessions);
  std::filesystem::create_directories(sessions / "ocupado");
  number(kBlack);
  const auto errors = of_kind<mission::ErrorText>(drain());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].text.starts_with("Falha ao gravar a sessão (")) << errors[0].text;
  EXPECT_NE(errors[0].text.find("apostas reais paradas antes do próximo clique"), std::string::npos);
  EXPECT_EQ(r().stop_auto_calls, std::vector<std::string>{"mission_stopped"});
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_TRUE(r().take_books_owed());
  EXPECT_TRUE(pending_key("divu")) << "the stake stays reserved for the recovery";
  std::filesystem::remove_all(sessions);
}

TEST_F(BetPathTest, ASettlementTheLedgerCannotWriteKeepsTheReservation) {
  open_ledger(100.0);
  numbers(kFiveReds);
  PLACE_DIVU_BET();
  const std::optional<std::string> key = pending_key("divu");
  ASSERT_TRUE(key);
  const std::string saved = break_ledger();
  drain();
  number(kBlack);
  // The bet is booked in the profile and shown; the ledger keeps the stake pending.
  EXPECT_EQ(of_kind<mission::Settled>(drain()).size(), 1u);
  EXPECT_EQ(dm().current_session()->bets_placed, 1);
  EXPECT_EQ(pending_key("divu"), key);
  EXPECT_EQ(r().stop_auto_calls, std::vector<std::string>{"DAILY_LOSS_CAP"});
  restore_ledger(saved);
  EXPECT_DOUBLE_EQ(day_loss(), 5.0);
}

TEST_F(BetPathTest, AFailedReleaseKeepsTheStakeCountedUntilALaterReleaseWorks) {
  open_ledger(std::nullopt);
  numbers(kFiveReds);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet());
  const std::string saved = break_ledger();
  r().risk_release_unclicked(rec);
  EXPECT_EQ(logged_count(LogLevel::warning, "Reserva não clicada mantida como perda (falha ao liberar): "), 1);
  EXPECT_TRUE(pending_key("divu"));
  EXPECT_TRUE(r().stop_auto_calls.empty());
  restore_ledger(saved);
  EXPECT_DOUBLE_EQ(day_loss(), 5.0);
  r().risk_release_unclicked(rec);
  EXPECT_FALSE(pending_key("divu"));
  EXPECT_DOUBLE_EQ(day_loss(), 0.0);
}

// ---- a continuous mission keeps the profile's daily cap for the ledger ----

TEST_F(BetPathTest, AContinuousMissionsReservationPastTheKeptCapEndsItBeforeAnyClick) {
  open_ledger(8.0);
  DailyRiskLedger(ledger_path).record_settled(Access::risk_session_date(r()), -5.0, "earlier");
  r().enter_continuous_limits();
  // The engine itself runs without a cap; the ledger still holds the profile's.
  EXPECT_FALSE(engine().status_snapshot()->daily_loss_cap);
  EXPECT_EQ(r().ledger_daily_loss_cap(), std::optional<double>(8.0));
  numbers(kFiveReds);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_stop()) << rec;
  EXPECT_EQ(rec.reason, "DAILY_LOSS_CAP");
  EXPECT_DOUBLE_EQ(day_loss(), 5.0);  // nothing reserved, nothing to click
  EXPECT_FALSE(pending_key("divu"));
  EXPECT_EQ(r().stop_auto_calls, std::vector<std::string>{"DAILY_LOSS_CAP"});
  EXPECT_FALSE(shared->is_running.load());
  r().restore_profile_limits();
  EXPECT_EQ(engine().status_snapshot()->daily_loss_cap, std::optional<double>(8.0));
  EXPECT_EQ(r().ledger_daily_loss_cap(), std::optional<double>(8.0));
}

// The kept cap decides: with it the mission stops under its reason, without one the bet
// goes out unreserved.
TEST_F(BetPathTest, AContinuousMissionsLedgerFailureFollowsTheKeptCap) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "profile cap kept" : "no profile cap");
    std::filesystem::remove(ledger_path);
    engine().configure({{"daily_loss_cap", kept ? nlohmann::json(100.0) : nlohmann::json(nullptr)}});
    engine().start_session();
    open_ledger(std::nullopt);
    r().enter_continuous_limits();
    shared->is_running = true;
    r().stop_auto_calls.clear();
    drain();
    numbers(kFiveReds);
    const std::string saved = break_ledger();
    const Recommendation rec = r().recommend_with_reservation();
    if (kept) {
      ASSERT_TRUE(rec.is_stop()) << rec;
      EXPECT_EQ(rec.reason, "DAILY_LOSS_CAP");
      EXPECT_EQ(r().stop_auto_calls, std::vector<std::string>{"DAILY_LOSS_CAP"});
    } else {
      ASSERT_TRUE(rec.is_bet()) << rec;
      EXPECT_FALSE(pending_key("divu"));
      EXPECT_TRUE(r().stop_auto_calls.empty());
    }
    r().restore_profile_limits();
    restore_ledger(saved);
  }
}

TEST_F(BetPathTest, ABrowserStartDropsClicksMarksWithoutAnUnsettledAttempt) {
  // A screen bet's mark left behind, and a browser bet still waiting for its result.
  numbers(kFiveReds);
  PLACE_DIVU_BET();
  const double stale = Access::bet_clicks_done(r()).at("divu");
  Access::bet_clicks_done(r())["rirudi"] = stale;
  Access::browser_unsettled(r())["rirudi"] = "att-7";
  r().drop_stale_clicks_marks();
  EXPECT_FALSE(Access::bet_clicks_done(r()).contains("divu"));
  EXPECT_TRUE(Access::bet_clicks_done(r()).contains("rirudi"));
  Access::bet_clicks_done(r()).erase("rirudi");
  Access::browser_unsettled(r()).clear();
  // Without the stale mark the browser mission's first number, long after it, does not
  // count as a missed spin.
  r().set_backend(mission::MissionBackend::chromium);
  number(kBlack, stale + 80.0);
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_TRUE(r().browser_stop_calls.empty());
  r().set_backend(mission::MissionBackend::generic);
}

TEST_F(BetPathTest, AStaleClicksMarkStopsABrowserMissionAtItsFirstNumber) {
  // What the drop at the browser start prevents.
  numbers(kFiveReds);
  PLACE_DIVU_BET();
  const double stale = Access::bet_clicks_done(r()).at("divu");
  r().set_backend(mission::MissionBackend::chromium);
  number(kBlack, stale + 80.0);
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_EQ(r().browser_stop_calls, std::vector<std::string>{"settlement_uncertain"});
  r().set_backend(mission::MissionBackend::generic);
}

}  // namespace
}  // namespace kvaro::testing
