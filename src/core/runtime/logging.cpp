#include "core/runtime/logging.hpp"

#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "util/utf8.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::NotSet:
      return "NOTSET";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARNING";
    case Level::Error:
      return "ERROR";
    case Level::Critical:
      return "CRITICAL";
  }
  return "NOTSET";
}

namespace {

std::string demangle(const char* mangled) {
  int status = 0;
  char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = (status == 0 && out) ? out : mangled;
  std::free(out);
  return name;
}

void append_padded(std::string& out, std::string_view value, bool left, std::size_t width) {
  const std::size_t len = utf8::count_lead_bytes(value);
  const std::size_t pad = len < width ? width - len : 0;
  if (!left) out.append(pad, ' ');
  out.append(value);
  if (left) out.append(pad, ' ');
}

}  // namespace

ExceptionDescription describe_exception(const std::exception_ptr& exc) {
  if (!exc) return {};
  try {
    std::rethrow_exception(exc);
  } catch (const std::exception& e) {
    return {demangle(typeid(e).name()), e.what()};
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return {t ? demangle(t->name()) : std::string("unknown exception"), {}};
  }
}

std::string render_exception(std::exception_ptr exc) {
  std::string out;
  while (exc) {
    const ExceptionDescription d = describe_exception(exc);
    if (!out.empty()) out += "\nCausada por: ";
    out += d.type_name;
    if (!d.message.empty()) out += ": " + d.message;
    std::exception_ptr inner;
    try {
      std::rethrow_exception(exc);
    } catch (const std::nested_exception& nested) {
      inner = nested.nested_ptr();
    } catch (...) {
      // Not a nested exception: the chain ends here.
    }
    exc = inner;
  }
  return out;
}

// ---- formatter ----

LogFormatter::LogFormatter(std::string_view format, std::string datefmt) : datefmt_(std::move(datefmt)) {
  std::string literal;
  auto flush_literal = [&] {
    if (!literal.empty()) segments_.push_back({Field::Literal, std::move(literal)});
    literal.clear();
  };
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      literal += format[i++];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      literal += '%';
      i += 2;
      continue;
    }
    const std::size_t close = format.find(')', i);
    if (i + 1 >= format.size() || format[i + 1] != '(' || close == std::string_view::npos)
      throw std::invalid_argument(fmt::format("formato de log inválido: {}", format));
    const std::string_view key = format.substr(i + 2, close - i - 2);
    std::size_t j = close + 1;
    Segment seg{Field::Literal, {}};
    if (j < format.size() && format[j] == '-') {
      seg.left_align = true;
      ++j;
    }
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') seg.width = seg.width * 10 + (format[j++] - '0');
    if (j >= format.size() || (format[j] != 's' && format[j] != 'd'))
      throw std::invalid_argument(fmt::format("formato de log inválido: {}", format));
    static const std::map<std::string_view, Field> fields = {
        {"asctime", Field::AscTime},     {"msecs", Field::Msecs},     {"name", Field::Name},
        {"levelname", Field::LevelName}, {"levelno", Field::LevelNo}, {"message", Field::Message}};
    const auto it = fields.find(key);
    if (it == fields.end()) throw std::invalid_argument(fmt::format("campo de log desconhecido: {}", key));
    seg.field = it->second;
    flush_literal();
    segments_.push_back(std::move(seg));
    i = j + 1;
  }
  flush_literal();
}

