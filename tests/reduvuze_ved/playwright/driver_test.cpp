// The driver process: start failures, and a driver that dies in the middle of calls.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <thread>

#include "../../support/browser_test_setup.hpp"
#include "fixture_server.hpp"
#include "reduvuze_ved/playwright/driver.hpp"
#include "reduvuze_ved/playwright/errors.hpp"

namespace kvaro::pw {
namespace {

using namespace std::chrono_literals;

// Processes whose command line mentions `needle` (zombies have none).
int live_processes_mentioning(const std::string& needle) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmd = kvaro::test::process_command_line(entry.path());
    if (cmd.find(needle) != std::string::npos) ++n;
  }
  return n;
}

TEST(DriverProcessTest, missing_driver_package_fails_start_with_clear_error) {
  EXPECT_THROW(Driver::start({"/nonexistent/cli.js"}, Deadline::in(5s)), DriverClosedError);
  DriverOptions o{driver_cli_path(KVARO_SOURCE_DIR)};
  o.node = "/nonexistent/node";
  EXPECT_THROW(Driver::start(o, Deadline::in(5s)), DriverClosedError);
}

TEST(DriverProcessTest, killed_driver_fails_every_pending_call_promptly) {
  const auto dir = test::make_temp_dir("kvaro-pw-kill-");
  auto driver = Driver::start({driver_cli_path(KVARO_SOURCE_DIR)}, Deadline::in(20s));
  LaunchOptions o;
  o.user_data_dir = dir / "profile";
  o.executable_path = "/usr/bin/chromium";
  o.headless = true;
  o.args = test::test_browser_args();
  auto context = driver->chromium()->launch_persistent_context(o, Deadline::in(30s));
  auto page = context->pages().empty() ? context->new_page(Deadline::in(10s)) : context->pages().front();

  auto hang = [&] { page->evaluate("() => new Promise(() => {})", JsUndefined{}, Deadline::in(30s)); };
  auto first = std::async(std::launch::async, hang);
  auto second = std::async(std::launch::async, hang);
  std::this_thread::sleep_for(300ms);
  const auto t0 = Clock::now();
  ASSERT_EQ(kill(driver->pid(), SIGKILL), 0);
  for (auto* f : {&first, &second}) {
    ASSERT_EQ(f->wait_for(2s), std::future_status::ready);
    EXPECT_THROW(f->get(), DriverClosedError);
  }
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_FALSE(driver->is_connected());
  EXPECT_THROW(page->evaluate("1", JsUndefined{}, Deadline::in(5s)), DriverClosedError);
  EXPECT_TRUE(page->main_frame());  // objects handed out stay valid
  driver->stop();
  // The browser notices its driver is gone and ends too.
  const auto until = Clock::now() + 10s;
  while (live_processes_mentioning(dir.string()) > 0 && Clock::now() < until) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(live_processes_mentioning(dir.string()), 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace kvaro::pw
