// The switched-off shared templates: the pass against PNGs served by the release
// service fixture over TLS, into a real matcher over a temporary template folder.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <opencv2/core.hpp>

#include "core/screen/pil_image.hpp"
#include "core/screen/template_matcher.hpp"
#include "core/screen/template_prep.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/shared_templates.hpp"
#include "screen_test_support.hpp"
#include "support/release_service.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
static_assert(!gui::ENABLE_CLOUD_TEMPLATE_SYNC, "the shared templates stay switched off");

cv::Mat noise(unsigned seed, int size = 40) {
  cv::Mat m(size, size, CV_8UC3);
  std::mt19937 rng(seed);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      for (int c = 0; c < 3; ++c) m.at<cv::Vec3b>(y, x)[c] = static_cast<unsigned char>(rng() & 0xFF);
  return m;
}

std::shared_ptr<const std::string> png(const cv::Mat& m) {
  const auto bytes = encode_png(m);
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

// Two 60 x 60 grey images whose similarity, as the store computes it, is exactly 0.7:
// half of each is bright, and the bright halves overlap on 1530 of 3600 pixels.
std::pair<cv::Mat, cv::Mat> similar_at_exactly_0_7() {
  for (int overlap = 1500; overlap <= 1560; ++overlap) {
    cv::Mat a(60, 60, CV_8UC1, cv::Scalar(20)), b(60, 60, CV_8UC1, cv::Scalar(20));
    for (int i = 0; i < 1800; ++i) a.at<unsigned char>(i / 60, i % 60) = 220;
    for (int i = 1800 - overlap; i < 3600 - overlap; ++i) b.at<unsigned char>(i / 60, i % 60) = 220;
    const double s = normalized_cross_correlation(pil_grey(pil_resize(a, 60, 60, Resample::Lanczos)),
                                                  pil_grey(pil_resize(b, 60, 60, Resample::Lanczos)));
    if (s == 0.7) return {a, b};
  }
  return {};
}

class SharedTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screentest::frame_for_tests();
    dir = screentest::temp_dir("shared");
    service.trust();
    update::reset_server_client();
  }
  void TearDown() override {
    update::testonly::reset();
    update::reset_server_client();
    fs::remove_all(dir);
  }
  // Stores `n` unrelated templates of `number` in the folder, as locally collected ones.
  void hold(int number, int n, unsigned seed) {
    for (int i = 0; i < n; ++i)
      write_png_file((dir / ("num_" + std::to_string(number) + "_" + std::to_string(i) + ".png")).string(),
                     noise(seed + static_cast<unsigned>(i)));
  }
  std::string url(const std::string& path) const { return service.base_url() + path; }
  void offer(const Json& templates) {
    service.set_route("GET", "/templates/shared", test::Answer{200, Json{{"templates", templates}}.dump()});
  }
  std::vector<std::string> image_requests() const {
    std::vector<std::string> out;
    for (const auto& r : service.received())
      if (r.target.rfind("/img/", 0) == 0) out.push_back(r.target);
    return out;
  }
  int count(const MultiScaleTemplateMatcher& m, int n) const { return m.get_template_count().at(n); }

  test::ReleaseService service;
  fs::path dir;
};

TEST_F(SharedTemplatesTest, ThePassTakesOnlyWhatTheLocalSetLacks) {
  hold(7, 2, 70);
  hold(8, 3, 80);
  MultiScaleTemplateMatcher matcher(dir);
  service.set_file("/img/7.png", png(noise(700)));
  service.set_file("/img/8.png", png(noise(800)));
  service.set_file("/img/11.png", png(noise(1100)));
  service.set_file("/img/12.png", std::make_shared<const std::string>("isto não é uma imagem"));
  offer(Json{{"1", {{"url", "pending://aguardando"}}},
             {"2", {{"url", ""}}},
             {"3", Json::object()},
             {"8", {{"url", url("/img/8.png")}}},
             {"37", {{"url", url("/img/37.png")}}},
             {"-1", {{"url", url("/img/-1.png")}}},
             {"7", {{"url", url("/img/7.png")}, {"size", 1}}},
             {"9", {{"url", url("/img/missing.png")}}},
             {"12", {{"url", url("/img/12.png")}}},
             {"11", {{"url", url("/img/11.png")}}}});
  EXPECT_EQ(gui::_fetch(*update::get_server_client(), matcher), 2);
  // Pending, empty, 3 held, 37 and -1: no request at all.
  EXPECT_EQ(image_requests(),
            (std::vector<std::string>{"/img/7.png", "/img/missing.png", "/img/12.png", "/img/11.png"}));
  EXPECT_TRUE(fs::exists(dir / "num_7_2_cloud.png"));
  EXPECT_TRUE(fs::exists(dir / "num_11_0_cloud.png"));
  EXPECT_FALSE(fs::exists(dir / "num_9_0_cloud.png"));
  EXPECT_FALSE(fs::exists(dir / "num_12_0_cloud.png"));
  EXPECT_EQ(count(matcher, 7), 3);
  EXPECT_EQ(count(matcher, 8), 3);
  EXPECT_EQ(count(matcher, 11), 1);
  matcher.wait_for_limits();
  const auto lib = matcher.library();
  EXPECT_EQ(lib->pil[7].size(), 3u);
  EXPECT_EQ(lib->cv2[7].size(), 3u);
  EXPECT_EQ(lib->cv2_binary[7].size(), 3u);

  // The stored files are read with the local ones at the next start.
  MultiScaleTemplateMatcher next_start(dir);
  EXPECT_EQ(count(next_start, 7), 3);
  EXPECT_EQ(count(next_start, 11), 1);
}

