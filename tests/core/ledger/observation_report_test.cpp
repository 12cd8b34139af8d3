// The observation report: exact log and summary bytes, file names, one
// flushed line per event, the closed state, and failed writes.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/ledger/observation_report.hpp"
#include "ledger_test_support.hpp"

namespace kvaro {
namespace {

using Json = nlohmann::ordered_json;
using test::error_text;
using test::read_file;
using test::TempDir;

constexpr double kStart = 1700000000.25;  // 2023-11-14T22:13:20.25 UTC

// A clock that moves half a second at each reading.
ObservationReport::Clock stepping_clock(double start = kStart, double step = 0.5) {
  return [t = start - step, step]() mutable { return t += step; };
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::istringstream in(read_file(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(ObservationReport, ScenarioMatchesPythonBytes) {
  // Keep in step with observation() of tests/tools/gen_ledger_golden.py.
  test::ScopedTz zone("America/Sao_Paulo");
  TempDir dir;
  ObservationReport report(dir.path(), stepping_clock());
  EXPECT_EQ(report.path().filename().string(), read_file(test::fixture("observation_name.txt")));

  Json config = Json::object();
  config["bankroll"] = 1234.5;
  config["stop_loss_pct"] = 20;
  config["stop_win"] = 150.0;
  config["profit_lock_pct"] = 50.0;
  config["profit_lock_step"] = nullptr;
  config["daily_loss_cap"] = nullptr;
  config["day_loss"] = 0.0;
  config["session_minutes_left"] = 59.5;
  config["strategies"] = {"ardelo", "divu"};
  config["provider"] = "Évolution";
  config["capability_map_sha256"] = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "ab";
    return s;
  }();
  config["mission_id"] = "m-1";
  EXPECT_TRUE(report.mission_start(config));
  for (int n : {7, 0, 36}) EXPECT_TRUE(report.spin(n));
  Json rec = {{"action", "BET"}, {"strategy", "divu"}, {"level", 0}, {"bet_size", 5.0}};
  ObservationReceipt receipt{.semantic_targets = {"red"},
                             .amount_per_target = Decimal::from_text("2.50"),
                             .total_amount = Decimal::from_text("1E+2"),
                             .chip_sequence = {{"2.5", 1}, {"100", 3}},
                             .plan_sha256 = {}};
  for (int i = 0; i < 32; ++i) receipt.plan_sha256 += "cd";
  EXPECT_TRUE(report.plan(rec, receipt));
  for (double p : {0.1, 0.2, -5.0}) EXPECT_TRUE(report.settlement("divu", p > 0, p, 1234.5 + p, p));
  EXPECT_TRUE(report.blocked("ação_recusada"));
  EXPECT_TRUE(report.table_invalidated("table_changed"));
  EXPECT_TRUE(report.stall({.state = "stalled_warn", .seconds_since_result = 95.5, .typical_interval_s = 30.0}));
  EXPECT_TRUE(report.stall({.state = "stalled_stop", .seconds_since_result = 180.0, .typical_interval_s = 30.0}));
  const Json summary = report.mission_end("Parada manual — usuário", 2.675, 0.125, {"rerive"});

  EXPECT_EQ(read_file(report.path()), read_file(test::fixture("observation.jsonl")));
  EXPECT_EQ(read_file(report.summary_path()), read_file(test::fixture("observation.summary.json")));
  EXPECT_EQ(summary["settlements_profit_sum"], -4.7);
  EXPECT_EQ(report.summary_path().filename().string(), report.path().stem().string() + ".summary.json");
}

TEST(ObservationReport, NamesTakeASuffixWithinTheSameSecond) {
  TempDir dir;
  const auto fixed = [] { return kStart; };
  ObservationReport first(dir.path(), fixed);
  ObservationReport second(dir.path(), fixed);
  ObservationReport third(dir.path(), fixed);
  const std::string stamp = first.path().stem().string();
  EXPECT_EQ(stamp.size(), std::string("20231114_221320").size());
  EXPECT_EQ(second.path().filename().string(), stamp + "_2.jsonl");
  EXPECT_EQ(third.path().filename().string(), stamp + "_3.jsonl");
  EXPECT_EQ(third.summary_path().filename().string(), stamp + "_3.summary.json");
}

// Reports started at once in the same second never fail on a name another one
// took between the check and the creation.
TEST(ObservationReport, ReportsStartedAtOnceEachGetANameOfTheirOwn) {
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const auto fixed = [] { return kStart; };
    constexpr int kThreads = 8;
    std::vector<std::string> names(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        try {
          names[t] = ObservationReport(dir.path(), fixed).path().filename().string();
        } catch (const std::exception& e) {
          errors[t] = e.what();
        }
      });
    for (auto& th : threads) th.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  }
}

TEST(ObservationReport, StampIsLocalTimeWhileLinesAreUtc) {
  TempDir dir;
  for (const auto& [zone, stamp] : {std::pair{"Asia/Tokyo", "20231115_071320"}, std::pair{"UTC", "20231114_221320"}}) {
    test::ScopedTz tz(zone);
    ObservationReport report(dir.path(), stepping_clock());
    EXPECT_EQ(report.path().filename().string(), std::string(stamp) + ".jsonl");
    report.spin(1);
    EXPECT_TRUE(lines_of(report.path()).at(0).starts_with(R"({"t": "2023-11-14T22:13:20.750000+00:00", )"));
  }
}

TEST(ObservationReport, EachEventIsOneFlushedLine) {
  TempDir dir;
  ObservationReport report(dir.path(), stepping_clock(1700000000.0, 1.0));
  EXPECT_EQ(read_file(report.path()), "");
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(report.spin(i));
    const auto lines = lines_of(report.path());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(i));
    EXPECT_EQ(Json::parse(lines.back())["index"], i);
  }
  EXPECT_EQ(lines_of(report.path()).at(0),
            R"({"t": "2023-11-14T22:13:21+00:00", "event": "spin", "number": 1, "index": 1})");