std::string LogFormatter::format(const LogRecord& record) const {
  using namespace std::chrono;
  const auto since_epoch = record.created.time_since_epoch();
  const std::time_t secs = static_cast<std::time_t>(floor<seconds>(since_epoch).count());
  const long msecs = static_cast<long>(duration_cast<milliseconds>(since_epoch - floor<seconds>(since_epoch)).count());
  std::string out;
  for (const Segment& seg : segments_) {
    std::string value;
    switch (seg.field) {
      case Field::Literal:
        out += seg.literal;
        continue;
      case Field::AscTime: {
        std::tm tm{};
        localtime_r(&secs, &tm);
        char buf[128];
        const std::size_t n =
            std::strftime(buf, sizeof buf, datefmt_.empty() ? "%Y-%m-%d %H:%M:%S" : datefmt_.c_str(), &tm);
        value.assign(buf, n);
        if (datefmt_.empty()) value += fmt::format(",{:03d}", msecs);
        break;
      }
      case Field::Msecs:
        value = std::to_string(msecs);
        break;
      case Field::Name:
        value = record.logger_name;
        break;
      case Field::LevelName:
        value = level_name(record.level);
        break;
      case Field::LevelNo:
        value = std::to_string(static_cast<int>(record.level));
        break;
      case Field::Message:
        value = record.message;
        break;
    }
    append_padded(out, value, seg.left_align, seg.width);
  }
  if (!record.exception_text.empty()) {
    if (out.empty() || out.back() != '\n') out += '\n';
    out += record.exception_text;
  }
  return out;
}

// ---- handlers ----

LogHandler::LogHandler(Level level) : level_(level), formatter_(std::make_shared<LogFormatter>("%(message)s")) {}

void LogHandler::set_formatter(std::shared_ptr<const LogFormatter> formatter) {
  AnnotatedLock lock(mutex_);
  formatter_ = std::move(formatter);
}

void LogHandler::handle(const LogRecord& record) {
  if (record.level < level()) return;
  AnnotatedLock lock(mutex_);
  try {
    emit(formatter_->format(record));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "--- Logging error ---\n%s\nMensagem: %s\n", e.what(), record.message.c_str());
  } catch (...) {
    std::fprintf(stderr, "--- Logging error ---\nMensagem: %s\n", record.message.c_str());
  }
}

StreamLogHandler::StreamLogHandler(std::FILE* stream, Level level) : LogHandler(level), stream_(stream) {}

void StreamLogHandler::emit(const std::string& text) {
  if (!stream_) return;
  std::fwrite(text.data(), 1, text.size(), stream_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
  // No console, a closed pipe: the output is lost, which is not an error here.
  std::clearerr(stream_);
}

RotatingFileLogHandler::RotatingFileLogHandler(const std::filesystem::path& path, std::uintmax_t max_bytes,
                                               int backup_count, Level level)
    : LogHandler(level), path_(std::filesystem::absolute(path)), max_bytes_(max_bytes), backup_count_(backup_count) {
  open();
}

RotatingFileLogHandler::~RotatingFileLogHandler() {
  if (file_) std::fclose(file_);
}

void RotatingFileLogHandler::open() {
  file_ = std::fopen(path_.c_str(), "ae");
  if (!file_) throw std::system_error(errno, std::generic_category(), "não foi possível abrir " + path_.string());
}

bool RotatingFileLogHandler::should_roll_over(const std::string& line) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path_, ec);
  if (!ec && fs::exists(st) && !fs::is_regular_file(st)) return false;
  if (!file_) open();
  if (max_bytes_ == 0) return false;
  struct stat sb {};
  if (::fstat(::fileno(file_), &sb) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
  // Python compares the byte size with the line's length in characters, plus its "\n".
  return static_cast<std::uintmax_t>(sb.st_size) + utf8::count_lead_bytes(line) + 1 >= max_bytes_;
}

void RotatingFileLogHandler::roll_over() {
  namespace fs = std::filesystem;
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (backup_count_ > 0) {
    auto backup = [&](int i) { return fs::path(path_.string() + "." + std::to_string(i)); };
    for (int i = backup_count_ - 1; i >= 1; --i) {
      if (fs::exists(backup(i))) {
        fs::remove(backup(i + 1));
        fs::rename(backup(i), backup(i + 1));
      }
    }
    fs::remove(backup(1));
    if (fs::exists(path_)) fs::rename(path_, backup(1));
  }
  open();
}

