// Settlement rules, evidence, confirmation, reconciliation, the recovery
// lineage and its settlement records and chain queries.
#include <map>
#include <tuple>

#include "journal_fixtures.hpp"
#include "reduvuze_ved/journal/journal_questions.hpp"

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;
namespace jr = kvaro::journal;
using nlohmann::json;

std::string targets_refusal(std::string_view strategy, const std::string& contract) {
  try {
    jr::settlement_targets(strategy, json::parse(contract));
    return "ok";
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

TEST(SettlementRules, TargetsOfEachStrategy) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"divu", R"({"target":"red"})", "ok"},
      {"divu", R"({"target":"green"})", "invalid single target"},
      {"rirudi", R"({"target":"red"})", "invalid single target"},
      {"reraza", R"({"target":["odd"]})", "invalid single target"},
      {"ardelo", R"({"target":[1,3]})", "ok"},
      {"rerive", R"({"target":[3,1]})", "invalid multi target"},
      {"rerive", R"({"target":[1,1]})", "invalid multi target"},
      {"ardelo", R"({"target":[]})", "invalid multi target"},
      {"ardelo", R"({"target":[4]})", "invalid multi target"},
      {"ardelo", R"({"target":[0]})", "invalid multi target"},
      {"ardelo", R"({"target":[1.0]})", "invalid multi target"},
      {"ardelo", R"({"target":[true]})", "invalid multi target"},
      {"original", kStreets, "ok"},
      {"original", R"({"target":["4-9","10-15"]})", "invalid double street"},
      {"original", R"({"target":["2-7"]})", "invalid double street"},
      {"original", R"({"target":["04-9"]})", "invalid double street"},
      {"original", R"({"target":["31-36","4-9"]})", "ok"},
      {"original", R"({"target":["31-37"]})", "invalid double street"},
      {"original", R"({"target":[4]})", "invalid double street"},
      {"divu", R"({"target":"red","x":1})", "invalid target contract"},
      {"bogus", R"({})", "invalid target contract"},
      {"bogus", R"({"target":"red"})", "invalid strategy"},
  };
  for (const auto& [strategy, contract, expected] : cases) {
    EXPECT_EQ(targets_refusal(strategy, contract), expected) << strategy << " " << contract;
  }
  EXPECT_EQ(jr::roulette_number(std::int64_t{36}), 36);
  for (JournalValue bad : {JournalValue(std::int64_t{37}), JournalValue(std::int64_t{-1}), JournalValue(7.0),
                           JournalValue(std::string("7")), JournalValue(true)}) {
    EXPECT_THROW(jr::roulette_number(bad), JournalDomainError);
  }
  EXPECT_EQ(jr::roulette_color_of(0), "green");
  EXPECT_EQ(jr::roulette_color_of(32), "red");
  EXPECT_EQ(jr::roulette_color_of(10), "black");
  EXPECT_EQ(jr::roulette_color_of(11), "black");
  // Zero loses everywhere; dozens, columns and streets cover their numbers.
  const std::vector<std::tuple<std::string, jr::SettlementTarget, int, int>> wins = {
      {"divu", std::string("red"), 0, 0},      {"rirudi", std::string("low"), 18, 1},
      {"rirudi", std::string("high"), 18, 0},  {"reraza", std::string("even"), 36, 1},
      {"reraza", std::string("odd"), 0, 0},    {"ardelo", std::int64_t{2}, 13, 1},
      {"ardelo", std::int64_t{2}, 25, 0},      {"rerive", std::int64_t{1}, 34, 1},
      {"rerive", std::int64_t{3}, 35, 0},      {"original", std::string("4-9"), 9, 1},
      {"original", std::string("4-9"), 10, 0},
  };
  for (const auto& [strategy, target, number, expected] : wins) {
    EXPECT_EQ(jr::target_wins(strategy, target, number), expected) << strategy << number;
  }
  EXPECT_EQ(jr::strategy_odds("divu"), 1);
  EXPECT_EQ(jr::strategy_odds("rerive"), 2);
  EXPECT_EQ(jr::strategy_odds("original"), 5);
  EXPECT_THROW(jr::strategy_odds("x"), std::invalid_argument);
}

struct Figures {
  std::string strategy, contract, per_target, total;
  std::int64_t number;
  std::string color, payout, before, after;
  std::string round = "R-1", acceptance_round = "R-1", result_round = "R-1", accepted = "";
};

std::string coherence(const Figures& f) {
  AttemptRow a;
  a.strategy = f.strategy;
  a.target_contract = f.contract;
  a.amount_per_target = f.per_target;
  a.total_amount = f.total;
  a.round_id = f.round;
  std::vector<AuditEvent> events(4);
  events[0].event_type = "balance_before_observed";
  events[0].balance = f.before;
  events[1].event_type = "acceptance_observed";
  events[1].round_id = f.acceptance_round;
  events[1].amount = f.accepted.empty() ? f.total : f.accepted;
  events[2].event_type = "result_observed";
  events[2].round_id = f.result_round;
  events[2].result_number = f.number;
  events[2].result_color = f.color;
  events[2].payout_amount = f.payout;
  events[3].event_type = "balance_after_observed";
  events[3].balance = f.after;
  const std::optional<jr::JournalWord> verdict =
      jr::validate_financial_coherence(jr::strict_settlement_evidence(a, events));
  return verdict ? std::string(jr::to_text(*verdict)) : std::string();
}