  // The worker and the window thread write at once: every line stays whole and
  // the spin indexes stay in order.
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) report.spin(i % 37);
  });
  for (int i = 0; i < 50; ++i)
    report.stall({.state = "stalled_warn", .seconds_since_result = 1.0, .typical_interval_s = 2.0});
  worker.join();
  std::int64_t expected = 0;
  for (const auto& l : lines_of(report.path())) {
    const Json line = Json::parse(l);
    if (line["event"] == "spin") {
      EXPECT_EQ(line["index"], ++expected);
    }
  }
  EXPECT_EQ(expected, 205);
}

TEST(ObservationReport, ClosedAfterMissionEnd) {
  TempDir dir;
  ObservationReport report(dir.path(), stepping_clock());
  const Json summary = report.mission_end("stop", 100.0, 0.0, {"divu", "ardelo"});
  EXPECT_EQ(summary["spins"], 0);
  EXPECT_EQ(summary["settlements"], 0);
  EXPECT_EQ(summary["settlements_profit_sum"], 0.0);
  EXPECT_TRUE(summary["settlements_profit_sum"].is_number_float());
  EXPECT_TRUE(summary["initial_bankroll"].is_null());
  EXPECT_EQ(summary["unsettled"], Json({"divu", "ardelo"}));
  EXPECT_EQ(summary["clicks_observed"], 0);
  EXPECT_EQ(summary["report"], report.path().filename().string());

  const std::string log = read_file(report.path());
  const std::string summary_text = read_file(report.summary_path());
  EXPECT_FALSE(report.spin(7));
  EXPECT_FALSE(report.mission_start(Json{{"bankroll", 5.0}}));
  EXPECT_FALSE(report.stall({.state = "stalled_stop"}));
  EXPECT_EQ(report.mission_end("other", 1.0, 1.0, {}), summary);
  report.discard();
  EXPECT_EQ(read_file(report.path()), log);
  EXPECT_EQ(read_file(report.summary_path()), summary_text);
}

