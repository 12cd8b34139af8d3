// OpenCV's feature (features2d, with flann) and camera-geometry (calib3d)
// functions the board locator calls, with their modules loaded on the first call
// instead of at start-up.
//
// As with the dnn module (dnn_module.cpp), the program is not linked against
// them: these definitions of the functions it calls load both modules with
// dlopen on first use and hand each call on, unchanged, to the module's own
// function. All of them are looked up at once, so a module that lacks one counts
// as missing. The objects the modules make (an ORB detector, a matcher) come back
// in OpenCV's own smart pointers, whose deleters and virtual functions are the
// modules' own.
//
// The member function is called through a plain function pointer that takes the
// object first, which is how the Itanium C++ ABI passes `this` (after the hidden
// pointer to a returned object, as for a free function).
#include "core/platform/features_module.hpp"

#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "core/platform/loaded_library.hpp"

namespace kvaro {
namespace {

struct FeatureFunctions {
  cv::Mat (*find_homography)(cv::InputArray, cv::InputArray, int, double, cv::OutputArray, int, double) = nullptr;
  cv::Ptr<cv::ORB> (*orb_create)(int, float, int, int, int, int, cv::ORB::ScoreType, int, int) = nullptr;
  cv::Ptr<cv::DescriptorMatcher> (*matcher_create)(const cv::DescriptorMatcher::MatcherType&) = nullptr;
  void (*knn_match)(const cv::DescriptorMatcher*, cv::InputArray, cv::InputArray, std::vector<std::vector<cv::DMatch>>&,
                    int, cv::InputArray, bool) = nullptr;
};

struct FeatureModules {
  FeatureFunctions functions;
  std::string error;  // "" once loaded
};

FeatureModules load_modules() {
  FeatureModules m;
  std::string& e = m.error;
  void* const calib3d = open_library(KVARO_CALIB3D_SONAME, e);
  void* const features2d = open_library(KVARO_FEATURES2D_SONAME, e);
  if (!e.empty()) return m;
  FeatureFunctions& f = m.functions;
  find_function(calib3d, "_ZN2cv14findHomographyERKNS_11_InputArrayES2_idRKNS_12_OutputArrayEid", f.find_homography, e);
  find_function(features2d, "_ZN2cv3ORB6createEifiiiiNS0_9ScoreTypeEii", f.orb_create, e);
  find_function(features2d, "_ZN2cv17DescriptorMatcher6createERKNS0_11MatcherTypeE", f.matcher_create, e);
  find_function(
      features2d,
      "_ZNK2cv17DescriptorMatcher8knnMatchERKNS_11_InputArrayES3_RSt6vectorIS4_INS_6DMatchESaIS5_EESaIS7_EEiS3_b",
      f.knn_match, e);
  if (!e.empty()) m.functions = {};  // the modules stay mapped, unused
  return m;
}

const FeatureModules& feature_modules() {
  static const FeatureModules modules = load_modules();
  return modules;
}

// The modules' functions. Throws cv::Exception when they cannot be used, as
// OpenCV's own functions throw on their failures.
const FeatureFunctions& features() {
  const FeatureModules& m = feature_modules();
  if (!m.error.empty())
    CV_Error(cv::Error::StsError, std::string("módulos de pontos de interesse do OpenCV indisponíveis (") +
                                      KVARO_FEATURES2D_SONAME + ", " + KVARO_CALIB3D_SONAME + "): " + m.error);
  return m.functions;
}

}  // namespace

std::optional<std::string> opencv_features_missing() {
  const FeatureModules& m = feature_modules();
  if (m.error.empty()) return std::nullopt;
  return m.error;
}

}  // namespace kvaro

namespace cv {

Mat findHomography(InputArray srcPoints, InputArray dstPoints, int method, double ransacReprojThreshold,
                   OutputArray mask, const int maxIters, const double confidence) {
  return kvaro::features().find_homography(srcPoints, dstPoints, method, ransacReprojThreshold, mask, maxIters,
                                           confidence);
}

Ptr<ORB> ORB::create(int nfeatures, float scaleFactor, int nlevels, int edgeThreshold, int firstLevel, int WTA_K,
                     ORB::ScoreType scoreType, int patchSize, int fastThreshold) {
  return kvaro::features().orb_create(nfeatures, scaleFactor, nlevels, edgeThreshold, firstLevel, WTA_K, scoreType,
                                      patchSize, fastThreshold);
}

Ptr<DescriptorMatcher> DescriptorMatcher::create(const DescriptorMatcher::MatcherType& matcherType) {
  return kvaro::features().matcher_create(matcherType);
}

// A matcher exists only once the modules have been loaded (create is the one way
// the program makes one), so this never meets a missing module.
void DescriptorMatcher::knnMatch(InputArray queryDescriptors, InputArray trainDescriptors,
                                 std::vector<std::vector<DMatch>>& matches, int k, InputArray mask,
                                 bool compactResult) const {
  kvaro::features().knn_match(this, queryDescriptors, trainDescriptors, matches, k, mask, compactResult);
}

}  // namespace cv
