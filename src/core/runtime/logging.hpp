#pragma once
// The program's logging facility: named loggers in a dotted tree below the root,
// levels, propagation to the ancestors' handlers, and handlers that each write one
// whole record at a time under their own mutex. Lines match Python's logging output
// for the same format strings, so existing log readers keep working.
//
//   kvaro::get_logger("Kvaro.Platform")->info("tela {}x{}", w, h);
//
// Loggers live for the whole process (they are never destroyed), so a pointer from
// get_logger may be kept anywhere and used from any thread.
// Never log a secret (tokens, keys, passwords, login state) at any level.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/annotated_mutex.hpp"

namespace kvaro {

enum class Level : int { NotSet = 0, Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" ("NOTSET" for NotSet).
std::string_view level_name(Level level);

// One log event, as handlers see it.
struct LogRecord {
  std::chrono::system_clock::time_point created;
  Level level = Level::Info;
  std::string logger_name;
  std::string message;
  // Rendered description of an attached exception (type, message), or empty.
  std::string exception_text;
};

// The type name and message of an exception ("std::runtime_error", "disk full").
struct ExceptionDescription {
  std::string type_name;
  std::string message;
};
ExceptionDescription describe_exception(const std::exception_ptr& exc);

// The lines placed below a record that carries an exception: "<type>: <message>",
// followed by the same for each nested exception (std::throw_with_nested).
std::string render_exception(std::exception_ptr exc);

// A Python logging format such as "%(asctime)s [%(levelname)-8s] %(name)s: %(message)s".
// Fields: asctime, msecs, name, levelname, levelno, message; "-" and a width pad
// (counted in code points); "%%" is a literal percent sign. An empty datefmt gives
// Python's default time form "2025-03-01 14:05:09,123".
class LogFormatter {
 public:
  explicit LogFormatter(std::string_view format, std::string datefmt = {});
  // The record's text without the line end; an attached exception follows on new lines.
  std::string format(const LogRecord& record) const;

 private:
  enum class Field { Literal, AscTime, Msecs, Name, LevelName, LevelNo, Message };
  struct Segment {
    Field field;
    std::string literal;
    bool left_align = false;
    std::size_t width = 0;
  };
  std::vector<Segment> segments_;
  std::string datefmt_;
};

// A destination. handle() tests the handler's level, then formats and writes the
// record under the handler's own mutex. A failed write never reaches the caller: it is
// reported on stderr and the other handlers still get the record.
class LogHandler {
 public:
  explicit LogHandler(Level level = Level::NotSet);
  virtual ~LogHandler() = default;
  LogHandler(const LogHandler&) = delete;
  LogHandler& operator=(const LogHandler&) = delete;

  void handle(const LogRecord& record) KVARO_EXCLUDES(mutex_);
  void set_level(Level level) { level_.store(level, std::memory_order_relaxed); }
  Level level() const { return level_.load(std::memory_order_relaxed); }
  void set_formatter(std::shared_ptr<const LogFormatter> formatter) KVARO_EXCLUDES(mutex_);

 protected:
  // Writes one formatted record (without its line end); called with the mutex held.
  virtual void emit(const std::string& text) KVARO_REQUIRES(mutex_) = 0;

 private:
  std::atomic<Level> level_;
  AnnotatedMutex mutex_;
  std::shared_ptr<const LogFormatter> formatter_ KVARO_GUARDED_BY(mutex_);
};

// Writes to a C stream (stdout, stderr), flushing after each record. Output to a
// closed or missing console is lost without an error.
class StreamLogHandler : public LogHandler {
 public:
  explicit StreamLogHandler(std::FILE* stream, Level level = Level::NotSet);

 protected:
  void emit(const std::string& text) override;

