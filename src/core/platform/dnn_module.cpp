// OpenCV's dnn functions, with the dnn module loaded on their first call instead
// of at start-up.
//
// The module and the protobuf library it pulls in cost a few megabytes of
// resident memory at every start, although it only runs where a model file is
// installed. As with the image codecs (image_codecs.cpp), the program is not
// linked against it: these definitions of the functions it calls load the module
// with dlopen on first use and hand each call on, unchanged, to the module's own
// function. All of them are looked up at once when the module is loaded, so a
// module that lacks one counts as missing, and no call (a destructor included)
// ever meets a missing function halfway.
//
// The member functions are called through plain function pointers that take the
// object first, which is how the Itanium C++ ABI passes `this` (after the hidden
// pointer to a returned object, as for a free function).
#include "core/platform/dnn_module.hpp"

#include <new>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "core/platform/loaded_library.hpp"

// The symbol names below name the module's versioned inline namespace.
static_assert(OPENCV_DNN_API_VERSION == 20220524, "dnn4_v20220524 in the symbol names below must follow the headers");

namespace kvaro {
namespace {

using cv::dnn::Net;

struct DnnFunctions {
  void (*construct)(Net*) = nullptr;
  void (*destroy)(Net*) = nullptr;
  Net (*read_net_from_onnx)(const cv::String&) = nullptr;
  void (*set_preferable_backend)(Net*, int) = nullptr;
  void (*set_preferable_target)(Net*, int) = nullptr;
  bool (*empty)(const Net*) = nullptr;
  void (*set_input)(Net*, const cv::_InputArray&, const cv::String&, double, const cv::Scalar&) = nullptr;
  cv::Mat (*forward)(Net*, const cv::String&) = nullptr;
};

struct DnnModule {
  DnnFunctions functions;
  std::string error;  // "" once loaded
};

DnnModule load_module() {
  DnnModule m;
  std::string& e = m.error;
  void* const module = open_library(KVARO_DNN_SONAME, e);
  if (module == nullptr) return m;
  DnnFunctions& f = m.functions;
  find_function(module, "_ZN2cv3dnn14dnn4_v202205243NetC1Ev", f.construct, e);
  find_function(module, "_ZN2cv3dnn14dnn4_v202205243NetD1Ev", f.destroy, e);
  find_function(module,
                "_ZN2cv3dnn14dnn4_v2022052415readNetFromONNXERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                f.read_net_from_onnx, e);
  find_function(module, "_ZN2cv3dnn14dnn4_v202205243Net20setPreferableBackendEi", f.set_preferable_backend, e);
  find_function(module, "_ZN2cv3dnn14dnn4_v202205243Net19setPreferableTargetEi", f.set_preferable_target, e);
  find_function(module, "_ZNK2cv3dnn14dnn4_v202205243Net5emptyEv", f.empty, e);
  find_function(module,
                "_ZN2cv3dnn14dnn4_v202205243Net8setInputERKNS_11_InputArrayERKNSt7__cxx1112basic_stringIcSt11char_"
                "traitsIcESaIcEEEdRKNS_7Scalar_IdEE",
                f.set_input, e);
  find_function(module, "_ZN2cv3dnn14dnn4_v202205243Net7forwardERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                f.forward, e);
  if (!e.empty()) m.functions = {};  // the module stays mapped, unused
  return m;
}

const DnnModule& dnn_module() {
  static const DnnModule module = load_module();
  return module;
}

// The module's functions. Throws cv::Exception when the module cannot be used, as
// OpenCV's dnn functions throw on their own failures.
const DnnFunctions& dnn() {
  const DnnModule& m = dnn_module();
  if (!m.error.empty())
    CV_Error(cv::Error::StsError,
             std::string("módulo de redes neurais do OpenCV indisponível (") + KVARO_DNN_SONAME + "): " + m.error);
  return m.functions;
}

}  // namespace

bool opencv_dnn_available() { return dnn_module().error.empty(); }

std::string opencv_dnn_error() { return dnn_module().error; }

}  // namespace kvaro

namespace cv::dnn {
CV__DNN_INLINE_NS_BEGIN

// `impl` starts empty here and the module's constructor builds it in place; an
// empty pointer holds nothing, so nothing is lost.
Net::Net() { kvaro::dnn().construct(this); }

// A Net exists only once the module has been loaded (every way of making one goes
// through it), so its destructor is there. It releases `impl`; the empty pointer
// put back in its place is what the members' own destruction then meets.
Net::~Net() {
  if (auto* const destroy = kvaro::dnn_module().functions.destroy) {
    destroy(this);
    ::new (&impl) Ptr<Impl>();
  }
}

Net readNetFromONNX(const String& onnxFile) { return kvaro::dnn().read_net_from_onnx(onnxFile); }

void Net::setPreferableBackend(int backendId) { kvaro::dnn().set_preferable_backend(this, backendId); }

void Net::setPreferableTarget(int targetId) { kvaro::dnn().set_preferable_target(this, targetId); }

bool Net::empty() const { return kvaro::dnn().empty(this); }

void Net::setInput(InputArray blob, const String& name, double scalefactor, const Scalar& mean) {
  kvaro::dnn().set_input(this, blob, name, scalefactor, mean);
}

Mat Net::forward(const String& outputName) { return kvaro::dnn().forward(this, outputName); }

CV__DNN_INLINE_NS_END
}  // namespace cv::dnn
