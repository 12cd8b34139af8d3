#include "app/startup.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/live_source/reader_logging.hpp"
#include "core/runtime/logging_config.hpp"
#include "core/runtime/optional_libs.hpp"
#include "core/runtime/paths.hpp"
#include "core/runtime/version.hpp"
#include "core/update/program_replace.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/mission/test_control.hpp"
#include "gui/update/update_service.hpp"
#include "mission/screen_runtime.hpp"

namespace kvaro::app {
namespace {

const std::string kRule(50, '=');

std::string trim(std::string_view s) {
  const char* blanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(blanks);
  return std::string(s.substr(first, last - first + 1));
}

bool interactive_stdin() { return ::isatty(STDIN_FILENO) == 1; }

// What the start-up found that the user must read in the window.
std::vector<std::string>& start_notices() {
  static std::vector<std::string> notices;
  return notices;
}

void wait_for_enter() {
  if (!interactive_stdin()) return;
  std::cout << "\nPressione Enter para sair..." << std::flush;
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace

void apply_runtime_flags(const std::vector<std::string>& args) {
  static constexpr std::string_view kMax = "--chromium-real-bet-max=";
  for (const std::string& a : args) {
    if (a == "--chromium-real-bets") {
      ::setenv("REDUVUZE_VED_ALLOW_REAL_BETS", "true", 1);
    } else if (a.rfind(kMax, 0) == 0) {
      const std::string amount = trim(std::string_view(a).substr(a.find('=') + 1));
      if (!amount.empty()) ::setenv("REDUVUZE_VED_REAL_BET_MAX_AMOUNT", amount.c_str(), 1);
    }
  }
}

std::string banner_text() {
  return kRule + "\n   Kvaro v" + VERSION + "\n   Sistema Profissional de Apostas\n" + kRule + "\n\n";
}

Logger* setup_application_logging() {
  try {
    Logger* logger = setup_logging();
    install_global_exception_handler(logger);
    return logger;
  } catch (...) {
    return get_logger("Kvaro");
  }
}

void cleanup_old_executable() {
  if (!paths().frozen) return;
  try {
    // A self-update the installer helper could not finish (killed, a power
    // cut): the old program comes back, or the committed new one is finished.
    const update::RecoveryResult result = update::recover_program_replacement(installed_executable().parent_path());
    switch (result.outcome) {
      case update::Recovery::set_aside:
        std::cout << "  Atualização interrompida não recuperada: " << result.reason << "\n";
        start_notices().push_back(update::set_aside_notice(result));
        break;
      case update::Recovery::rolled_back:
        std::cout << "  Atualização interrompida desfeita: versão anterior mantida\n";
        break;
      case update::Recovery::rolled_forward:
        std::cout << "  Atualização interrompida concluída\n";
        break;
      case update::Recovery::nothing:
      case update::Recovery::busy:  // the helper is at work: it finishes itself
        break;
    }
  } catch (const std::exception& e) {
    std::cout << "  Atualização interrompida não recuperada: " << e.what() << "\n";
    start_notices().push_back(std::string("Uma atualização interrompida não pôde ser retomada: ") + e.what() +
                              ". O Kvaro abriu como está e tenta de novo na próxima abertura.");
  }
  try {
    std::filesystem::path old = installed_executable();
    old += ".old";
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(old, ec))) return;
    if (std::filesystem::remove(old, ec) && !ec) {
      std::cout << "  Backup anterior removido: " << old.filename().string() << "\n";
    }
  } catch (const std::exception&) {
    // A leftover backup is harmless and the next start tries again.
  }
}

bool check_dependencies() {
  // The widget set (Tk), the image library and the arrays are linked into the program
  // and count as present; OpenCV may be switched off and is then only reported.
  std::vector<std::string> missing;
  if (!opencv_library().available()) {
    std::cout << "[AVISO] OpenCV (libopencv) ausente — usando fallback básico. Prosseguindo.\n";
  }
  if (missing.empty()) return true;
  std::cout << kRule << "\nDEPENDÊNCIAS FALTANDO!\n" << kRule << "\n\nInstale com: apt-get install";
  for (const std::string& m : missing) std::cout << " " << m;
  std::cout << "\n\nOu execute: scripts/setup\n" << kRule << "\n";
  return false;
}

void run_main(const std::vector<std::string>& args) {
  apply_runtime_flags(args);
  Logger* log = setup_application_logging();
  connect_reader_logging();
  std::cout << banner_text() << std::flush;
  cleanup_old_executable();
  try {
    paths().ensure_extension_extracted();
  } catch (...) {
    // The extraction absorbs its own failures; a browser start that needs the
    // extension checks its files itself.
  }
  if (!check_dependencies()) {
    wait_for_enter();
    return;
  }
  std::cout << "Iniciando aplicativo...\n" << std::endl;
  try {
    gui::theme::set_assets_dir(paths().assets_dir);
    gui::KvaroAppOptions options;
    options.runtime = mission::screen_runtime_factories();
    options.release_check = gui::server_release_check();
    options.update_service = gui::server_update_service();
    options.before_mainloop = gui::install_test_control;
    options.start_notices = std::exchange(start_notices(), {});
    gui::main_app(std::move(options));
  } catch (const std::exception& e) {
    log->log(Level::Critical, std::string("Erro fatal ao iniciar aplicativo: ") + e.what(), std::current_exception());
    std::cout << "\nERRO: " << e.what() << std::endl;
    std::cerr << render_exception(std::current_exception()) << std::endl;
    wait_for_enter();
  }
}

}  // namespace kvaro::app
