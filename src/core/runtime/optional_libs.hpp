#pragma once
// Libraries the program can run without (image processing, text recognition). The
// program starts without touching them; each is probed the first time a feature asks
// for it, and a feature whose library is missing degrades with a logged Portuguese
// message instead of failing.
//
// Thread contract: any thread may use an OptionalLibrary. Loading is serialised by the
// library's own re-entrant mutex; once loaded, the handle is published with release
// ordering and read without a lock.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/runtime/logging.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

// The library cannot be used here; what() says why (the loader's own words).
class LibraryUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionalLibrarySpec {
  std::string name;  // "opencv", "tesseract": also the name KVARO_DISABLE_OPTIONAL_LIBS uses
  // Loads the library and returns a non-null handle, or throws LibraryUnavailable.
  std::function<void*()> load;
  // Configures the library once, right after its first successful load and before any
  // other thread may see it; may throw (the load then counts as failed).
  std::function<void(void*)> on_load;
  // Where and how the feature's degrade message is logged when the library is missing.
  std::string logger_name = "Kvaro";
  Level degrade_level = Level::Info;
  std::string degrade_message;
};

class OptionalLibrary {
 public:
  explicit OptionalLibrary(OptionalLibrarySpec spec);
  OptionalLibrary(const OptionalLibrary&) = delete;
  OptionalLibrary& operator=(const OptionalLibrary&) = delete;

  const std::string& name() const { return spec_.name; }

  // The availability flag. The first call probes (loads) the library; the answer is
  // kept. When the probe fails the degrade message is logged. Never throws.
  bool available();

  // Probes again after a failed probe (a library installed meanwhile, a callback that
  // failed once); logs the degrade message again when it still fails.
  bool retry();

  // The loaded library's handle, loading it first when needed. Throws
  // LibraryUnavailable (or the callback's error); nothing is kept, so the next call
  // tries again.
  void* get();

  bool is_loaded() const { return handle_.load(std::memory_order_acquire) != nullptr; }

  // "<LazyModule tesseract (carregado)>" or "<LazyModule tesseract (não carregado)>".
  std::string describe() const;

 private:
  enum class Flag : int { Unknown, Available, Missing };
  bool probe() KVARO_REQUIRES(mutex_);

  OptionalLibrarySpec spec_;
  // Serialises loading; the flags are atomics read without it. Re-entered: a
  // probe loads through get().
  AnnotatedRecursiveMutex mutex_;
  std::atomic<void*> handle_{nullptr};
  std::atomic<Flag> flag_{Flag::Unknown};
};

// True when `name` is listed in KVARO_DISABLE_OPTIONAL_LIBS (comma-separated), which
// makes the program behave as if that library were not installed.
bool optional_library_disabled(const std::string& name);

// How the program's optional libraries are found, loaded and reported missing.
OptionalLibrarySpec opencv_library_spec();
OptionalLibrarySpec tesseract_library_spec();

// The process-wide optional libraries, built from the specs above.
OptionalLibrary& opencv_library();     // linked; probed by a real call into it
OptionalLibrary& tesseract_library();  // libtesseract, opened with dlopen; handle for dlsym

}  // namespace kvaro
