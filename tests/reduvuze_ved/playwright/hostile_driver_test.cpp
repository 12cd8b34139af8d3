// A driver that sends hostile or broken frames, or leaves processes behind: the
// client fails the calls with the right error, never crashes, never reserves
// memory on a length header alone, and stops in bounded time.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <fstream>

#include "../../support/browser_test_setup.hpp"
#include "reduvuze_ved/playwright/connection.hpp"
#include "reduvuze_ved/playwright/driver.hpp"
#include "reduvuze_ved/playwright/errors.hpp"

namespace kvaro::pw {
namespace {

using namespace std::chrono_literals;

std::vector<pid_t> processes_mentioning(const std::string& needle) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmd = kvaro::test::process_command_line(entry.path());
    if (cmd.find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

std::unique_ptr<Driver> start_hostile(const std::string& mode, const std::string& marker = "kvaro-hostile") {
  ::setenv("KVARO_HOSTILE_MODE", mode.c_str(), 1);
  ::setenv("KVARO_HOSTILE_MARKER", marker.c_str(), 1);
  DriverOptions o{std::filesystem::path(KVARO_SOURCE_DIR) / "tests/reduvuze_ved/playwright/hostile_driver.js"};
  return Driver::start(o, Deadline::in(10s));
}

void launch(Driver& d, Deadline deadline = Deadline::in(10s)) {
  LaunchOptions o;
  o.user_data_dir = "/nonexistent/profile";
  d.chromium()->launch_persistent_context(o, deadline);
}

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Every frame the client cannot trust fails the pending call with ProtocolError;
// the connection is closed then, and later calls fail with DriverClosedError.
TEST(HostileDriverTest, broken_frames_fail_the_pending_call_with_protocol_error) {
  for (const std::string mode :
       {"deep_answer", "deep_event", "huge_length", "not_json", "answer_missing_key", "answer_result_not_object",
        "answer_wrong_type", "answer_error_not_object", "answer_error_name_number", "answer_id_not_number",
        "event_create_bad", "frame_not_object"}) {
    SCOPED_TRACE(mode);
    const long rss_before = max_rss_kb();
    auto d = start_hostile(mode);
    const auto t0 = Clock::now();
    try {
      launch(*d);
      ADD_FAILURE() << "the call succeeded";
    } catch (const ProtocolError&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "wrong error: " << typeid(e).name() << ": " << e.what();
    }
    EXPECT_LT(Clock::now() - t0, 5s);
    EXPECT_LT(max_rss_kb() - rss_before, 64 * 1024) << "memory reserved for a frame that never came";
    if (!d->is_connected()) {
      EXPECT_THROW(launch(*d), DriverClosedError);
    }
    d->stop(Millis(500));
  }
}

// An event is read through the protocol table: one of the wrong shape fails the
// pending call with a ProtocolError that names it.
TEST(HostileDriverTest, event_of_the_wrong_shape_names_the_event) {
  for (const auto& [mode, name] : {std::pair<std::string, std::string>{"event_navigated_bad", "Frame.navigated"},
                                   {"initializer_frame_bad", "Frame.__create__"},
                                   {"event_create_bad", "Root.__create__"}}) {
    SCOPED_TRACE(mode);
    auto d = start_hostile(mode);
    try {
      launch(*d);
      ADD_FAILURE() << "the call succeeded";
    } catch (const ProtocolError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    EXPECT_FALSE(d->is_connected());
    d->stop(Millis(500));
  }
}

TEST(HostileDriverTest, initializer_of_the_wrong_shape_is_a_protocol_error) {
  auto d = start_hostile("initializer_wrong_type");
  EXPECT_THROW(d->chromium()->name(), ProtocolError);
  d->stop(Millis(500));
}

TEST(HostileDriverTest, frame_length_limit_holds_the_largest_screenshot) {
  // A 4K viewport PNG that does not compress, in base64, fits with room to spare.
  const std::uint64_t png_4k = 3840ull * 2160 * 4 + 4096;
  EXPECT_GT(Connection::kMaxFrameBytes, png_4k * 4 / 3 + 1024);
  EXPECT_LE(Connection::kMaxFrameBytes, 256u << 20);
}

TEST(HostileDriverTest, length_header_alone_reserves_no_memory) {
  const long rss_before = max_rss_kb();
  auto d = start_hostile("claims_large_then_dies");
  EXPECT_THROW(launch(*d), DriverClosedError);
  EXPECT_LT(max_rss_kb() - rss_before, 32 * 1024);
  d->stop(Millis(500));
}

TEST(HostileDriverTest, dead_driver_fails_later_calls_with_driver_closed) {
  auto d = start_hostile("die");
  auto chromium = d->chromium();
  EXPECT_THROW(launch(*d), DriverClosedError);
  const auto until = Clock::now() + 5s;
  while (d->is_connected() && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(d->is_connected());
  EXPECT_THROW(d->chromium(), DriverClosedError);
  LaunchOptions o;
  o.user_data_dir = "/nonexistent/profile";
  EXPECT_THROW(chromium->launch_persistent_context(o, Deadline::in(5s)), DriverClosedError);
  d->stop(Millis(500));
}

// The driver ends by itself on stop but leaves a process holding its output.
TEST(HostileDriverTest, stop_kills_what_the_driver_left_in_its_group) {
  const std::string marker = "kvaro-hostile-group-" + std::to_string(::getpid());
  auto d = start_hostile("leave_child", marker);
  const auto started = Clock::now() + 5s;
  while (processes_mentioning(marker).empty() && Clock::now() < started) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(processes_mentioning(marker).empty());
  const auto t0 = Clock::now();
  d->stop();
  EXPECT_LT(Clock::now() - t0, 3s);
  const auto until = Clock::now() + 3s;
  while (!processes_mentioning(marker).empty() && Clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(processes_mentioning(marker).empty());
}

// A process outside the driver's group holds its output: stop still returns.
TEST(HostileDriverTest, stop_is_bounded_when_a_detached_process_holds_the_output) {
  const std::string marker = "kvaro-hostile-session-" + std::to_string(::getpid());
  auto d = start_hostile("leave_detached_child", marker);
  const auto t0 = Clock::now();
  d->stop(Millis(1000));
  EXPECT_LT(Clock::now() - t0, Millis(1000) + Driver::kStopJoinLimit + 1500ms);
  EXPECT_FALSE(d->is_connected());
  for (const pid_t p : processes_mentioning(marker)) ::kill(p, SIGKILL);
}

}  // namespace
}  // namespace kvaro::pw
