// The proof of a real receipt and its one confirmation, on a real journal, a
// real compiled plan and a real strategy engine. The pipeline's part (the
// attempt clicked, its exposure reserved, the submission kept) is put in
// place through the journal's own API and the session's kept-submission table.
#include <atomic>
#include <future>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "../../core/engine/engine_support.hpp"
#include "../plan/plan_test_support.hpp"
#include "reduvuze_ved/plan/plan_value.hpp"
#include "reduvuze_ved/session/submission_receipt.hpp"
#include "session_fixtures.hpp"
#include "util/bet_path_counters.hpp"

namespace kvaro::test {
namespace {

using session::KeptSubmission;
using session::ReceiptFields;
using session::SubmissionReceipt;

providers::SemanticCapabilityMap chip_map() { return plan::testing::table_map(plan::testing::usual_chips()); }

class ReceiptConfirmation : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s;
  StrategyManager engine;
  std::string mission;
  Recommendation rec;
  plan::StrategyExecutionPlan plan;

  void SetUp() override {
    browser->detections.push_back([] { return table::TableDetectionResult(true, chip_map(), "ok", {}); });
    s = make_session(tmp.path(), browser);
    s->open_browser();
    s->detect_table();
    session::MissionRequest r;
    r.bankroll = std::int64_t{100};
    mission = s->start_mission(r).mission_id;
    engine.set_active_strategies(StrategySet({"divu"}));
    engine.start_session();
    engine_test::feed(engine, engine_test::FIVE_REDS);  // Divu bets 5.00 on black
    recommend();
  }
  // The engine's current recommendation (a new signal after each number) and its plan.
  void recommend() {
    rec = engine.get_bet_recommendation();
    plan = plan::StrategyPlanCompiler(std::make_shared<const providers::SemanticCapabilityMap>(chip_map()))
               .compile(plan::from_recommendation(rec));
  }

  ReceiptFields fields(std::string_view attempt_id, const plan::StrategyExecutionPlan* of = nullptr) {
    ReceiptFields f;
    f.plan = of ? of : &plan;
    f.attempt_id = attempt_id;
    f.state = journal::AttemptState::clicks_completed;
    f.session_id = session_id;
    f.mission_id = mission;
    return f;
  }
  // One real attempt whose clicks ran: "confirmed" with the footer's proof of
  // `stake` (none: the plan's total), or "pending" without it.
  SubmissionReceipt keep(bool footer_proof = true, std::optional<Decimal> stake = std::nullopt) {
    AttemptContext c;
    c.provider = "playtech";
    c.table_id = "T1";
    c.strategy = "divu";
    c.target_contract = R"({"target":"black"})";
    c.plan_sha256 = plan.plan_sha256;
    c.amount_per_target = plan.amount_per_target.to_fixed(2);
    c.total_amount = plan.total_amount.to_fixed(2);
    c.click_count = static_cast<std::int64_t>(plan.physical_locator_sequence.size());
    session_id = s->session_id();
    c.lineage = AttemptLineage{s->account_scope(), session_id, mission, plan.signal_id, 0, "", ""};
    attempt = clicked_attempt(*s->journal(), c);
    s->reserve_attempt_exposure(attempt, plan.total_amount);
    const SubmissionReceipt receipt =
        footer_proof ? session::submission_receipt(session::ReceiptOutcome::confirmed, "ok", fields(attempt))
                     : session::submission_receipt(session::ReceiptOutcome::pending, "attempt_reconciliation_required",
                                                   fields(attempt));
    std::optional<table::FooterProof> financial;
    if (footer_proof)
      financial = table::FooterProof{providers::Provider::playtech, dec("95.00"), stake.value_or(plan.total_amount),
                                     "page", "frame"};
    s->remember_completed_submission(attempt, KeptSubmission{receipt, plan, financial, plan::from_recommendation(rec)});
    return receipt;
  }
  bool verify(const SubmissionReceipt& receipt, const Recommendation& r, const SessionStatus* status) {
    return s->verify_submission_receipt(receipt, plan::RecommendationInput(r), status);
  }
  bool confirm(const SubmissionReceipt& receipt, const SessionStatus* status,
               const SingleTableSession::ReceiptConfirmer& confirmer = {}) {
    return s->confirm_submission_receipt(receipt, plan::RecommendationInput(rec), engine, status, confirmer);
  }
  std::string journal_state() { return std::string(s->journal()->attempt_state(attempt).state.stored_text()); }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const AuditEvent& e : s->journal()->events(std::string(), attempt))
      out.push_back(e.event_type + (e.reason_code ? "/" + *e.reason_code : ""));
    return out;
  }
  int bets_placed() { return engine.get_status()["bets_placed"].get<int>(); }

  std::string session_id;
  std::string attempt;
};

