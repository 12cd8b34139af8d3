// The driver process: start failures, and a driver that dies in the middle of calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "../../support/browser_test_setup.hpp"
#include "../../support/child_descriptors.hpp"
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

// Debian's chromium, headless, on a profile below `dir`.
std::shared_ptr<BrowserContext> launch_headless(Driver& driver, const std::filesystem::path& dir) {
  LaunchOptions o;
  o.user_data_dir = dir / "profile";
  o.executable_path = "/usr/bin/chromium";
  o.headless = true;
  o.args = test::test_browser_args();
  return driver.chromium()->launch_persistent_context(o, Deadline::in(30s));
}

TEST(DriverProcessTest, missing_driver_package_fails_start_with_clear_error) {
  EXPECT_THROW(Driver::start({"/nonexistent/cli.js"}, Deadline::in(5s)), DriverClosedError);
  DriverOptions o{driver_cli_path(KVARO_SOURCE_DIR)};
  o.node = "/nonexistent/node";
  EXPECT_THROW(Driver::start(o, Deadline::in(5s)), DriverClosedError);
}

// The driver and the browser it starts get no descriptor of ours, even one opened
// without close-on-exec (as a library's socket is): a listening socket left in them
// keeps its port taken after we close it, and the next collector cannot listen.
TEST(DriverProcessTest, driver_and_browser_inherit_none_of_our_descriptors) {
  const auto dir = test::make_temp_dir("kvaro-pw-fds-");
  const int listening = kvaro::test::plain_listening_socket();
  ASSERT_GE(listening, 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int file = ::open((dir / "ours.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);

  auto driver = Driver::start({driver_cli_path(KVARO_SOURCE_DIR)}, Deadline::in(20s));
  auto context = launch_headless(*driver, dir);
  const std::vector<pid_t> below = kvaro::test::descendants_of(::getpid());
  EXPECT_GE(below.size(), 2u) << "the driver and its browser";
  EXPECT_EQ(kvaro::test::inherited_descriptors(::getpid(), dir), std::vector<std::string>{});
  context->close(Deadline::in(10s));
  driver->stop();
  for (const int fd : {listening, pipe_ends[0], pipe_ends[1], file}) ::close(fd);
  kvaro::test::kill_browsers_of(dir);
  std::filesystem::remove_all(dir);
}

TEST(DriverProcessTest, killed_driver_fails_every_pending_call_promptly) {
  const auto dir = test::make_temp_dir("kvaro-pw-kill-");
  // What the killed driver cannot remove (its "playwright-artifacts-" folder) stays below `dir`.
  const kvaro::test::TempFolderBelow temp(dir);
  auto driver = Driver::start({driver_cli_path(KVARO_SOURCE_DIR)}, Deadline::in(20s));
  auto context = launch_headless(*driver, dir);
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
  EXPECT_FALSE(std::filesystem::is_empty(temp.path)) << "the driver's temporary folder";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace kvaro::pw
