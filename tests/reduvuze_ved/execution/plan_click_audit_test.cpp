// The click audit of an authorized plan against a real journal in a temporary
// folder: the exact trail of the click about to run, the attempt row, the
// pending attempt; and the canonical event-time form.
#include <gtest/gtest.h>

#include <memory>

#include "../../core/runtime/test_support.hpp"
#include "../plan/authorization_test_support.hpp"
#include "reduvuze_ved/execution/plan_click_audit.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"

namespace kvaro::execution {
namespace {

using namespace plan;
using namespace plan::testing;
using kvaro::test::TempDir;

// A journal with one admitted attempt for the dozens plan (chip 5, d1, d3,
// chip 1, d1, d1, d3, d3) and a lease bound to it.
// Public: the tables of cases below act on it through a reference.
class PlanClickAudit : public ::testing::Test {
 public:
  void SetUp() override {
    JournalOpenOptions o;
    o.initialize = true;
    tmp = std::make_unique<TempDir>();
    journal = std::make_shared<RealBetJournal>(tmp->path(), std::string("session-1"), std::string("run-1"), o);
    controller = idle_controller();
    r = std::make_unique<Request>(request_for(dozens_bet()));
    lease = std::make_unique<PlanExecutionLease>(leased(controller, *r));
    const JournalResult arm =
        journal->create_arm(std::string("playtech"), std::string("T1"), std::string("10"), std::string("20"), 300.0);
    ASSERT_TRUE(arm.ok) << arm.status;
    arm_id = arm.arm_id;
    attempt_id = admit(arm_id, r->plan.plan_sha256, "14.00", 8);
    bind_plan_execution(*lease, *controller, journal, arm_id, attempt_id);
  }
  void TearDown() override { close_plan_execution(*lease); }

  std::string admit(const std::string& arm, const std::string& plan_sha256, const std::string& total,
                    std::int64_t clicks, const std::string& table = "T1") {
    AttemptContext c;
    c.provider = "playtech";
    c.table_id = table;
    c.strategy = "ardelo";
    c.target_contract = R"({"target":[1,3]})";
    c.plan_sha256 = plan_sha256;
    c.amount_per_target = std::string("7.00");
    c.total_amount = total;
    c.click_count = clicks;
    const JournalResult admitted = journal->admit_attempt(arm, c);
    EXPECT_TRUE(admitted.ok) << admitted.reason_code;
    return admitted.attempt_id;
  }
  const std::vector<std::string>& seq() const { return r->plan.physical_locator_sequence; }
  std::string kind(std::int64_t i) const { return i == 0 || i == 3 ? "chip" : "target"; }
  void start(std::int64_t i) {
    ASSERT_TRUE(journal->start_click(attempt_id, i, kind(i), seq()[static_cast<std::size_t>(i)]).ok);
  }
  void complete(std::int64_t i) { ASSERT_TRUE(journal->complete_click(attempt_id, i).ok); }
  bool current(std::int64_t i) const {
    return plan_click_audit_is_current(*plan_execution_context(*lease, *controller), i);
  }