TEST_F(SharedTemplatesTest, SimilarityAboveTheThresholdIsRefusedAndExactlyAtItAdded) {
  const auto [held, at_threshold] = similar_at_exactly_0_7();
  ASSERT_FALSE(held.empty()) << "no pair of images at exactly 0.7";
  write_png_file((dir / "num_4_0.png").string(), held);
  write_png_file((dir / "num_5_0.png").string(), held);
  MultiScaleTemplateMatcher matcher(dir);
  service.set_file("/img/4.png", png(held));
  service.set_file("/img/5.png", png(at_threshold));
  offer(Json{{"4", {{"url", url("/img/4.png")}}}, {"5", {{"url", url("/img/5.png")}}}});
  EXPECT_EQ(gui::_fetch(*update::get_server_client(), matcher), 1);
  EXPECT_EQ(count(matcher, 4), 1);
  EXPECT_EQ(count(matcher, 5), 2);
  EXPECT_TRUE(fs::exists(dir / "num_5_1_cloud.png"));
}

TEST_F(SharedTemplatesTest, AKeyThatIsNoNumberEndsThePassKeepingWhatCameBefore) {
  MultiScaleTemplateMatcher matcher(dir);
  service.set_file("/img/5.png", png(noise(500)));
  service.set_file("/img/6.png", png(noise(600)));
  offer(Json{
      {"5", {{"url", url("/img/5.png")}}}, {"x", {{"url", url("/img/6.png")}}}, {"6", {{"url", url("/img/6.png")}}}});
  EXPECT_EQ(gui::_fetch(*update::get_server_client(), matcher), 0) << "no completion after an ended pass";
  EXPECT_TRUE(fs::exists(dir / "num_5_0_cloud.png"));
  EXPECT_EQ(count(matcher, 5), 1);
  EXPECT_EQ(count(matcher, 6), 0);
  EXPECT_EQ(image_requests(), (std::vector<std::string>{"/img/5.png"}));
}

TEST_F(SharedTemplatesTest, NothingOfferedOrRefusedAnswersEndThePass) {
  MultiScaleTemplateMatcher matcher(dir);
  const std::vector<test::Answer> answers{{200, R"({"templates": {}})"},
                                          {200, R"({"other": 1})"},
                                          {503, R"({"detail": "fora"})"},
                                          {200, R"({"templates": [1]})"}};
  for (const auto& a : answers) {
    service.set_route("GET", "/templates/shared", a);
    EXPECT_EQ(gui::_fetch(*update::get_server_client(), matcher), 0) << a.body;
  }
  EXPECT_TRUE(image_requests().empty());
  EXPECT_EQ(matcher.get_total_templates(), 0);
}

TEST_F(SharedTemplatesTest, ThreeAddedAreCounted) {
  MultiScaleTemplateMatcher matcher(dir);
  Json offered = Json::object();
  for (int n : {20, 21, 22}) {
    service.set_file("/img/" + std::to_string(n) + ".png", png(noise(static_cast<unsigned>(n) * 13)));
    offered[std::to_string(n)] = {{"url", url("/img/" + std::to_string(n) + ".png")}};
  }
  offer(offered);
  EXPECT_EQ(gui::_fetch(*update::get_server_client(), matcher), 3);
  EXPECT_EQ(matcher.get_total_templates(), 3);
}

}  // namespace
}  // namespace kvaro::testing