TEST_F(ReceiptConfirmation, VerifiedTwiceConfirmedOnceThenSettledByTheNextNumber) {
  const SubmissionReceipt receipt = keep();
  const SessionStatus seen = s->snapshot_status();
  EXPECT_TRUE(verify(receipt, rec, &seen));
  EXPECT_TRUE(verify(receipt, rec, &seen));
  EXPECT_EQ(s->completed_submissions(), 1u);
  EXPECT_TRUE(confirm(receipt, &seen));
  EXPECT_FALSE(confirm(receipt, &seen));
  EXPECT_FALSE(verify(receipt, rec, &seen));
  EXPECT_EQ(bets_placed(), 1);
  EXPECT_EQ(journal_state(), "confirmed");
  const SessionStatus after = s->snapshot_status();
  EXPECT_EQ(after.attempt_id, attempt);
  EXPECT_EQ(after.attempt_state, journal::AttemptState::confirmed);
  EXPECT_EQ(s->confirmed_exposure(), (std::map<std::string, Decimal>{{attempt, dec("5.00")}}));
  EXPECT_EQ(engine.settlements().pending_keys(), std::vector<std::string>{"divu"});
  EXPECT_EQ(s->bankroll(), dec("95.00"));

  // Black wins Divu's bet: the callback queues it and the drain settles it.
  engine.process_number(engine_test::BLACK);
  EXPECT_TRUE(s->queued_settlements().empty());
  EXPECT_TRUE(s->confirmed_exposure().empty());
  EXPECT_EQ(s->bankroll(), dec("105.00"));
  EXPECT_EQ(s->settlement_accounting(attempt), (session::SettlementAccounting{"divu", dec("5.00")}));
}