TEST(SettlementRules, CoherenceOfEvidencePerStrategy) {
  const std::vector<std::pair<Figures, std::string>> cases = {
      {{"divu", R"({"target":"red"})", "10.00", "10.00", 32, "red", "20.00", "100.00", "110.00"}, ""},
      {{"rirudi", R"({"target":"low"})", "10.00", "10.00", 0, "green", "0", "100.00", "90.00"}, ""},
      {{"reraza", R"({"target":"even"})", "10.00", "10.00", 8, "black", "20.00", "100.00", "110.00"}, ""},
      {{"ardelo", R"({"target":[1,3]})", "5.00", "10.00", 25, "red", "15.00", "50.00", "55.00"}, ""},
      {{"ardelo", R"({"target":[1,3]})", "5.00", "10.00", 13, "black", "0.00", "50.00", "40.00"}, ""},
      {{"rerive", R"({"target":[2]})", "5.00", "5.00", 35, "black", "15.00", "50.00", "60.00"}, ""},
      {{"original", kStreets, "5.00", "25.00", 7, "red", "30.00", "50.00", "55.00"}, ""},
      {{"original", R"({"target":["4-9","7-12"]})", "2.00", "4.00", 8, "black", "24.00", "10.00", "30.00"}, ""},
      {{"divu", R"({"target":"red"})", "10.00", "10.00", 32, "red", "10.00", "100.00", "100.00"},
       "settlement_result_incoherent"},
      {{"rirudi", R"({"target":"low"})", "10.00", "10.00", 0, "red", "0", "100.00", "90.00"},
       "settlement_result_incoherent"},
      {{"ardelo", R"({"target":[1,2,3]})", "5.00", "10.00", 13, "black", "15.00", "50.00", "55.00"},
       "settlement_amount_incoherent"},
      {{"original", R"({"target":["4-9","10-15"]})", "5.00", "10.00", 7, "red", "30.00", "50.00", "70.00"},
       "settlement_result_incoherent"},
      {{"divu", "not json", "10.00", "10.00", 32, "red", "20.00", "100.00", "110.00"}, "settlement_result_incoherent"},
      {{"divu", R"({"target":"red"})", "10.00", "10.00", 32, "red", "20.00", "100.00", "110.01"},
       "settlement_balance_incoherent"},
      {{"divu", R"({"target":"red"})", "10.00", "10.00", 32, "red", "20.00", "100.00", "110.00", "R-1", "R-2"},
       "settlement_round_incoherent"},
      {{"divu", R"({"target":"red"})", "10.00", "10.00", 32, "red", "20.00", "100.00", "110.00", "", "", ""},
       "settlement_round_incoherent"},
      {{"divu", R"({"target":"red"})", "10.00", "10.00", 32, "red", "20.00", "100.00", "110.00", "", "R-7", "R-7"}, ""},
      {{"divu", R"({"target":"red"})", "10.00", "10.00", 32, "red", "20.00", "100.00", "110.00", "R-1", "R-1", "R-1",
        "10"},
       ""},
      {{"divu", R"({"target":"red"})", "10.00", "10.00", 32, "red", "20.00", "100.00", "110.00", "R-1", "R-1", "R-1",
        "9.99"},
       "settlement_amount_incoherent"},
  };
  for (const auto& [figures, expected] : cases) {
    EXPECT_EQ(coherence(figures), expected) << figures.strategy << " " << figures.number << " " << figures.after;
  }
  AttemptRow a;
  std::vector<AuditEvent> two(2);
  two[0].event_type = two[1].event_type = "acceptance_observed";
  const auto evidence = jr::strict_settlement_evidence(a, two);
  EXPECT_FALSE(evidence.acceptance);
  EXPECT_EQ(jr::validate_financial_coherence(evidence), jr::JournalWord::settlement_evidence_incomplete);
}

class JournalSettlement : public ::testing::Test {
 protected:
  TempDir tmp;
  ManualClock clock;
  RealBetJournal j{tmp.path(), "session-1", "run-1", creating(clock)};
  std::vector<std::string> types(const std::string& attempt) { return event_types(j.events("", attempt)); }
};

TEST_F(JournalSettlement, EvidenceIsRecordedOnceEachInOrderAndBoundToTheRound) {
  const std::string id = clicked_attempt(j, divu_context());
  EXPECT_EQ(j.record_acceptance(id, std::string("R-1"), std::string("10")).reason_code,
            "settlement_evidence_out_of_order");
  EXPECT_EQ(j.record_balance_after(id, std::string("1")).reason_code, "settlement_evidence_out_of_order");
  EXPECT_EQ(j.record_balance_before(id, std::string("12.345")).reason_code, "invalid_balance");
  EXPECT_EQ(j.record_balance_before(id, true).reason_code, "invalid_balance");
  EXPECT_EQ(j.record_balance_before(std::string("bad"), std::string("x")),
            jr::blocked_result(jr::JournalWord::invalid_balance));
  EXPECT_EQ(j.record_balance_before(id, std::string("1E+26")), jr::blocked_result(jr::JournalWord::invalid_balance));
  EXPECT_EQ(j.record_acceptance(id, std::string("R-1"), std::string("1E+26")),
            jr::blocked_result(jr::JournalWord::invalid_acceptance));
  ASSERT_TRUE(j.record_balance_before(id, 100.0).ok);
  EXPECT_EQ(j.record_balance_before(id, 100.0).reason_code, "settlement_evidence_duplicate");
  EXPECT_EQ(j.record_acceptance(id, std::string("R-2"), std::string("10")).reason_code, "settlement_round_incoherent");
  EXPECT_EQ(j.record_acceptance(id, std::string(129, 'r'), std::string("10")).reason_code, "invalid_round_id");
  EXPECT_EQ(j.record_acceptance(id, std::string("R-1"), std::string("0")).reason_code, "invalid_amount");
  ASSERT_TRUE(j.record_acceptance(id, std::string(" R-1 "), std::string("10")).ok);
  EXPECT_EQ(j.record_result(id, std::string("R-1"), std::int64_t{37}, std::string("red"), std::string("0")).reason_code,
            "invalid_result_number");
  EXPECT_EQ(j.record_result(id, std::string("R-1"), std::int64_t{1}, std::string("blue"), std::string("0")).reason_code,
            "invalid_result_color");
  ASSERT_TRUE(j.record_result(id, std::string("R-1"), std::int64_t{32}, std::string(" Red "), std::int64_t{20}).ok);
  ASSERT_TRUE(j.record_balance_after(id, std::string("110")).ok);
  EXPECT_EQ(j.record_acceptance(id, std::string("R-1"), std::string("10")).reason_code,
            "settlement_evidence_duplicate");
  const auto events = j.events("", id);
  EXPECT_EQ(events[events.size() - 4].balance, "100.00");
  EXPECT_EQ(events[events.size() - 3].round_id, "R-1");
  EXPECT_EQ(events[events.size() - 3].amount, "10.00");
  EXPECT_EQ(events[events.size() - 2].result_color, "red");
  EXPECT_EQ(events[events.size() - 2].payout_amount, "20.00");
  const auto settled = j.settle_attempt(id);
  EXPECT_EQ(settled, (ok_result("settled", "settled", settled.arm_id, id)));
  EXPECT_EQ(j.settle_attempt(id).reason_code, "attempt_already_terminal");
  EXPECT_EQ(j.confirm_attempt(id, std::string("10"), std::string("0")).reason_code, "invalid_attempt_transition");
  EXPECT_EQ(j.record_balance_before(id, std::string("1")).reason_code, "invalid_attempt_transition");
}

