// The observation mission with the real strategy engine and a real report on disk: dry
// runs planned, admitted and confirmed only in the engine, every refusal's record and
// stop reason, spins and settlements, the spin-flow events, the report that cannot be
// written, and the one summary of its end. The browser session's dry run is a test
// function returning the session's own receipts (a dry run needs a detected table).
#include "mission/observation_mission.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/engine/strategy_manager.hpp"
#include "mission/mission_log.hpp"

namespace kvaro::testing {
namespace {

using mission::ObservationMission;
using nlohmann::ordered_json;

constexpr std::initializer_list<int> kFiveReds{1, 3, 5, 7, 9};
constexpr int kBlack = 2;  // wins Divu's bet

class ObservationMissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("kvaro-observation-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    std::filesystem::remove_all(dir);
    mission::set_log_sink(
        [this](mission::LogLevel, const std::string&, const std::string& message) { logs.push_back(message); });
    engine = std::make_shared<StrategyManager>();
    engine->set_active_strategies(StrategySet::of(std::vector<std::string>{"divu"}));
    engine->set_bankroll(1000.0);
    engine->start_session();
    report = std::make_shared<ObservationReport>(dir);
    mission = std::make_unique<ObservationMission>(
        [this](const Recommendation& rec, double bankroll, double profit) -> std::optional<session::SubmissionReceipt> {
          ++dry_runs;
          EXPECT_DOUBLE_EQ(bankroll, engine->get_status()["bankroll"].get<double>());
          EXPECT_DOUBLE_EQ(profit, engine->get_status()["session_profit"].get<double>());
          return answer(rec);
        },
        engine, report, [this] { return live; }, [this](const std::string& r) { stops.push_back(r); },
        [this] { return active; });
  }
  void TearDown() override {
    mission::set_log_sink(nullptr);
    std::filesystem::remove_all(dir);
  }

  // The session's receipt of a dry run that compiled `rec`'s plan.
  static session::SubmissionReceipt planned_receipt(const Recommendation& rec) {
    plan::StrategyExecutionPlan plan;
    plan.signal_id = rec.signal_id;
    plan.strategy = rec.strategy;
    plan.semantic_targets = {"black"};
    plan.amount_per_target = Decimal(5);
    plan.total_amount = Decimal(5);
    plan.chip_sequence = {{"5", 1}};
    plan.plan_sha256 = "ab";
    return session::submission_receipt(session::ReceiptOutcome::dry_run, "", {.dry_run = true, .plan = &plan});
  }
  Recommendation bet() {
    for (int n : kFiveReds) mission->on_result(n, engine->process_number(n));
    const Recommendation rec = engine->get_bet_recommendation();
    EXPECT_TRUE(rec.is_bet()) << rec;
    return rec;
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    std::ifstream in(report->path());
    for (std::string line; std::getline(in, line);) out.push_back(ordered_json::parse(line).at("event"));
    return out;
  }
  long count(const std::string& event) {
    const auto e = events();
    return std::count(e.begin(), e.end(), event);
  }

  std::filesystem::path dir;
  std::shared_ptr<StrategyManager> engine;
  std::shared_ptr<ObservationReport> report;
  std::unique_ptr<ObservationMission> mission;
  std::function<std::optional<session::SubmissionReceipt>(const Recommendation&)> answer = planned_receipt;
  bool live = true, active = true;
  int dry_runs = 0;
  std::vector<std::string> stops, logs;

