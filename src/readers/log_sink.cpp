#include "readers/log_sink.hpp"

#include <memory>
#include <mutex>

namespace kvaro {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const ReaderLogSink>& sink_slot() {
  static std::shared_ptr<const ReaderLogSink> slot;
  return slot;
}

}  // namespace

void set_reader_log_sink(ReaderLogSink sink) {
  auto next = sink ? std::make_shared<const ReaderLogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(next);
}

void reader_log(ReaderLogLevel level, std::string_view logger, std::string_view message) {
  std::shared_ptr<const ReaderLogSink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (sink) (*sink)(level, logger, message);
}

}  // namespace kvaro
