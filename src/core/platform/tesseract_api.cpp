#include "core/platform/tesseract_api.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/runtime/optional_libs.hpp"

namespace kvaro {

namespace {

constexpr const char* kTesseractSoname = "libtesseract.so.5";

// Whether `soname` is a file in one of the folders the dynamic loader searches for
// this program (LD_LIBRARY_PATH, the program's run path, the system folders), as
// the loader itself lists them. Folders known only from the loader's cache are not
// listed: a library there is not seen.
bool on_loader_search_path(const char* soname) {
  void* const self = ::dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) return false;
  Dl_serinfo size{};
  if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo)) return false;
  const std::unique_ptr<void, decltype(&std::free)> buffer(std::malloc(size.dls_size), &std::free);
  if (!buffer) return false;
  auto* const info = static_cast<Dl_serinfo*>(buffer.get());
  if (::dlinfo(self, RTLD_DI_SERINFOSIZE, info) != 0 || ::dlinfo(self, RTLD_DI_SERINFO, info) != 0) return false;
  for (unsigned i = 0; i < info->dls_cnt; ++i) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::path(info->dls_serpath[i].dls_name) / soname, ec))
      return true;
  }
  return false;
}

template <class F>
void find(void* library, const char* symbol, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, symbol));
  if (out == nullptr) throw LibraryUnavailable(std::string("tesseract: função ausente: ") + symbol);
}

TesseractApi load_api() {
  void* const library = tesseract_library().get();
  TesseractApi api;
  find(library, "TessBaseAPICreate", api.create);
  find(library, "TessBaseAPIDelete", api.destroy);
  find(library, "TessBaseAPIInit2", api.init);
  find(library, "TessBaseAPIEnd", api.end);
  find(library, "TessBaseAPISetVariable", api.set_variable);
  find(library, "TessBaseAPISetPageSegMode", api.set_page_seg_mode);
  find(library, "TessBaseAPISetImage", api.set_image);
  find(library, "TessBaseAPISetSourceResolution", api.set_source_resolution);
  find(library, "TessBaseAPIRecognize", api.recognize);
  find(library, "TessBaseAPIGetIterator", api.get_iterator);
  find(library, "TessBaseAPIClear", api.clear);
  find(library, "TessResultIteratorDelete", api.iterator_delete);
  find(library, "TessResultIteratorGetPageIterator", api.iterator_page);
  find(library, "TessResultIteratorNext", api.iterator_next);
  find(library, "TessResultIteratorGetUTF8Text", api.iterator_text);
  find(library, "TessResultIteratorConfidence", api.iterator_confidence);
  find(library, "TessPageIteratorBoundingBox", api.bounding_box);
  find(library, "TessDeleteText", api.delete_text);
  api.set_max_active_levels = reinterpret_cast<void (*)(int)>(::dlsym(library, "omp_set_max_active_levels"));
  return api;
}

}  // namespace

bool tesseract_installed() {
  OptionalLibrary& library = tesseract_library();
  if (library.is_loaded()) return true;
  if (!optional_library_disabled(library.name()) && on_loader_search_path(kTesseractSoname)) return true;
  return library.available();
}

const TesseractApi& tesseract_api() {
  // A throwing initialiser leaves the static unset: the next call loads again.
  static const TesseractApi api = load_api();
  return api;
}

}  // namespace kvaro
