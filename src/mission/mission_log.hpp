#pragma once
// Logging of the mission and the window: records go to one replaceable sink, so the
// program's logging can take them over at start-up and tests can read them. The window
// layer uses the same sink (gui/gui_log.hpp).
//
// Thread contract: both functions may be called from any thread; the sink is called on
// the logging thread, outside the sink's lock.
#include <functional>
#include <string>

namespace kvaro::mission {

enum class LogLevel { debug, info, warning, error };

// Receives (level, logger name, message). The default sink is the program's
// logger of that name.
using LogSink = std::function<void(LogLevel, const std::string&, const std::string&)>;

void set_log_sink(LogSink sink);  // an empty sink restores the default
void log(LogLevel level, const std::string& logger, const std::string& message);

}  // namespace kvaro::mission