 private:
  static inline int counter_ = 0;
};

TEST_F(ObservationMissionTest, APlannedDryRunIsConfirmedInTheEngineAndSettledByTheNextSpin) {
  const Recommendation rec = bet();
  ASSERT_TRUE(mission->execute(rec));
  EXPECT_EQ(count("plan"), 1);
  ASSERT_TRUE(mission->confirm(rec));
  EXPECT_TRUE(engine->has_active_bet());
  mission->on_result(kBlack, engine->process_number(kBlack));
  EXPECT_EQ(count("spin"), 6);
  EXPECT_EQ(count("settlement"), 1);
  EXPECT_TRUE(mission->open_bets().empty());
  const ordered_json summary = mission->end();
  EXPECT_EQ(summary.at("stop_reason"), "manual");
  EXPECT_EQ(summary.at("plans"), 1);
  // Only the first end writes; a later one answers the same summary.
  EXPECT_EQ(mission->end("app_closed"), summary);
  EXPECT_EQ(count("mission_end"), 1);
  EXPECT_TRUE(stops.empty());
}

TEST_F(ObservationMissionTest, EachRefusalIsRecordedAndStopsWithItsReason) {
  struct Case {
    const char* name;
    std::function<std::optional<session::SubmissionReceipt>(const Recommendation&)> answer;
    const char* event;
    const char* stop;
  };
  const Case cases[] = {
      {"a table invalidation",
       [](const Recommendation&) {
         return session::submission_receipt(session::ReceiptOutcome::blocked, "frame_missing", {});
       },
       "table_invalidated", "table_invalidated:frame_missing"},
      {"an exposure in progress",
       [](const Recommendation&) {
         return session::submission_receipt(session::ReceiptOutcome::blocked, "exposure_in_progress", {});
       },
       "blocked", "bloqueado:exposure_in_progress"},
      {"no receipt", [](const Recommendation&) { return std::optional<session::SubmissionReceipt>(); }, "blocked",
       "bloqueado:execution_blocked"},
      {"the session throws",
       [](const Recommendation&) -> std::optional<session::SubmissionReceipt> { throw std::runtime_error("x"); },
       "blocked", "bloqueado:execution_blocked"},
      {"another signal's plan",
       [](const Recommendation& rec) {
         Recommendation other = rec;
         other.signal_id = "outro";
         return planned_receipt(other);
       },
       "blocked", "bloqueado:execution_blocked"},
  };
  TearDown();  // each case sets up its own mission, report folder and all
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    answer = c.answer;
    const Recommendation rec = bet();
    EXPECT_FALSE(mission->execute(rec));
    EXPECT_EQ(count(c.event), 1);
    EXPECT_EQ(mission->stop_reason(), c.stop);
    EXPECT_EQ(stops, std::vector<std::string>{c.stop});
    EXPECT_FALSE(engine->has_active_bet());
    // Stopped: nothing more reaches the session, and the summary keeps the first reason.
    EXPECT_FALSE(mission->execute(rec));
    EXPECT_EQ(dry_runs, 1);
    EXPECT_EQ(mission->end("manual").at("stop_reason"), c.stop);
    TearDown();
    stops.clear();
    dry_runs = 0;
  }
}

TEST_F(ObservationMissionTest, BetsThatMustNotGoOutReachNeitherEngineNorSession) {
  Recommendation rec = bet();
  live = false;
  EXPECT_FALSE(mission->execute(rec));  // no live spins
  live = true;
  Recommendation skip = rec;
  skip.action = RecommendationAction::SKIP;
  EXPECT_FALSE(mission->execute(skip));
  EXPECT_EQ(dry_runs, 0);
  // A refusal after the window stopped the mission is neither recorded nor a stop.
  answer = [](const Recommendation&) {
    return session::submission_receipt(session::ReceiptOutcome::blocked, "exposure_in_progress", {});
  };
  active = false;
  EXPECT_FALSE(mission->execute(rec));
  EXPECT_EQ(dry_runs, 0);
  active = true;
  // A confirmation of something else consumes the plan.
  answer = planned_receipt;
  ASSERT_TRUE(mission->execute(rec));
  Recommendation other = rec;
  other.signal_id = "outro";
  EXPECT_FALSE(mission->confirm(other));
  EXPECT_FALSE(mission->confirm(rec));
  EXPECT_TRUE(stops.empty());
}

TEST_F(ObservationMissionTest, SpinFlowEventsAndTheDefaultReason) {
  const ObservationFlowState state{.state = "stalled_warn", .seconds_since_result = 90, .typical_interval_s = 30};
  mission->on_flow_event("recovered", state);
  mission->on_flow_event("", state);
  EXPECT_EQ(count("stall_warning"), 0);
  mission->on_flow_event("warn", state);
  EXPECT_EQ(count("stall_warning"), 1);
  EXPECT_TRUE(mission->stop_reason().empty());
  mission->on_flow_event("stop", {.state = "stalled_stop"});
  mission->on_flow_event("stop", {.state = "stalled_stop"});
  EXPECT_EQ(mission->stop_reason(), "SPIN_FLOW_STALLED");
  EXPECT_TRUE(stops.empty());  // the window stops the mission itself
  EXPECT_EQ(mission->end("manual").at("stop_reason"), "SPIN_FLOW_STALLED");
  // Ended: events are ignored.
  mission->on_flow_event("warn", state);
  EXPECT_EQ(count("stall_warning"), 1);
}

TEST_F(ObservationMissionTest, AReportThatCannotBeWrittenEndsTheMissionAndFallsBack) {
  // The log's place taken by a folder: every write fails.
  std::filesystem::remove(report->path());
  std::filesystem::create_directory(report->path());
  mission->on_result(1, engine->process_number(1));
  EXPECT_EQ(mission->stop_reason(), "observation_report_failed");
  EXPECT_EQ(stops, std::vector<std::string>{"observation_report_failed"});
  const ordered_json summary = mission->end();
  EXPECT_EQ(summary,
            (ordered_json{{"stop_reason", "observation_report_failed"}, {"error", "observation_report_failed"}}));
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) { return l.starts_with("Resumo da observação não gravado: "); }),
            1);
}

}  // namespace
}  // namespace kvaro::testing
