// The text reader's engine goes through Tesseract's C functions, from the library
// loaded on first use. This binary is linked against Tesseract's C++ interface as
// well, which the engine once used, and checks that both read every capture alike:
// the same words, boxes and confidences.
#include <gtest/gtest.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/optional_libs.hpp"
#include "core/screen/ocr_reader.hpp"
#include "core/screen/opencv_threads.hpp"
#include "core/screen/pil_image.hpp"
#include "screen_test_support.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using namespace screentest;

// The engine's settings and reading loop, written against the C++ interface.
std::vector<OcrDetection> read_through_cpp_interface(tesseract::TessBaseAPI& api, const cv::Mat& grey) {
  cv::Mat g = grey.isContinuous() ? grey : grey.clone();
  api.SetImage(g.data, g.cols, g.rows, 1, static_cast<int>(g.step[0]));
  api.SetSourceResolution(300);
  std::vector<OcrDetection> out;
  if (api.Recognize(nullptr) != 0) throw std::runtime_error("Recognize");
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return out;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text) continue;
    int l = 0, t = 0, r = 0, b = 0;
    if (!it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
    if (r - l < 5 && b - t < 5) continue;
    OcrDetection d;
    d.box = {{l, t}, {r, t}, {r, b}, {l, b}};
    d.text = text.get();
    d.confidence = std::clamp(it->Confidence(tesseract::RIL_WORD) / 100.0, 0.0, 1.0);
    out.push_back(std::move(d));
  } while (it->Next(tesseract::RIL_WORD));
  api.Clear();
  return out;
}

TEST(TesseractInterface, TheLoadedEngineReadsWhatTheCppInterfaceReads) {
  frame_for_tests();
  if (!screen_frame().EASYOCR_OK) GTEST_SKIP() << "Tesseract not installed";
  tesseract::TessBaseAPI reference;
  ASSERT_EQ(reference.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY), 0);
  reference.SetVariable("tessedit_char_whitelist", "0123456789");
  reference.SetVariable("debug_file", "/dev/null");
  reference.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  const std::unique_ptr<OcrEngine> engine = make_tesseract_engine();

  const fs::path dir = fixture("recognition_sample/captures/ring_100");
  int compared = 0, with_words = 0;
  for (const char* name :
       {"0_highlighted_noise", "7_normal_jpeg", "17_normal_clean", "26_normal_noise", "33_highlighted_jpeg",
        "36_normal_overlay", "1_normal_shift", "19_highlighted_clean", "5_highlighted_overlay", "12_normal_clean",
        "30_normal_jpeg", "22_highlighted_shift", "9_normal_noise", "14_normal_clean"}) {
    const fs::path file = dir / (std::string(name) + ".png");
    if (!fs::exists(file)) continue;
    SCOPED_TRACE(file.string());
    const OpenCvOnThisThread scope;
    const cv::Mat grey = EasyOCRReader::preprocess_for_ocr(read_image_file(file.string()));
    const auto ours = engine->readtext(grey);
    const auto theirs = read_through_cpp_interface(reference, grey);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].text, theirs[i].text);
      EXPECT_EQ(ours[i].box, theirs[i].box);
      EXPECT_EQ(ours[i].confidence, theirs[i].confidence);
    }
    ++compared;
    with_words += !ours.empty();
  }
  EXPECT_GE(compared, 12);
  EXPECT_GE(with_words, compared / 2);
  EXPECT_TRUE(tesseract_library().is_loaded());
}

}  // namespace
}  // namespace kvaro
