#pragma once
// Logging of the window layer: the mission's sink (mission/mission_log.hpp), so the
// program's logging can take over the window's and the mission's records at start-up
// and tests can read them, plus the text helper of the motion log lines.
#include <string>

#include "mission/mission_log.hpp"

namespace kvaro::gui {

using mission::log;
using mission::LogLevel;
using mission::LogSink;
using mission::set_log_sink;

// Python's repr of a text key, as the motion log lines show it: 'lucro'.
std::string py_repr(const std::string& text);

}  // namespace kvaro::gui
