#pragma once
// Logging of the window layer: records go to one replaceable sink, so the program's
// logging can take them over at start-up and tests can read them.
#include <functional>
#include <string>

namespace kvaro::gui {

enum class LogLevel { debug, info, warning, error };

// Receives (level, logger name, message). The default sink is the program's
// logger of that name.
using LogSink = std::function<void(LogLevel, const std::string&, const std::string&)>;

void set_log_sink(LogSink sink);  // an empty sink restores the default
void log(LogLevel level, const std::string& logger, const std::string& message);

// Python's repr of a text key, as the motion log lines show it: 'lucro'.
std::string py_repr(const std::string& text);

}  // namespace kvaro::gui