TEST_F(JournalSettlement, SettlementWaitsForCompleteEvidenceAndTheDeadlineJudgesIt) {
  auto context = divu_context();
  context.round_id = "";
  const std::string id = clicked_attempt(j, context);
  ASSERT_TRUE(j.record_balance_before(id, std::string("100")).ok);
  ASSERT_TRUE(j.record_acceptance(id, std::string("R-7"), std::string("10")).ok);
  EXPECT_EQ(
      j.record_result(id, std::string("R-8"), std::int64_t{2}, std::string("black"), std::string("0")).reason_code,
      "settlement_round_incoherent");
  ASSERT_TRUE(j.record_result(id, std::string("R-7"), std::int64_t{2}, std::string("black"), std::string("0")).ok);
  EXPECT_EQ(j.settle_attempt(id).reason_code, "settlement_evidence_incomplete");
  ASSERT_TRUE(j.record_balance_after(id, std::string("90")).ok);
  clock.advance(601.0);  // coherent evidence survives the deadline
  EXPECT_EQ(j.attempt_state(id).state, "clicks_completed");
  EXPECT_TRUE(j.settle_attempt(id).ok);

  const std::string late = clicked_attempt(j, divu_context());
  ASSERT_TRUE(j.record_balance_before(late, std::string("100")).ok);
  clock.advance(601.0);
  EXPECT_EQ(j.confirm_attempt(late, std::string("10"), std::string("90")),
            jr::blocked_result(jr::JournalWord::attempt_uncertain, journal::AnswerState::from_text("uncertain"),
                               j.events("", late).front().arm_id.value(), late));
  EXPECT_EQ(types(late).back(), "attempt_uncertain");
  EXPECT_EQ(j.events("", late).back().reason_code, "settlement_timeout");
}

TEST_F(JournalSettlement, ConfirmationNeedsTheWholeStake) {
  const std::string id = clicked_attempt(j, divu_context());
  for (JournalValue bad : {JournalValue(std::string("10.001")), JournalValue(std::int64_t{0}), JournalValue(-1.0),
                           JournalValue(true), JournalValue(std::string("ten"))}) {
    EXPECT_EQ(j.confirm_attempt(id, bad, std::string("0")),
              jr::blocked_result(jr::JournalWord::invalid_amount, {}, "", id));
  }
  EXPECT_EQ(j.confirm_attempt(id, std::string("10"), std::string("-1")).reason_code, "invalid_balance");
  EXPECT_EQ(j.confirm_attempt(std::string("X"), std::string("10"), std::string("1")),
            jr::blocked_result(jr::JournalWord::invalid_attempt_id));
  EXPECT_EQ(j.confirm_attempt(id, std::string("9.99"), std::string("0")).reason_code, "settlement_amount_incoherent");
  ASSERT_TRUE(j.confirm_attempt(id, std::int64_t{10}, std::int64_t{0}).ok);
  const auto confirmed = j.events("", id).back();
  EXPECT_EQ(confirmed.amount, "10.00");
  EXPECT_EQ(confirmed.balance, "0.00");
  EXPECT_EQ(j.confirm_attempt(id, std::string("10"), std::string("0")).state, "confirmed");
  EXPECT_EQ(j.settle_attempt(id).reason_code, "attempt_already_terminal");
}

TEST_F(JournalSettlement, ReconciliationEndsOnlyUncertainAttempts) {
  const auto arm =
      j.create_arm(std::string("playtech"), std::string("single"), std::string("10"), std::string("10"), 60.0);
  const std::string id = j.admit_attempt(arm.arm_id, divu_context()).attempt_id;
  EXPECT_EQ(j.reconcile_attempt(id, std::string("reconciled_effect")).reason_code, "attempt_not_uncertain");
  EXPECT_EQ(j.reconcile_attempt(id, std::string("Reconciled_effect")),
            jr::blocked_result(RefusalCode::invalid_reconciliation, {}, "", id));
  ASSERT_TRUE(j.start_click(id, std::int64_t{0}, std::string("chip"), std::string("chipsPanel.chip5")).ok);
  ASSERT_TRUE(j.fail_click(id, std::int64_t{0}, std::string("controller_exception")).ok);
  const auto automatic = j.reconcile_pre_target_attempt(id);
  EXPECT_EQ(automatic, (ok_result("reconciled_no_effect", "reconciled_no_effect", arm.arm_id, id, "auto_pre_target")));
  EXPECT_EQ(j.reconcile_attempt(id, std::string("reconciled_effect")).reason_code, "attempt_already_terminal");

  for (std::string kind : {"target", "chip"}) {
    const auto a = j.create_arm(std::string("playtech"), "t-" + kind, std::string("10"), std::string("10"), 60.0);
    auto context = divu_context();
    context.table_id = "t-" + kind;
    const std::string other = j.admit_attempt(a.arm_id, context).attempt_id;
    ASSERT_TRUE(j.start_click(other, std::int64_t{0}, kind, std::string("playtech.bet.red")).ok);
    ASSERT_TRUE(j.mark_uncertain(other, std::string("execution_failed")).ok);
    EXPECT_EQ(j.reconcile_pre_target_attempt(other).reason_code, "target_click_started") << kind;
    EXPECT_EQ(j.reconcile_attempt(other, std::string("reconciled_unresolved")).state, "reconciled_unresolved");
  }
  // An overdue clicked attempt is made uncertain and reconciled in one call.
  const std::string overdue = clicked_attempt(j, [] {
    auto c = divu_context();
    c.table_id = "late";
    return c;
  }());
  clock.advance(601.0);
  EXPECT_EQ(j.reconcile_pre_target_attempt(overdue).reason_code, "attempt_not_uncertain");
  EXPECT_TRUE(j.reconcile_attempt(overdue, std::string("reconciled_effect")).ok);
  EXPECT_EQ(types(overdue).back(), "reconciled_effect");
}

