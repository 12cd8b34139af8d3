// The image operations against the reference outputs of Debian's python3-pil
// (tests/tools/gen_screen_pil_golden.py), within one grey level.
#include <gtest/gtest.h>

#include <openssl/md5.h>

#include <map>
#include <string>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "core/screen/pil_image.hpp"
#include "core/screen/region_thumbnail.hpp"
#include "screen_test_support.hpp"
#include "util/digest.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

using namespace screentest;

int max_diff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 999;
  cv::Mat d;
  cv::absdiff(a, b, d);
  double mx = 0;
  cv::minMaxLoc(d.reshape(1), nullptr, &mx);
  return static_cast<int>(mx);
}

TEST(PilImage, MatchesPillowWithinOneLevel) {
  const auto cases = nlohmann::json::parse(read_file(fixture("pil/cases.json")));
  int checked = 0;
  for (const auto& c : cases) {
    const std::string op = c["op"];
    const cv::Mat in = read_image_file(fixture("pil/" + c["input"].get<std::string>()).string());
    if (op == "thumbnail") {
      const cv::Mat t = region_thumbnail(in);
      std::vector<int> got(t.begin<std::uint8_t>(), t.end<std::uint8_t>());
      const auto want = c["values"].get<std::vector<int>>();
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - want[i]), 1) << c["input"] << " @" << i;
      ++checked;
      continue;
    }
    const cv::Mat want = read_image_file(fixture("pil/" + c["out"].get<std::string>()).string());
    cv::Mat got;
    if (op == "resize") {
      const std::string f = c["filter"];
      const Resample r = f == "bilinear" ? Resample::Bilinear : f == "bicubic" ? Resample::Bicubic : Resample::Lanczos;
      got = pil_resize(in, c["w"], c["h"], r);
    } else if (op == "grey") {
      got = pil_grey(in);
    } else if (op == "autocontrast") {
      got = pil_autocontrast(in, c["cutoff"]);
    } else if (op == "blur") {
      got = pil_gaussian_blur(in, c["radius"].get<float>());
    } else if (op == "sharpen") {
      got = pil_sharpen(in);
    }
    EXPECT_LE(max_diff(got, want), 1) << c["out"];
    ++checked;
  }
  EXPECT_EQ(checked, 92);
}

// Every read's scores pass through these bytes, so they must not move by one level when
// the loops change: the resizes (each filter) and blurs of the cases above, digested per
// kind, are those of the column-at-a-time code the faster one replaced.
TEST(PilImage, ResizesAndBlursKeepTheirExactBytes) {
  const auto cases = nlohmann::json::parse(read_file(fixture("pil/cases.json")));
  std::map<std::string, std::string> bytes;
  for (const auto& c : cases) {
    const std::string op = c["op"];
    if (op != "resize" && op != "blur") continue;
    const cv::Mat in = read_image_file(fixture("pil/" + c["input"].get<std::string>()).string());
    cv::Mat got;
    std::string kind;
    if (op == "resize") {
      kind = c["filter"];
      const Resample r = kind == "bilinear"  ? Resample::Bilinear
                         : kind == "bicubic" ? Resample::Bicubic
                                             : Resample::Lanczos;
      got = pil_resize(in, c["w"], c["h"], r);
    } else {
      kind = fmt::format("blur {}", c["radius"].get<float>());
      got = pil_gaussian_blur(in, c["radius"].get<float>());
    }
    for (int y = 0; y < got.rows; ++y)
      bytes[kind].append(reinterpret_cast<const char*>(got.ptr(y)), got.cols * got.elemSize());
  }
  std::map<std::string, std::string> got;
  for (const auto& [kind, b] : bytes) got[kind] = md5_hex(b).value_or("");
  const std::map<std::string, std::string> want{{"bicubic", "da85a6adadb663312ac1b55e4d0289ba"},
                                                {"bilinear", "5ac7d48756528a79fec40aad76e43c17"},
                                                {"lanczos", "cd792b67bd9a89106e24034f51ed6800"},
                                                {"blur 0.5", "adfc12866f3329faf80ca77230943252"},
                                                {"blur 1.5", "d9fb59187df06a6fba4aa1d52889b544"}};
  EXPECT_EQ(got, want);
}

TEST(PilImage, ThumbnailFingerprintIsMd5OfTheGreyBytes) {
  const auto cases = nlohmann::json::parse(read_file(fixture("pil/cases.json")));
  for (const auto& c : cases) {
    if (c["op"] != "thumbnail") continue;
    const cv::Mat in = read_image_file(fixture("pil/" + c["input"].get<std::string>()).string());
    const cv::Mat t = region_thumbnail(in);
    const auto want = c["values"].get<std::vector<int>>();
    if (std::equal(want.begin(), want.end(), t.begin<std::uint8_t>())) {
      EXPECT_EQ(region_fingerprint(in), c["md5"].get<std::string>());
    }
  }
  EXPECT_EQ(region_fingerprint(cv::Mat()), "");
}

TEST(PilImage, RefusesEmptyAndOddInput) {
  EXPECT_THROW(pil_resize(cv::Mat(), 4, 4, Resample::Bicubic), std::invalid_argument);
  EXPECT_THROW(pil_resize(cv::Mat(4, 4, CV_8UC1), 0, 4, Resample::Bicubic), std::invalid_argument);
  EXPECT_THROW(pil_grey(cv::Mat(4, 4, CV_32FC1)), std::invalid_argument);
}

}  // namespace
}  // namespace kvaro