TEST_F(ReceiptConfirmation, EveryFailedCheckOfTheProof) {
  const SubmissionReceipt receipt = keep();
  const SessionStatus seen = s->snapshot_status();
  plan::StrategyExecutionPlan larger = plan;
  larger.total_amount = dec("6.00");
  ReceiptFields foreign_session = fields(attempt);
  const std::string foreign_id(32, 'f');
  foreign_session.session_id = foreign_id;
  ReceiptFields other_mission = fields(attempt);
  other_mission.mission_id = "another-mission";
  ReceiptFields dry = fields(attempt);
  dry.dry_run = true;
  ReceiptFields bad_id = fields("not-an-attempt-id");
  ReceiptFields unknown = fields("1f8fad5b-d9cb-469f-a165-70867728950e");
  ReceiptFields uncertain = fields(attempt);
  uncertain.state = journal::AttemptState::uncertain;
  Recommendation bigger = rec;
  bigger.bet_size = 10.0;
  bigger.per_target = 10.0;
  Recommendation broken = rec;
  broken.target_chance = "green";
  SessionStatus other_snapshot = seen;
  other_snapshot.mission_id = "another-mission";

  struct Case {
    const char* name;
    SubmissionReceipt receipt;
    Recommendation recommendation;
    const SessionStatus* status;
  };
  const std::vector<Case> cases = {
      {"no snapshot", receipt, rec, nullptr},
      {"blocked", session::submission_receipt(session::ReceiptOutcome::blocked, "execution_blocked", fields(attempt)),
       rec, &seen},
      {"dry run", session::submission_receipt(session::ReceiptOutcome::dry_run, "ok", dry), rec, &seen},
      {"uncertain state", session::submission_receipt(session::ReceiptOutcome::uncertain, "ok", uncertain), rec, &seen},
      {"pending and uncertain", session::submission_receipt(session::ReceiptOutcome::pending, "ok", uncertain), rec,
       &seen},
      {"malformed attempt id", session::submission_receipt(session::ReceiptOutcome::confirmed, "ok", bad_id), rec,
       &seen},
      {"foreign session", session::submission_receipt(session::ReceiptOutcome::confirmed, "ok", foreign_session), rec,
       &seen},
      {"another mission", session::submission_receipt(session::ReceiptOutcome::confirmed, "ok", other_mission), rec,
       &seen},
      {"snapshot of another mission", receipt, rec, &other_snapshot},
      {"never kept", session::submission_receipt(session::ReceiptOutcome::confirmed, "ok", unknown), rec, &seen},
      {"another total", session::submission_receipt(session::ReceiptOutcome::confirmed, "ok", fields(attempt, &larger)),
       rec, &seen},
      {"recommendation changed", receipt, bigger, &seen},
      {"recommendation no longer compiles", receipt, broken, &seen},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(verify(c.receipt, c.recommendation, c.status)) << c.name;
    EXPECT_FALSE(
        s->confirm_submission_receipt(c.receipt, plan::RecommendationInput(c.recommendation), engine, c.status))
        << c.name;
    EXPECT_EQ(s->completed_submissions(), 1u) << c.name;
  }
  EXPECT_EQ(bets_placed(), 0);
  EXPECT_TRUE(verify(receipt, rec, &seen));  // nothing was consumed

  // The journal moved the attempt on (its settlement deadline passed).
  ASSERT_TRUE(s->journal()->mark_uncertain(attempt, std::string("settlement_timeout")).ok);
  EXPECT_FALSE(verify(receipt, rec, &seen));
  EXPECT_FALSE(confirm(receipt, &seen));
  EXPECT_EQ(s->completed_submissions(), 1u);
  EXPECT_EQ(bets_placed(), 0);
}

// The proof compares the kept plan's hashes and compiles nothing: a kept plan
// whose hash is not the receipt's, or one compiled on another map, is never
// proven or confirmed, and nothing is consumed.
TEST_F(ReceiptConfirmation, AKeptPlanWhoseHashDiffersIsNeitherProvenNorConfirmed) {
  const SubmissionReceipt receipt = keep();
  const SessionStatus seen = s->snapshot_status();
  const KeptSubmission kept = s->kept_submission(attempt).value();
  plan::StrategyExecutionPlan rehashed = kept.plan;
  rehashed.plan_sha256 = std::string(64, '0');
  plan::StrategyExecutionPlan elsewhere = kept.plan;
  elsewhere.capability_map_sha256 = std::string(64, '1');
  const std::uint64_t compiled = bet_path::counters().compilations.load();
  for (const plan::StrategyExecutionPlan& altered : {rehashed, elsewhere}) {
    s->remember_completed_submission(attempt, KeptSubmission{kept.receipt, altered, kept.financial, kept.input});
    EXPECT_FALSE(verify(receipt, rec, &seen));
    EXPECT_FALSE(confirm(receipt, &seen));
    EXPECT_EQ(s->completed_submissions(), 1u);
  }
  EXPECT_EQ(bets_placed(), 0);
  s->remember_completed_submission(attempt, kept);
  EXPECT_TRUE(verify(receipt, rec, &seen));
  EXPECT_TRUE(confirm(receipt, &seen));
  EXPECT_EQ(bet_path::counters().compilations.load(), compiled);
  EXPECT_EQ(bets_placed(), 1);
}

TEST_F(ReceiptConfirmation, AStopBetweenVerificationAndConfirmation) {
  const SubmissionReceipt receipt = keep();
  const SessionStatus seen = s->snapshot_status();
  ASSERT_TRUE(verify(receipt, rec, &seen));
  s->stop_mission();
  EXPECT_FALSE(confirm(receipt, &seen));
  EXPECT_FALSE(confirm(receipt, nullptr));
  EXPECT_EQ(bets_placed(), 0);
  EXPECT_EQ(journal_state(), "clicks_completed");
}