TEST(LineageSchema, MigrationIsAdditiveRepeatableAndRefusesForeignDefinitions) {
  ManualClock clock;
  auto open_code = [&](const fs::path& dir) {
    try {
      RealBetJournal j(dir, "s", "r", existing(clock));
      return std::string("ok");
    } catch (const JournalError& e) {
      return e.code();
    }
  };
  auto altered = [&](const std::string& sql) {
    TempDir tmp;
    { RealBetJournal j(tmp.path(), "s", "r", creating(clock)); }
    {
      RawDb db(db_file(tmp.path()));
      db.exec(
          "PRAGMA foreign_keys = OFF; DROP TRIGGER attempt_lineage_append_only_update; "
          "DROP TRIGGER attempt_lineage_append_only_delete; DROP TABLE attempt_settlements; "
          "DROP TABLE recovery_retirements; DROP TABLE attempt_lineage; " +
          sql);
    }
    const std::string code = open_code(tmp.path());
    return code;
  };
  EXPECT_EQ(altered(""), "ok");  // a journal from before the lineage tables gets them
  EXPECT_EQ(altered("CREATE TABLE attempt_lineage (attempt_id TEXT PRIMARY KEY)"), "journal_schema_unsupported");
  const std::string lineage = jr::statements(jr::LINEAGE_SQL).at(0);
  auto variant = [&](const std::string& from, const std::string& to) {
    std::string s = lineage;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  EXPECT_EQ(altered(variant("IF NOT EXISTS attempt_lineage (", "attempt_lineage (\n\n  ")), "ok");
  EXPECT_EQ(altered(variant("account_scope TEXT NOT NULL", "account_scope VARCHAR NOT NULL")),
            "journal_schema_unsupported");
  // SQLite reports the standard type names in upper case whatever their spelling.
  EXPECT_EQ(altered(variant("account_scope TEXT NOT NULL", "account_scope text not null")), "ok");
  EXPECT_EQ(altered(variant("session_id TEXT NOT NULL", "session_id TEXT not null")), "ok");
  EXPECT_EQ(altered(variant("session_id TEXT NOT NULL", "session_id TEXT")), "journal_schema_unsupported");
  EXPECT_EQ(altered(variant(",\n    UNIQUE(account_scope, session_id, mission_id, signal_id)", "")),
            "journal_schema_unsupported");
  EXPECT_EQ(altered(variant("BETWEEN 0 AND 2", "BETWEEN 0 AND 3")), "journal_schema_unsupported");
  EXPECT_EQ(altered(variant("plan_sha256 TEXT NOT NULL,", "plan_sha256 TEXT NOT NULL, extra TEXT,")),
            "journal_schema_unsupported");
  EXPECT_EQ(altered(lineage + "CREATE INDEX lineage_by_signal ON attempt_lineage(signal_id);"), "ok");

  TempDir tmp;
  { RealBetJournal j(tmp.path(), "s", "r", creating(clock)); }
  {
    RawDb db(db_file(tmp.path()));
    db.exec("DROP TRIGGER attempt_settlements_append_only_delete");
  }
  EXPECT_EQ(open_code(tmp.path()), "ok");  // the missing trigger is created again
  {
    RawDb db(db_file(tmp.path()));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name='attempt_settlements_append_only_delete'"), 1);
    db.exec(
        "DROP TRIGGER attempt_settlements_append_only_delete; CREATE TRIGGER attempt_settlements_append_only_delete "
        "BEFORE DELETE ON attempt_settlements BEGIN SELECT 1; END;");
  }
  EXPECT_EQ(open_code(tmp.path()), "journal_schema_unsupported");

  const auto pieces = jr::statements(jr::LINEAGE_SQL);
  EXPECT_EQ(pieces.size(), 9u);
  EXPECT_TRUE(pieces.back().ends_with("END;\n"));
  EXPECT_EQ(jr::statements("SELECT 1;\nSELECT 2"), std::vector<std::string>{"SELECT 1;\n"});
  std::vector<std::string> expected_tokens = {
      "create",  "table", "if",         "not",      "exists", "attempt_lineage", "(", "attempt_id", "text",
      "primary", "key",   "references", "attempts", "(",      "attempt_id",      ")", ","};
  const auto tokens = jr::sql_tokens(pieces[0]);
  EXPECT_TRUE(std::equal(expected_tokens.begin(), expected_tokens.end(), tokens.begin()));
}

class JournalLineage : public JournalSettlement {
 protected:
  // An Original attempt of `level`, confirmed and settled by `number` (0 loses).
  std::string played(int level, std::string signal, std::string parent = {}, std::string base = {},
                     std::int64_t number = 0, std::string mission = "m-1") {
    const std::string id = clicked_attempt(
        j, original_context(level, "session-1", mission, std::move(signal), std::move(parent), std::move(base)));
    const auto context = original_context(level, "session-1", mission, "x");
    if (!j.confirm_attempt(id, context.total_amount, std::string("100")).ok) throw std::runtime_error("confirm");
    if (!j.record_attempt_settlement(id, "spin:" + id, number, mission).ok) throw std::runtime_error("settle");
    return id;
  }
  std::string admit_code(const AttemptContext& context) {
    const auto arm = j.create_arm(context.provider, context.table_id, std::string("900"), std::string("900"), 60.0);
    const auto r = j.admit_attempt(arm.arm_id, context);
    if (!r.ok) {
      j.disarm_arm(arm.arm_id, std::string("operator_disarmed"));
      return r.reason_code;
    }
    // Close the attempt so that its table can be armed again.
    j.mark_uncertain(r.attempt_id, std::string("execution_failed"));
    j.reconcile_attempt(r.attempt_id, std::string("reconciled_no_effect"));
    return std::string("ok");
  }
};

TEST_F(JournalLineage, RecoveryContinuesOneOpenLossOfTheLevelBelow) {
  const std::string l0 = played(0, "sig-0");
  auto parent = j.recovery_parent("local:acct", "m-1", "playtech", "single", 1);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->attempt_id, l0);
  EXPECT_FALSE(parent->base_attempt_id);
  EXPECT_FALSE(j.recovery_parent("local:acct", "m-1", "playtech", "single", 0));
  EXPECT_FALSE(j.recovery_parent("local:acct", "m-2", "playtech", "single", 1));
  EXPECT_EQ(admit_code(original_context(1, "session-1", "m-1", "sig-1", l0, "")), "strategy_level_not_authorized");
  EXPECT_EQ(admit_code(original_context(1, "session-1", "m-1", "sig-0", l0, l0)), "signal_already_submitted");
  EXPECT_EQ(admit_code(original_context(1, "session-1", "m-2", "sig-1", l0, l0)), "strategy_level_not_authorized");
  const std::string l1 = played(1, "sig-1", l0, l0);
  EXPECT_EQ(admit_code(original_context(1, "session-1", "m-1", "sig-9", l0, l0)), "strategy_level_not_authorized");
  EXPECT_EQ(admit_code(original_context(2, "session-1", "m-1", "sig-2", l1, l1)), "strategy_level_not_authorized");
  EXPECT_EQ(j.recovery_parent("local:acct", "m-1", "playtech", "single", 2)->attempt_id, l1);
  EXPECT_TRUE(j.retire_recovery(l1));
  EXPECT_TRUE(j.retire_recovery(l1));
  EXPECT_EQ(RawDb(db_file(tmp.path())).scalar("SELECT COUNT(*) FROM recovery_retirements"), 1);
  EXPECT_FALSE(j.recovery_parent("local:acct", "m-1", "playtech", "single", 2));
  EXPECT_EQ(admit_code(original_context(2, "session-1", "m-1", "sig-2", l1, l0)), "strategy_level_not_authorized");

  const std::string won = played(0, "sig-won", {}, {}, 8, "m-3");  // five streets pay 30.00 on 8: no loss
  EXPECT_FALSE(j.retire_recovery(won));
  EXPECT_FALSE(j.recovery_parent("local:acct", "m-3", "playtech", "single", 1));
  EXPECT_EQ(admit_code(original_context(1, "session-1", "m-3", "sig-w1", won, won)), "strategy_level_not_authorized");

  // Another run of the program never continues an older chain.
  const std::string lost = played(0, "sig-old", {}, {}, 0, "m-4");
  RealBetJournal next(tmp.path(), "session-1", "run-2", existing(clock));
  EXPECT_FALSE(next.recovery_parent("local:acct", "m-4", "playtech", "single", 1));
  EXPECT_FALSE(next.retire_recovery(lost));
}

