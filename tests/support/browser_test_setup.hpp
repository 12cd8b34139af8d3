#pragma once
// What every browser test gives the page controller: a browser configuration whose
// storage lies below the test's own folder, the platform that starts Debian's
// chromium headed under Xvfb through the pinned driver, and the clean-up of the
// browsers a test launched, with what they leave in the temporary folder.
// Header-only so that each browser test binary builds it against its own libraries.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process_temp_folder.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/driver.hpp"

namespace kvaro::test {

// The browser configuration of a test: storage, profile and extension below `dir`,
// the window and viewport `width` x `height`, no screen capture.
inline ReduvuzeVEDConfig browser_test_config(const std::filesystem::path& dir, const std::string& start_url, int width,
                                             int height) {
  ReduvuzeVEDConfig c;
  c.storage_dir = (dir / "storage").string();
  c.user_data_dir = (dir / "storage" / "profile").string();
  c.storage_state_file = (dir / "storage" / "storage_state.json").string();
  c.metrics_file = (dir / "storage" / "metrics.json").string();
  c.extension_dir = (dir / "storage" / "single_extension").string();
  c.executable_path = "/usr/bin/chromium";
  c.headless = false;
  c.start_url = start_url;
  c.viewport_width = c.screen_width = width;
  c.viewport_height = c.screen_height = height;
  c.capture_mode = "off";
  return c;
}

// The pinned driver from the source tree, and chromium's switches for a test machine.
// The drivers and browsers started on it keep their temporary folders in one that ends
// with this process.
inline ControllerPlatform browser_test_platform() {
  keep_temp_in_process_folder();
  ControllerPlatform p;
  p.driver.cli_js = pw::driver_cli_path(KVARO_SOURCE_DIR);
  p.extra_browser_args = {"--no-sandbox", "--disable-gpu", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync"};
  return p;
}

// The command line of the process at `proc_entry` ("/proc/<pid>"); empty for a
// process without one or one that ended meanwhile (its read fails with ESRCH,
// which a stream iterator would throw).
inline std::string process_command_line(const std::filesystem::path& proc_entry) {
  try {
    std::ifstream in(proc_entry / "cmdline");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

// The folder chromium keeps in the temporary folder while it runs on `profile` (that
// of its single-instance socket, which the profile's "SingletonSocket" points into),
// or nothing. A clean close removes it; a browser killed (by a test, or by its driver
// when it does not close in time) leaves it behind, and the next browser on the
// profile makes a new one.
inline std::optional<std::filesystem::path> chromium_instance_folder(const std::filesystem::path& profile) {
  std::error_code ec;
  const std::filesystem::path socket = std::filesystem::read_symlink(profile / "SingletonSocket", ec);
  if (ec) return std::nullopt;
  const std::filesystem::path folder = socket.parent_path();
  if (folder.filename().string().find("org.chromium.Chromium.") == std::string::npos) return std::nullopt;
  return folder;
}

// Whether a process's command line (its arguments, each ended by a NUL, as
// /proc/<pid>/cmdline holds them) names a browser profile that is `dir` or lies below
// it. The argument's path is compared whole, folder by folder: the profile of
// ".../kvaro-mission-16557" is not below ".../kvaro-mission-1655", and a profile
// named inside another argument's text does not count.
inline bool runs_on_profile_below(std::string_view command_line, const std::filesystem::path& dir) {
  constexpr std::string_view option = "--user-data-dir=";
  const std::filesystem::path own = dir.lexically_normal();
  while (!command_line.empty()) {
    const std::size_t end = command_line.find('\0');
    const std::string_view arg = command_line.substr(0, end);
    command_line.remove_prefix(end == std::string_view::npos ? command_line.size() : end + 1);
    if (!arg.starts_with(option)) continue;
    const std::filesystem::path profile = std::filesystem::path(arg.substr(option.size())).lexically_normal();
    auto p = profile.begin();
    bool below = true;
    for (auto d = own.begin(); below && d != own.end(); ++d) {
      if (d->empty()) continue;  // the empty last element of a folder written with its "/"
      below = p != profile.end() && *p == *d;
      if (below) ++p;
    }
    if (below) return true;
  }
  return false;
}

// Whether the thread or process of a /proc entry has ended: gone, or a zombie (its
// parent has yet to reap it). A task that ends while its entry is read fails the
// read with ESRCH, which the stream iterator throws: it has ended.
inline bool task_ended(const std::filesystem::path& proc_entry) {
  std::string stat;
  try {
    std::ifstream in(proc_entry / "stat");
    stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return true;
  }
  // "pid (name) state ...": the name may hold spaces and parentheses, the state follows the last ')'.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// Whether every thread of a process has ended. Its first thread turns zombie while the
// others may still finish a call under way (a rename of the profile's files).
inline bool process_ended(const std::filesystem::path& proc_entry) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc_entry / "task", ec))
    if (!task_ended(task.path())) return false;
  return true;
}

// A browser whose driver was killed outlives it; ends the ones a test launched (their
// profile lies below `dir`), by process id, and no other test's, and waits until they
// have ended (a killed browser writes its profile until the signal takes it, and one
// may be starting a process of its own). Then no browser runs on a profile below
// `dir`, and what any of them left in the temporary folder (the folder above) goes:
// the profiles lie a few levels down, inside the program folder or the test's own.
inline void kill_browsers_of(const std::filesystem::path& dir) {
  std::error_code ec;
  // A killed browser's first thread shows no command line once it is a zombie, while
  // its other threads may still run: the browsers killed are followed by process id.
  std::set<int> killed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (bool running = true; running && std::chrono::steady_clock::now() < deadline;) {
    running = false;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      const std::string command_line = process_command_line(e.path());
      const bool ours = runs_on_profile_below(command_line, dir) || (killed.contains(pid) && command_line.empty());
      if (!ours || process_ended(e.path())) continue;
      ::kill(pid, SIGKILL);
      killed.insert(pid);
      running = true;
    }
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::filesystem::path> profiles{dir};
  const auto options = std::filesystem::directory_options::skip_permission_denied;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, options, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it.depth() >= 4) it.disable_recursion_pending();
    if (it->path().filename() == "SingletonSocket") profiles.push_back(it->path().parent_path());
  }
  for (const auto& profile : profiles)
    if (const auto folder = chromium_instance_folder(profile)) std::filesystem::remove_all(*folder, ec);
}

}  // namespace kvaro::test