TEST_F(ReceiptConfirmation, AnEngineRefusalEndsTheMissionAndLeavesNoSettlementBehind) {
  struct Case {
    const char* name;
    SingleTableSession::ReceiptConfirmer confirmer;
  };
  const std::vector<Case> cases = {
      {"refuses", [](const Recommendation&) { return false; }},
      {"throws", [](const Recommendation&) -> bool { throw std::runtime_error("engine"); }},
  };
  for (const Case& c : cases) {
    if (s->snapshot_status().mission_id.empty()) {
      session::MissionRequest r;
      r.bankroll = std::int64_t{100};
      mission = s->start_mission(r).mission_id;
      engine.process_number(engine_test::RED);
      recommend();
    }
    const SubmissionReceipt receipt = keep();
    s->remember_completed_submission("other", s->kept_submission(attempt).value());
    const SessionStatus seen = s->snapshot_status();
    EXPECT_FALSE(confirm(receipt, &seen, c.confirmer)) << c.name;
    const SessionStatus after = s->snapshot_status();
    EXPECT_GT(after.generation, seen.generation) << c.name;
    EXPECT_TRUE(after.mission_id.empty()) << c.name;
    EXPECT_FALSE(after.real_enabled) << c.name;
    EXPECT_EQ(after.reason_code.text(), "execution_failed") << c.name;
    EXPECT_EQ(s->completed_submissions(), 0u) << c.name;
    EXPECT_EQ(journal_state(), "uncertain") << c.name;
    EXPECT_EQ(events().back(), "attempt_uncertain/execution_interrupted") << c.name;
    // The settlement is bound only after a booking: nothing is left on the
    // engine to settle an attempt that was never booked.
    EXPECT_FALSE(engine.settlements().has_pending()) << c.name;
    EXPECT_EQ(bets_placed(), 0) << c.name;
    // The uncertain attempt blocks the table until the operator resolves it.
    s->reconcile_pending(attempt, "reconciled_no_effect");
    s->reconcile_settlement(attempt);
  }
}