TEST_F(JournalLineage, AdmissionChecksStakesSessionsAndSignals) {
  auto plain_original = original_context(0, "session-1", "m-1", "s");
  plain_original.lineage.reset();
  EXPECT_EQ(admit_code(plain_original), "ok");
  plain_original.amount_per_target = std::string("30.00");
  plain_original.total_amount = std::string("150.00");
  EXPECT_EQ(admit_code(plain_original), "strategy_level_not_authorized");
  EXPECT_EQ(admit_code(original_context(0, "session-1", "m-1", "sig-a", "", "")), "ok");
  auto wrong_total = original_context(0, "session-1", "m-1", "sig-b");
  wrong_total.total_amount = std::string("30.00");
  EXPECT_EQ(admit_code(wrong_total), "strategy_level_not_authorized");
  EXPECT_EQ(admit_code(original_context(0, "session-9", "m-1", "sig-c")), "strategy_level_not_authorized");
  EXPECT_EQ(admit_code(original_context(0, "session-1", "m-1", "sig d")), "invalid_attempt_context");
  auto level3 = original_context(0, "session-1", "m-1", "sig-a");
  level3.lineage->level = 3;
  EXPECT_EQ(admit_code(level3), "strategy_level_not_authorized");
  EXPECT_EQ(admit_code(original_context(0, "session-1", "m-2", "sig-a")), "signal_already_submitted");
  auto other_scope = original_context(0, "session-1", "m-2", "sig-a");
  other_scope.lineage->account_scope = "local:other";
  EXPECT_EQ(admit_code(other_scope), "ok");
  auto divu = divu_context();
  divu.lineage = AttemptLineage{"local:acct", "session-1", "m-1", "sig-divu", 1, "", ""};
  EXPECT_EQ(admit_code(divu), "ok");
  divu.lineage = AttemptLineage{"local:acct", "session-1", "m-1", "sig-divu2", 1, "", jr::random_uuid4()};
  EXPECT_EQ(admit_code(divu), "strategy_level_not_authorized");
  RawDb db(db_file(tmp.path()));
  EXPECT_EQ(db.column("SELECT strategy || level || COALESCE(base_attempt_id, 'null') FROM attempt_lineage WHERE "
                      "signal_id='sig-divu'"),
            std::vector<std::string>{"divu1null"});
  EXPECT_TRUE(j.signal_consumed("local:acct", "sig-a"));
  EXPECT_FALSE(j.signal_consumed("local:none", "sig-a"));
}

