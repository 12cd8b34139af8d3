#include "core/runtime/optional_libs.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <sstream>

#include <opencv2/core.hpp>

namespace kvaro {

OptionalLibrary::OptionalLibrary(OptionalLibrarySpec spec) : spec_(std::move(spec)) {}

void* OptionalLibrary::get() {
  if (void* h = handle_.load(std::memory_order_acquire)) return h;
  AnnotatedRecursiveLock lock(mutex_);
  if (void* h = handle_.load(std::memory_order_acquire)) return h;
  void* h = spec_.load();
  if (!h) throw LibraryUnavailable(spec_.name + ": carregamento sem resultado");
  if (spec_.on_load) spec_.on_load(h);
  handle_.store(h, std::memory_order_release);
  flag_.store(Flag::Available, std::memory_order_release);
  return h;
}

bool OptionalLibrary::probe() {
  std::string reason;
  try {
    get();
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "erro desconhecido";
  }
  flag_.store(Flag::Missing, std::memory_order_release);
  Logger* logger = get_logger(spec_.logger_name);
  logger->log(spec_.degrade_level, spec_.degrade_message);
  logger->debug("{}: {}", spec_.name, reason);
  return false;
}

bool OptionalLibrary::available() {
  const Flag f = flag_.load(std::memory_order_acquire);
  if (f != Flag::Unknown) return f == Flag::Available;
  AnnotatedRecursiveLock lock(mutex_);
  const Flag again = flag_.load(std::memory_order_acquire);
  if (again != Flag::Unknown) return again == Flag::Available;
  return probe();
}

bool OptionalLibrary::retry() {
  AnnotatedRecursiveLock lock(mutex_);
  if (is_loaded()) return true;
  return probe();
}

std::string OptionalLibrary::describe() const {
  return "<LazyModule " + spec_.name + " (" + (is_loaded() ? "carregado" : "não carregado") + ")>";
}

bool optional_library_disabled(const std::string& name) {
  const char* env = std::getenv("KVARO_DISABLE_OPTIONAL_LIBS");
  if (!env) return false;
  std::stringstream list(env);
  std::string item;
  while (std::getline(list, item, ',')) {
    const auto b = item.find_first_not_of(" \t");
    const auto e = item.find_last_not_of(" \t");
    if (b != std::string::npos && item.substr(b, e - b + 1) == name) return true;
  }
  return false;
}

namespace {

void refuse_if_disabled(const std::string& name) {
  if (optional_library_disabled(name)) throw LibraryUnavailable(name + " desativado por KVARO_DISABLE_OPTIONAL_LIBS");
}

void* load_opencv() {
  refuse_if_disabled("opencv");
  // A real call into the library: its version and a first allocation must work.
  static int token = 0;
  try {
    cv::Mat probe(2, 2, CV_8UC1, cv::Scalar(1));
    if (cv::sum(probe)[0] != 4.0 || cv::getVersionString().empty())
      throw LibraryUnavailable("opencv: resposta inesperada da biblioteca");
  } catch (const cv::Exception& e) {
    throw LibraryUnavailable(std::string("opencv: ") + e.what());
  }
  return &token;
}

void* load_tesseract() {
  refuse_if_disabled("tesseract");
  for (const char* soname : {"libtesseract.so.5", "libtesseract.so"}) {
    if (void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return h;
  }
  const char* err = ::dlerror();
  throw LibraryUnavailable(std::string("tesseract: ") + (err ? err : "libtesseract não encontrada"));
}

}  // namespace

OptionalLibrarySpec opencv_library_spec() {
  return {
      .name = "opencv",
      .load = load_opencv,
      .on_load = {},
      .logger_name = "core.screen_capture",
      .degrade_level = Level::Info,
      .degrade_message = "OpenCV não instalado - usando o caminho de imagem simples",
  };
}

OptionalLibrarySpec tesseract_library_spec() {
  return {
      .name = "tesseract",
      .load = load_tesseract,
      .on_load = {},
      .logger_name = "core.screen_capture",
      .degrade_level = Level::Info,
      .degrade_message =
          "Tesseract não instalado - OCR fallback desabilitado "
          "(apt-get install libtesseract5 tesseract-ocr-eng)",
  };
}

OptionalLibrary& opencv_library() {
  static OptionalLibrary* lib = new OptionalLibrary(opencv_library_spec());  // lives as long as the process
  return *lib;
}

OptionalLibrary& tesseract_library() {
  static OptionalLibrary* lib = new OptionalLibrary(tesseract_library_spec());
  return *lib;
}

}  // namespace kvaro
