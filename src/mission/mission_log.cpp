#include "mission/mission_log.hpp"

#include "core/runtime/logging.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::mission {
namespace {
AnnotatedMutex g_mutex;
// Copied out under the mutex and called without it: a sink may log again.
LogSink g_sink KVARO_GUARDED_BY(g_mutex);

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
  AnnotatedLock lock(g_mutex);
  g_sink = std::move(sink);
}

void log(LogLevel level, const std::string& logger, const std::string& message) {
  LogSink sink;
  {
    AnnotatedLock lock(g_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(level, logger, message);
    return;
  }
  get_logger(logger)->log(core_level(level), message);
}

}  // namespace kvaro::mission