TEST_F(JournalLineage, SettlementRecordsPayoutAndLossOnceAndNamesARepeat) {
  const std::string id = clicked_attempt(j, original_context(0, "session-1", "m-1", "sig-1"));
  EXPECT_EQ(j.record_attempt_settlement(id, std::string("spin:1"), std::int64_t{8}).reason_code,
            "strategy_level_not_authorized");  // not confirmed yet
  ASSERT_TRUE(j.confirm_attempt(id, std::string("25"), std::string("75")).ok);
  EXPECT_EQ(j.record_attempt_settlement(id, std::string("-spin"), std::int64_t{8}),
            jr::blocked_result(jr::JournalWord::invalid_result_id));
  EXPECT_EQ(j.record_attempt_settlement(id, std::string(129, 's'), std::int64_t{8}),
            jr::blocked_result(jr::JournalWord::invalid_result_id));
  EXPECT_EQ(j.record_attempt_settlement(id, std::string("spin:1"), std::int64_t{37}).reason_code,
            "invalid_result_number");
  EXPECT_EQ(j.record_attempt_settlement(id, std::string("spin:1"), std::int64_t{8}, std::string("m-2")).reason_code,
            "strategy_level_not_authorized");
  const auto settled = j.record_attempt_settlement(id, std::string(" spin:1 "), std::int64_t{8}, std::string("m-1"));
  ASSERT_TRUE(settled.ok);
  EXPECT_EQ(settled.state, "settled");
  RawDb db(db_file(tmp.path()));
  EXPECT_EQ(db.column("SELECT result_id || '|' || payout_amount || '|' || loss_amount FROM attempt_settlements"),
            std::vector<std::string>{"spin:1|30.00|0.00"});
  EXPECT_EQ(j.attempt_state(id).state, "confirmed");
  // The same result booked again is done; another result is refused by name.
  EXPECT_TRUE(j.record_attempt_settlement(id, std::string("spin:1"), std::int64_t{8}).ok);
  EXPECT_EQ(j.record_attempt_settlement(id, std::string("spin:2"), std::int64_t{8}),
            jr::blocked_result(jr::JournalWord::attempt_already_settled));
  EXPECT_EQ(j.reconcile_confirmed_settlement(id, "operator:" + id, std::int64_t{3}),
            jr::blocked_result(jr::JournalWord::attempt_already_settled));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempt_settlements"), 1);
  EXPECT_EQ(j.settlement_credit(id), Decimal::from_text("30.00"));
  EXPECT_EQ(j.attempt_settlement_payout(id)->to_string(), "30.00");
  EXPECT_EQ(j.attempt_confirmed_balance(id)->to_string(), "75.00");
  EXPECT_TRUE(j.has_attempt_settlement(id));
  EXPECT_FALSE(j.settlement_credit(jr::random_uuid4()));
  EXPECT_EQ(j.latest_table_attempt("playtech", "single")->attempt_id, id);

  // A second attempt may not reuse the result id in the same mission and table.
  const std::string next = clicked_attempt(j, original_context(0, "session-1", "m-1", "sig-2"));
  ASSERT_TRUE(j.confirm_attempt(next, std::string("25"), std::string("75")).ok);
  EXPECT_EQ(j.record_attempt_settlement(next, std::string("spin:1"), std::int64_t{0}).reason_code,
            "journal_unavailable");
  EXPECT_TRUE(j.record_attempt_settlement(next, std::string("spin:2"), std::int64_t{0}).ok);
  EXPECT_EQ(j.settlement_credit(next)->to_string(), "0.00");
}

// The operator's settlement of a reconciled attempt pays nothing for an effect, unless
// the number is the bet's own round's, which settled it in every other book: then it
// pays as the table does (and only an attempt reconciled with effect is settled so).
TEST_F(JournalLineage, ReconciledAttemptsAreSettledByTheOperatorOnly) {
  const std::vector<std::tuple<std::string, JournalValue, std::string, std::string, std::int64_t, bool>> cases = {
      {"reconciled_no_effect", std::monostate{}, "10.00", "0.00", 0, false},
      {"reconciled_effect", std::int64_t{32}, "0.00", "10.00", 32, false},
      {"reconciled_unresolved", std::int64_t{5}, "0.00", "10.00", 5, false},
      {"reconciled_effect", std::int64_t{32}, "20.00", "0.00", 32, true},
      {"reconciled_effect", std::int64_t{2}, "0.00", "10.00", 2, true},
  };
  int n = 0;
  for (const auto& [resolution, number, payout, loss, stored_number, by_round] : cases) {
    auto context = divu_context();
    context.table_id = "t" + std::to_string(n);
    context.lineage = AttemptLineage{"local:acct", "session-1", "m-1", "sig-r" + std::to_string(n++), 0, "", ""};
    const auto arm =
        j.create_arm(std::string("playtech"), context.table_id, std::string("10"), std::string("10"), 60.0);
    const std::string id = j.admit_attempt(arm.arm_id, context).attempt_id;
    ASSERT_TRUE(j.mark_uncertain(id, std::string("execution_failed")).ok);
    ASSERT_TRUE(j.reconcile_attempt(id, resolution).ok);
    EXPECT_EQ(j.record_attempt_settlement(id, std::string("spin:9"), std::int64_t{1}).reason_code,
              "strategy_level_not_authorized");
    if (resolution == "reconciled_effect") {
      EXPECT_EQ(j.reconcile_confirmed_settlement(id, "operator:" + id).reason_code, "invalid_result_number");
    }
    if (!by_round && resolution != "reconciled_effect")
      EXPECT_EQ(j.reconcile_round_settlement(id, std::string("spin:9"), std::int64_t{1}).reason_code,
                "strategy_level_not_authorized");
    const auto r = by_round ? j.reconcile_round_settlement(id, std::string("spin:7"), number)
                            : j.reconcile_confirmed_settlement(id, "operator:" + id, number);
    ASSERT_TRUE(r.ok) << resolution << r.reason_code;
    EXPECT_EQ(r.state, "settled");
    EXPECT_EQ(j.attempt_state(id).state, resolution);
    RawDb db(db_file(tmp.path()));
    EXPECT_EQ(db.column("SELECT payout_amount || '|' || loss_amount || '|' || result_number FROM attempt_settlements "
                        "WHERE attempt_id='" +
                        id + "'"),
              std::vector<std::string>{payout + "|" + loss + "|" + std::to_string(stored_number)});
  }
  const std::string plain = clicked_attempt(j, [] {
    auto c = divu_context();
    c.table_id = "plain";
    return c;
  }());
  ASSERT_TRUE(j.confirm_attempt(plain, std::string("10"), std::string("0")).ok);
  EXPECT_EQ(j.record_attempt_settlement(plain, std::string("spin:1"), std::int64_t{1}).reason_code,
            "strategy_level_not_authorized");  // no lineage row
  EXPECT_EQ(j.reconcile_round_settlement(plain, std::string("spin:1"), std::int64_t{1}).reason_code,
            "strategy_level_not_authorized");
}

