#pragma once
// The real program started in its own program folder and driven through its test
// control (KVARO_TEST_CONTROL): commands, its state, its log, clicks on its controls
// through XTest. Header-only; needs an X display (see private_display.hpp). Include it
// after the project's headers: it brings in Xlib.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/extensions/XTest.h>

#include "private_display.hpp"

namespace kvaro::testing {

// A program folder made from the staged build (its binary, configuration and assets),
// with no calibration, data or logs of its own.
inline void stage_program_folder(const std::filesystem::path& app_dir) {
  namespace fs = std::filesystem;
  fs::create_directories(app_dir);
  const fs::path staged = fs::path(KVARO_BINARY_DIR) / "kvaro";
  for (const char* part : {"config", "assets"}) fs::copy(staged / part, app_dir / part, fs::copy_options::recursive);
  fs::copy_file(staged / "kvaro", app_dir / "kvaro");
}

// The play loop's first look at the table, from the program's output (appended by every
// program started in the folder): for the `run`-th start, whether it saw the number on
// the table (that number is then not played); no value when no look was logged within
// `limit`.
inline std::optional<bool> startup_saw_number(const std::filesystem::path& output, int run,
                                              std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream f(output);
    std::string line;
    int looks = 0;
    while (std::getline(f, line)) {
      const bool saw = line.find("Startup: número ") != std::string::npos;
      if (!saw && line.find("Startup: nenhum número visível") == std::string::npos) continue;
      if (++looks == run) return saw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// A user of the screen mission: browser mode off, so the browser never opens by itself
// after the main screen and INICIAR starts a screen mission.
inline const std::vector<std::pair<std::string, std::string>> SCREEN_USER = {{"ENABLE_REDUVUZE_VED", "0"}};

// The real program started in its own program folder, driven through its test control,
// with `env` added to its environment.
class Program {
 public:
  Program(const std::filesystem::path& app_dir, const std::filesystem::path& control,
          const std::vector<std::pair<std::string, std::string>>& env = {})
      : control_(control) {
    std::filesystem::remove_all(control_);
    std::filesystem::create_directories(control_);
    ::setenv("KVARO_TEST_CONTROL", control_.c_str(), 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    posix_spawn_file_actions_t fa;
    ::posix_spawn_file_actions_init(&fa);
    const std::string out = (app_dir / "program-output.txt").string();
    ::posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&fa, 1, 2);
    process_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{(app_dir / "kvaro").string()}, &fa);
    ::posix_spawn_file_actions_destroy(&fa);
    ::unsetenv("KVARO_TEST_CONTROL");
    for (const auto& [name, value] : env) ::unsetenv(name.c_str());
  }
  bool started() const { return process_->started(); }
  pid_t pid() const { return process_->pid(); }

  // One command; "" when the window did not answer within `limit`.
  std::string ask(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const int n = ++sent_;
    const std::filesystem::path tmp = control_ / ("tmp-" + std::to_string(n));
    {
      std::ofstream f(tmp);
      f << command << "\n";
    }
    std::filesystem::rename(tmp, control_ / ("cmd-" + std::to_string(n)));
    const std::filesystem::path answer = control_ / ("ans-" + std::to_string(n));
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(answer)) {
        std::ifstream f(answer);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }
  // Waits for the main screen, then opens the settings sheet (INICIAR and ABORTAR).
  bool open_sheet() {
    if (!wait_state("main=1", std::chrono::seconds(30))) return false;
    return ask("sheet") == "ok";
  }
  // Waits until the state answer contains `text`.
  bool wait_state(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ask("state").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // After the mission's start: waits for the play loop's first look at the table. The
  // window is minimised as the loop starts, so on a loaded machine it may still cover
  // the table then; the number on the table (a zero, which breaks every run) is then read
  // as the first result and played: it is waited for and answered.
  std::vector<int> startup_played(const std::filesystem::path& output, int run) {
    const std::optional<bool> saw = startup_saw_number(output, run, std::chrono::seconds(10));
    if (saw.value_or(true)) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return {};
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<int> n = numbers();
      if (!n.empty() && n.back() == 0) return {0};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {-1};  // never read: the checks that follow fail
  }
  std::vector<int> numbers() {
    std::istringstream in(ask("numbers"));
    std::vector<int> out;
    int n;
    while (in >> n) out.push_back(n);
    return out;
  }
  bool wait_numbers(std::size_t count, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (numbers().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Clicks the centre of a window's control through XTest; false when it is not shown.
  bool click(const std::string& widget) {
    int x = 0, y = 0, w = 0, h = 0, mapped = 0;
    for (int i = 0; i < 50 && !mapped; ++i) {
      std::istringstream in(ask("where " + widget));
      if (!(in >> x >> y >> w >> h >> mapped)) mapped = 0;
      if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!mapped) return false;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XTestFakeMotionEvent(d, -1, x + w / 2, y + h / 2, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    XCloseDisplay(d);
    return true;
  }
  void kill9() { ::kill(process_->pid(), SIGKILL); }

 private:
  std::filesystem::path control_;
  int sent_ = 0;
  std::unique_ptr<test::ChildProcess> process_;
};

}  // namespace kvaro::testing
