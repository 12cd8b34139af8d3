#include "mission/mission_log.hpp"

#include <mutex>

#include "core/runtime/logging.hpp"

namespace kvaro::mission {
namespace {
std::mutex g_mutex;
LogSink g_sink;

Level core_level(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return Level::Debug;
    case LogLevel::info:
      return Level::Info;
    case LogLevel::warning:
      return Level::Warning;
    case LogLevel::error:
      return Level::Error;
  }
  return Level::Error;
}
}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void log(LogLevel level, const std::string& logger, const std::string& message) {
  LogSink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(level, logger, message);
    return;
  }
  get_logger(logger)->log(core_level(level), message);
}

}  // namespace kvaro::mission
