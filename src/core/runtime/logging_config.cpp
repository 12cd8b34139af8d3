#include "core/runtime/logging_config.hpp"

#include <atomic>
#include <cstdio>
#include <memory>

#include "core/runtime/paths.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

namespace fs = std::filesystem;

namespace {

std::atomic<Logger*> g_hook_logger{nullptr};
AnnotatedMutex g_presenter_mutex;
ErrorBoxPresenter g_presenter KVARO_GUARDED_BY(g_presenter_mutex);

constexpr const char* kBoxTitle = "Kvaro - Erro Inesperado";

}  // namespace

Logger* setup_logging(const LoggingSetup& setup) {
  const fs::path dir = setup.log_dir.empty() ? paths().logs_dir : setup.log_dir;
  fs::create_directories(dir);
  Logger* logger = get_logger(setup.log_name);
  logger->set_level(Level::Debug);
  if (logger->has_handlers()) return logger;

  auto formatter = std::make_shared<LogFormatter>(kFamilyLogFormat, std::string(kFamilyDateFormat));
  auto console = std::make_shared<StreamLogHandler>(stdout, setup.console_level);
  console->set_formatter(formatter);
  logger->add_handler(console);

  const fs::path file = fs::absolute(dir / kFamilyLogFile);
  auto file_handler =
      std::make_shared<RotatingFileLogHandler>(file, setup.max_bytes, setup.backup_count, setup.file_level);
  file_handler->set_formatter(formatter);
  logger->add_handler(file_handler);

  logger->info("Logging inicializado: console={}, arquivo={}", level_name(setup.console_level),
               level_name(setup.file_level));
  logger->info("Arquivo de log: {}", file.string());
  return logger;
}

void install_global_exception_handler(Logger* logger) {
  g_hook_logger.store(logger ? logger : get_logger("Kvaro"), std::memory_order_release);
}

void set_error_box_presenter(ErrorBoxPresenter presenter) {
  AnnotatedLock lock(g_presenter_mutex);
  g_presenter = std::move(presenter);
}

std::string unexpected_error_box_text(const std::exception_ptr& exc, const fs::path& log_file) {
  const ExceptionDescription d = describe_exception(exc);
  return "Ocorreu um erro inesperado:\n\n" + d.type_name + ": " + d.message + "\n\nO log completo foi salvo em:\n" +
         log_file.string() + "\n\nReinicie o aplicativo.";
}

void global_exception_handler(const std::exception_ptr& exc) {
  // A console interrupt is a signal here, not an exception, so it never arrives.
  try {
    Logger* logger = g_hook_logger.load(std::memory_order_acquire);
    (logger ? logger : get_logger("Kvaro"))->log(Level::Critical, "Exceção não tratada", exc);
  } catch (...) {
    // Logging itself failed; the dialog below still tells the user.
  }
  try {
    const std::string text = unexpected_error_box_text(exc, fs::absolute(paths().logs_dir / kFamilyLogFile));
    ErrorBoxPresenter presenter;
    {
      AnnotatedLock lock(g_presenter_mutex);
      presenter = g_presenter;
    }
    if (presenter) {
      presenter(kBoxTitle, text);
    } else {
      std::fprintf(stderr, "%s\n%s\n", kBoxTitle, text.c_str());
      std::fflush(stderr);
    }
  } catch (...) {
    // The box is best effort; the record above is already written.
  }
}

void report_uncaught_exception(const std::exception_ptr& exc) {
  if (g_hook_logger.load(std::memory_order_acquire)) {
    global_exception_handler(exc);
    return;
  }
  try {
    std::fprintf(stderr, "%s\n", render_exception(exc).c_str());
    std::fflush(stderr);
  } catch (...) {
    // stderr is the last place to report to; nothing is left to tell.
  }
}

}  // namespace kvaro