// A receipt without the footer's proof: the engine books the bet, and the number that
// settles it there is kept for the bet check, never settling the journal by itself.
// The check, in the same run or after a restart (only the journal remembers then):
// the bet had its effect; the journal pays as the table paid that number. A number
// typed that is not it is refused, naming both, unless the operator chose it over the
// read one: then it settles as any operator's settlement of an effect (nothing paid).
class UnprovenBetCheck : public ReceiptConfirmation, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(UnprovenBetCheck, TheJournalIsSettledByTheNumberThatSettledTheBet) {
  const auto [restarted, typed_over_read] = GetParam();
  const SubmissionReceipt receipt = keep(false);
  const SessionStatus seen = s->snapshot_status();
  ASSERT_TRUE(verify(receipt, rec, &seen));
  EXPECT_TRUE(confirm(receipt, &seen));
  EXPECT_EQ(bets_placed(), 1);
  EXPECT_EQ(journal_state(), "clicks_completed");
  EXPECT_EQ(engine.settlements().pending_keys(), std::vector<std::string>{"divu"});
  EXPECT_EQ(s->snapshot_status().generation, seen.generation);
  engine.process_number(engine_test::BLACK);  // the bet won
  EXPECT_TRUE(s->queued_settlements().empty());
  EXPECT_FALSE(s->journal()->has_attempt_settlement(attempt));
  EXPECT_EQ(s->confirmed_exposure().size(), 1u) << "the stake stays exposed until the bet check";
  if (restarted) {
    s.reset();
    s = make_session(tmp.path(), browser);
  }
  EXPECT_EQ(s->held_round_number(attempt), engine_test::BLACK);
  ASSERT_TRUE(s->reconcile_pending(attempt, journal::Resolution::effect).ok);
  try {
    (void)s->reconcile_settlement(attempt, std::int64_t{engine_test::RED});
    ADD_FAILURE() << "another number settled the bet";
  } catch (const session::SessionError& e) {
    EXPECT_EQ(e.code(), RefusalCode::reconciliation_failed);
    EXPECT_NE(e.detail().find("(" + std::to_string(engine_test::RED) + ")"), std::string::npos) << e.detail();
    EXPECT_NE(e.detail().find("(" + std::to_string(engine_test::BLACK) + ")"), std::string::npos) << e.detail();
  }
  EXPECT_FALSE(s->journal()->has_attempt_settlement(attempt));
  if (typed_over_read) {
    ASSERT_TRUE(s->reconcile_settlement(attempt, std::int64_t{engine_test::RED}, nullptr, true).ok);
    EXPECT_EQ(s->settlement_accounting(attempt)->net, dec("-5.00"));
  } else {
    ASSERT_TRUE(s->reconcile_settlement(attempt, std::int64_t{engine_test::BLACK}).ok);
    EXPECT_EQ(s->settlement_accounting(attempt)->net, dec("5.00"));
  }
  EXPECT_TRUE(s->confirmed_exposure().empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, UnprovenBetCheck, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST_F(ReceiptConfirmation, AJournalThatRefusesTheConfirmationKeepsTheBooking) {
  const SubmissionReceipt receipt = keep(true, dec("4.00"));  // a stake the journal finds incoherent
  const SessionStatus seen = s->snapshot_status();
  EXPECT_TRUE(confirm(receipt, &seen));
  EXPECT_EQ(bets_placed(), 1);
  EXPECT_EQ(journal_state(), "clicks_completed");
  const SessionStatus after = s->snapshot_status();
  EXPECT_EQ(after.reason_code.text(), "attempt_reconciliation_required");
  EXPECT_FALSE(after.real_enabled);
  EXPECT_EQ(after.attempt_id, attempt);           // the pending view names the attempt
  EXPECT_EQ(s->confirmed_exposure().size(), 1u);  // the reserve stays until the operator
}

TEST_F(ReceiptConfirmation, AStopJustAfterTheCriticalSectionWaitsForTheJournal) {
  const SubmissionReceipt receipt = keep();
  const SessionStatus seen = s->snapshot_status();
  std::future<std::string> stop;
  std::atomic<bool> stopping{false};
  const bool booked = confirm(receipt, &seen, [&](const Recommendation& r) {
    // The Stop arrives while the engine books: it must wait for the section.
    stop = std::async(std::launch::async, [&] {
      stopping = true;
      s->disable_real();
      return journal_state();  // what the journal says once the Stop got in
    });
    while (!stopping) std::this_thread::yield();
    return engine.confirm_recommendation(r);
  });
  EXPECT_TRUE(booked);
  EXPECT_EQ(stop.get(), "confirmed");
  EXPECT_EQ(bets_placed(), 1);
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "operator_disarmed");
}

TEST_F(ReceiptConfirmation, AStopJustBeforeTheCriticalSectionBooksNothing) {
  const SubmissionReceipt receipt = keep();
  const SessionStatus seen = s->snapshot_status();
  // Another process holds the journal, so the confirmation stays in its
  // proof, inside the lease, while the Stop advances the generation.
  auto db = std::make_unique<RawDb>(db_file(tmp.path()));
  ASSERT_EQ(db->exec("BEGIN IMMEDIATE"), SQLITE_OK);
  auto confirmation = std::async(std::launch::async, [&] { return confirm(receipt, &seen); });
  auto stop = std::async(std::launch::async, [&] { s->disable_real(); });
  // The Stop waits behind the confirmation's lease (or, had it come first,
  // is already done: then the confirmation waits and finds nothing kept).
  while (s->lease_waiters() == 0 && stop.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  db.reset();  // ends the other process's transaction
  EXPECT_FALSE(confirmation.get());
  stop.get();
  EXPECT_EQ(bets_placed(), 0);
  EXPECT_EQ(journal_state(), "clicks_completed");
  EXPECT_FALSE(engine.settlements().has_pending());
}

}  // namespace
}  // namespace kvaro::test
