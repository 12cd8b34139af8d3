#pragma once
// Shared helpers of the screen-reading tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../../support/process_temp_folder.hpp"
#include "core/runtime/logging.hpp"
#include "core/screen/screen_frame.hpp"

namespace kvaro::screentest {

inline std::filesystem::path fixture(const std::string& rel) {
  return std::filesystem::path(KVARO_SOURCE_DIR) / "tests/fixtures/screen" / rel;
}

// A fresh empty folder below the system's temporary folder, removed when the test
// process ends (the log folder lives as long as the process).
inline std::filesystem::path temp_dir(const std::string& tag) {
  return kvaro::test::temp_folder_of_process("kvaro_screen_" + tag + "_");
}

// Loads the frame once per test process, with the capture log in a temporary folder.
inline const ScreenFrame& frame_for_tests() {
  static const ScreenFrame& f = load_screen_frame(temp_dir("log"));
  return f;
}

// Collects the lines of "core.screen_capture" (level name, "|", message) while alive.
class LogCapture : public LogHandler {
 public:
  LogCapture() {
    frame_for_tests();
    set_formatter(std::make_shared<const LogFormatter>("%(levelname)s|%(message)s"));
  }
  bool has(const std::string& level, const std::string& text) {
    std::lock_guard l(m_);
    for (auto& r : lines_)
      if (r.rfind(level + "|", 0) == 0 && r.find(text) != std::string::npos) return true;
    return false;
  }
  int count(const std::string& text) {
    std::lock_guard l(m_);
    int n = 0;
    for (auto& r : lines_) n += r.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines() {
    std::lock_guard l(m_);
    return lines_;
  }
  void clear() {
    std::lock_guard l(m_);
    lines_.clear();
  }

 protected:
  void emit(const std::string& text) override {
    std::lock_guard l(m_);
    lines_.push_back(text);
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// Attaches a LogCapture to the screen logger at DEBUG for the test's duration.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : cap(std::make_shared<LogCapture>()) {
    Logger* l = screen_log();
    previous_ = l->level();
    l->set_level(Level::Debug);
    l->add_handler(cap);
  }
  ~ScopedLogCapture() {
    screen_log()->set_level(previous_);
    cap->set_level(Level::Critical);  // handlers cannot be removed; silence it
  }
  std::shared_ptr<LogCapture> cap;

 private:
  Level previous_;
};

}  // namespace kvaro::screentest
