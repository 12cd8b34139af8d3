#include "readers/log_sink.hpp"

#include <memory>

#include "util/annotated_mutex.hpp"

namespace kvaro {
namespace {

struct SinkState {
  AnnotatedMutex mutex;
  std::shared_ptr<const ReaderLogSink> slot KVARO_GUARDED_BY(mutex);
};

SinkState& sink_state() {
  static SinkState state;
  return state;
}

}  // namespace

void set_reader_log_sink(ReaderLogSink sink) {
  auto next = sink ? std::make_shared<const ReaderLogSink>(std::move(sink)) : nullptr;
  SinkState& state = sink_state();
  AnnotatedLock lock(state.mutex);
  state.slot = std::move(next);
}

void reader_log(ReaderLogLevel level, std::string_view logger, std::string_view message) {
  std::shared_ptr<const ReaderLogSink> sink;
  {
    SinkState& state = sink_state();
    AnnotatedLock lock(state.mutex);
    sink = state.slot;
  }
  if (sink) (*sink)(level, logger, message);
}

}  // namespace kvaro
