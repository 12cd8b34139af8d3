#pragma once
// Small helpers shared by the start-up tests: temporary folders, environment
// variables, file contents and a log handler that keeps what it receives.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/logging.hpp"

namespace kvaro::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kvaro-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// Waits up to `timeout` for `ready` to hold.
inline bool wait_until(const std::function<bool()>& ready,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// Keeps every record it is offered, formatted as "LEVEL|name|message".
class CapturingHandler : public LogHandler {
 public:
  CapturingHandler() { set_formatter(std::make_shared<LogFormatter>("%(levelname)s|%(name)s|%(message)s")); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void emit(const std::string& text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Attaches a CapturingHandler to `logger` and lets every level through it.
inline std::shared_ptr<CapturingHandler> capture(const std::string& logger, Level level = Level::Debug) {
  auto h = std::make_shared<CapturingHandler>();
  Logger* l = get_logger(logger);
  l->set_level(level);
  l->add_handler(h);
  return h;
}

}  // namespace kvaro::test

#include "core/runtime/paths.hpp"

namespace kvaro::test {

// Fixes the process-wide folders below a temporary program folder (once per process).
inline const Paths& test_paths() {
  static TempDir app;  // removed when the process exits
  try {
    set_launch_facts({.packaged = true, .resource_dir = {}, .app_dir = app.path()});
  } catch (const std::logic_error&) {
    // already fixed by an earlier test of this process
  }
  return paths();
}

}  // namespace kvaro::test