TEST_F(JournalLineage, AuditWritesValidateTheAttemptAndChangeNoState) {
  const std::string id = clicked_attempt(j, divu_context());
  EXPECT_TRUE(j.record_settlement_uncertain(id, 52.3));
  EXPECT_TRUE(j.record_settlement_uncertain(id));
  EXPECT_FALSE(j.record_settlement_uncertain(jr::random_uuid4(), 1.0));
  EXPECT_FALSE(j.record_settlement_uncertain(std::string("not-an-id"), 1.0));
  EXPECT_TRUE(j.record_user_balance_proof(id, 100.5, std::monostate{}));
  EXPECT_TRUE(j.record_user_balance_proof(id, std::string("100"), std::string("99.5")));
  for (JournalValue bad :
       {JournalValue(-1.0), JournalValue(std::string("10.005")), JournalValue(true), JournalValue(std::string("x"))}) {
    EXPECT_FALSE(j.record_user_balance_proof(id, bad, std::monostate{}));
  }
  const auto events = j.events("", id);
  ASSERT_GE(events.size(), 4u);
  const auto& missed = events[events.size() - 4];
  EXPECT_EQ(missed.event_type, "settlement_uncertain");
  EXPECT_EQ(missed.amount, "52.3");
  EXPECT_EQ(missed.reason_code, "missed_spin");
  EXPECT_FALSE(missed.arm_id);
  EXPECT_FALSE(events[events.size() - 3].amount);
  EXPECT_EQ(events[events.size() - 2].balance, "100.50");
  EXPECT_FALSE(events[events.size() - 2].amount);
  EXPECT_EQ(events.back().amount, "99.50");
  EXPECT_EQ(j.attempt_state(id).state, "clicks_completed");
}

// The number of a bet's own round kept for its bet check: read back from the file by a
// journal opened again; an attempt that never kept one, and a value that is no round's
// number or result id, give none, and the state never moves.
TEST_F(JournalLineage, ARoundsNumberKeptForTheBetCheckSurvivesReopening) {
  const std::string id = clicked_attempt(j, divu_context());
  const std::string other = clicked_attempt(j, [] {
    auto c = divu_context();
    c.table_id = "other";
    return c;
  }());
  EXPECT_FALSE(j.round_result(id)) << "a journal that never kept one";
  for (const auto& [result_id, number] :
       std::vector<std::pair<JournalValue, JournalValue>>{{std::string("spin:4"), std::int64_t{37}},
                                                          {std::string("spin:4"), std::int64_t{-1}},
                                                          {std::string("spin:4"), true},
                                                          {std::string(" "), std::int64_t{4}},
                                                          {std::string("spin;4"), std::int64_t{4}}})
    EXPECT_FALSE(j.record_round_result(id, result_id, number));
  EXPECT_FALSE(j.record_round_result(jr::random_uuid4(), std::string("spin:4"), std::int64_t{4}));
  ASSERT_TRUE(j.record_round_result(id, std::string("spin:4"), std::int64_t{4}));
  RealBetJournal reopened(tmp.path(), "session-2", "run-2", existing(clock));
  const auto kept = reopened.round_result(id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->result_id, "spin:4");
  EXPECT_EQ(kept->number, 4);
  EXPECT_FALSE(kept->disputed);
  EXPECT_FALSE(reopened.round_result(other));
  EXPECT_EQ(reopened.attempt_state(id).state, "clicks_completed");
}

// A round the program doubts after it kept its number (a round may have been lost before
// it): a settlement uncertain after the number keeps that number, doubted, across a
// reopening; a missed spin marked before any number doubts nothing. Neither disputes the
// round, and the number read still tells what the other books booked.
TEST_F(JournalLineage, ARoundsNumberDoubtedAfterItWasKeptStaysDoubted) {
  const std::string id = clicked_attempt(j, divu_context());
  ASSERT_TRUE(j.record_settlement_uncertain(id, 30.0));  // a missed spin, before any number
  ASSERT_TRUE(j.record_round_result(id, std::string("spin:4"), std::int64_t{4}));
  {
    const auto kept = RealBetJournal(tmp.path(), "session-2", "run-2", existing(clock)).round_result(id);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->doubted);
  }
  ASSERT_TRUE(j.record_settlement_uncertain(id));
  const auto kept = RealBetJournal(tmp.path(), "session-2", "run-2", existing(clock)).round_result(id);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->doubted);
  EXPECT_FALSE(kept->disputed);
  EXPECT_EQ(kept->number, 4);
  EXPECT_EQ(kept->numbers, std::vector<std::int64_t>{4});
  EXPECT_EQ(j.attempt_state(id).state, "clicks_completed");
}