  std::unique_ptr<TempDir> tmp;
  std::shared_ptr<RealBetJournal> journal;
  std::shared_ptr<ReduvuzeVEDController> controller;
  std::unique_ptr<Request> r;
  std::unique_ptr<PlanExecutionLease> lease;
  std::string arm_id, attempt_id;
};

TEST_F(PlanClickAudit, TheFirstAndTheThirdClickEachNeedTheirExactTrail) {
  EXPECT_FALSE(current(0)) << "admitted, nothing started";
  start(0);
  EXPECT_TRUE(current(0));
  EXPECT_FALSE(current(1));
  complete(0);
  EXPECT_FALSE(current(0)) << "click 0 already completed";
  start(1);
  complete(1);
  start(2);
  EXPECT_TRUE(current(2));
  EXPECT_FALSE(current(1));
  EXPECT_FALSE(current(3));
}

TEST_F(PlanClickAudit, AnyOtherTrailIsAMismatch) {
  struct Case {
    const char* name;
    std::function<void(PlanClickAudit&)> write;
    std::int64_t index;
  };
  const std::vector<Case> cases = {
      {"one event more: a failed click",
       [](PlanClickAudit& t) {
         t.start(0);
         ASSERT_TRUE(t.journal->fail_click(t.attempt_id, 0, std::string("click_rejected_not_executed")).ok);
       },
       0},
      {"a completion missing before the asked click",
       [](PlanClickAudit& t) {
         t.start(0);
         t.complete(0);
         t.start(1);
       },
       2},
      {"a started click of another kind",
       [](PlanClickAudit& t) {
         ASSERT_TRUE(t.journal->start_click(t.attempt_id, 0, std::string("target"), t.seq()[0]).ok);
       },
       0},
      {"a started click of another locator",
       [](PlanClickAudit& t) {
         ASSERT_TRUE(t.journal->start_click(t.attempt_id, 0, std::string("chip"), std::string("chip.1")).ok);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.write(*this);
    EXPECT_FALSE(current(c.index));
  }
}

TEST_F(PlanClickAudit, TheAttemptMustBeThisPlansAndPending) {
  start(0);
  ASSERT_TRUE(current(0));
  const ExecutionContextRef ctx = plan_execution_context(*lease, *controller);

  // The journal's pending attempt under another arm or as another attempt
  // than the context's, or no journal at all.
  ExecutionContext other = *ctx;
  other.arm_id = "arm-other";
  EXPECT_FALSE(plan_click_audit_is_current(other, 0));
  other = *ctx;
  other.attempt_id = "attempt-other";
  EXPECT_FALSE(plan_click_audit_is_current(other, 0));
  other = *ctx;
  other.journal = nullptr;
  EXPECT_FALSE(plan_click_audit_is_current(other, 0));

  // The attempt row must describe the plan: hash, table, two-decimal total, clicks.
  struct Row {
    const char* name;
    std::function<void(ExecutionContext&)> change;
  };
  const std::vector<Row> rows = {
      {"plan hash",
       [](ExecutionContext& c) {
         auto p = std::make_shared<StrategyExecutionPlan>(*c.plan);
         p->plan_sha256 = std::string(64, 'f');
         c.plan = p;
       }},
      {"total",
       [](ExecutionContext& c) {
         auto p = std::make_shared<StrategyExecutionPlan>(*c.plan);
         p->total_amount = Decimal::from_text("14.01");
         c.plan = p;
       }},
      {"click count",
       [](ExecutionContext& c) {
         auto p = std::make_shared<StrategyExecutionPlan>(*c.plan);
         p->physical_locator_sequence.push_back("spot.dozen.3");
         c.effects.push_back(Decimal(5));
         c.plan = p;
       }},
      {"table",
       [](ExecutionContext& c) {
         c.binding = PlanSessionBinding("S1", "playtech", "T2", "P1", "F1", c.binding.structural_fingerprint(),
                                        c.binding.capability_map_sha256());
       }},
  };
  for (const Row& row : rows) {
    ExecutionContext changed = *ctx;
    row.change(changed);
    EXPECT_FALSE(plan_click_audit_is_current(changed, 0)) << row.name;
  }

  // Once the clicks are completed and the attempt leaves "click_started", no
  // click is current any more.
  complete(0);
  for (std::int64_t i = 1; i < 8; ++i) {
    start(i);
    EXPECT_TRUE(current(i)) << i;
    complete(i);
  }
  ASSERT_TRUE(journal->complete_clicks(attempt_id).ok);
  EXPECT_FALSE(current(7));
}

TEST(AuditEventTime, IsTheJournalsFormOnARealCalendar) {
  const std::vector<std::pair<nlohmann::json, bool>> cases = {
      {"2024-01-02T03:04:05.123456Z", true},
      {"2024-02-29T23:59:59.999999Z", true},
      {"2024-01-02T03:04:05Z", false},
      {"2024-01-02T03:04:05.123Z", false},
      {"2024-01-02T03:04:05.123456+00:00", false},
      {"2024-02-30T00:00:00.000000Z", false},
      {"2023-02-29T00:00:00.000000Z", false},
      {"2024-04-31T00:00:00.000000Z", false},
      {"2024-13-01T00:00:00.000000Z", false},
      {"2024-00-01T00:00:00.000000Z", false},
      {"2024-01-00T00:00:00.000000Z", false},
      {"2024-01-01T24:00:00.000000Z", false},
      {"2024-01-01T23:60:00.000000Z", false},
      {"2024-01-01T23:59:60.000000Z", false},
      {"0999-01-01T00:00:00.000000Z", false},  // written back as "999-..."
      {"1000-01-01T00:00:00.000000Z", true},
      {"2024-01-02t03:04:05.123456Z", false},
      {" 2024-01-02T03:04:05.123456Z", false},
      {"2024-01-02T03:04:05.123456Z\n", false},
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-01-02T03:04:05.123456Z", false},  // Arabic-Indic digits
      {"", false},
      {20240102, false},
      {nullptr, false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(is_canonical_audit_event_at(value), expected) << value.dump();
}

}  // namespace
}  // namespace kvaro::execution
