#pragma once
// The optional learned reader: an ONNX image classifier (input 1 x 3 x 64 x 64 float
// grey in [0, 1], first output 37 raw scores, class i = number i) run by OpenCV's dnn
// module on the CPU. Without the model file it stays unavailable and every detect()
// answers (none, 0.0).
//
// Thread contract: the fields never change after construction; detect() may be called
// from any thread (the network is used under its own mutex).
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "core/screen/template_matcher.hpp"

namespace kvaro {

inline constexpr const char* kMlModelFilename = "ml_model.onnx";
inline constexpr int kMlInputSize = 64;
inline constexpr int kMlNumClasses = 37;

class MLDetector {
 public:
  // An empty path uses DATA_DIR/ml_model.onnx.
  explicit MLDetector(std::filesystem::path model_path = {}, double min_confidence = 0.55);
  ~MLDetector();

  bool is_available() const;
  const std::filesystem::path& model_path() const { return model_path_; }
  double min_confidence() const { return min_confidence_; }

  // `frame`: 8-bit, grey or three channels taken as BGR (a 4-channel array uses its
  // first channel). Never throws.
  MatchResult detect(const cv::Mat& frame) const;

  // The 1 x 3 x 64 x 64 float tensor. Throws for an empty array.
  static cv::Mat preprocess(const cv::Mat& frame);
  // Numerically stable softmax over the whole array (float32).
  static std::vector<float> softmax(const std::vector<float>& x);

  // Fetches the server's latest model (update/model_fetch.hpp: the metadata with the
  // bearer `token`, then the file its "url" names, HTTPS with the build's trust only)
  // and puts it at `dest_path` (empty: DATA_DIR/ml_model.onnx) in one atomic replacement,
  // creating the folder. True when stored; false, logged, for no model on the server
  // or any failure. Never throws. No part of the program calls it; classifiers created
  // afterwards use the new file.
  static bool download_model(const std::string& api_url, const std::string& token,
                             const std::filesystem::path& dest_path = {});

 private:
  struct Net;
  std::filesystem::path model_path_;
  double min_confidence_;
  std::unique_ptr<Net> net_;  // fed through its one input
};

}  // namespace kvaro
