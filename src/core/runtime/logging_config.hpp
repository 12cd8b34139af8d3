#pragma once
// The program's logging family ("Kvaro" and its children) and the handler of last
// resort for an exception that escapes the main thread's top level.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/runtime/logging.hpp"

namespace kvaro {

// The line format of the family: "2025-03-01 14:05:09 [INFO    ] Kvaro: mensagem".
inline constexpr std::string_view kFamilyLogFormat = "%(asctime)s [%(levelname)-8s] %(name)s: %(message)s";
inline constexpr std::string_view kFamilyDateFormat = "%Y-%m-%d %H:%M:%S";
inline constexpr std::string_view kFamilyLogFile = "kvaro.log";

struct LoggingSetup {
  std::string log_name = "Kvaro";
  Level console_level = Level::Info;
  Level file_level = Level::Debug;
  std::uintmax_t max_bytes = 5'242'880;
  int backup_count = 3;
  // The folder of "kvaro.log"; empty: paths().logs_dir.
  std::filesystem::path log_dir;
};

// Configures the logger `log_name` (level DEBUG, propagation on) with a console handler
// on stdout and a rotating "kvaro.log", logs the two start-up records and returns it.
// A logger that already has handlers only gets its level set to DEBUG again. Throws
// when the log folder cannot be created or the file cannot be opened (the console
// handler, once added, stays).
Logger* setup_logging(const LoggingSetup& setup = {});

// Makes the hook report to `logger` ("Kvaro" when null), replacing an earlier hook.
void install_global_exception_handler(Logger* logger = nullptr);

// The hook: logs "Exceção não tratada" at CRITICAL with the exception, then shows the
// error box "Kvaro - Erro Inesperado" (best effort). Never throws.
void global_exception_handler(const std::exception_ptr& exc);

// The main thread's top level calls this with what escaped it: the installed hook gets
// it, or, without a hook, its description goes to stderr. Never throws.
void report_uncaught_exception(const std::exception_ptr& exc);

// Shows the error box. The window installs one once it exists; it is called on the
// main thread and may throw (the failure is swallowed). Without one, the box's title
// and text are written to stderr.
using ErrorBoxPresenter = std::function<void(const std::string& title, const std::string& text)>;
void set_error_box_presenter(ErrorBoxPresenter presenter);

// The text of the error box for an exception.
std::string unexpected_error_box_text(const std::exception_ptr& exc, const std::filesystem::path& log_file);

}  // namespace kvaro
