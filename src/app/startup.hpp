#pragma once
// The start-up sequence: command-line switches to environment variables, logging and the
// exception hook, the console banner, the leftover of a self-update removed, the
// extension folder filled, the required libraries checked, then the main window on this
// thread until it is closed. Everything runs on the process's main thread.
#include <string>
#include <vector>

#include "core/runtime/logging.hpp"

namespace kvaro::app {

// "--chromium-real-bets" and "--chromium-real-bet-max=<amount>" become
// REDUVUZE_VED_ALLOW_REAL_BETS and REDUVUZE_VED_REAL_BET_MAX_AMOUNT; nothing else.
void apply_runtime_flags(const std::vector<std::string>& args);
// The five banner lines, each ending in a line break.
std::string banner_text();
// The logger of the family with its console and file and the exception hook; the bare
// "Kvaro" logger when that fails.
Logger* setup_application_logging();
// Ends a self-update the installer helper left unfinished (see
// core/update/program_replace.hpp), then removes "<executable>.old" left by a
// self-update; silent on failure of the removal.
void cleanup_old_executable();
// Prints the missing-library block and answers false when a required library is missing.
bool check_dependencies();
// The start-up sequence. Returns when the window has closed (or could not start).
void run_main(const std::vector<std::string>& args);

}  // namespace kvaro::app
