#pragma once
// The forms a template and a region image pass through alike before matching: the CLAHE,
// binary and grey forms, a prepared template's core, how far a template may slide and
// the scales it is tried at. Below the passes and stages that read them (match_evidence)
// and the matcher that prepares its templates with them (template_matcher); pure
// functions of their arguments, any thread.
#include <vector>

#include <opencv2/core.hpp>

#include "core/screen/template_library.hpp"

namespace kvaro::matching {

// The scales a template is tried at where MatcherOptions::scales is empty
// (MultiScaleTemplateMatcher::kScales).
inline const std::vector<double> kMatchScales{0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.4, 1.6, 1.8};
// The CLAHE form of a grey image from its preprocess_cv2 form: less its blur on a
// flattened table (flatten_sigma).
cv::Mat flattened_clahe(cv::Mat eq, const MatcherOptions& options);
// The CLAHE form of a grey image (templates and region images alike).
cv::Mat clahe_form(const cv::Mat& grey, const MatcherOptions& options);
// The binary form (Otsu's split) of a grey image, alike: of that grey less its blur on
// a flattened table (flatten_binary).
cv::Mat binary_form(const cv::Mat& grey, const MatcherOptions& options);
// The grey the tests after the scores read (templates and region images alike): the
// plain grey, or on a flattened table (flatten_grey) that grey less its blur.
cv::Mat grey_form(const cv::Mat& grey, const MatcherOptions& options);
// The central part of a prepared template that matching slides (margin: share of
// each side left out).
cv::Mat template_core(const cv::Mat& prepared, double margin);
// How far (share of the width and height) a template's centre may sit from the
// centre of a region image captured at `original` size; 0: anywhere.
double place_reach(const MatcherOptions& options, cv::Size original);

}  // namespace kvaro::matching