void RotatingFileLogHandler::emit(const std::string& text) {
  if (should_roll_over(text)) roll_over();
  if (!file_) open();
  const bool ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fputc('\n', file_) != EOF &&
                  std::fflush(file_) == 0;
  if (!ok) {
    const int err = errno;
    std::clearerr(file_);
    throw std::system_error(err, std::generic_category(), "falha ao gravar " + path_.string());
  }
}

// ---- loggers ----

Level Logger::effective_level() const {
  for (const Logger* l = this; l; l = l->parent_) {
    const Level lv = l->level();
    if (lv != Level::NotSet) return lv;
  }
  return Level::NotSet;
}

bool Logger::is_enabled_for(Level level) const { return level >= effective_level(); }

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
  AnnotatedLock lock(handlers_mutex_);
  auto next = handlers_ ? std::make_shared<std::vector<std::shared_ptr<LogHandler>>>(*handlers_)
                        : std::make_shared<std::vector<std::shared_ptr<LogHandler>>>();
  for (const auto& h : *next)
    if (h == handler) return;
  next->push_back(std::move(handler));
  handlers_ = std::move(next);
}

std::vector<std::shared_ptr<LogHandler>> Logger::handlers() const {
  AnnotatedLock lock(handlers_mutex_);
  return handlers_ ? *handlers_ : std::vector<std::shared_ptr<LogHandler>>{};
}

bool Logger::has_handlers() const {
  AnnotatedLock lock(handlers_mutex_);
  return handlers_ && !handlers_->empty();
}

void Logger::log(Level level, std::string_view message, const std::exception_ptr& exc) {
  if (!is_enabled_for(level)) return;
  LogRecord record{wall_now(), level, name_, std::string(message), {}};
  if (exc) record.exception_text = render_exception(exc);
  dispatch(record);
}

void Logger::dispatch(const LogRecord& record) const {
  bool found = false;
  for (const Logger* l = this; l; l = l->parent_) {
    std::shared_ptr<const std::vector<std::shared_ptr<LogHandler>>> hs;
    {
      AnnotatedLock lock(l->handlers_mutex_);
      hs = l->handlers_;
    }
    if (hs && !hs->empty()) {
      found = true;
      for (const auto& h : *hs) h->handle(record);
    }
    if (!l->propagate()) break;
  }
  if (!found && record.level >= Level::Warning) {
    // Python's handler of last resort: the bare message on stderr.
    std::string text = record.message;
    if (!record.exception_text.empty()) text += "\n" + record.exception_text;
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

class LoggerRegistry {
 public:
  static LoggerRegistry& instance() {
    // Never destroyed: threads may still log while the process exits.
    static LoggerRegistry* registry = new LoggerRegistry;
    return *registry;
  }

  Logger* get(std::string_view name) KVARO_EXCLUDES(mutex_) {
    if (name.empty() || name == "root") return root_;
    AnnotatedLock lock(mutex_);
    return get_locked(std::string(name));
  }
  Logger* root() const { return root_; }

 private:
  LoggerRegistry() : root_(new Logger("root", nullptr)) { root_->set_level(Level::Warning); }

  Logger* get_locked(const std::string& name) KVARO_REQUIRES(mutex_) {
    if (auto it = loggers_.find(name); it != loggers_.end()) return it->second;
    const std::size_t dot = name.rfind('.');
    Logger* parent = dot == std::string::npos || dot == 0 ? root_ : get_locked(name.substr(0, dot));
    Logger* logger = new Logger(name, parent);
    loggers_.emplace(name, logger);
    return logger;
  }

  AnnotatedMutex mutex_;
  Logger* root_;
  std::map<std::string, Logger*> loggers_ KVARO_GUARDED_BY(mutex_);
};

Logger* get_logger(std::string_view name) { return LoggerRegistry::instance().get(name); }
Logger* root_logger() { return LoggerRegistry::instance().root(); }

}  // namespace kvaro