// Events planted by hand in the journal's file (its triggers refuse only changes and
// deletions): only the event of the bet's own round counts, the one the program wrote
// when the bet's number came; one under another round id is not the bet's, and another
// number for the bet's round leaves it disputed. Settled then by the operator's word, the
// settlement the other books take tells what the number read had booked only where the
// round's number is not disputed.
TEST_F(JournalLineage, APlantedRoundNumberNeverSettlesTheBet) {
  struct Case {
    const char* name;
    const char* round;  // the planted event's round id
    int number;
    bool disputed;
  };
  const Case cases[] = {
      {"another round's 17", "spin:9", 17, false},
      {"a 17 for the bet's own round", "spin:4", 17, true},
      {"the same 4 again for the bet's round", "spin:4", 4, false},
  };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One table each: an attempt in play leaves its table armed for no other. Traced to
    // its signal, as every bet the other books take is.
    const std::string id = clicked_attempt(j, [&] {
      auto context = divu_context();
      context.table_id = "mesa" + std::to_string(++table);
      context.lineage = original_context(0, "session-1", "missao-1", "sinal-" + context.table_id).lineage;
      return context;
    }());
    ASSERT_TRUE(j.record_round_result(id, std::string("spin:4"), std::int64_t{4}));
    {
      RawDb db(db_file(tmp.path()));
      ASSERT_EQ(db.exec("INSERT INTO audit_events (event_type, event_at, attempt_id, run_id, round_id, result_number) "
                        "VALUES ('round_result_booked', '2030-01-01T00:00:00+00:00', '" +
                        id + "', 'run-1', '" + c.round + "', " + std::to_string(c.number) + ")"),
                SQLITE_OK)
          << db.message;
    }
    const auto kept = RealBetJournal(tmp.path(), "session-2", "run-2", existing(clock)).round_result(id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->result_id, "spin:4");
    EXPECT_EQ(kept->number, 4);
    EXPECT_EQ(kept->disputed, c.disputed);
    // What the bet check shows of the round: both numbers only when they differ.
    const std::vector<std::int64_t> numbers =
        c.disputed ? std::vector<std::int64_t>{4, 17} : std::vector<std::int64_t>{4};
    EXPECT_EQ(kept->numbers, numbers);
    ASSERT_TRUE(j.mark_uncertain(id, std::string("execution_interrupted")).ok);
    ASSERT_TRUE(j.reconcile_attempt(id, std::string("reconciled_effect")).ok);
    ASSERT_TRUE(j.reconcile_confirmed_settlement(id, "operator:" + id, std::int64_t{21}).ok);
    const std::vector<journal::JournalSettlement> settled = journal::journal_settlements(tmp.path());
    const auto mine = std::find_if(settled.begin(), settled.end(),
                                   [&](const journal::JournalSettlement& s) { return s.attempt_id == id; });
    ASSERT_NE(mine, settled.end());
    EXPECT_TRUE(mine->by_operator);
    EXPECT_EQ(mine->result_id, "operator:" + id);
    EXPECT_EQ(mine->net, Decimal(0) - mine->stake) << "an effect the operator settles pays nothing";
    EXPECT_EQ(mine->read_net.has_value(), !c.disputed);
    // The 4 read is black: the bet on red lost its R$ 10.
    if (mine->read_net) EXPECT_EQ(*mine->read_net, Decimal(-10));
  }
}

// A run reads the journal's settlements in passes, each from where the last one ended:
// after every pass, what the passes brought (each settlement in its latest form) is what
// one whole read of the journal gives, the settlement an event since changed included; a
// journal put back from a copy is read whole again.
TEST_F(JournalLineage, EachPassOfASettlementReaderBringsWhatTheJournalGainedSince) {
  journal::SettlementReader reader(tmp.path());
  std::map<std::string, journal::JournalSettlement> seen;
  const auto as_read = [](const journal::JournalSettlement& s) {
    return std::make_tuple(s.attempt_id, s.signal_id, s.result_id, s.by_operator, s.stake, s.net, s.read_net,
                           s.no_effect);
  };
  // One pass, which brings `expected` attempts (`again` of them read before).
  const auto pass = [&](const std::vector<std::string>& expected, std::size_t again) {
    const journal::SettlementReader::Pass p = reader.read(false);
    EXPECT_FALSE(p.whole);
    EXPECT_EQ(p.again, again);
    std::vector<std::string> brought;
    for (const journal::JournalSettlement& s : p.settlements) {
      brought.push_back(s.attempt_id);
      seen.insert_or_assign(s.attempt_id, s);
    }
    EXPECT_EQ(brought, expected);
    std::vector<journal::JournalSettlement> whole = journal::journal_settlements(tmp.path());
    ASSERT_EQ(whole.size(), seen.size());
    for (const journal::JournalSettlement& s : whole) {
      ASSERT_TRUE(seen.contains(s.attempt_id)) << s.attempt_id;
      EXPECT_EQ(as_read(seen.at(s.attempt_id)), as_read(s)) << s.attempt_id;
    }
  };
  int table = 0;
  const auto checked_by_operator = [&] {
    auto context = divu_context();
    context.table_id = "mesa" + std::to_string(++table);
    context.lineage = original_context(0, "session-1", "missao-1", "sinal-" + context.table_id).lineage;
    const std::string id = clicked_attempt(j, context);
    EXPECT_TRUE(j.mark_uncertain(id, std::string("execution_interrupted")).ok);
    EXPECT_TRUE(j.reconcile_attempt(id, std::string("reconciled_effect")).ok);
    EXPECT_TRUE(j.reconcile_confirmed_settlement(id, "operator:" + id, std::int64_t{21}).ok);
    return id;
  };
  const journal::SettlementReader::Pass first = reader.read(false);
  EXPECT_TRUE(first.whole);
  EXPECT_TRUE(first.settlements.empty());
  const std::string a = checked_by_operator();
  pass({a}, 0);
  pass({}, 0);
  EXPECT_FALSE(seen.at(a).read_net);
  // The number read for the bet's round, kept after its settlement: its figure for the check.
  ASSERT_TRUE(j.record_round_result(a, std::string("spin:4"), std::int64_t{4}));
  pass({a}, 1);
  EXPECT_EQ(seen.at(a).read_net, Decimal(-10));
  const fs::path copy = tmp.path() / "copy.sqlite3";
  fs::copy_file(db_file(tmp.path()), copy);
  // A reconciliation appended after the pass that read its settlement.
  {
    RawDb db(db_file(tmp.path()));
    ASSERT_EQ(db.exec("INSERT INTO audit_events (event_type, event_at, attempt_id, run_id) VALUES "
                      "('reconciled_no_effect', '2030-01-01T00:00:00.000000Z', '" +
                      a + "', 'run-1')"),
              SQLITE_OK)
        << db.message;
  }
  const std::string b = checked_by_operator();
  pass({a, b}, 1);
  EXPECT_TRUE(seen.at(a).no_effect);
  EXPECT_FALSE(seen.at(b).no_effect);
  // The journal put back from the copy: read whole, as the copy holds it.
  fs::rename(copy, db_file(tmp.path()));
  const journal::SettlementReader::Pass back = reader.read(false);
  EXPECT_TRUE(back.whole);
  ASSERT_EQ(back.settlements.size(), 1u);
  EXPECT_EQ(back.settlements.front().attempt_id, a);
  EXPECT_FALSE(back.settlements.front().no_effect);
  EXPECT_TRUE(reader.read(true).whole);
}

}  // namespace
}  // namespace kvaro::test
