#pragma once
// A minimal sink for the few lines the reader dispatcher and the routed hub write.
// Lines are dropped until the program installs a sink (the program's logger).
#include <functional>
#include <string_view>

namespace kvaro {

enum class ReaderLogLevel { debug, info, warning, error };

using ReaderLogSink = std::function<void(ReaderLogLevel level, std::string_view logger, std::string_view message)>;

// Installs the process-wide sink; an empty function drops every line. Thread-safe.
void set_reader_log_sink(ReaderLogSink sink);

// Hands one line to the sink. Thread-safe; the sink runs on the caller's thread.
void reader_log(ReaderLogLevel level, std::string_view logger, std::string_view message);

}  // namespace kvaro