 private:
  std::FILE* stream_;
};

// Appends to a file (opened at once; throws std::system_error when it cannot be) and
// rotates it as Python's RotatingFileHandler does: before a record is written, when the
// file's size in bytes plus the length of the new line in code points reaches or passes
// max_bytes, the file becomes ".1", ".1" becomes ".2" and so on up to backup_count, the
// oldest is dropped, and a new file is started. max_bytes 0 never rotates; a path that
// exists and is not a regular file never rotates.
class RotatingFileLogHandler : public LogHandler {
 public:
  RotatingFileLogHandler(const std::filesystem::path& path, std::uintmax_t max_bytes, int backup_count,
                         Level level = Level::NotSet);
  ~RotatingFileLogHandler() override;
  const std::filesystem::path& path() const { return path_; }

 protected:
  void emit(const std::string& text) override;

 private:
  void open();
  bool should_roll_over(const std::string& line);
  void roll_over();

  std::filesystem::path path_;
  std::uintmax_t max_bytes_;
  int backup_count_;
  std::FILE* file_ = nullptr;
};

class Logger {
 public:
  const std::string& name() const { return name_; }
  Logger* parent() const { return parent_; }

  void set_level(Level level) { level_.store(level, std::memory_order_relaxed); }
  Level level() const { return level_.load(std::memory_order_relaxed); }
  // The own level, or the nearest ancestor's; NotSet only when no logger up to the root has one.
  Level effective_level() const;
  bool is_enabled_for(Level level) const;

  void set_propagate(bool on) { propagate_.store(on, std::memory_order_relaxed); }
  bool propagate() const { return propagate_.load(std::memory_order_relaxed); }

  void add_handler(std::shared_ptr<LogHandler> handler) KVARO_EXCLUDES(handlers_mutex_);
  bool has_handlers() const KVARO_EXCLUDES(handlers_mutex_);
  std::vector<std::shared_ptr<LogHandler>> handlers() const KVARO_EXCLUDES(handlers_mutex_);

  // Logs `message` as is (no formatting), with an optional attached exception.
  void log(Level level, std::string_view message, const std::exception_ptr& exc = nullptr);

  template <class... A>
  void debug(fmt::format_string<A...> f, A&&... args) {
    log_formatted(Level::Debug, nullptr, f, std::forward<A>(args)...);
  }
  template <class... A>
  void info(fmt::format_string<A...> f, A&&... args) {
    log_formatted(Level::Info, nullptr, f, std::forward<A>(args)...);
  }
  template <class... A>
  void warning(fmt::format_string<A...> f, A&&... args) {
    log_formatted(Level::Warning, nullptr, f, std::forward<A>(args)...);
  }
  template <class... A>
  void error(fmt::format_string<A...> f, A&&... args) {
    log_formatted(Level::Error, nullptr, f, std::forward<A>(args)...);
  }
  template <class... A>
  void critical(fmt::format_string<A...> f, A&&... args) {
    log_formatted(Level::Critical, nullptr, f, std::forward<A>(args)...);
  }
  // ERROR with the exception's description on the lines below the message.
  template <class... A>
  void exception(const std::exception_ptr& exc, fmt::format_string<A...> f, A&&... args) {
    log_formatted(Level::Error, exc, f, std::forward<A>(args)...);
  }

 private:
  friend class LoggerRegistry;
  Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}

  template <class... A>
  void log_formatted(Level level, const std::exception_ptr& exc, fmt::format_string<A...> f, A&&... args) {
    if (!is_enabled_for(level)) return;
    log(level, fmt::format(f, std::forward<A>(args)...), exc);
  }
  void dispatch(const LogRecord& record) const;

  std::string name_;
  Logger* parent_;
  std::atomic<Level> level_{Level::NotSet};
  std::atomic<bool> propagate_{true};
  mutable AnnotatedMutex handlers_mutex_;
  std::shared_ptr<const std::vector<std::shared_ptr<LogHandler>>> handlers_ KVARO_GUARDED_BY(handlers_mutex_);
};

// The logger of a dotted name ("Kvaro.Platform" is a child of "Kvaro"); the same
// pointer for the same name. An empty name or "root" gives the root logger, whose
// level starts at WARNING. Records that find no handler at all on their way up are
// written to stderr when they are WARNING or above (message only), as Python does.
Logger* get_logger(std::string_view name);
Logger* root_logger();

}  // namespace kvaro
