// OpenCV's image codec functions, with the codec module loaded on their first
// call instead of at start-up.
//
// The module pulls in a long chain of libraries (GDAL, poppler, HDF5, ...) that
// cost the dynamic loader about a hundred milliseconds and tens of megabytes at
// every start, although most runs decode no image through it. The program is
// therefore not linked against it: these definitions of the four functions it
// calls load the module with dlopen when one of them is first called and hand
// the call on, unchanged, to the module's own function.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace kvaro {
namespace {

void* codec_module() {
  static void* const module = ::dlopen(KVARO_IMGCODECS_SONAME, RTLD_NOW | RTLD_LOCAL);
  return module;
}

// The module's own function under its (mangled) symbol name. Throws
// cv::Exception when the module or the function cannot be found, as OpenCV's
// codec functions throw on their own failures.
template <class F>
F* codec_function(const char* symbol) {
  void* const module = codec_module();
  void* const found = module != nullptr ? ::dlsym(module, symbol) : nullptr;
  if (found == nullptr) {
    CV_Error(cv::Error::StsError,
             std::string("módulo de imagens do OpenCV indisponível (") + KVARO_IMGCODECS_SONAME + "): " + symbol);
  }
  return reinterpret_cast<F*>(found);
}

}  // namespace
}  // namespace kvaro

namespace cv {

Mat imread(const String& filename, int flags) {
  using F = Mat(const String&, int);
  static F* const f = kvaro::codec_function<F>("_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi");
  return f(filename, flags);
}

bool imwrite(const String& filename, InputArray img, const std::vector<int>& params) {
  using F = bool(const String&, InputArray, const std::vector<int>&);
  static F* const f = kvaro::codec_function<F>(
      "_ZN2cv7imwriteERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERKSt6vectorIiSaIiEE");
  return f(filename, img, params);
}

Mat imdecode(InputArray buf, int flags) {
  using F = Mat(InputArray, int);
  static F* const f = kvaro::codec_function<F>("_ZN2cv8imdecodeERKNS_11_InputArrayEi");
  return f(buf, flags);
}

bool imencode(const String& ext, InputArray img, std::vector<uchar>& buf, const std::vector<int>& params) {
  using F = bool(const String&, InputArray, std::vector<uchar>&, const std::vector<int>&);
  static F* const f = kvaro::codec_function<F>(
      "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_"
      "IiSaIiEE");
  return f(ext, img, buf, params);
}

}  // namespace cv
