#include "core/live_source/reader_logging.hpp"

#include <mutex>

#include "core/runtime/logging.hpp"
#include "readers/log_sink.hpp"

namespace kvaro {

void connect_reader_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    set_reader_log_sink([](ReaderLogLevel level, std::string_view logger, std::string_view message) {
      Level to = Level::Debug;
      switch (level) {
        case ReaderLogLevel::debug:
          to = Level::Debug;
          break;
        case ReaderLogLevel::info:
          to = Level::Info;
          break;
        case ReaderLogLevel::warning:
          to = Level::Warning;
          break;
        case ReaderLogLevel::error:
          to = Level::Error;
          break;
      }
      Logger* target = get_logger(logger);
      if (target->is_enabled_for(to)) target->log(to, message);
    });
  });
}

}  // namespace kvaro
