// Libraries the program opens with dlopen on first use instead of linking against
// them: each loader opens its library, looks all of its functions up at once and
// keeps the first failure as its error text ("" while all is well).
#pragma once

#include <dlfcn.h>

#include <string>

namespace kvaro {

// Opens `soname` now, its symbols kept to itself; nullptr when it cannot be opened,
// with the loader's reason in `error` unless that already holds a failure.
inline void* open_library(const char* soname, std::string& error) {
  void* const library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error.empty()) {
    const char* why = ::dlerror();
    error = why != nullptr ? why : "dlopen falhou";
  }
  return library;
}

// Sets `out` to the library's function `symbol`; a missing one is named in `error`
// unless that already holds a failure.
template <class F>
void find_function(void* library, const char* symbol, F& out, std::string& error) {
  out = reinterpret_cast<F>(::dlsym(library, symbol));
  if (out == nullptr && error.empty()) {
    error = "função ausente: ";
    error += symbol;
  }
}

}  // namespace kvaro