TEST(ObservationReport, DiscardRemovesOnlyAnEmptyLog) {
  TempDir dir;
  ObservationReport empty(dir.path(), stepping_clock());
  empty.discard();
  EXPECT_FALSE(std::filesystem::exists(empty.path()));
  empty.discard();  // already gone: nothing reported

  ObservationReport used(dir.path(), stepping_clock(kStart + 10));
  used.mission_start(nullptr);
  EXPECT_EQ(lines_of(used.path()).at(0), R"({"t": "2023-11-14T22:13:30.750000+00:00", "event": "mission_start"})");
  used.discard();
  EXPECT_TRUE(std::filesystem::exists(used.path()));
}

TEST(ObservationReport, MoneyRoundsTheShortestTextHalfEven) {
  for (const auto& [in, out] : std::vector<std::pair<double, double>>{{0.125, 0.12},
                                                                      {0.375, 0.38},
                                                                      {2.665, 2.66},
                                                                      {2.675, 2.68},
                                                                      {1.005, 1.0},
                                                                      {-0.125, -0.12},
                                                                      {1234.5, 1234.5}}) {
    EXPECT_EQ(observation_money(in), out) << in;
  }
  EXPECT_TRUE(std::isnan(observation_money(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ObservationReport, FailedLineIsNeitherWrittenNorCounted) {
  TempDir dir;
  ObservationReport report(dir.path(), stepping_clock());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(error_text<ObservationReportError>([&] {
                report.settlement("divu", true, nan, 1.0, 1.0);
              }).starts_with("falha ao gravar o relatório: "));
  EXPECT_EQ(read_file(report.path()), "");
  // A start's bankroll stays even when its line fails.
  EXPECT_THROW(report.mission_start(Json{{"bankroll", 50.0}, {"day_loss", nan}}), ObservationReportError);
  const Json summary = report.mission_end("stop", 1.0, 1.0, {});
  EXPECT_EQ(summary["settlements"], 0);
  EXPECT_EQ(summary["initial_bankroll"], 50.0);
  EXPECT_EQ(lines_of(report.path()).size(), 1u);
}

TEST(ObservationReport, FailedSummaryLeavesTheReportOpenAndTheOldSummaryWhole) {
  TempDir dir;
  ObservationReport report(dir.path(), stepping_clock());
  // Something that is not a file stands where the summary goes.
  std::filesystem::create_directories(report.summary_path() / "blocker");
  EXPECT_TRUE(error_text<ObservationReportError>([&] {
                report.mission_end("stop", 1.0, 1.0, {});
              }).starts_with("falha ao gravar o resumo: "));
  EXPECT_EQ(Json::parse(lines_of(report.path()).back())["event"], "mission_end");
  EXPECT_TRUE(report.spin(3));  // still open

  // A summary left behind under this name is replaced as a whole, by a new file.
  std::filesystem::remove_all(report.summary_path());
  test::write_file(report.summary_path(), "stale");
  struct stat before {};
  ::stat(report.summary_path().c_str(), &before);
  const Json summary = report.mission_end("stop", 1.0, 1.0, {});
  EXPECT_EQ(summary["spins"], 1);
  struct stat after {};
  ::stat(report.summary_path().c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(Json::parse(read_file(report.summary_path())), summary);
  int ends = 0;
  for (const auto& l : lines_of(report.path())) ends += Json::parse(l)["event"] == "mission_end";
  EXPECT_EQ(ends, 2);
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().filename().string().find(".tmp") != std::string::npos) << e.path();
}

TEST(ObservationReport, UnavailableFolderFailsConstruction) {
  TempDir dir;
  test::write_file(dir / "observation", "x");
  EXPECT_TRUE(error_text<ObservationReportError>([&] {
                ObservationReport r(dir / "observation", stepping_clock());
              }).starts_with("relatório indisponível: "));
  EXPECT_TRUE(error_text<ObservationReportError>([&] {
                ObservationReport r(dir.path(), [] { return 1e300; });
              }).starts_with("relatório indisponível: "));
}

}  // namespace
}  // namespace kvaro
