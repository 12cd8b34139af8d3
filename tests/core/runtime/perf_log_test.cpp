#include <gtest/gtest.h>

#include <regex>

#include "core/runtime/perf_log.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using namespace kvaro::test;

struct Cycle {
  double detect_ms, delay_ms, click_ms;
  bool success = true;
};

void run(PerformanceLogger& perf, const std::vector<Cycle>& cycles) {
  for (const Cycle& c : cycles) {
    BetCycleMetrics m = perf.start_cycle("divu", 17, 1.0, c.detect_ms);
    m.delay_ms = c.delay_ms;
    m.click_ms = c.click_ms;
    perf.end_cycle(m, c.success);
  }
}

std::vector<Cycle> clicks(std::initializer_list<double> values) {
  std::vector<Cycle> out;
  for (double v : values) out.push_back({0, 0, v});
  return out;
}

std::string stamp(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm));
}

const std::string kHeader =
    "timestamp,strategy,number,confidence,detect_ms,delay_ms,click_ms,total_ms,success,chip_used,clicks_count,bet_"
    "amount\r\n";

TEST(PerfCsv, HeaderAndRowsAsThePlayLoopWritesThem) {
  TempDir dir;
  PerformanceLogger perf(50, dir.path());
  perf.start_session();
  EXPECT_TRUE(std::regex_match(perf.csv_path().filename().string(), std::regex(R"(perf_\d{8}_\d{6}\.csv)")));

  BetCycleMetrics m = perf.start_cycle("divu", 17, 0.9567, 12.34);
  EXPECT_TRUE(std::regex_match(m.timestamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"))) << m.timestamp;
  m.timestamp = "2025-01-02 03:04:05.678";
  m.delay_ms = 2500;
  m.click_ms = 340.56;
  m.bet_amount = 15;
  perf.end_cycle(m, true);
  EXPECT_DOUBLE_EQ(m.total_ms, 12.34 + 2500 + 340.56);

  BetCycleMetrics odd = perf.start_cycle("a,b", 0, 0.0005, 0.05);
  odd.timestamp = "t";
  odd.chip_used = "2\"5";
  odd.clicks_count = 3;
  odd.bet_amount = 0.125;
  perf.end_cycle(odd, false);

  EXPECT_EQ(read_file(perf.csv_path()),
            kHeader +
                "2025-01-02 03:04:05.678,divu,17,0.957,12.3,2500.0,340.6,2852.9,OK,,0,15.00\r\n"
                "t,\"a,b\",0,0.001,0.1,0.0,0.0,0.1,FAIL,\"2\"\"5\",3,0.12\r\n");
}

TEST(PerfCsv, SessionsInTheSameSecondNeverTruncateEachOther) {
  TempDir dir;
  const auto now = std::chrono::system_clock::now();
  // Whichever second the session starts in, its first name is taken.
  for (auto t : {now, now + std::chrono::seconds(1)}) write_file(dir / ("perf_" + stamp(t) + ".csv"), "do outro");
  PerformanceLogger first(50, dir.path()), second(50, dir.path());
  first.start_session();
  second.start_session();
  run(first, clicks({100}));
  EXPECT_TRUE(std::regex_match(first.csv_path().filename().string(), std::regex(R"(perf_\d{8}_\d{6}_[23]\.csv)")));
  EXPECT_NE(first.csv_path(), second.csv_path());
  EXPECT_EQ(lines_of(read_file(first.csv_path())).size(), 2u);
  EXPECT_EQ(read_file(second.csv_path()), kHeader);
  for (auto t : {now, now + std::chrono::seconds(1)})
    EXPECT_EQ(read_file(dir / ("perf_" + stamp(t) + ".csv")), "do outro");
}

TEST(PerfCsv, AFileThatCannotBeCreatedLeavesASessionWithoutFile) {
  TempDir dir;
  auto log = capture("core.perf_logger", Level::Info);
  PerformanceLogger perf(50, dir / "não existe");
  perf.start_session();
  run(perf, clicks({100, 200}));
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(log->lines()[0].rfind("ERROR|core.perf_logger|Erro ao criar CSV de performance: ", 0), 0u)
      << log->lines()[0];
  EXPECT_EQ(perf.get_metrics().total_bets, 2);
  perf.close();
  run(perf, clicks({300}));
  EXPECT_EQ(perf.get_metrics().total_bets, 3);
}

TEST(PerfMetrics, EmptyAnswerBeforeAnyCycleOfTheSession) {
  TempDir dir;
  PerformanceLogger perf(50, dir.path());
  perf.start_session();
  run(perf, clicks({900, 1200}));
  perf.start_session();
  const PerfMetrics m = perf.get_metrics();
  EXPECT_EQ(m.total_bets, 0);
  EXPECT_EQ(m.slow_clicks, 0);
  EXPECT_EQ(m.success_rate, 100.0);
  EXPECT_EQ(m.alert_level, "ok");
  EXPECT_FALSE(m.last_delay_ms.has_value());
  EXPECT_FALSE(m.last_success.has_value());
  EXPECT_EQ(m.avg_click_ms, 0);
}

TEST(PerfMetrics, FiguresOverTheRecentCycles) {
  std::vector<Cycle> twenty_five;
  for (int i = 1; i <= 25; ++i) twenty_five.push_back({0, 0, 50.0 * i, i > 5});
  const struct {
    const char* name;
    std::vector<Cycle> cycles;
    std::int64_t total, slow;
    double avg_click, success_rate;
    const char* alert;
  } cases[] = {
      {"exactly 500 is not slow", clicks({500}), 1, 0, 500, 100.0, "ok"},
      {"500.5 is slow", clicks({500.5}), 1, 1, 500.5, 100.0, "warning"},
      {"five at 1000 warn", clicks({1000, 1000, 1000, 1000, 1000}), 5, 5, 1000, 100.0, "warning"},
      {"five at 1000.2 are critical", clicks({1000.2, 1000.2, 1000.2, 1000.2, 1000.2}), 5, 5, 1000.2, 100.0,
       "critical"},
      {"only the newest five count for the alert", clicks({5000, 500, 500, 500, 500, 500}), 6, 1, 7500.0 / 6, 100.0,
       "ok"},
      {"fewer than five: all of them", clicks({400, 600, 800}), 3, 2, 600, 100.0, "warning"},
      {"three won, one lost", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1, false}}, 4, 0, 1, 75.0, "ok"},
      {"one won, two lost", {{0, 0, 1}, {0, 0, 1, false}, {0, 0, 1, false}}, 3, 0, 1, 1.0 / 3 * 100, "ok"},
      {"25 cycles: counters whole, averages the newest 20", twenty_five, 25, 15, 775, 100.0, "critical"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    PerformanceLogger perf(50, dir.path());
    perf.start_session();
    run(perf, c.cycles);
    const PerfMetrics m = perf.get_metrics();
    EXPECT_EQ(m.total_bets, c.total) << c.name;
    EXPECT_EQ(m.slow_clicks, c.slow) << c.name;
    EXPECT_EQ(m.avg_click_ms, c.avg_click) << c.name;
    EXPECT_EQ(m.success_rate, c.success_rate) << c.name;
    EXPECT_EQ(m.alert_level, c.alert) << c.name;
  }
}

TEST(PerfMetrics, LastCycleAndHistoryCapacity) {
  TempDir dir;
  {
    PerformanceLogger perf(50, dir.path());
    perf.start_session();
    run(perf, {{10, 2000, 300}});
    const PerfMetrics m = perf.get_metrics();
    EXPECT_EQ(m.last_detect_ms, 10);
    EXPECT_EQ(m.last_click_ms, 300);
    EXPECT_EQ(m.last_delay_ms, 2000);
    EXPECT_EQ(m.last_total_ms, 2310);
    EXPECT_EQ(m.last_success, true);
    EXPECT_EQ(m.avg_detect_ms, 10);
    EXPECT_EQ(m.avg_total_ms, 2310);
  }
  {
    PerformanceLogger perf(50, dir.path());
    perf.start_session();
    std::vector<Cycle> sixty;
    for (int i = 1; i <= 60; ++i) sixty.push_back({double(i), 0, 1, i % 2 == 0});
    run(perf, sixty);
    EXPECT_EQ(perf.get_metrics().last_detect_ms, 60);
    EXPECT_EQ(perf.get_metrics().total_bets, 60);
  }
  {
    PerformanceLogger perf(0, dir.path());
    perf.start_session();
    run(perf, {{10, 20, 30, false}});
    const PerfMetrics m = perf.get_metrics();
    EXPECT_EQ(m.last_detect_ms, 0);
    EXPECT_EQ(m.last_success, true);
    EXPECT_EQ(m.avg_click_ms, 30);
    EXPECT_EQ(m.success_rate, 0.0);
  }
}

TEST(PerfMetrics, ReadableWhileTheMissionThreadEndsCycles) {
  TempDir dir;
  PerformanceLogger perf(50, dir.path());
  perf.start_session();
  std::atomic<bool> done{false};
  std::thread mission([&] {
    for (int s = 0; s < 5; ++s) {
      run(perf, std::vector<Cycle>(200, Cycle{1, 1, 1}));
      perf.start_session();
    }
    done = true;
  });
  while (!done) {
    const PerfMetrics m = perf.get_metrics();
    ASSERT_TRUE(m.total_bets == 0 || m.avg_click_ms == 1) << m.avg_click_ms;
  }
  mission.join();
}

}  // namespace
}  // namespace kvaro
