// Kvaro's entry point. For now it brings up the start-up services (folders, logging,
// the exception hook, the extension folder), logs its start and exits; the main window
// comes later.
#include <csignal>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/runtime/logging_config.hpp"
#include "core/runtime/paths.hpp"
#include "core/platform/platform_utils.hpp"
#include "core/live_source/reader_logging.hpp"

namespace {

// The family logger with its console and file, and the exception hook; without them
// (a log folder that cannot be written) start-up goes on with the bare "Kvaro" logger.
kvaro::Logger* setup_application_logging() {
  try {
    kvaro::Logger* logger = kvaro::setup_logging();
    kvaro::install_global_exception_handler(logger);
    return logger;
  } catch (...) {
    return kvaro::get_logger("Kvaro");
  }
}

}  // namespace

int main() {
  // Console output to a closed pipe must be lost quietly, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    kvaro::set_launch_facts({.packaged = true, .resource_dir = ec ? std::filesystem::path{} : exe.parent_path(),
                             .app_dir = {}});
    kvaro::setup_console_encoding();

    kvaro::Logger* log = setup_application_logging();
    kvaro::connect_reader_logging();
    try {
      kvaro::paths().ensure_extension_extracted();
    } catch (...) {
      // Start-up goes on; the browser side later works with what the folder holds.
    }
    log->info("Kvaro iniciado.");
    log->info("A janela principal ainda não faz parte desta versão; encerrando.");
    return 0;
  } catch (...) {
    kvaro::report_uncaught_exception(std::current_exception());
    return 1;
  }
}
