#pragma once
// Sends the readers' log lines (the reader dispatcher's, the routed hub's) to the
// program's loggers, under the logger names the readers give.
namespace kvaro {

// Installs the bridge once per process; later calls do nothing. Thread-safe.
void connect_reader_logging();

}  // namespace kvaro
