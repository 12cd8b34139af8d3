// The single-use authorization of a plan: the session binding's identifier
// rules, issue and its one returned refusal, consumption (spent at once,
// exactly one winner among copies, bound to one controller object, one
// binding, one plan and one map), the per-click effects, and the click
// protocol of the execution lease with its revocations and its serialisation
// of a close against a running click.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "authorization_test_support.hpp"
#include "reduvuze_ved/providers/value_errors.hpp"

namespace kvaro::plan {
namespace {

using namespace testing;
using V = PlanValue;

std::string binding_code(const std::array<std::string, 7>& f) {
  try {
    PlanSessionBinding(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  } catch (const providers::ValueError& e) {
    return e.what();
  }
  return "ok";
}

TEST(PlanSessionBindingTest, IdentifierAndHashRules) {
  const std::string hash(64, 'a');
  const std::array<std::string, 7> good = {"S1", "playtech", "T1", "P1", "F1", hash, hash};
  EXPECT_EQ(binding_code(good), "ok");
  struct Case {
    std::size_t field;
    std::string value;
    std::string code;
  };
  const std::string bad = "invalid_session_binding";
  const std::vector<Case> cases = {
      {0, std::string(120, 'x'), "ok"},
      {0, std::string(121, 'x'), bad},
      {1, "", bad},
      {2, "T 1", bad},
      {3, "P/1", bad},
      {4, "fr\xC3\xA9me", bad},
      {0, "S1\n", bad},
      {0, "a_b.c:d-e", "ok"},
      {1, "myCOOKIEjar", bad},
      {2, "xAuthorizationx", bad},
      {3, "Bearer", bad},
      {4, "passwordless", bad},
      {0, "SECRET1", bad},
      {1, "tok-en", "ok"},  // a hyphen splits the word
      {1, "tok.en.cook-ie", "ok"},
      {5, std::string(64, 'A'), bad},
      {5, std::string(63, 'a'), bad},
      {6, std::string(65, 'a'), bad},
      {6, std::string(63, 'a') + "g", bad},
  };
  for (const Case& c : cases) {
    auto fields = good;
    fields[c.field] = c.value;
    EXPECT_EQ(binding_code(fields), c.code) << "field " << c.field << " = " << c.value;
  }
}

TEST(PlanSessionBindingTest, FromCapabilityMapCopiesTheTableIdentity) {
  const Request r = request_for(dozens_bet());
  const PlanSessionBinding& b = r.binding;
  EXPECT_EQ(b.session_id(), "S1");
  EXPECT_EQ(b.provider(), "playtech");
  EXPECT_EQ(b.table_id(), "T1");
  EXPECT_EQ(b.page_id(), "P1");
  EXPECT_EQ(b.frame_id(), "F1");
  EXPECT_EQ(b.structural_fingerprint(), std::string(64, 'a'));
  EXPECT_EQ(b.capability_map_sha256(), r.map->map_sha256());
  EXPECT_EQ(PlanSessionBinding::from_capability_map("S1", *r.map), b);
  EXPECT_NE(PlanSessionBinding::from_capability_map("S2", *r.map), b);
  EXPECT_THROW(PlanSessionBinding::from_capability_map("session_token", *r.map), providers::ValueError);
}

std::string issue_code(const std::shared_ptr<const PlanController>& controller, const Request& r,
                       const std::optional<AttemptLineage>& lineage = std::nullopt,
                       const StrategyExecutionPlan* plan = nullptr) {
  try {
    auto result = issue_plan_authorization(controller, r.binding, plan ? *plan : r.plan, lineage);
    if (auto* refusal = std::get_if<PlanAuthorizationRefusal>(&result)) {
      EXPECT_FALSE(refusal->ok);
      return "refused:" + refusal->reason_code;
    }
    return "token";
  } catch (const providers::ValueError& e) {
    return e.what();
  }
}

TEST(PlanAuthorizationIssue, RaisesOrRefusesBeforeAnyNonceExists) {
  auto controller = idle_controller();
  const Request r = request_for(dozens_bet());
  const Request other = request_for(dozens_bet(), {"1", "5", "25"});
  StrategyExecutionPlan tampered = r.plan;
  tampered.total_amount = Decimal::from_text("15.00");

  const std::size_t before = detail::TEST_active_nonces();
  EXPECT_EQ(issue_code(nullptr, r), "invalid_controller");
  EXPECT_EQ(issue_code(controller, r, std::nullopt, &other.plan), "invalid_original_plan");
  EXPECT_EQ(issue_code(controller, r, std::nullopt, &tampered), "invalid_original_plan");
  EXPECT_EQ(detail::TEST_active_nonces(), before);

  // The recovery-level rule.
  const auto original = [](int level, int per_line) {
    return V::map({{"strategy", "original"},
                   {"level", level},
                   {"per_line", per_line},
                   {"bet_size", 5 * per_line},
                   {"signal_id", "sig-1"}});
  };
  const Request level0 = request_for(original(0, 5));
  const Request level1 = request_for(original(1, 30));
  const Request level2 = request_for(original(2, 180));
  const AttemptLineage lineage1{"acct", "S1", "M1", "sig-1", 1, "A0", "A0"};
  AttemptLineage lineage0 = lineage1;
  lineage0.level = 0;
  EXPECT_EQ(issue_code(controller, level0), "token");
  EXPECT_EQ(issue_code(controller, level1), "refused:strategy_level_not_authorized");
  EXPECT_EQ(issue_code(controller, level2), "refused:strategy_level_not_authorized");
  EXPECT_EQ(issue_code(controller, level1, lineage1), "token");
  for (auto field : {&AttemptLineage::signal_id, &AttemptLineage::session_id}) {
    AttemptLineage wrong = lineage1;
    wrong.*field = "other";
    EXPECT_EQ(issue_code(controller, level1, wrong), "refused:strategy_level_not_authorized");
  }
  AttemptLineage wrong_level = lineage1;
  wrong_level.level = 2;
  EXPECT_EQ(issue_code(controller, level1, wrong_level), "refused:strategy_level_not_authorized");
  // A lineage given for any strategy must match; level 0 matches a plan without a level.
  EXPECT_EQ(issue_code(controller, r, lineage1), "refused:strategy_level_not_authorized");
  EXPECT_EQ(issue_code(controller, r, lineage0), "token");
  EXPECT_EQ(detail::TEST_active_nonces(), before + 3);
}

ConsumeResult consume(const PlanAuthorizationToken& token, const std::shared_ptr<const PlanController>& controller,
                      const Request& r, std::shared_ptr<const SemanticCapabilityMap> map = nullptr) {
  return consume_plan_authorization(token, controller, r.binding, r.plan, map);
}

bool is_false(const ConsumeResult& result) { return std::holds_alternative<bool>(result) && !std::get<bool>(result); }

TEST(PlanAuthorizationConsume, SpendsTheNonceOnceWhateverFollows) {
  auto controller = idle_controller();
  auto twin = idle_controller();
  const Request r = request_for(dozens_bet());

  // Once: a lease, then false for the token and any copy; the execution stays.
  const PlanAuthorizationToken token = issued(controller, r);
  const PlanAuthorizationToken copy = token;  // NOLINT(performance-unnecessary-copy-initialization)
  const ConsumeResult first = consume(copy, controller, r, r.map);
  ASSERT_TRUE(std::holds_alternative<PlanExecutionLease>(first));
  const PlanExecutionLease lease = std::get<PlanExecutionLease>(first);
  EXPECT_TRUE(is_false(consume(token, controller, r, r.map)));
  EXPECT_NE(plan_execution_context(lease, *controller), nullptr);

  // Without a map: true, spent, nothing registered.
  const std::size_t open = detail::TEST_open_executions();
  const PlanAuthorizationToken bare = issued(controller, r);
  EXPECT_EQ(std::get<bool>(consume(bare, controller, r)), true);
  EXPECT_TRUE(is_false(consume(bare, controller, r)));
  EXPECT_EQ(detail::TEST_open_executions(), open);

  // A refusal after the nonce was found costs the token: the right request
  // afterwards is refused too.
  const Request other_session{r.map, r.plan, PlanSessionBinding::from_capability_map("S2", *r.map)};
  StrategyExecutionPlan tampered = r.plan;
  tampered.total_amount = Decimal::from_text("15.00");
  const Request tampered_plan{r.map, tampered, r.binding};
  const Request recompiled = request_for(dozens_bet(8));
  const Request signed_other_plan{r.map, recompiled.plan, r.binding};
  const auto another_frame = std::make_shared<const SemanticCapabilityMap>(SemanticCapabilityMap::create(
      "playtech", "T1", "P1", "F2", std::string(64, 'a'), providers::Viewport(1280, 720, 1), r.map->chips(),
      r.map->targets(), r.map->observed_monotonic_ns()));
  const Request later = request_for(dozens_bet(), usual_chips(), 2);  // the same table, observed again
  struct Case {
    const char* name;
    std::function<ConsumeResult(const PlanAuthorizationToken&)> present;
  };
  const std::vector<Case> cases = {
      {"another controller object", [&](const auto& t) { return consume(t, twin, r, r.map); }},
      {"null controller", [&](const auto& t) { return consume(t, nullptr, r, r.map); }},
      {"another session binding", [&](const auto& t) { return consume(t, controller, other_session, r.map); }},
      {"a plan that fails verification", [&](const auto& t) { return consume(t, controller, tampered_plan, r.map); }},
      {"another plan", [&](const auto& t) { return consume(t, controller, signed_other_plan, r.map); }},
      {"a map of another frame", [&](const auto& t) { return consume(t, controller, r, another_frame); }},
      {"a map observed later", [&](const auto& t) { return consume(t, controller, r, later.map); }},
  };
  for (const Case& c : cases) {
    const PlanAuthorizationToken t = issued(controller, r);
    const std::size_t live = detail::TEST_active_nonces();
    EXPECT_TRUE(is_false(c.present(t))) << c.name;
    EXPECT_EQ(detail::TEST_active_nonces(), live - 1) << c.name;
    EXPECT_TRUE(is_false(consume(t, controller, r, r.map))) << c.name << ": the token must be spent";
  }
  close_plan_execution(lease);
}

TEST(PlanAuthorizationConsume, TwoThreadsWithCopiesOfOneTokenGetExactlyOneLease) {
  auto controller = idle_controller();
  const Request r = request_for(dozens_bet());
  for (int round = 0; round < 50; ++round) {
    const PlanAuthorizationToken token = issued(controller, r);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto attempt = [&, copy = token]() {
      start.wait();
      return consume(copy, controller, r, r.map);
    };
    auto a = std::async(std::launch::async, attempt);
    auto b = std::async(std::launch::async, attempt);
    go.set_value();
    const ConsumeResult ra = a.get();
    const ConsumeResult rb = b.get();
    const int leases =
        int(std::holds_alternative<PlanExecutionLease>(ra)) + int(std::holds_alternative<PlanExecutionLease>(rb));
    ASSERT_EQ(leases, 1) << "round " << round;
    EXPECT_TRUE(is_false(std::holds_alternative<bool>(ra) ? ra : rb));
    close_plan_execution(std::get<PlanExecutionLease>(std::holds_alternative<PlanExecutionLease>(ra) ? ra : rb));
  }
}

TEST(PlanAuthorizationConsume, ContextRecordsTheExecution) {
  auto controller = idle_controller();
  const Request r = request_for(dozens_bet());
  const AttemptLineage lineage{"acct", "S1", "M1", "sig-1", 0, "", ""};
  const auto result = consume(issued(controller, r, lineage), controller, r, r.map);
  const PlanExecutionLease lease = std::get<PlanExecutionLease>(result);
  const PlanExecutionLease same = lease;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(same, lease);
  const ExecutionContextRef ctx = plan_execution_context(same, *controller);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->controller.get(), controller.get());
  EXPECT_EQ(ctx->binding, r.binding);
  EXPECT_EQ(*ctx->plan, r.plan);
  EXPECT_EQ(ctx->capability_map, r.map);  // the very map object
  EXPECT_EQ(ctx->generation, "");         // never started
  EXPECT_EQ(ctx->lineage, lineage);
  EXPECT_TRUE(ctx->attempt_id.empty());
  EXPECT_FALSE(ctx->financial_snapshot.has_value());
  EXPECT_EQ(plan_execution_context(lease, *idle_controller()), nullptr);
  close_plan_execution(same);
  EXPECT_EQ(plan_execution_context(lease, *controller), nullptr);
  close_plan_execution(lease);  // a second close changes nothing
}

std::string effects_text(const std::vector<Decimal>& effects) {
  std::string out;
  for (const Decimal& d : effects) out += (out.empty() ? "" : " ") + d.to_string();
  return out;
}

TEST(PlanAuthorizationConsume, EffectsFollowTheChipTextsExactly) {
  const auto plan_of = [](std::vector<ChipCount> chips, std::vector<std::string> targets) {
    StrategyExecutionPlan p;
    p.chip_sequence = std::move(chips);
    p.semantic_targets = std::move(targets);
    return p;
  };
  const std::vector<std::pair<StrategyExecutionPlan, std::string>> cases = {
      {plan_of({{"5", 1}}, {"dozen.1", "dozen.3"}), "0 5 5"},
      {plan_of({{"1", 2}}, {"color.red"}), "0 1 1"},
      {plan_of({{"2.5", 1}, {"0.5", 1}}, {"color.red"}), "0 2.5 0 0.5"},
      {plan_of({{"5", 1}, {"1", 2}}, {"dozen.1", "dozen.3"}), "0 5 5 0 1 1 1 1"},
      {plan_of({{"100", 1}}, {"color.red"}), "0 100"},
  };
  for (const auto& [plan, text] : cases) EXPECT_EQ(effects_text(detail::plan_click_effects(plan)), text);

  // The sum is the stake: the compiled 7.00 on each of two dozens.
  auto controller = idle_controller();
  const Request r = request_for(dozens_bet());
  const PlanExecutionLease lease = leased(controller, r);
  const ExecutionContextRef ctx = plan_execution_context(lease, *controller);
  ASSERT_EQ(ctx->effects.size(), r.plan.physical_locator_sequence.size());
  Decimal sum(0);
  for (const Decimal& d : ctx->effects) sum = sum + d;
  EXPECT_EQ(Decimal::compare(sum, r.plan.total_amount), 0);
  close_plan_execution(lease);
}

TEST(PlanAuthorizationSignature, SignatureIsPerProcessAndStableWithinOne) {
  auto controller = idle_controller();
  const Request r = request_for(dozens_bet());
  const std::string nonce(32, '\x07');
  const std::string a = detail::TEST_signature(*controller, r.binding, r.plan, nonce, {});
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(detail::TEST_signature(*controller, r.binding, r.plan, nonce, {}), a);
  EXPECT_NE(detail::TEST_signature(*controller, r.binding, r.plan, std::string(32, '\x08'), {}), a);
  EXPECT_NE(detail::TEST_signature(*idle_controller(), r.binding, r.plan, nonce, {}), a);

  // Two other processes sign the same request with the same nonce differently:
  // each draws its own key.
  const auto probe = [] {
    FILE* pipe = popen("'" PLAN_SIGNATURE_CHILD "'", "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out += buf;
    if (pipe) EXPECT_EQ(pclose(pipe), 0);
    return out.substr(0, 64);
  };
  const std::string p1 = probe();
  const std::string p2 = probe();
  ASSERT_EQ(p1.size(), 64u);
  ASSERT_EQ(p2.size(), 64u);
  EXPECT_NE(p1, p2);
}

// ---------------------------------------------------------------- the click protocol

// Public: the tables of cases below act on it through a reference.
class ClickProtocol : public ::testing::Test {
 public:
  void SetUp() override {
    controller = idle_controller();
    r = std::make_unique<Request>(request_for(dozens_bet()));
    lease = std::make_unique<PlanExecutionLease>(leased(controller, *r));
  }
  void TearDown() override { close_plan_execution(*lease); }
  const std::vector<std::string>& seq() const { return r->plan.physical_locator_sequence; }
  bool alive() const { return plan_execution_context(*lease, *controller) != nullptr; }
  void bind() { bind_plan_execution(*lease, *controller, nullptr, "ARM1", "ATT1"); }
  // Claims, commits and finishes the next click.
  void click(std::int64_t index) {
    auto claim = claim_plan_click(*lease, *controller, seq()[static_cast<std::size_t>(index)]);
    ASSERT_TRUE(claim.has_value());
    ASSERT_EQ(claim->second, index);
    ASSERT_TRUE(commit_plan_click(*lease, *controller, index, [] {}));
    finish_plan_click(*lease, *controller, index, true);
  }

  std::shared_ptr<ReduvuzeVEDController> controller;
  std::unique_ptr<Request> r;
  std::unique_ptr<PlanExecutionLease> lease;
};

TEST_F(ClickProtocol, RunsThePlanInOrderOnceEach) {
  ASSERT_EQ(seq().size(), 8u);  // chip 5, d1, d3, chip 1, d1, d1, d3, d3: repeats claimed at their own index
  EXPECT_TRUE(bind_plan_financial_snapshot(*lease, *controller, std::string("S")));
  EXPECT_FALSE(bind_plan_financial_snapshot(*lease, *controller, std::string("S2")));  // one snapshot only
  EXPECT_FALSE(drop_plan_financial_snapshot(*lease, *controller));                     // not before the journal
  bind();
  EXPECT_THROW(bind(), providers::ValueError);  // once
  const ExecutionContextRef bound = plan_execution_context(*lease, *controller);
  EXPECT_EQ(bound->attempt_id, "ATT1");
  EXPECT_EQ(bound->arm_id, "ARM1");
  EXPECT_EQ(std::any_cast<std::string>(bound->financial_snapshot), "S");
  EXPECT_FALSE(bind_plan_financial_snapshot(*lease, *controller, std::string("S3")));

  auto claim = claim_plan_click(*lease, *controller, seq()[0]);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(plan_click_is_current(*lease, *controller, 0));
  EXPECT_FALSE(plan_click_is_current(*lease, *controller, 1));
  EXPECT_FALSE(commit_plan_click(*lease, *controller, 1, [] { ADD_FAILURE() << "stale index clicked"; }));
  int clicks = 0;
  EXPECT_TRUE(commit_plan_click(*lease, *controller, 0, [&] { ++clicks; }));
  EXPECT_FALSE(plan_click_is_current(*lease, *controller, 0));
  EXPECT_FALSE(commit_plan_click(*lease, *controller, 0, [&] { ++clicks; }));  // once per claim
  EXPECT_EQ(clicks, 1);
  finish_plan_click(*lease, *controller, 5, false);  // stale: nothing changes
  EXPECT_TRUE(alive());
  finish_plan_click(*lease, *controller, 0, true);
  finish_plan_click(*lease, *controller, 0, true);  // nothing in flight: nothing changes
  EXPECT_FALSE(plan_click_is_current(*lease, *controller, 0));

  // The drop empties the slot for later claims only; a context already handed out keeps it.
  EXPECT_TRUE(drop_plan_financial_snapshot(*lease, *controller));
  EXPECT_TRUE(drop_plan_financial_snapshot(*lease, *controller));
  EXPECT_TRUE(claim->first->financial_snapshot.has_value());
  for (std::int64_t i = 1; i < 8; ++i) click(i);
  EXPECT_FALSE(plan_execution_context(*lease, *controller)->financial_snapshot.has_value());
  EXPECT_TRUE(alive());
  EXPECT_FALSE(claim_plan_click(*lease, *controller, seq()[7]));  // past the end revokes
  EXPECT_FALSE(alive());
}

TEST_F(ClickProtocol, DoubtfulClaimsAndOutcomesRevoke) {
  struct Case {
    const char* name;
    std::function<void(ClickProtocol&)> act;
  };
  const std::vector<Case> cases = {
      {"claim before the journal binding",
       [](ClickProtocol& t) { claim_plan_click(*t.lease, *t.controller, t.seq()[0]); }},
      {"claim with an empty attempt",
       [](ClickProtocol& t) {
         bind_plan_execution(*t.lease, *t.controller, nullptr, "ARM1", "");
         claim_plan_click(*t.lease, *t.controller, t.seq()[0]);
       }},
      {"wrong locator",
       [](ClickProtocol& t) {
         t.bind();
         claim_plan_click(*t.lease, *t.controller, t.seq()[1]);
       }},
      {"second claim",
       [](ClickProtocol& t) {
         t.bind();
         claim_plan_click(*t.lease, *t.controller, t.seq()[0]);
         claim_plan_click(*t.lease, *t.controller, t.seq()[0]);
       }},
      {"finish with false",
       [](ClickProtocol& t) {
         t.bind();
         claim_plan_click(*t.lease, *t.controller, t.seq()[0]);
         finish_plan_click(*t.lease, *t.controller, 0, false);
       }},
      {"a mutation that throws",
       [](ClickProtocol& t) {
         t.bind();
         claim_plan_click(*t.lease, *t.controller, t.seq()[0]);
         EXPECT_THROW(commit_plan_click(*t.lease, *t.controller, 0, [] { throw std::runtime_error("click failed"); }),
                      std::runtime_error);
       }},
      {"a mutation that calls the authority",
       [](ClickProtocol& t) {
         t.bind();
         claim_plan_click(*t.lease, *t.controller, t.seq()[0]);
         EXPECT_THROW(commit_plan_click(*t.lease, *t.controller, 0, [&] { close_plan_execution(*t.lease); }),
                      std::logic_error);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.act(*this);
    EXPECT_FALSE(alive());
    // Dead for good: nothing brings it back, and a close changes nothing.
    EXPECT_FALSE(claim_plan_click(*lease, *controller, seq()[0]));
    EXPECT_FALSE(commit_plan_click(*lease, *controller, 0, [] { ADD_FAILURE() << "clicked on a dead lease"; }));
    EXPECT_THROW(bind(), providers::ValueError);
    close_plan_execution(*lease);
  }
}

TEST_F(ClickProtocol, AnotherControllerFindsNothingAndRevokesNothing) {
  bind();
  auto twin = idle_controller();
  EXPECT_FALSE(claim_plan_click(*lease, *twin, seq()[0]));
  EXPECT_FALSE(bind_plan_financial_snapshot(*lease, *twin, 1));
  EXPECT_FALSE(drop_plan_financial_snapshot(*lease, *twin));
  auto claim = claim_plan_click(*lease, *controller, seq()[0]);
  ASSERT_TRUE(claim);
  EXPECT_FALSE(plan_click_is_current(*lease, *twin, 0));
  EXPECT_FALSE(commit_plan_click(*lease, *twin, 0, [] { ADD_FAILURE(); }));
  finish_plan_click(*lease, *twin, 0, false);
  EXPECT_TRUE(plan_click_is_current(*lease, *controller, 0));
}

TEST_F(ClickProtocol, CloseFromAnotherThreadWaitsForTheRunningClick) {
  bind();
  ASSERT_TRUE(claim_plan_click(*lease, *controller, seq()[0]));
  std::promise<void> clicking;
  std::atomic<bool> click_returned{false};
  auto commit = std::async(std::launch::async, [&] {
    return commit_plan_click(*lease, *controller, 0, [&] {
      clicking.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a slow native click
      click_returned = true;
    });
  });
  clicking.get_future().wait();
  close_plan_execution(*lease);
  EXPECT_TRUE(click_returned.load()) << "the close returned while the click was running";
  EXPECT_TRUE(commit.get());
  EXPECT_FALSE(alive());
  finish_plan_click(*lease, *controller, 0, true);
  EXPECT_FALSE(claim_plan_click(*lease, *controller, seq()[1]));
}

}  // namespace
}  // namespace kvaro::plan
