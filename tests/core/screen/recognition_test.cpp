// Recognition: image preparation, the template store and matching, the hybrid
// decision table, text recognition and the learned classifier.
#include <dirent.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <opencv2/photo.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "core/runtime/optional_libs.hpp"
#include "core/screen/correlation.hpp"
#include "core/screen/denoise.hpp"
#include "core/screen/display_scale.hpp"
#include "core/screen/enhancement.hpp"
#include "core/screen/hybrid_reader.hpp"
#include "core/screen/limits_store.hpp"
#include "core/screen/match_evidence.hpp"
#include "core/screen/match_limits.hpp"
#include "core/screen/match_measures.hpp"
#include "core/screen/ml_detector.hpp"
#include "core/screen/numberless_faces.hpp"
#include "core/screen/ocr_reader.hpp"
#include "core/screen/opencv_threads.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/read_clarity.hpp"
#include "core/screen/template_matcher.hpp"
#include "core/screen/template_prep.hpp"
#include "recognition_sample.hpp"
#include "screen_fakes.hpp"
#include "screen_test_support.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using namespace screentest;

cv::Mat noise_image(int w, int h, unsigned seed, int channels = 3) {
  cv::Mat m(h, w, channels == 3 ? CV_8UC3 : CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

fs::path sample() { return fixture("recognition_sample"); }

// Most tests here load the committed tables, and measuring a table's limits is most of
// its load: a matcher of a committed table keeps its limits for the later tests of this
// build, one file a table and set of knobs. The file's key holds the templates, the knobs
// and the screen reader's code, so limits another build or knob measured are measured
// afresh (and are the same bits either way). A matcher given a file of its own, or of a
// folder a test made, keeps nothing here.
MatcherOptions keeping_limits(const fs::path& dir, MatcherOptions o) {
  const fs::path committed = fs::weakly_canonical(fixture(""));
  const fs::path rel = fs::weakly_canonical(dir).lexically_relative(committed);
  if (!o.limits_store.empty() || rel.empty() || *rel.begin() == "..") return o;
  const fs::path kept = fs::path(KVARO_BINARY_DIR) / "test_limits";
  fs::create_directories(kept);
  const std::string knobs = matching::limits_key(TemplateLibrary{}, o, MatchResult{}.threshold).substr(0, 16);
  std::string name = rel.generic_string();
  std::replace(name.begin(), name.end(), '/', '_');
  o.limits_store = kept / (name + "_" + knobs + ".json");
  return o;
}

class Matcher : public MultiScaleTemplateMatcher {
 public:
  explicit Matcher(const fs::path& dir, MatcherOptions options = {})
      : MultiScaleTemplateMatcher(dir, keeping_limits(dir, std::move(options))) {}
};

// The program's settings (each stage's settings table).
const MatcherOptions kDefaults;

double nan_if_none(const std::optional<double>& v) { return v.value_or(std::nan("")); }
// What a read's stages measured: the stray ink (0 where not asked), the faintest own
// strokes against a nested rival, the share left unexplained (NaN where not asked).
double stray_ink(const MatchResult& r) { return r.stages.stray_ink.stray.value_or(0.0); }
double nested_own_ink(const MatchResult& r) { return nan_if_none(r.stages.blend_share.nested_own_ink); }
double unexplained(const MatchResult& r) { return nan_if_none(r.stages.unexplained_share.share); }
int colour_group(const MatchResult& r) { return r.stages.colour_group.number.value_or(-1); }
// A figure of the second look `s` where the read stands on it (NaN where it does not).
double stood_on(const MatchResult& r, Stage s, const std::optional<double>& figure) {
  return r.stands_on() == s ? nan_if_none(figure) : std::nan("");
}
double local_score(const MatchResult& r) { return stood_on(r, Stage::near_digits, r.stages.near_digits.local); }
double local_runner_up(const MatchResult& r) {
  return stood_on(r, Stage::near_digits, r.stages.near_digits.other_local);
}
double pair_side(const MatchResult& r) {
  return stood_on(r, Stage::where_templates_differ, r.stages.where_templates_differ.side);
}
double pair_limit(const MatchResult& r) {
  return stood_on(r, Stage::where_templates_differ, r.stages.where_templates_differ.to_reach);
}
double pair_score(const MatchResult& r) {
  return stood_on(r, Stage::where_templates_differ, r.stages.stands_on_comparison.score);
}

// The hybrid read of `m`'s templates alone (text recognition reads nothing).
HybridReaders templates_only(const MultiScaleTemplateMatcher& m) {
  HybridReaders h;
  h.template_match = [&m](const cv::Mat& x) { return m.match(x); };
  h.ocr_read = [](const cv::Mat&) { return MatchResult{}; };
  return h;
}

// ---- preparation ---------------------------------------------------------------------------

TEST(Preparation, SmartUpscaleFactorsAndSizes) {
  frame_for_tests();
  struct Case {
    int w, h;
    double f;
    int ew, eh;
  };
  for (const Case& c : std::vector<Case>{{60, 80, 1.0, 60, 80},
                                         {59, 80, 2.0, 60, 81},
                                         {20, 20, 3.0, 60, 60},
                                         {40, 90, 2.0, 60, 135},
                                         {8, 8, 5.0, 60, 60}}) {
    const cv::Mat img = noise_image(c.w, c.h, 1);
    const auto [up, f] = smart_upscale(img);
    EXPECT_DOUBLE_EQ(f, c.f) << c.w << "x" << c.h;
    EXPECT_EQ(up.cols, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(up.rows, c.eh) << c.w << "x" << c.h;
  }
  // The enhanced upscale: one step up to x3, two steps above.
  EXPECT_EQ(enhanced_upscale(noise_image(20, 20, 2), 60).size(), cv::Size(60, 60));
  EXPECT_EQ(enhanced_upscale(noise_image(50, 40, 2), 128).size(), cv::Size(160, 128));
  EXPECT_EQ(enhanced_upscale(noise_image(23, 23, 2), 128).size(), cv::Size(128, 128));
  EXPECT_THROW(enhanced_upscale(cv::Mat(), 60), std::invalid_argument);
}

TEST(Preparation, CorrelationAndBinarisation) {
  const cv::Mat a = noise_image(30, 30, 3, 1);
  cv::Mat neg = 255 - a;
  EXPECT_NEAR(normalized_cross_correlation(a, a), 1.0, 1e-12);
  EXPECT_EQ(normalized_cross_correlation(a, neg), 0.0);
  EXPECT_EQ(normalized_cross_correlation(a, cv::Mat(30, 30, CV_8UC1, cv::Scalar(9))), 0.0);
  EXPECT_EQ(normalized_cross_correlation(a, noise_image(30, 30, 3, 3)), 0.0);  // other pixel count
  const cv::Mat b = binarize_cv2(noise_image(40, 40, 4, 3));
  EXPECT_EQ(cv::countNonZero((b != 0) & (b != 255)), 0);
  EXPECT_EQ(preprocess_cv2(a).size(), a.size());
  const cv::Mat ocr = enhanced_preprocess_for_ocr(noise_image(30, 30, 5));
  EXPECT_EQ(ocr.channels(), 1);
  EXPECT_EQ(ocr.size(), cv::Size(128, 128));
  const auto variants = preprocess_comparison(noise_image(30, 30, 6));
  ASSERT_EQ(variants.size(), 8u);
  EXPECT_EQ(variants.back().first, "full_pipeline_template");
}

TEST(Preparation, DisplayScaleNormalisation) {
  const cv::Mat big = noise_image(60, 60, 1);
  EXPECT_EQ(normalize_capture(big, 30, 30).data, big.data);  // disabled on X11
  EXPECT_EQ(normalize_capture(big, 30, 30, true).size(), cv::Size(30, 30));
  const cv::Mat a = noise_image(37, 37, 1);
  EXPECT_EQ(normalize_capture(a, 30, 30, true).data, a.data);  // 37 < 37.5
  EXPECT_EQ(normalize_capture(noise_image(40, 32, 1), 32, 32, true).size(), cv::Size(32, 32));
  EXPECT_EQ(normalize_capture(a, 0, 30, true).data, a.data);
  EXPECT_TRUE(normalize_capture(cv::Mat(), 30, 30, true).empty());
}

TEST(Preparation, PlainOcrPreparationSizes) {
  struct Case {
    int w, h, ew, eh;
  };
  for (const Case& c : std::vector<Case>{{30, 30, 100, 100},
                                         {25, 35, 100, 140},
                                         {40, 40, 120, 120},
                                         {50, 20, 250, 100},
                                         {99, 200, 297, 600},
                                         {10, 10, 80, 80},
                                         {100, 120, 100, 120}}) {
    const cv::Mat out = EasyOCRReader::preprocess_for_ocr_plain(noise_image(c.w, c.h, 7));
    EXPECT_EQ(out.size(), cv::Size(c.ew, c.eh)) << c.w << "x" << c.h;
    EXPECT_EQ(out.channels(), 1);
  }
}

// The denoising text recognition prepares with gives OpenCV's bytes: noise, flat and
// banded images, sizes smaller than the windows, other window sizes and strengths, and
// the prepared form of captures of the committed sample.
TEST(Preparation, DenoisingGivesOpenCvsBytes) {
  struct Case {
    cv::Mat image;
    float h;
    int templ, search;
  };
  std::vector<Case> cases;
  unsigned seed = 40;
  for (const cv::Size size : {cv::Size(128, 128), cv::Size(171, 128), cv::Size(9, 14), cv::Size(1, 30)})
    cases.push_back({noise_image(size.width, size.height, seed++, 1), 10.0f, 7, 21});
  cases.push_back({cv::Mat(40, 50, CV_8UC1, cv::Scalar(200)), 10.0f, 7, 21});
  cv::Mat bands(64, 64, CV_8UC1);
  for (int r = 0; r < bands.rows; ++r) bands.row(r) = cv::Scalar((r / 8) % 2 ? 30 : 220);
  cases.push_back({bands, 10.0f, 7, 21});
  cases.push_back({noise_image(60, 45, seed++, 1), 3.0f, 5, 11});
  cases.push_back({noise_image(60, 45, seed++, 1), 30.0f, 8, 6});
  const auto captures = read_manifest(sample());
  for (size_t i = 0; i < captures.size(); i += captures.size() / 12) {
    const cv::Mat img = read_image_file((sample() / captures[i].file).string());
    cases.push_back({pil_autocontrast(pil_grey(enhanced_upscale(img, 128)), 3), 10.0f, 7, 21});
  }
  for (const Case& c : cases) {
    cv::Mat expected;
    cv::fastNlMeansDenoising(c.image, expected, c.h, c.templ, c.search);
    const cv::Mat got = fast_nl_means_grey(c.image, c.h, c.templ, c.search);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(cv::countNonZero(got != expected), 0)
        << c.image.size() << " h " << c.h << " " << c.templ << "/" << c.search;
  }
  EXPECT_THROW(fast_nl_means_grey(noise_image(10, 10, 1, 3), 10.0f, 7, 21), std::invalid_argument);
}

// Inside a scope every OpenCV loop started on this thread runs on it alone (a
// tbb::task_arena of one slot does not hold OpenCV back: it has an arena of its own),
// nested scopes restore the state, and the loop's pieces all run.
TEST(Preparation, OpenCvLoopsStayOnTheReadingThread) {
  install_opencv_thread_backend();
  std::mutex m;
  std::set<std::thread::id> ran_on;
  std::atomic<int> pieces{0};
  const auto loop = [&] {
    cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range& r) {
      volatile double x = 0;
      for (int i = r.start; i < r.end; ++i, ++pieces)
        for (int k = 0; k < 20000; ++k) x = x + k;
      const std::lock_guard lock(m);
      ran_on.insert(std::this_thread::get_id());
    });
  };
  EXPECT_FALSE(opencv_on_this_thread());
  {
    const OpenCvOnThisThread scope;
    { const OpenCvOnThisThread inner; }
    EXPECT_TRUE(opencv_on_this_thread());
    loop();
  }
  EXPECT_FALSE(opencv_on_this_thread());
  EXPECT_EQ(pieces.load(), 64);
  EXPECT_EQ(ran_on, std::set<std::thread::id>{std::this_thread::get_id()});
}

// ---- template store --------------------------------------------------------------------------

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_for_tests();
    dir = temp_dir("store");
    table = dir / "templates";
    store = dir / "limits.json";
  }
  void TearDown() override { fs::remove_all(dir); }
  // A table of the ring's first twelve numbers, two templates each, whose limits are
  // kept in dir's "limits.json" (store).
  MatcherOptions kept_ring_table() const {
    fs::create_directories(table);
    for (int n = 0; n < 12; ++n)
      for (int i = 0; i < 2; ++i) {
        const std::string name = fmt::format("num_{}_{}.png", n, i);
        fs::copy_file(sample_table / name, table / name);
      }
    MatcherOptions options;
    options.limits_store = store;
    return options;
  }
  fs::path dir;
  const fs::path sample_table = sample() / "templates" / "ring_100";
  fs::path table, store;
};

TEST_F(StoreTest, SaveRules) {
  Matcher m(dir);
  EXPECT_EQ(m.get_total_templates(), 0);
  EXPECT_EQ(m.get_missing_numbers().size(), 37u);
  EXPECT_FALSE(m.save_template(-1, pocket_frame(1)));
  EXPECT_FALSE(m.save_template(37, pocket_frame(1)));
  // Five unrelated images are stored as num_7_0..4; a sixth is refused.
  for (unsigned i = 0; i < 5; ++i) EXPECT_TRUE(m.save_template(7, noise_image(24, 30, 100 + i))) << i;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(fs::exists(dir / ("num_7_" + std::to_string(i) + ".png")));
  EXPECT_FALSE(m.save_template(7, noise_image(24, 30, 999)));
  // A duplicate of the same number is refused; under another number it is stored.
  EXPECT_TRUE(m.save_template(8, pocket_frame(8)));
  EXPECT_FALSE(m.save_template(8, pocket_frame(8)));
  EXPECT_TRUE(m.save_template(9, pocket_frame(8)));
  // Uniform images never count as duplicates.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(m.save_template(10, cv::Mat(20, 20, CV_8UC3, cv::Scalar(50, 50, 50))));
  // The saved file is the capture itself, in colour and at its size.
  const cv::Mat back = read_image_file((dir / "num_7_0.png").string());
  EXPECT_EQ(back.size(), cv::Size(24, 30));
  EXPECT_EQ(cv::norm(back, noise_image(24, 30, 100), cv::NORM_INF), 0.0);
  m.wait_for_limits();
  const auto lib = m.library();
  EXPECT_EQ(lib->pil[7].size(), 5u);
  EXPECT_EQ(lib->cv2[7].size(), 5u);
  EXPECT_EQ(lib->cv2_binary[7].size(), 5u);
  EXPECT_GE(lib->pil[7][0].cols, 60);  // caches hold the enlarged form
  EXPECT_EQ(m.get_template_count()[7], 5);
}

TEST_F(StoreTest, NeverOverwritesAnExistingFile) {
  // num_4_0.png is missing (removed by hand) and num_4_1.png exists: the next save for
  // 4 must not take the name num_4_1.png.
  write_png_file((dir / "num_4_1.png").string(), noise_image(30, 30, 1));
  write_png_file((dir / "num_4_5.png").string(), noise_image(30, 30, 2));
  Matcher m(dir);
  ASSERT_EQ(m.get_template_count()[4], 2);
  const auto before = fs::file_size(dir / "num_4_1.png");
  EXPECT_TRUE(m.save_template(4, noise_image(30, 30, 3)));
  EXPECT_TRUE(fs::exists(dir / "num_4_0.png"));
  EXPECT_TRUE(m.save_template(4, noise_image(30, 30, 4)));
  EXPECT_TRUE(fs::exists(dir / "num_4_2.png"));
  EXPECT_EQ(fs::file_size(dir / "num_4_1.png"), before);
  EXPECT_EQ(cv::norm(read_image_file((dir / "num_4_5.png").string()), noise_image(30, 30, 2), cv::NORM_INF), 0.0);
}

TEST_F(StoreTest, LoadingOrderAndBadFiles) {
  write_png_file((dir / "num_3_2.png").string(), noise_image(30, 30, 32));
  write_png_file((dir / "num_3_10.png").string(), noise_image(31, 30, 310));
  write_png_file((dir / "3.png").string(), noise_image(32, 30, 3));
  write_png_file((dir / "num_13_0.png").string(), noise_image(30, 30, 13));
  std::ofstream(dir / "num_3_x.png") << "not a png";
  ScopedLogCapture log;
  Matcher m(dir);
  const auto lib = m.library();
  ASSERT_EQ(lib->raw[3].size(), 3u);
  EXPECT_EQ(lib->raw[3][0].cols, 31);  // num_3_10 sorts before num_3_2
  EXPECT_EQ(lib->raw[3][1].cols, 30);
  EXPECT_EQ(lib->raw[3][2].cols, 32);  // the old name comes last
  EXPECT_EQ(lib->raw[13].size(), 1u);
  EXPECT_TRUE(log.cap->has("WARNING", "Erro ao carregar template "));
  EXPECT_TRUE(log.cap->has("INFO", "Templates carregados: 4 (engine: OpenCV)"));
}

TEST_F(StoreTest, SavingWhileMatchingOnAnotherThread) {
  Matcher m(dir);
  ASSERT_TRUE(m.save_template(1, pocket_frame(1)));
  std::atomic<bool> stop{false};
  std::thread matcher([&] {
    while (!stop) (void)m.match(pocket_frame(1));
  });
  for (int n = 2; n < 37; ++n) m.save_template(n, pocket_frame(n));
  stop = true;
  matcher.join();
  EXPECT_EQ(m.get_total_templates(), 36);
  m.wait_for_limits();
  const auto lib = m.library();
  for (int n = 0; n < 37; ++n) EXPECT_EQ(lib->raw[n].size(), lib->cv2_scaled[n].size());
}

// The fields of two tables' limits and colour groups that differ (bit for bit; NaN alike).
std::vector<std::string> limits_differ(const TemplateLibrary& a, const TemplateLibrary& b) {
  std::vector<std::string> out;
  auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)); };
  auto check = [&](std::string_view name, double x, double y) {
    if (!same(x, y)) out.push_back(fmt::format("{}: {} against {}", name, x, y));
  };
  const auto &l = a.limits, &m = b.limits;
  check("derived", l.derived, m.derived);
  check("self_reads", l.self_reads, m.self_reads);
  check("true_stray", l.stray.true_side, m.stray.true_side);
  check("true_own_ink", l.own_ink.true_side, m.own_ink.true_side);
  check("true_share", l.share.true_side, m.share.true_side);
  check("true_nested_own_ink", l.nested.true_side, m.nested.true_side);
  check("true_score", l.accept.true_side, m.accept.true_side);
  check("true_local", l.local.true_side, m.local.true_side);
  check("max_stray_ink", l.stray.limit, m.stray.limit);
  check("blend_own_ink", l.own_ink.limit, m.own_ink.limit);
  check("blend_share", l.share.limit, m.share.limit);
  check("nested_own_ink", l.nested.limit, m.nested.limit);
  check("accept", l.accept.limit, m.accept.limit);
  check("local_accept", l.local.limit, m.local.limit);
  for (int n = 0; n < kNumbers; ++n) check("blend_unexplained", l.blend_unexplained[n], m.blend_unexplained[n]);
  check("true_unexplained", l.unexplained.true_side, m.unexplained.true_side);
  check("numberless_unexplained", l.unexplained.numberless, m.unexplained.numberless);
  check("unexplained_apart", l.unexplained.apart, m.unexplained.apart);
  check("true_unexplained_strokes", l.unexplained_strokes.true_side, m.unexplained_strokes.true_side);
  check("numberless_unexplained_strokes", l.unexplained_strokes.numberless, m.unexplained_strokes.numberless);
  check("unexplained_strokes_apart", l.unexplained_strokes.apart, m.unexplained_strokes.apart);
  check("unexplained_strokes", l.unexplained_strokes.limit, m.unexplained_strokes.limit);
  for (int n = 0; n < kNumbers; ++n) check("blend_smooth", l.blend_smooth[n], m.blend_smooth[n]);
  check("true_smooth", l.smooth.true_side, m.smooth.true_side);
  check("numberless_smooth", l.smooth.numberless, m.smooth.numberless);
  check("smooth_apart", l.smooth.apart, m.smooth.apart);
  check("smooth_limit", l.smooth.limit, m.smooth.limit);
  check("lagged_apart", l.lagged_apart, m.lagged_apart);
  check("true_high_share", l.high_share.true_side, m.high_share.true_side);
  check("numberless_high_share", l.high_share.numberless, m.high_share.numberless);
  check("high_share_apart", l.high_share.apart, m.high_share.apart);
  check("high_share", l.high_share.limit, m.high_share.limit);
  check("true_pick_share", l.pick_share.true_side, m.pick_share.true_side);
  check("numberless_pick_share", l.pick_share.numberless, m.pick_share.numberless);
  check("pick_share_apart", l.pick_share.apart, m.pick_share.apart);
  check("pick_share", l.pick_share.limit, m.pick_share.limit);
  check("numberless_reads", l.numberless_reads, m.numberless_reads);
  check("numberless_stray", l.stray.numberless, m.stray.numberless);
  check("numberless_share", l.share.numberless, m.share.numberless);
  check("numberless_own_ink", l.own_ink.numberless, m.own_ink.numberless);
  check("numberless_nested_own_ink", l.nested.numberless, m.nested.numberless);
  check("numberless_score", l.accept.numberless, m.accept.numberless);
  check("blend_score", l.blend_score, m.blend_score);
  check("blend_lead", l.blend_lead, m.blend_lead);
  check("template_reads", l.template_reads, m.template_reads);
  check("leading_reads", l.leading_reads, m.leading_reads);
  check("other_leading_reads", l.other_leading_reads, m.other_leading_reads);
  check("other_self_reads", l.other_self_reads, m.other_self_reads);
  check("lost_self_reads", l.lost_self_reads, m.lost_self_reads);
  check("gained_self_reads", l.gained_self_reads, m.gained_self_reads);
  check("flatten", l.flatten, m.flatten);
  check("library flatten", a.flatten, b.flatten);
  check("stray_apart", l.stray.apart, m.stray.apart);
  check("own_ink_apart", l.own_ink.apart, m.own_ink.apart);
  check("share_apart", l.share.apart, m.share.apart);
  check("nested_apart", l.nested.apart, m.nested.apart);
  check("accept_apart", l.accept.apart, m.accept.apart);
  // Every per-number record, each from both sides and its limit.
  using TL = TableLimits;
  const std::pair<const char*, PerNumberLimit TL::*> records[] = {
      {"empty_score", &TL::empty_score}, {"empty_ink", &TL::empty_ink},         {"empty_beyond", &TL::empty_beyond},
      {"empty_side", &TL::empty_side},   {"number_accept", &TL::number_accept}, {"lagged", &TL::lagged},
      {"own_lagged", &TL::own_lagged}};
  for (const auto& [name, field] : records)
    for (size_t n = 0; n < kNumbers; ++n) {
      const NumberLimit &x = (l.*field)[n], &y = (m.*field)[n];
      check(fmt::format("{} {} true side", name, n), x.true_side, y.true_side);
      check(fmt::format("{} {} numberless", name, n), x.numberless, y.numberless);
      check(fmt::format("{} {} limit", name, n), x.limit, y.limit);
    }
  const auto &c = a.colours, &d = b.colours;
  check("colours.derived", c.derived, d.derived);
  check("colours.gap", c.gap, d.gap);
  check("colours.spread", c.spread, d.spread);
  check("colours.margin", c.margin, d.margin);
  if (c.group != d.group) out.push_back("colours.group");
  if (c.centre != d.centre || c.separation != d.separation) out.push_back("colours.centre");
  if (c.weight.size() != d.weight.size() || (!c.weight.empty() && cv::norm(c.weight, d.weight, cv::NORM_INF) != 0.0))
    out.push_back("colours.weight");
  for (int n = 0; n < kNumbers; ++n)
    if (a.raw[n].size() != b.raw[n].size()) out.push_back(fmt::format("templates of {}", n));
  return out;
}

// Filing derives the table's limits on the matcher's worker, measuring again only the
// pairs a filing adds: after a run of filings (some taken together while a derivation is
// under way, up to the cap of five a number, one refused there), after a template removed
// and the table loaded again, and after a filing under other options, the limits in force
// are those a table loaded from the same files derives, field for field, bit for bit.
TEST_F(StoreTest, FiledLimitsEqualThoseOfTheSameTableLoaded) {
  const fs::path table = sample() / "templates" / "ring_100";
  const fs::path captures = sample() / "captures" / "ring_100";
  for (int n = 0; n < 12; ++n)
    for (int i = 0; i < 2; ++i) {
      const std::string name = fmt::format("num_{}_{}.png", n, i);
      fs::copy_file(table / name, dir / name);
    }
  Matcher m(dir);
  auto expect_as_loaded = [&](const char* when) {
    m.wait_for_limits();
    const Matcher loaded(dir, m.options());
    ASSERT_TRUE(loaded.library()->limits.derived) << when;
    EXPECT_EQ(limits_differ(*m.library(), *loaded.library()), std::vector<std::string>{}) << when;
  };
  expect_as_loaded("loaded");
  // Three filings in a row: the worker is still on the first when the others come.
  for (int n : {0, 1, 7})
    ASSERT_TRUE(m.save_template(n, read_image_file((table / fmt::format("num_{}_2.png", n)).string())));
  expect_as_loaded("three filings");
  // Number 1 up to the cap (the shared templates' pass stores its own file, then files).
  for (const char* c : {"1_normal_shift.png", "1_highlighted_noise.png"}) {
    const int index = m.get_template_count()[1];
    const fs::path to = dir / fmt::format("num_1_{}.png", index);
    fs::copy_file(captures / c, to);
    m.publish_template(1, read_image_file(to.string()));
  }
  EXPECT_EQ(m.get_template_count()[1], 5);
  EXPECT_FALSE(m.save_template(1, read_image_file((captures / "1_normal_jpeg.png").string())));
  ASSERT_TRUE(m.save_template(20, read_image_file((table / "num_20_0.png").string())));
  expect_as_loaded("at the cap");
  EXPECT_EQ(m.library()->raw[1].size(), 5u);
  // A template removed by hand: the table loaded again.
  fs::remove(dir / "num_7_1.png");
  m.set_options(m.options());
  expect_as_loaded("removed");
  EXPECT_EQ(m.library()->raw[7].size(), 2u);
  // Other options, then a filing: nothing measured under the old ones is taken.
  MatcherOptions narrower = m.options();
  narrower.max_offset = 0.08;
  m.set_options(narrower);
  ASSERT_TRUE(m.save_template(20, read_image_file((table / "num_20_1.png").string())));
  expect_as_loaded("other options");
}

// A table's derived limits kept for its next load: the load that measured them keeps
// them (beside the templates' folder, never in it), a load of the same templates under
// the same options takes them (a file planted under their key shows it), and other
// templates or options, or a damaged file, are measured anew and the file replaced.
TEST_F(StoreTest, KeptLimitsAreTakenOnlyForTheSameTableAndOptions) {
  MatcherOptions options = kept_ring_table();
  auto with_limits = [](const TemplateLibrary& of, const TemplateLibrary::Limits& l) {
    TemplateLibrary out = of;
    out.limits = l;
    return out;
  };
  std::shared_ptr<const TemplateLibrary> measured;
  std::string key;
  {
    const Matcher m(table, options);
    measured = m.library();
    ASSERT_TRUE(measured->limits.derived);
    key = matching::limits_key(*m.filed(), m.options(), m.confidence_threshold());
  }
  const auto kept = matching::stored_limits(store, key);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(limits_differ(*measured, with_limits(*measured, *kept)), std::vector<std::string>{});
  EXPECT_EQ(std::distance(fs::directory_iterator(table), fs::directory_iterator()), 24);

  // The key holds every template's pixels in their numbers and order, every knob and
  // the threshold.
  {
    auto key_of = [&](const TemplateLibrary& lib, const MatcherOptions& o = MatcherOptions{}, double t = 0.82) {
      return matching::limits_key(lib, o, t);
    };
    const TemplateLibrary& lib = *measured;
    EXPECT_EQ(key_of(lib, options), key);
    TemplateLibrary pixel = lib, fewer = lib, moved = lib, swapped = lib;
    pixel.raw[3][1] = lib.raw[3][1].clone();
    pixel.raw[3][1].at<cv::Vec3b>(5, 7)[1] ^= 1;
    fewer.raw[5].pop_back();
    moved.raw[6].push_back(moved.raw[5].back());
    moved.raw[5].pop_back();
    std::swap(swapped.raw[2][0], swapped.raw[2][1]);
    MatcherOptions knob;
    knob.accept_drop += 0.001;
    const std::set<std::string> keys = {key_of(lib),     key_of(pixel),     key_of(fewer),        key_of(moved),
                                        key_of(swapped), key_of(lib, knob), key_of(lib, {}, 0.83)};
    EXPECT_EQ(keys.size(), 7u);
  }

  // Taken whole: nothing measured, the colour groups made as ever.
  TemplateLibrary::Limits planted = measured->limits;
  planted.self_reads = 999;
  planted.accept.limit = 0.5;
  ASSERT_TRUE(matching::store_limits(store, key, planted));
  {
    const Matcher m(table, options);
    EXPECT_EQ(limits_differ(with_limits(*measured, planted), *m.library()), std::vector<std::string>{});
  }

  // A file that is not whole is no file.
  const std::string text = kvaro::read_file(store);
  auto damaged = [&](size_t at) {
    std::string t = text;
    t[at] = t[at] == '0' ? '1' : '0';
    return t;
  };
  const struct {
    const char* what;
    std::string file;
  } damages[] = {
      {"a damaged limit", damaged(text.find("\"limits\":\"") + 40)},
      {"a damaged key", damaged(text.find("\"key\":\"") + 7)},
      {"a damaged check", damaged(text.find("\"check\":\"") + 9)},
      {"cut short", text.substr(0, text.size() - 10)},
      {"empty", ""},
  };
  for (const auto& d : damages) {
    atomic_write_file(store, d.file);
    EXPECT_EQ(matching::stored_limits(store, key), std::nullopt) << d.what;
  }
  EXPECT_EQ(matching::stored_limits(dir / "none.json", key), std::nullopt);

  // Not taken, the table measured again and its file replaced: under other options, and
  // from a damaged file.
  MatcherOptions narrower = options;
  narrower.max_offset = 0.08;
  const struct {
    const char* what;
    std::string file;
    const MatcherOptions& options;
  } cases[] = {{"other options", text, narrower}, {"a damaged limit", damages[0].file, options}};
  for (const auto& c : cases) {
    atomic_write_file(store, c.file);
    std::string now;
    {
      const Matcher m(table, c.options);
      EXPECT_NE(m.library()->limits.self_reads, 999) << c.what;
      EXPECT_TRUE(m.library()->limits.derived) << c.what;
      now = matching::limits_key(*m.filed(), c.options, m.confidence_threshold());
    }
    const auto replaced = matching::stored_limits(store, now);
    ASSERT_TRUE(replaced.has_value()) << c.what;
    EXPECT_NE(replaced->self_reads, 999) << c.what;
  }
}

// A filing's limits are kept as the load's are: the collector's filing (save_template)
// derives the table again and keeps its limits under the key of the templates filed, so
// the next load of the folder takes them and measures nothing.
TEST_F(StoreTest, AFilingsLimitsAreKeptForTheFoldersNextLoad) {
  MatcherOptions options = kept_ring_table();
  std::shared_ptr<const TemplateLibrary> in_force;
  std::string key;
  {
    Matcher m(table, options);
    m.wait_for_limits();
    for (const char* name : {"num_12_0.png", "num_0_2.png"}) {
      const int number = std::stoi(std::string(name).substr(4));
      ASSERT_TRUE(m.save_template(number, read_image_file((sample_table / name).string()))) << name;
    }
    m.wait_for_limits();
    in_force = m.library();
    ASSERT_EQ(in_force->total(), 26);
    ASSERT_TRUE(in_force->limits.derived);
    key = matching::limits_key(*m.filed(), m.options(), m.confidence_threshold());
  }
  const auto kept = matching::stored_limits(store, key);
  ASSERT_TRUE(kept.has_value());
  TemplateLibrary with_kept = *in_force;
  with_kept.limits = *kept;
  EXPECT_EQ(limits_differ(*in_force, with_kept), std::vector<std::string>{});

  ScopedLogCapture log;
  {
    const Matcher next(table, options);
    EXPECT_EQ(limits_differ(*in_force, *next.library()), std::vector<std::string>{});
  }
  EXPECT_TRUE(log.cap->has("DEBUG", "Limites da mesa guardados"));
  EXPECT_FALSE(log.cap->has("DEBUG", "Limites da mesa ("));
}

// ---- matching -------------------------------------------------------------------------------

TEST(Matching, NoTemplatesWarnsAndReadsNothing) {
  frame_for_tests();
  const auto dir = temp_dir("empty");
  Matcher m(dir);
  ScopedLogCapture log;
  const MatchResult r = m.match(pocket_frame(5));
  EXPECT_FALSE(r.number);
  EXPECT_EQ(r.score, 0.0);
  EXPECT_TRUE(log.cap->has("WARNING", "Nenhum template disponível para matching"));
  fs::remove_all(dir);
}

TEST(Matching, AtScalesSkipsScalesThatDoNotFitAndFloorsAtFive) {
  const cv::Mat img = noise_image(60, 60, 9, 1);
  const cv::Mat same = img.clone();
  EXPECT_NEAR(MultiScaleTemplateMatcher::match_at_scales(img, same, 60, 60), 1.0, 1e-6);
  // Only the scales that fit are tried: a template of the image's size once (its
  // negative correlates -1 there, clamped to 0), smaller ones slide.
  const cv::Mat neg = 255 - img;
  cv::Mat one;
  cv::matchTemplate(img, neg, one, cv::TM_CCOEFF_NORMED);
  EXPECT_LT(one.at<float>(0, 0), -0.99);
  EXPECT_LT(MultiScaleTemplateMatcher::match_at_scales(img, neg, 60, 60), 0.3);
  EXPECT_EQ(MultiScaleTemplateMatcher::match_at_scales(img, cv::Mat(130, 130, CV_8UC1), 60, 60), 0.0);
  // Prepared scaled forms give the same scores as resizing at each call.
  const cv::Mat tpl = noise_image(40, 40, 10, 1);
  std::vector<cv::Mat> scaled;
  for (double s : MultiScaleTemplateMatcher::kScales) {
    cv::Mat r;
    cv::resize(tpl, r, cv::Size(std::max(5, int(40 * s)), std::max(5, int(40 * s))), 0, 0, cv::INTER_LINEAR);
    scaled.push_back(r);
  }
  EXPECT_EQ(MultiScaleTemplateMatcher::match_at_scales(img, tpl, 60, 60),
            MultiScaleTemplateMatcher::match_at_scales(img, tpl, 60, 60, &scaled));
}

// TM_CCOEFF_NORMED by its definition, in long double: 1 for a flat template, 0 for a
// flat window.
cv::Mat exact_scores(const cv::Mat& img, const cv::Mat& tpl) {
  cv::Mat out(img.rows - tpl.rows + 1, img.cols - tpl.cols + 1, CV_32F);
  const long double n = static_cast<long double>(tpl.total());
  long double tsum = 0;
  for (int r = 0; r < tpl.rows; ++r)
    for (int c = 0; c < tpl.cols; ++c) tsum += tpl.at<uchar>(r, c);
  const long double tmean = tsum / n;
  long double tvar = 0;
  for (int r = 0; r < tpl.rows; ++r)
    for (int c = 0; c < tpl.cols; ++c) tvar += (tpl.at<uchar>(r, c) - tmean) * (tpl.at<uchar>(r, c) - tmean);
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) {
      long double isum = 0;
      for (int r = 0; r < tpl.rows; ++r)
        for (int c = 0; c < tpl.cols; ++c) isum += img.at<uchar>(y + r, x + c);
      const long double imean = isum / n;
      long double cross = 0, ivar = 0;
      for (int r = 0; r < tpl.rows; ++r)
        for (int c = 0; c < tpl.cols; ++c) {
          const long double d = img.at<uchar>(y + r, x + c) - imean;
          cross += d * (tpl.at<uchar>(r, c) - tmean);
          ivar += d * d;
        }
      out.at<float>(y, x) = tvar == 0 ? 1.0f : ivar == 0 ? 0.0f : static_cast<float>(cross / std::sqrt(ivar * tvar));
    }
  return out;
}

// Correlating through forms made ahead gives cv::matchTemplate's scores: bit for bit
// through transforms, and within their rounding by sums over the pixels, where every
// kernel this processor has gives the same scores bit for bit. Textured, binary, flat
// and nearly flat images and templates, areas inside a larger image, template widths of
// every remainder by four, rows of positions wider than one block of lanes, and sizes
// OpenCV correlates in several blocks (left to it). The spectra's product is
// cv::mulSpectrums's, bit for bit, at odd and even heights and widths (the packed
// layout's edge columns and rows), with large and tiny values.
TEST(Matching, PreparedTransformsScoreAsMatchTemplate) {
  cv::RNG rng(11);
  for (const cv::Size size : {cv::Size(2, 2), cv::Size(3, 2), cv::Size(2, 3), cv::Size(7, 5), cv::Size(8, 6),
                              cv::Size(45, 50), cv::Size(50, 45), cv::Size(64, 64), cv::Size(81, 75), cv::Size(9, 1)}) {
    cv::Mat a(size, CV_32F), b(size, CV_32F), expected, got;
    rng.fill(a, cv::RNG::NORMAL, 0, 1e5);
    rng.fill(b, cv::RNG::NORMAL, 0, 1e-3);
    cv::mulSpectrums(a, b, expected, 0, true);
    conj_spectrum_product(a, b, got);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data, expected.data, expected.total() * sizeof(float)), 0) << size;
  }

  struct Case {
    cv::Size image, templ;
    cv::Rect area;  // inside the image; empty: the whole image
    int kind;       // 0 noise, 1 binary blobs, 2 flat image, 3 image flat but for one pixel
  };
  const std::vector<Case> cases{
      {{60, 60}, {30, 30}, {8, 8, 44, 44}, 0}, {{60, 60}, {27, 27}, {9, 9, 42, 41}, 1},
      {{60, 60}, {33, 33}, {0, 0, 0, 0}, 0},   {{75, 60}, {37, 30}, {10, 7, 52, 45}, 1},
      {{60, 60}, {30, 30}, {8, 8, 44, 44}, 2}, {{60, 60}, {30, 30}, {8, 8, 44, 44}, 3},
      {{120, 90}, {55, 41}, {0, 0, 0, 0}, 0},  {{300, 300}, {5, 5}, {0, 0, 0, 0}, 0},
      {{60, 60}, {60, 60}, {0, 0, 0, 0}, 0},   {{90, 90}, {45, 44}, {20, 22, 60, 50}, 3},
      {{50, 47}, {34, 31}, {0, 0, 0, 0}, 0},   {{47, 60}, {35, 29}, {0, 0, 0, 0}, 1},
  };
  const std::vector<const char*> kernels = correlation_sum_kernels();
  ASSERT_FALSE(kernels.empty());
  // The kernel in use is the process's: it is given back however the test ends.
  struct KernelKept {
    std::string name = correlation_sum_kernel();
    ~KernelKept() { use_correlation_sum_kernel(name.c_str()); }
  } kept;
  int summed = 0, transformed = 0;
  unsigned seed = 1;
  for (const Case& c : cases) {
    for (int templ_kind : {0, 1, 2}) {
      cv::Mat img = noise_image(c.image.width, c.image.height, seed++, 1);
      if (c.kind == 1) cv::threshold(img, img, 200, 255, cv::THRESH_BINARY);
      if (c.kind >= 2) img = cv::Scalar(90);
      if (c.kind == 3) img.at<uchar>(c.image.height / 2, c.image.width / 2) = 91;
      cv::Mat tpl = noise_image(c.templ.width, c.templ.height, seed++, 1);
      if (templ_kind == 1) cv::threshold(tpl, tpl, 128, 255, cv::THRESH_BINARY);
      if (templ_kind == 2) tpl = cv::Scalar(7);
      const cv::Rect area = c.area.empty() ? cv::Rect(cv::Point(0, 0), c.image) : c.area;
      cv::Mat expected, got;
      cv::matchTemplate(img(area), tpl, expected, cv::TM_CCOEFF_NORMED);
      const cv::Size dft = correlation_dft_size(area.size(), tpl.size());
      if (c.image.width == 300) {
        EXPECT_TRUE(dft.empty()) << "several blocks";
        continue;
      }
      ASSERT_FALSE(dft.empty());
      const bool by_sums = correlated_by_sums(dft, tpl.size());
      (by_sums ? summed : transformed)++;
      cv::Mat first;
      for (const char* kernel : kernels) {
        use_correlation_sum_kernel(kernel);
        correlate_normed(area_spectrum(img(area), dft, tpl.size()), area.size(), area.tl(), image_sums(img),
                         template_spectrum(tpl, dft), got);
        ASSERT_EQ(got.size(), expected.size());
        const std::string what = testing::PrintToString(c.image) + " " + testing::PrintToString(c.templ) + " " +
                                 testing::PrintToString(area) + " kind " + std::to_string(c.kind) + "/" +
                                 std::to_string(templ_kind) + " " + kernel;
        // Where a window is flat but for one pixel, the transforms' rounding is large
        // against its deviation: there the sums are held to the scores worked out
        // exactly.
        EXPECT_LE(cv::norm(got, by_sums && c.kind == 3 ? exact_scores(img(area), tpl) : expected, cv::NORM_INF),
                  by_sums ? 1e-5 : 0.0)
            << what;
        if (first.empty()) first = got.clone();
        EXPECT_EQ(cv::norm(got, first, cv::NORM_INF), 0.0) << what;
        if (!by_sums) break;
      }
    }
  }
  EXPECT_GT(summed, 0);
  EXPECT_GT(transformed, 0);
}

// What a read measures where a template matched comes from forms made ahead, and must
// be what the forms made on the spot give: the digit mask and core grey placed at each
// of a template's scaled sizes are the nearest and bilinear resizes to it (any other
// size is resized there), the ink contrast is the difference of cv::mean's two masked
// means (NaN where the mask is one colour), and a template's blend fit made once answers
// every part as a fit made for that part alone.
TEST(Matching, FormsMadeAheadMeasureAsThoseMadeOnTheSpot) {
  frame_for_tests();
  const Matcher m(sample() / "templates" / "badge_100");
  const auto lib = m.library();
  int placed = 0;
  for (int n = 0; n < kNumbers; ++n)
    for (size_t t = 0; t < lib->ink_mask[n].size(); ++t) {
      std::vector<cv::Size> sizes{{17, 13}};
      for (const auto& f : lib->cv2_scaled[n][t]) sizes.push_back(f.size());
      for (const cv::Size size : sizes) {
        cv::Mat mask, grey;
        cv::resize(lib->ink_mask[n][t], mask, size, 0, 0, cv::INTER_NEAREST);
        cv::resize(lib->grey_core[n][t], grey, size, 0, 0, cv::INTER_LINEAR);
        EXPECT_EQ(cv::norm(matching::placed_mask(*lib, n, t, size), mask, cv::NORM_INF), 0.0) << n << "/" << t;
        EXPECT_EQ(cv::norm(matching::placed_core(*lib, n, t, size), grey, cv::NORM_INF), 0.0) << n << "/" << t;
        ++placed;
      }
    }
  EXPECT_EQ(placed, lib->total() * static_cast<int>(m.scales().size() + 1));

  enum class Mask { random, all_digits, no_digits, one_pixel };
  unsigned seed = 40;
  for (const Mask kind : {Mask::random, Mask::all_digits, Mask::no_digits, Mask::one_pixel}) {
    // A part of a larger capture, as region.grey(where) is.
    const cv::Mat capture = noise_image(70, 61, seed++, 1);
    const cv::Mat grey = capture(cv::Rect(3, 5, 41, 37));
    cv::Mat mask = noise_image(grey.cols, grey.rows, seed++, 1) > 127;
    if (kind == Mask::all_digits) mask = cv::Scalar(255);
    if (kind == Mask::no_digits || kind == Mask::one_pixel) mask = cv::Scalar(0);
    if (kind == Mask::one_pixel) mask.at<uchar>(4, 7) = 255;
    const double got = matching::ink_contrast(grey, mask);
    if (kind == Mask::all_digits || kind == Mask::no_digits) {
      EXPECT_TRUE(std::isnan(got)) << static_cast<int>(kind);
    } else {
      EXPECT_EQ(got, cv::mean(grey, mask)[0] - cv::mean(grey, mask == 0)[0]) << static_cast<int>(kind);
    }
  }

  const cv::Mat& a = lib->grey_core[0][0];
  const matching::UnexplainedFit once(a, kUnexplainedBlurs);
  for (int other = 1; other < kNumbers; other += 7) {
    cv::Mat blend;
    cv::addWeighted(a, 1.0 - kBlendWeakShare, lib->grey_core[other][0], kBlendWeakShare, 0.0, blend);
    const double left = once.left(blend);
    EXPECT_FALSE(std::isnan(left)) << other;
    EXPECT_EQ(left, matching::UnexplainedFit(a, kUnexplainedBlurs).left(blend)) << other;
  }
  EXPECT_TRUE(std::isnan(once.left(noise_image(a.cols + 1, a.rows, seed, 1))));

  // A pair's two fits made in one pass are those made one at a time, bit for bit (NaN
  // alike): a blend off both templates' places, a capture of one number, a flat one, and
  // a part too small to fit on.
  auto same = [](double x, double y) { return std::isnan(x) ? std::isnan(y) : x == y; };
  const cv::Rect ra(2, 3, a.cols, a.rows);
  for (int other = 1; other < kNumbers; other += 9) {
    cv::Mat b;
    cv::resize(lib->grey_core[other][0], b, a.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Rect rb = ra + cv::Point(1, -1);
    cv::Mat blend(a.rows + 6, a.cols + 6, CV_8U, cv::Scalar(120)), alone = blend.clone();
    const cv::Mat flat = blend.clone();
    cv::addWeighted(a, 0.6, b, 0.4, 0.0, blend(ra));
    a.copyTo(alone(ra));
    for (const auto& [what, grey, at] : {std::tuple{"blend", blend, rb}, std::tuple{"alone", alone, rb},
                                         std::tuple{"flat", flat, rb}, std::tuple{"small", blend, cv::Rect()}}) {
      const cv::Rect place = at.empty() ? cv::Rect(ra.br() - cv::Point(3, 3), b.size()) : at;
      const auto [one, two] = matching::second_shares(grey, a, ra, b, place);
      EXPECT_TRUE(same(one, matching::second_share(grey, a, ra, b, place, false))) << what << " " << other;
      EXPECT_TRUE(same(two, matching::second_share(grey, a, ra, b, place, true))) << what << " " << other;
      if (std::string(what) == "blend") EXPECT_FALSE(std::isnan(one) || std::isnan(two)) << other;
      if (std::string(what) == "small") EXPECT_TRUE(std::isnan(one) && std::isnan(two)) << other;
    }
  }
}

// Waits (20 s at most) until `ran_on`, guarded by `m`, names two threads.
template <class T>
void wait_for_two_threads(std::mutex& m, const std::set<T>& ran_on) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until;) {
    {
      std::lock_guard lock(m);
      if (ran_on.size() >= 2) return;
    }
    std::this_thread::yield();
  }
}

// A match's work goes to helper threads kept between calls: every item is done once,
// a call made from inside another's work (every helper busy) still ends, the work is
// shared, an exception thrown on a helper reaches the caller, and calls reuse the
// helpers instead of starting threads of their own.
TEST(Matching, HelperThreadsShareAMatchsWorkAndStay) {
  std::mutex m;
  std::set<std::thread::id> ran_on;
  std::vector<std::atomic<int>> done(64);
  matching::for_each_index(4, 8, [&](int i) {
    // The first item waits for a second thread to take one: the work is shared.
    {
      std::lock_guard lock(m);
      ran_on.insert(std::this_thread::get_id());
    }
    if (i == 0) wait_for_two_threads(m, ran_on);
    matching::for_each_index(4, 8, [&](int j) {
      EXPECT_TRUE(opencv_on_this_thread());
      ++done[static_cast<size_t>(i * 8 + j)];
    });
  });
  for (size_t k = 0; k < done.size(); ++k) EXPECT_EQ(done[k], 1) << k;
  EXPECT_GE(ran_on.size(), 2u);

  EXPECT_THROW(matching::for_each_index(4, 40,
                                        [&](int i) {
                                          if (i % 10 == 9) throw std::runtime_error("item");
                                        }),
               std::runtime_error);
  for (int call = 0; call < 50; ++call) matching::for_each_index(4, 4, [](int) {});
  EXPECT_GE(matching::helper_threads(), 1);
  EXPECT_LE(matching::helper_threads(), matching::kMaxHelperThreads);
}

// The scheduler's slice of a thread of this process (/proc's se.slice, ns; -1: not shown).
long long thread_slice_ns(long tid) {
  std::ifstream in(fmt::format("/proc/self/task/{}/sched", tid));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("se.slice", 0) == 0) return std::stoll(line.substr(line.find(':') + 1));
  return -1;
}

// The helpers ask for the scheduler's shortest slice (so that beside threads that keep
// every core busy a helper gets a core back sooner); the calling thread keeps its own.
TEST(Matching, HelpersAskForShortSlicesAndTheCallerKeepsItsOwn) {
  utsname u{};
  int major = 0, minor = 0;
  if (uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2 || major * 100 + minor < 612)
    GTEST_SKIP() << "a kernel before 6.12 keeps no slice a thread asks for";
  const long self = syscall(SYS_gettid);
  const long long own = thread_slice_ns(self);
  if (own < 0) GTEST_SKIP() << "/proc shows no slice";
  // The first item waits until a helper has taken another: a helper that ran an item has
  // asked.
  std::mutex m;
  std::set<long> ran_on;
  matching::for_each_index(4, 8, [&](int i) {
    {
      std::lock_guard lock(m);
      ran_on.insert(syscall(SYS_gettid));
    }
    if (i == 0) wait_for_two_threads(m, ran_on);
  });
  ran_on.erase(self);
  ASSERT_GE(ran_on.size(), 1u);
  for (const long tid : ran_on) EXPECT_EQ(thread_slice_ns(tid), 100'000) << tid;
  EXPECT_EQ(thread_slice_ns(self), own);
}

// The committed sample (tests/tools/gen_screen_recognition_set.py --sample
// --templates-per-number 3): with the templates alone an empty region is never read as a
// number on the badge table and no capture is misread there, and the cached and
// threaded search scores exactly as the plain one. Over moving video (ring) as well,
// no digit is taken for another and the bare video for none; bench/screen measures
// the whole set.
TEST(Matching, ReadsTheSampleSetOnBothCacheForms) {
  frame_for_tests();
  const auto captures = read_manifest(sample());
  struct Expect {
    std::string table;
    int min_right, max_wrong, max_empty_read;
  };
  for (const Expect& e : std::vector<Expect>{{"badge_100", 360, 0, 0}, {"ring_100", 340, 0, 0}}) {
    Matcher fast(sample() / "templates" / e.table);
    MatcherOptions slow_opt;
    slow_opt.prepared_scales = false;
    slow_opt.threads = 1;
    Matcher slow(sample() / "templates" / e.table, slow_opt);
    int right = 0, wrong = 0, compared = 0, empty_read = 0;
    for (const auto& c : captures) {
      if (c.style + "_" + std::to_string(c.scale) != e.table) continue;
      const cv::Mat img = read_image_file((sample() / c.file).string());
      const MatchResult r = fast.match(img);
      if (compared++ % 8 == 0) {
        const MatchResult s = slow.match(img);
        EXPECT_EQ(r.number, s.number) << c.file;
        EXPECT_EQ(r.score, s.score) << c.file;
      }
      const bool read = r.number && r.score >= 0.85;
      if (c.state == "empty" && read) {
        ++empty_read;
        std::printf("%s (empty) read as %d (%.3f)\n", c.file.c_str(), *r.number, r.score);
      }
      if (c.expected < 0 || !read) continue;
      if (*r.number == c.expected) {
        ++right;
      } else {
        ++wrong;
        std::printf("%s read as %d (%.3f)\n", c.file.c_str(), *r.number, r.score);
      }
    }
    EXPECT_GE(right, e.min_right) << e.table;
    EXPECT_LE(wrong, e.max_wrong) << e.table;
    EXPECT_LE(empty_read, e.max_empty_read) << e.table;
  }
}

// A capture a few pixels off the calibrated place, or with one edge under a
// translucent overlay, is read as its own number (over moving video, rarely another).
// Whole templates tried at the far scales misread many such captures.
TEST(Matching, ShiftedCapturesAreReadRight) {
  frame_for_tests();
  struct Tally {
    int right = 0, wrong = 0;
  };
  struct Expect {
    std::string table;
    int min_right, max_wrong, min_whole_wrong;
  };
  for (const Expect& e : std::vector<Expect>{{"badge_100", 108, 0, 30}, {"ring_100", 100, 3, 12}}) {
    const std::string& table = e.table;
    Matcher now(sample() / "templates" / table);
    Matcher whole(sample() / "templates" / table, MatcherOptions::whole_templates());
    Tally t_now, t_whole;
    for (int n = 0; n < kNumbers; ++n) {
      const cv::Mat img =
          read_image_file((sample() / ("captures/" + table + "/" + std::to_string(n) + "_normal_clean.png")).string());
      for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{2, 2}, {-2, 1}, {0, -2}}) {
        // Moved like a page that scrolled: the uncovered strip takes the corner colour.
        cv::Mat moved(img.size(), img.type(), img.at<cv::Vec3b>(0, 0));
        const cv::Rect from(std::max(0, -dx), std::max(0, -dy), img.cols - std::abs(dx), img.rows - std::abs(dy));
        img(from).copyTo(moved(cv::Rect(std::max(0, dx), std::max(0, dy), from.width, from.height)));
        for (auto [m, t] : {std::pair{&now, &t_now}, std::pair{&whole, &t_whole}}) {
          const MatchResult r = m->match(moved);
          if (r.number && r.score >= 0.85) (*r.number == n ? t->right : t->wrong)++;
        }
      }
    }
    EXPECT_LE(t_now.wrong, e.max_wrong) << table;
    EXPECT_GE(t_now.right, e.min_right) << table;
    EXPECT_GE(t_whole.wrong, e.min_whole_wrong) << table;
    std::printf("%s: right %d wrong %d; whole templates right %d wrong %d\n", table.c_str(), t_now.right, t_now.wrong,
                t_whole.right, t_whole.wrong);
  }
}

// On the smallest badge (24 px) a shift of 3 or 4 px is more than max_offset of the
// region: the true digit's own place is then refused while a part of it stays in place
// (the 6 of a 16), and the read went wrong or unread. The place reaches at least
// min_reach_px of the capture.
TEST(Matching, SmallestBadgeShiftedByFourPixelsIsReadRight) {
  frame_for_tests();
  const fs::path templates = sample() / "templates/smallbadge_100";
  Matcher now(templates);
  MatcherOptions share_only;
  share_only.min_reach_px = 0.0;
  share_only.share_floor = kDefaults.blend_share;
  share_only.unexplained_of_blend = 0.0;
  Matcher old(templates, share_only);
  int right = 0, wrong = 0, old_missed = 0, old_wrong = 0;
  for (int n = 0; n < kNumbers; ++n) {
    const cv::Mat img =
        read_image_file((sample() / ("captures/smallbadge_100/" + std::to_string(n) + "_normal_clean.png")).string());
    ASSERT_EQ(img.cols, 24);
    for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{3, 0}, {-3, 2}, {0, -4}, {4, 3}}) {
      cv::Mat moved(img.size(), img.type(), img.at<cv::Vec3b>(0, 0));
      const cv::Rect from(std::max(0, -dx), std::max(0, -dy), img.cols - std::abs(dx), img.rows - std::abs(dy));
      img(from).copyTo(moved(cv::Rect(std::max(0, dx), std::max(0, dy), from.width, from.height)));
      const MatchResult r = now.match(moved);
      if (r.number && r.score >= 0.85) (*r.number == n ? right : wrong)++;
      const MatchResult o = old.match(moved);
      if (!(o.number == n && o.score >= 0.85)) ++old_missed;
      if (o.number && o.number != n && o.score >= 0.85) ++old_wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(right, 144);
  EXPECT_GE(old_missed, 30);
  EXPECT_GE(old_wrong, 5);
  std::printf("smallest badge shifted 3-4 px: right %d wrong %d; share-only place: missed %d, wrong %d\n", right, wrong,
              old_missed, old_wrong);
}

// The three table classes drawn last, whose numberless faces look most like a number
// (NumberlessFacesOfTheLaterClassesReadAsNoNumber).
bool later_class(const std::string& style) {
  return style == "bandbadge" || style == "movingring" || style == "thinstrip";
}

// The numberless pocket a table shows between rounds, in every style and scale of the
// sample (the smallest badge, 24 px at 100 %, and the five styles added later among them), flat or shaded, with or
// without the fresh-result glow, clean and disturbed: no template reads it, and text recognition is not let loose on
// it. Without the place and ink tests the rim of a ring reads as a thin digit.
TEST(Matching, EmptyPocketPlaceholdersReadAsNoNumber) {
  frame_for_tests();
  std::map<std::string, std::vector<RenderedCapture>> by_table;
  for (const auto& c : read_manifest(sample()))
    if (c.state == "placeholder" && !later_class(c.style))
      by_table[c.style + "_" + std::to_string(c.scale)].push_back(c);
  ASSERT_EQ(by_table.size(), 20u);
  EasyOCRReader ocr;
  double old_best = 0.0;
  for (const auto& [table, captures] : by_table) {
    Matcher m(sample() / "templates" / table);
    Matcher old(sample() / "templates" / table, [] {
      MatcherOptions o;
      o.max_offset = 0.0;
      o.min_ink_ratio = 0.0;
      return o;
    }());
    HybridReaders r;
    r.template_match = [&](const cv::Mat& img) { return m.match(img); };
    r.ocr_read = [&](const cv::Mat& img) { return ocr.read_number(img); };
    const bool first_five = !table.starts_with("glossy") && !table.starts_with("metal") &&
                            !table.starts_with("shadow") && !table.starts_with("videoring");
    for (const auto& c : captures) {
      const cv::Mat img = read_image_file((sample() / c.file).string());
      const HybridReading h = match_hybrid(img, r);
      EXPECT_FALSE(h.number) << c.file << " read as " << *h.number << " (" << h.confidence << ", " << h.method << ")";
      // The styles added later (glossy, metal, shadow, videoring) show a best template
      // score of up to about 0.67 on their empty face: still far under the threshold. The
      // gradient badge's body carries its correlation, so its empty face scores as a
      // number does (up to about 0.93) and the later stages refuse it.
      if (!table.starts_with("gradbadge")) EXPECT_LT(h.confidence, first_five ? 0.6 : 0.75) << c.file;
      if (table.starts_with("ring")) old_best = std::max(old_best, old.match(img).score);
    }
  }
  EXPECT_GT(old_best, 0.8);
}

// A number the ink test removes still competes with the score it had before that test:
// here the capture (a dim stream, the digit at 40 % of its contrast) matches the
// templates of 8 and of 3 alike, and 3's, taken at full contrast, fails the ink test.
// Left alone, 8 would be read; with its look-alike it is refused.
TEST(Matching, ACompetitorRemovedByTheInkTestStillRefusesTheRead) {
  frame_for_tests();
  const auto dir = temp_dir("ink_competitor");
  const cv::Mat pic = read_image_file((sample() / "templates/badge_100/num_8_0.png").string());
  cv::Mat dim;
  pic.convertTo(dim, -1, 0.4, 0.6 * cv::mean(pic)[0]);
  write_png_file((dir / "num_8_0.png").string(), dim);
  Matcher alone(dir);
  const MatchResult a = alone.match(dim);
  ASSERT_EQ(a.number, 8) << a.score;
  write_png_file((dir / "num_3_0.png").string(), pic);
  Matcher both(dir);
  const std::vector<double> after = both.number_scores(dim);
  ASSERT_EQ(after[3], 0.0);  // the ink test removed 3
  MatcherOptions no_ink;
  no_ink.min_ink_ratio = 0.0;
  const std::vector<double> before = Matcher(dir, no_ink).number_scores(dim);
  ASSERT_LT(std::abs(before[3] - before[8]), kDefaults.look_alike_margin) << before[3] << " " << before[8];
  const MatchResult b = both.match(dim);
  EXPECT_EQ(b.number, std::nullopt) << b.score;
  EXPECT_TRUE(b.look_alike);
  EXPECT_EQ(b.best, 8);
  fs::remove_all(dir);
}

// A badge caught mid-change: a 34 blended over a 0 (the 34 at 56 %) on the smallest
// badge. The contrast stretch makes the 34 stand out and its template scores above
// 0.9, but the 0's strokes lie in the pocket of the 34's template: no number, and text
// recognition is not asked. The clean captures of every number show no such ink.
TEST(Matching, TwoNumbersBlendedReadAsNoNumber) {
  frame_for_tests();
  const fs::path templates = sample() / "templates/smallbadge_100";
  const cv::Mat blend = read_image_file(fixture("blends/smallbadge_100_34_over_0.png").string());
  MatcherOptions no_stray_test;
  no_stray_test.max_stray_ink = 0.0;
  no_stray_test.share_floor = kDefaults.blend_share;
  no_stray_test.unexplained_of_blend = 0.0;
  const MatchResult before = Matcher(templates, no_stray_test).match(blend);
  ASSERT_EQ(before.number, 34);
  ASSERT_GE(before.score, 0.9);
  Matcher m(templates);
  const MatchResult r = m.match(blend);
  EXPECT_EQ(r.number, std::nullopt);
  EXPECT_TRUE(r.mixed);
  EXPECT_EQ(r.best, 34);
  EXPECT_EQ(r.said(Stage::stray_ink).why, Refusal::stray_ink) << stray_ink(r);
  // Well clear of the limit over the whole pocket, and over it still without the ring
  // next to the digits.
  MatcherOptions whole_pocket;
  whole_pocket.stray_gap = 0;
  EXPECT_GT(stray_ink(Matcher(templates, whole_pocket).match(blend)), 1.5 * kDefaults.max_stray_ink);
  EXPECT_GT(stray_ink(r), kDefaults.max_stray_ink);
  EasyOCRReader ocr;
  bool ocr_asked = false;
  HybridReaders h;
  h.template_match = [&](const cv::Mat& img) { return m.match(img); };
  h.ocr_read = [&](const cv::Mat& img) {
    ocr_asked = true;
    return ocr.read_number(img);
  };
  EXPECT_FALSE(match_hybrid(blend, h).number);
  EXPECT_FALSE(ocr_asked);
  double most = 0.0;
  for (int n = 0; n < kNumbers; ++n) {
    for (const char* state : {"normal", "highlighted"}) {
      const std::string file = "captures/smallbadge_100/" + std::to_string(n) + "_" + state + "_clean.png";
      if (!fs::exists(sample() / file)) continue;
      const MatchResult c = m.match(read_image_file((sample() / file).string()));
      EXPECT_EQ(c.number, n) << file << " stray ink " << stray_ink(c);
      EXPECT_FALSE(c.mixed) << file;
      most = std::max(most, stray_ink(c));
    }
  }
  std::printf("blend: stray ink %.3f; clean captures at most %.3f\n", stray_ink(r), most);
}

// A true capture blurred off its template's place shows its own strokes' edge just past
// the pocket's inner edge, above the stray-ink limit where the whole pocket counts: that
// ink is no second number's, and the capture reads as its number.
TEST(Matching, OwnStrokesEdgeIsNoStrayInk) {
  frame_for_tests();
  struct Case {
    const char* table;
    const char* file;
    int number;
  };
  const Case cases[] = {{"bandbadge_100", "bandbadge_100_33_blur.png", 33},
                        {"smallbadge_100", "smallbadge_100_2_blur.png", 2}};
  MatcherOptions whole_pocket;
  whole_pocket.stray_gap = 0;
  for (const Case& c : cases) {
    const fs::path templates = sample() / "templates" / c.table;
    const cv::Mat img = read_image_file(fixture(std::string("blurred/") + c.file).string());
    const MatchResult r = Matcher(templates).match(img);
    EXPECT_EQ(r.number, c.number) << c.file << " stray ink " << stray_ink(r);
    const MatchResult w = Matcher(templates, whole_pocket).match(img);
    EXPECT_EQ(w.number, std::nullopt) << c.file;
    EXPECT_EQ(w.said(Stage::stray_ink).why, Refusal::stray_ink) << c.file << " stray ink " << stray_ink(w);
  }
}

// Look-alikes where one number is the other with a digit more, on captures moved 3 or
// 4 px: the strokes only one of the two has decide, in either direction (the best
// score may belong to the shorter number, 1 before 11). Where neither has such strokes
// (16 against 18, 3 against 8, blurred or moved 4 px, and a 21 whose close rival the
// ink test removed), the fit on the read's and each close rival's templates together
// gives the rival next to nothing and the read stands. Blends whose two numbers both
// show at part strength stay refused.
TEST(Matching, LookAlikesAreSettledByTheStrokesOnlyOneHas) {
  frame_for_tests();
  struct Case {
    const char* table;
    const char* file;
    int read;  // -1: no number
  };
  const Case cases[] = {
      {"strip_100", "strip_100_31_shift4.png", 31},
      {"strip_100", "strip_100_17_shift4.png", 17},
      {"smallbadge_100", "smallbadge_100_27_shift4.png", 27},
      {"strip_100", "strip_100_11_shift4.png", 11},
      {"strip_125", "strip_125_29_shift4.png", 29},
      {"strip_100", "strip_100_blend.png", -1},
      {"tile_125", "tile_125_16_shift4.png", 16},
      {"tile_100", "tile_100_3_blur.png", 3},
      {"smallbadge_100", "smallbadge_100_27_blur.png", 27},
      {"strip_100", "strip_100_21_shift4.png", 21},
      {"ring_150", "ring_150_blend_34.png", -1},
  };
  // The sharp templates alone (the blurred ones settle some of these on their own).
  MatcherOptions settled;
  settled.blur_candidates = 0;
  settled.colour_groups = false;  // the pocket's colour reads the 27s on its own
  MatcherOptions unsettled = settled;
  unsettled.settle_look_alikes = false;
  unsettled.settle_share = 0.0;
  unsettled.local_score = false;
  for (const auto& c : cases) {
    const fs::path templates = sample() / "templates" / c.table;
    const cv::Mat img = read_image_file(fixture(std::string("look_alikes/") + c.file).string());
    const MatchResult before = Matcher(templates, unsettled).match(img);
    EXPECT_TRUE(before.look_alike) << c.file;
    const MatchResult with_blur = Matcher(templates).match(img);
    EXPECT_EQ(with_blur.number, c.read < 0 ? std::nullopt : std::optional<int>(c.read)) << c.file;
    const MatchResult r = Matcher(templates, settled).match(img);
    if (c.read < 0) {
      EXPECT_EQ(r.number, std::nullopt) << c.file << " read as " << *r.number;
      EXPECT_TRUE(r.look_alike) << c.file;
    } else {
      EXPECT_EQ(r.number, c.read) << c.file << " best before " << before.best.value_or(-1);
      EXPECT_EQ(r.best, c.read) << c.file;
      EXPECT_FALSE(r.look_alike) << c.file;
      EXPECT_GE(r.score, 0.9) << c.file;
    }
  }
}

// A badge caught mid-change whose weaker number's strokes lie under the stronger one's
// (no stray ink in the pocket): read as 28 without the rival test, no number with it,
// while every clean capture of the table still reads as its number.
TEST(Matching, ABlendHiddenUnderTheStrongerNumberReadsAsNoNumber) {
  frame_for_tests();
  const fs::path templates = sample() / "templates/badge_100";
  const cv::Mat blend = read_image_file(fixture("blends/badge_100_blend_read_as_28.png").string());
  MatcherOptions no_rival_test;
  no_rival_test.blend_own_ink = 0.0;
  no_rival_test.blend_share = 0.0;
  no_rival_test.unexplained_of_blend = 0.0;
  const MatchResult before = Matcher(templates, no_rival_test).match(blend);
  ASSERT_EQ(before.number, 28);
  ASSERT_LE(stray_ink(before), kDefaults.max_stray_ink);
  Matcher m(templates);
  const MatchResult r = m.match(blend);
  EXPECT_EQ(r.number, std::nullopt);
  EXPECT_TRUE(r.mixed);
  EXPECT_EQ(r.best, 28);
  for (const auto& c : read_manifest(sample())) {
    if (c.style != "badge" || c.scale != 100 || c.expected < 0 || c.variant != "clean") continue;
    const MatchResult k = m.match(read_image_file((sample() / c.file).string()));
    EXPECT_EQ(k.number, c.expected) << c.file;
    EXPECT_FALSE(k.mixed) << c.file;
  }
}

// The two-template fit with the smooth light taken off (high_passed): a wide patch of
// light lying where a rival has strokes the read lacks (video behind a translucent ring)
// gives that rival a share of the plain fit, and little once it is taken off; a second
// number blended in keeps its share either way.
TEST(Matching, TheHighPassedFitTakesSoftLightOffAndKeepsASecondNumber) {
  cv::Mat a(40, 48, CV_8U, cv::Scalar(60));
  a(cv::Rect(26, 6, 5, 28)).setTo(220);  // a 1
  cv::Mat b = a.clone();
  b(cv::Rect(10, 6, 20, 5)).setTo(220);  // a 7: the same stroke and a bar the 1 lacks
  cv::Mat light(a.size(), CV_32F, cv::Scalar(0));
  light.at<float>(8, 18) = 1.0f;
  cv::GaussianBlur(light, light, cv::Size(), 9.0);
  cv::normalize(light, light, 0.0, 70.0, cv::NORM_MINMAX);
  cv::Mat over_light, blend;
  cv::Mat a32;
  a.convertTo(a32, CV_32F);
  cv::Mat(a32 + light).convertTo(over_light, CV_8U);
  cv::addWeighted(a, 0.6, b, 0.4, 0.0, blend);
  const cv::Rect all(0, 0, a.cols, a.rows);
  auto plain = [&](const cv::Mat& grey, bool both_move) {
    return matching::second_share(grey, a, all, b, all, both_move);
  };
  auto high = [&](const cv::Mat& grey, bool both_move) {
    return matching::second_share(matching::high_passed(grey, 4.0), matching::high_passed(a, 4.0), all,
                                  matching::high_passed(b, 4.0), all, both_move);
  };
  for (const bool both_move : {false, true}) {
    EXPECT_GT(plain(over_light, both_move), 0.2) << both_move;
    EXPECT_LT(high(over_light, both_move), 0.05) << both_move;
    EXPECT_NEAR(high(blend, both_move), 0.4, 0.02) << both_move;
    EXPECT_NEAR(high(a, both_move), 0.0, 0.01) << both_move;
  }
}

// Each table's limit on that fit lies between its own two sides: the most its templates
// read as their own numbers showed and the least its blends the plain share refuses
// showed. Where they do not separate (the metallic tile) it spares nothing, nor does any
// table with the second look off.
TEST(Matching, ATablesHighPassedShareLimitLiesBetweenItsOwnSides) {
  frame_for_tests();
  struct Case {
    const char* table;
    bool apart;
  };
  const Case cases[] = {{"movingring_150", true}, {"metal_100", false}};
  for (const auto& c : cases) {
    Matcher m(sample() / "templates" / c.table);
    m.wait_for_limits();
    const auto& l = m.library()->limits;
    ASSERT_TRUE(l.derived) << c.table;
    ASSERT_FALSE(std::isnan(l.high_share.true_side)) << c.table;
    EXPECT_EQ(l.high_share.apart, c.apart)
        << c.table << ": " << l.high_share.true_side << " against " << l.high_share.numberless;
    if (c.apart) {
      EXPECT_GT(l.high_share.limit, l.high_share.true_side) << c.table;
      EXPECT_LT(l.high_share.limit, l.high_share.numberless) << c.table;
    } else {
      EXPECT_EQ(l.high_share.limit, 0.0) << c.table;
    }
  }
  MatcherOptions off;
  off.high_pass_share = 0.0;
  Matcher m(sample() / "templates/movingring_150", off);
  m.wait_for_limits();
  const auto& l = m.library()->limits;
  EXPECT_TRUE(std::isnan(l.high_share.true_side));
  EXPECT_FALSE(l.high_share.apart);
  EXPECT_EQ(l.high_share.limit, 0.0);
}

// Over video behind the moving ring the read's template may score best though the
// comparison near the digits gives the capture to another number: without the smooth
// light that number takes most of the two templates' fit, and it is read. The table's
// limit lies between its own two sides; a table whose sides do not separate (the moving
// ring at 150 %, where an 18's template against a 16 put first takes little more than a
// blend gives) sets none, and its contradictions stay refused.
TEST(Matching, AContradictedReadGoesToTheComparisonsNumberWhereTheHighPassedFitGivesIt) {
  frame_for_tests();
  // The moving ring's forms plain on purpose: the pick share is measured on them, and the
  // 125 % table flattens its forms by default (its templates lead so), where it reads
  // these on its opening read.
  MatcherOptions plain;
  plain.video_flatten = 0.0;
  Matcher m(sample() / "templates/movingring_125", plain);
  m.wait_for_limits();
  const auto& l = m.library()->limits;
  ASSERT_TRUE(l.pick_share.apart) << l.pick_share.true_side << " against " << l.pick_share.numberless;
  EXPECT_LT(l.pick_share.limit, l.pick_share.true_side);
  EXPECT_GT(l.pick_share.limit, l.pick_share.numberless);
  for (const auto& [file, number] : {std::pair{"2_normal_clean.png", 2}, std::pair{"35_normal_clean.png", 35},
                                     std::pair{"16_normal_overlay.png", 16}}) {
    const MatchResult r = m.match(read_image_file((sample() / "captures/movingring_125" / file).string()));
    EXPECT_EQ(r.number, number) << file;
    const NearDigitsRecord& near = r.stages.near_digits;
    EXPECT_EQ(near.said, Said::decided) << file;
    EXPECT_GE(near.pick_share.value_or(0.0), l.pick_share.limit) << file;
  }
  Matcher apart(sample() / "templates/movingring_150");
  apart.wait_for_limits();
  EXPECT_FALSE(apart.library()->limits.pick_share.apart);
  EXPECT_EQ(apart.library()->limits.pick_share.limit, 0.0);
}

// Over video behind the moving ring the best number's template may take the soft light
// while the true number scores a little under it, and neither comparison (near the
// digits, where the templates differ) decides: the look-alike refusal goes to the
// candidate that takes the table's pick_share of the high-passed fit against the best.
TEST(Matching, ALookAlikeRefusalGoesToTheCandidateTheHighPassedFitGivesIt) {
  frame_for_tests();
  // The moving ring's forms plain on purpose (see above).
  MatcherOptions plain;
  plain.video_flatten = 0.0;
  Matcher m(sample() / "templates/movingring_125", plain);
  m.wait_for_limits();
  const auto& l = m.library()->limits;
  ASSERT_TRUE(l.pick_share.apart);
  for (const auto& [file, number] :
       {std::pair{"16_highlighted_light.png", 16}, std::pair{"23_highlighted_overlay.png", 23}}) {
    const MatchResult r = m.match(read_image_file((sample() / "captures/movingring_125" / file).string()));
    EXPECT_EQ(r.number, number) << file;
    EXPECT_EQ(r.said(Stage::threshold).why, Refusal::look_alike) << file;
    EXPECT_NE(r.said(Stage::near_digits).said, Said::decided) << file;
    const WhereTemplatesDifferRecord& pick = r.stages.where_templates_differ;
    EXPECT_EQ(pick.said, Said::decided) << file;
    EXPECT_GE(pick.pick_share.value_or(0.0), l.pick_share.limit) << file;
  }
}

// Over moving video behind a translucent ring the soft light lies under every template's
// digits, and two numbers' templates fit a capture almost alike: a third of the table's
// own templates do not lead their number. The table reads its templates again with the
// CLAHE forms' blurred part taken off, and keeps those forms where clearly more of them
// lead so; its look-alike refusals then have their number put first. A table whose
// templates lead plain (the metallic tile) is not asked. The 150 % ring's flattened
// forms lead as clearly but no longer read one template its plain forms read as its own
// number: it flattens, and keeps its plain forms where that must not happen
// (flatten_keeps_reads). With the row off nothing flattens and the captures stay
// refused. Flattened, a badge caught mid-change leads as a true number does (a 30 over
// a faint 36, a 23 over a faint 32, each by 0.02 to 0.03, refused plain as look-alikes):
// such an unsure read is asked what it leaves unexplained there, or fitted with the
// second number's template, and refused for the second number's strokes.
TEST(Matching, AMovingRingTableFlattensItsFormsWhereItsOwnTemplatesLeadSo) {
  frame_for_tests();
  Matcher m(sample() / "templates/movingring_125");
  m.wait_for_limits();
  const auto& l = m.library()->limits;
  EXPECT_EQ(l.flatten, MatcherOptions{}.video_flatten);
  EXPECT_EQ(m.library()->flatten, l.flatten);
  ASSERT_GT(l.template_reads, 0);
  EXPECT_GT(l.leading_reads - l.other_leading_reads, kFlattenGain * l.template_reads)
      << l.leading_reads << " against " << l.other_leading_reads << " plain";
  Matcher metal(sample() / "templates/metal_100");
  metal.wait_for_limits();
  EXPECT_EQ(metal.library()->limits.flatten, 0.0);
  EXPECT_EQ(metal.library()->limits.other_leading_reads, -1);
  EXPECT_EQ(l.lost_self_reads, 0);
  Matcher ring_150(sample() / "templates/movingring_150");
  ring_150.wait_for_limits();
  const auto& j = ring_150.library()->limits;
  EXPECT_EQ(j.flatten, MatcherOptions{}.video_flatten);
  EXPECT_GT(j.lost_self_reads, 0);
  EXPECT_GT(j.gained_self_reads, j.lost_self_reads);
  MatcherOptions keeps;
  keeps.flatten_keeps_reads = true;
  Matcher kept_plain(sample() / "templates/movingring_150", keeps);
  kept_plain.wait_for_limits();
  const auto& k = kept_plain.library()->limits;
  EXPECT_EQ(k.flatten, 0.0);
  EXPECT_EQ(kept_plain.library()->flatten, 0.0);
  EXPECT_GT(k.other_leading_reads - k.leading_reads, kFlattenGain * k.template_reads)
      << k.other_leading_reads << " flattened against " << k.leading_reads;
  EXPECT_EQ(k.lost_self_reads, j.lost_self_reads);
  MatcherOptions plain;
  plain.video_flatten = 0.0;
  Matcher off(sample() / "templates/movingring_125", plain);
  off.wait_for_limits();
  EXPECT_EQ(off.library()->limits.flatten, 0.0);
  EXPECT_EQ(off.library()->limits.leading_reads, l.other_leading_reads);
  struct Case {
    const char* file;
    int number;
    Refusal plain;  // the refusal that ends the read on the plain forms
  };
  const Case cases[] = {{"movingring_125_28_read_as_29.png", 28, Refusal::look_alike},
                        {"movingring_125_29_shift.png", 29, Refusal::look_alike},
                        {"movingring_125_12_blur.png", 12, Refusal::contradicted_near_digits},
                        {"movingring_125_14_read_as_16.png", 14, Refusal::unexplained}};
  for (const auto& c : cases) {
    const cv::Mat img = read_image_file(fixture(std::string("ring_over_video/") + c.file).string());
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, c.number) << c.file;
    EXPECT_EQ(r.best, c.number) << c.file;
    const MatchResult o = off.match(img);
    EXPECT_EQ(o.number, std::nullopt) << c.file;
    bool refused = false;
    for_each_stage(o.stages, [&](Stage, const StageRecord& s) {
      refused = refused || (s.said == Said::refused && s.why == c.plain);
    });
    EXPECT_TRUE(refused) << c.file;
  }
  for (const char* file : {"movingring_125_transition_30.png", "movingring_125_transition_23.png"}) {
    const cv::Mat img = read_image_file(fixture(std::string("ring_over_video/") + file).string());
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, std::nullopt) << file << " read as " << r.number.value_or(-1);
    EXPECT_FALSE(clarity(r.score, r.score - r.runner_up).stands()) << file;
    EXPECT_TRUE(r.said(Stage::unexplained_share).why == Refusal::unexplained ||
                r.said(Stage::blend_share).why == Refusal::blend_share)
        << file;
    EXPECT_EQ(off.match(img).number, std::nullopt) << file;
  }
}

// Flattened, a moving ring's CLAHE forms no longer correlate on the video's blobs, but
// the tests after the scores read the grey, where those blobs stand out of the pocket as
// brightly as the digits do: what a highlighted 2 or 27 leaves unexplained of its
// capture there refuses it as a blend. The table takes the same blur off that grey, and
// they are read, while its transitions and its empty faces stay no number; the empty
// faces' cores its reads measure strokes beyond are flattened alike. The ink test
// alone reads the plain grey: a blurred capture's strokes spread wider than the blur
// taken off, and a blurred highlighted 5 shows too little of its ink there. Its binary
// forms, Otsu's split of the grey, split the blobs from the rest as readily as the
// digits: split from the grey less that blur, they read a compressed 17 whose plain
// split scores an 11's template best (refused: the comparison near the digits finds 17).
TEST(Matching, AFlattenedTableTakesTheVideoOffTheGreyItsTestsRead) {
  frame_for_tests();
  const fs::path templates = sample() / "templates/movingring_150";
  MatcherOptions grey_plain;
  grey_plain.flatten_grey = false;
  Matcher m(templates), off(templates, grey_plain);
  m.wait_for_limits();
  off.wait_for_limits();
  ASSERT_GT(m.library()->flatten, 0.0);
  ASSERT_EQ(off.library()->flatten, m.library()->flatten);
  // The empty faces' cores the reads measure strokes beyond are in the templates' form.
  const auto& lib = *m.library();
  ASSERT_FALSE(lib.empty_cores.empty());
  ASSERT_FALSE(lib.grey_core[0].empty());
  for (const cv::Mat& core : lib.empty_cores) EXPECT_NEAR(cv::mean(core)[0], cv::mean(lib.grey_core[0][0])[0], 8.0);
  // Unflattened, the 11 is read too: there the table's own strokes and its blends' do
  // not part (its true numbers show less of their own ink than its faces), so that limit
  // stays at what its numbers show, and the unexplained share's faces change with it.
  const std::pair<int, bool> highlighted[] = {{2, false}, {11, true}, {27, false}};
  for (const auto& [n, read_unflattened] : highlighted) {
    const std::string file = "ring_over_video/movingring_150_" + std::to_string(n) + "_highlighted.png";
    const cv::Mat img = read_image_file(fixture(file).string());
    EXPECT_EQ(m.match(img).number, n) << file;
    const MatchResult o = off.match(img);
    EXPECT_EQ(o.best, n) << file;
    EXPECT_EQ(o.number, read_unflattened ? std::optional<int>(n) : std::nullopt) << file;
    if (!read_unflattened) EXPECT_EQ(o.said(Stage::unexplained_share).why, Refusal::unexplained) << file;
  }
  MatcherOptions binary_plain;
  binary_plain.flatten_binary = false;
  Matcher split_plain(templates, binary_plain);
  const cv::Mat blurred = read_image_file(fixture("ring_over_video/movingring_150_5_highlighted_blur.png").string());
  EXPECT_EQ(m.match(blurred).number, 5);
  const cv::Mat seventeen = read_image_file(fixture("ring_over_video/movingring_150_17_jpeg.png").string());
  EXPECT_EQ(m.match(seventeen).number, 17);
  EXPECT_EQ(split_plain.match(seventeen).number, std::nullopt);
  for (const char* kind : {"transition", "empty"})
    for (int k = 0; k < 8; ++k) {
      const std::string file = std::string(kind) + "_" + std::to_string(k) + ".png";
      const MatchResult r = m.match(read_image_file((sample() / "captures/movingring_150" / file).string()));
      EXPECT_EQ(r.number, std::nullopt) << file << " read as " << r.number.value_or(-1);
    }
}

// Badges caught mid-change whose weaker number hides within a pixel or two of the
// stronger one's strokes (no stray ink, the read's own strokes inked): the stronger
// number is read without the two-template fit. Fitted on the read's and a rival's
// templates together, the rival explains a good part of the digits: no number. The
// clean captures of the same tables still read as their numbers.
TEST(Matching, BlendsTheTwoTemplateFitSplitsReadAsNoNumber) {
  frame_for_tests();
  struct Case {
    const char* table;
    const char* file;
    int read_without;
  };
  const Case cases[] = {{"strip_100", "strip_100_blend_read_as_28.png", 28},
                        {"ring_150", "ring_150_blend_read_as_19.png", 19},
                        {"smallbadge_150", "smallbadge_150_blend_read_as_24.png", 24}};
  MatcherOptions no_fit;
  no_fit.blend_share = 0.0;
  no_fit.unexplained_of_blend = 0.0;
  for (const auto& c : cases) {
    const fs::path templates = sample() / "templates" / c.table;
    const cv::Mat blend = read_image_file(fixture(std::string("blends/") + c.file).string());
    const MatchResult before = Matcher(templates, no_fit).match(blend);
    EXPECT_EQ(before.number, c.read_without) << c.file;
    Matcher m(templates);
    const MatchResult r = m.match(blend);
    EXPECT_EQ(r.number, std::nullopt) << c.file;
    EXPECT_TRUE(r.mixed) << c.file;
    EXPECT_GE(nan_if_none(r.rival_weight()), m.library()->limits.share.limit) << c.file;
    const std::string table = c.table;
    for (const auto& k : read_manifest(sample())) {
      if (k.style + "_" + std::to_string(k.scale) != table || k.expected < 0 || k.variant != "clean") continue;
      const MatchResult clean = m.match(read_image_file((sample() / k.file).string()));
      EXPECT_EQ(clean.number, k.expected) << k.file;
      EXPECT_FALSE(clean.mixed) << k.file;
    }
  }
}

// Two two-digit numbers sharing a digit caught mid-change over the moving ring's video
// (a 29 over a 22 at 34 %, a 24 over a 34 at 34 %): the rival holding the shared digit
// explains that digit of a true capture too, so the whole fit holds it to the fixed
// share, which it passed: the stronger number was read. A 17 over a 12 at 38 % makes
// the two score alike, too alike for the whole fit to be asked, and the comparison near
// the digits reads 17. On the digit the two do not share the rival takes more than
// digit_share: no number, refused as two numbers blended, and text recognition is not
// asked. True captures of numbers that share a digit with another, over the same video,
// still read as their numbers.
TEST(Matching, ABlendOfTwoNumbersSharingADigitIsJudgedOnTheDigitTheyDoNotShare) {
  frame_for_tests();
  struct Blend {
    const char* file;
    int read_whole;
    int rival;
  };
  struct Table {
    const char* table;
    std::vector<Blend> blends;
    std::vector<std::pair<const char*, int>> true_reads;
  };
  MatcherOptions whole;
  whole.digit_share = 0.0;
  const Table tables[] = {
      {"movingring_125",
       {{"blends/movingring_125_29_over_22.png", 29, 22}, {"blends/movingring_125_17_over_12.png", 17, 12}},
       {{"movingring_125_22.png", 22}, {"movingring_125_24_noise.png", 24}, {"movingring_125_29_shift.png", 29}}},
      {"movingring_150",
       {{"blends/movingring_150_24_over_34.png", 24, 34}},
       {{"movingring_150_20_highlighted_shift.png", 20},
        {"movingring_150_27_highlighted.png", 27},
        {"movingring_150_33_highlighted_blur.png", 33}}}};
  for (const Table& t : tables) {
    const fs::path templates = sample() / "templates" / t.table;
    const Matcher before(templates, whole), m(templates);
    ASSERT_TRUE(m.library()->limits.derived);
    for (const Blend& c : t.blends) {
      const cv::Mat blend = read_image_file(fixture(c.file).string());
      const MatchResult old = before.match(blend);
      EXPECT_EQ(old.number, c.read_whole) << c.file;
      EXPECT_EQ(match_hybrid(blend, templates_only(before)).number, c.read_whole) << c.file;
      const MatchResult r = m.match(blend);
      EXPECT_EQ(r.number, std::nullopt) << c.file;
      EXPECT_TRUE(r.mixed) << c.file;
      const BlendShareRecord& fit = r.stages.blend_share;
      EXPECT_EQ(fit.why, Refusal::blend_share) << c.file;
      EXPECT_EQ(fit.number, c.rival) << c.file;
      EXPECT_GE(nan_if_none(fit.digit_share), MatcherOptions{}.digit_share) << c.file;
      EXPECT_EQ(match_hybrid(blend, templates_only(m)).number, std::nullopt) << c.file;
    }
    int measured = 0;
    for (const auto& [file, number] : t.true_reads) {
      const MatchResult read = m.match(read_image_file(fixture(std::string("ring_over_video/") + file).string()));
      EXPECT_EQ(read.number, number) << file;
      measured += read.stages.blend_share.digit_share ? 1 : 0;
    }
    EXPECT_GT(measured, 0) << t.table;
  }
}

// Over moving video the template that scores best need not be the one that explains a
// capture: an 11 moved 2 px and a 31 moved 4 px leave about twice what the table's own
// blends of them leave unexplained by it, and are refused as two numbers blended. The
// table's template of the number taken over a like frame explains each almost whole and
// passes that test at the same limit: both read as their numbers. Blends of the same
// pairs (31 over 11 with the 11 at 35 %, 31 over 21) are explained alike by every
// template of the 31 and stay no number.
TEST(Matching, ATrueNumberIsNoBlendWhereItsBestExplainingTemplatePasses) {
  frame_for_tests();
  const fs::path templates = sample() / "templates" / "videoring_100";
  MatcherOptions read_template_only;
  read_template_only.other_templates = false;
  const Matcher m(templates), before(templates, read_template_only);
  ASSERT_TRUE(m.library()->limits.derived);
  struct Case {
    const char* file;
    std::optional<int> number;
  };
  for (const Case& c :
       {Case{"best_template/videoring_100_11_shift.png", 11}, Case{"best_template/videoring_100_31_shift4.png", 31},
        Case{"blends/videoring_100_31_over_11.png", std::nullopt},
        Case{"blends/videoring_100_31_over_21.png", std::nullopt}}) {
    const cv::Mat img = read_image_file(fixture(c.file).string());
    const MatchResult old = before.match(img);
    EXPECT_EQ(old.number, std::nullopt) << c.file;
    EXPECT_TRUE(old.mixed) << c.file;
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, c.number) << c.file;
    EXPECT_EQ(r.mixed, !c.number) << c.file;
    EXPECT_EQ(r.best, c.number.value_or(31)) << c.file;
    const HybridReaders h = templates_only(m);
    EXPECT_EQ(match_hybrid(img, h).number, c.number) << c.file;
  }
}

// Every limit each committed table derives, with both sides' figures, as the probe
// prints them (bench_screen_probe SAMPLE --limits): the derivation walks its rows and
// gives these figures to the last digit.
TEST(Matching, CommittedTablesDeriveTheirRecordedLimits) {
  frame_for_tests();
  std::ifstream golden(fixture("recognition_sample_limits.csv"));
  std::string line;
  int tables = 0;
  while (std::getline(golden, line)) {
    const std::string table = line.substr(0, line.find(','));
    Matcher m(sample() / "templates" / table);
    m.wait_for_limits();
    EXPECT_EQ(table + matching::limits_columns(m.library()->limits, kDefaults), line);
    ++tables;
  }
  EXPECT_EQ(tables, 23);
}

// The probe's print is made from the rows: every row shows its record in a group of
// columns, at a place of its own there, and a row's group fits its record (one figure or
// per number).
TEST(Matching, EveryLimitRowStandsInTheProbesPrint) {
  using G = matching::Shown::Group;
  std::set<std::pair<G, int>> places;
  for (const matching::LimitRow& row : matching::limit_rows()) {
    EXPECT_NE(row.shown.group, G::none) << row.name;
    EXPECT_TRUE(places.insert({row.shown.group, row.shown.place}).second) << row.name;
    const bool per_number = row.shown.group == G::empty_face || row.shown.group == G::own_score ||
                            row.shown.group == G::lagged || row.shown.group == G::own_lagged;
    EXPECT_EQ(row.numbers != nullptr, per_number) << row.name;
    EXPECT_EQ(row.field != nullptr, !per_number) << row.name;
    if (row.shown.group == G::lagged) EXPECT_NE(row.numbers_apart, nullptr) << row.name;
  }
}

// A refusal test's limit where the table's two sides do not part: at what its own true
// numbers show with the row's headroom (or the option's constant where that lets more
// through), never at a constant stricter than them. A gradient badge's empty faces show
// less stray ink (0.10) than its antialiased digits (0.21): the fixed 0.06 would refuse
// its own clean numbers. Where the sides part the limit lies between them as before.
TEST(Matching, AnUnpartedLimitLiesAtTheTablesOwnNumbers) {
  using Kind = matching::NumberlessFace::Kind;
  const MatcherOptions o = kDefaults;
  auto face = [](Kind kind, double stray, double own_ink) {
    matching::NumberlessRead r;
    r.kind = kind;
    r.number = 8;
    r.score = 0.9;
    r.stages.stray_ink.stray = stray;
    r.stages.faint_own_strokes.own_ink = own_ink;
    r.stages.blend_share.share = 0.5;
    return r;
  };
  struct Case {
    const char* what;
    double true_stray, face_stray, stray_limit;
    bool stray_apart;
    double true_own, face_own, own_limit;
    bool own_apart;
  };
  const double stray_own = o.stray_headroom * 0.21, own_own = o.own_ink_headroom * 0.6;
  const Case cases[] = {
      {"faces cleaner than the digits", 0.21, 0.10, stray_own, false, 0.6, 0.7, own_own, false},
      {"faces beyond the digits", 0.21, 0.60, 0.21 + o.numberless_between * (0.60 - 0.21), true, 0.6, 0.2,
       std::max(own_own, 0.6 + o.numberless_between * (0.2 - 0.6)), true},
      {"digits cleaner than the constant", 0.01, 0.005, o.max_stray_ink, false, 0.95, 0.97, o.blend_own_ink, false},
  };
  for (const Case& c : cases) {
    TemplateLibrary::Limits l;
    l.derived = true;
    l.accept.true_side = 0.95;
    l.accept.limit = 0.85;
    l.stray.true_side = c.true_stray;
    l.stray.limit = std::max(o.max_stray_ink, o.stray_headroom * c.true_stray);
    l.own_ink.true_side = c.true_own;
    l.own_ink.limit = std::min(o.blend_own_ink, o.own_ink_headroom * c.true_own);
    l.share.limit = o.blend_share;
    l.nested.limit = o.nested_own_ink;
    // Every per-number figure unmeasured, as before a table's self reads.
    for (const matching::LimitRow& row : matching::limit_rows())
      if (row.numbers && row.fixed) row.fixed(l, o, 0.82);
    matching::set_numberless_limits(
        l, {face(Kind::empty, c.face_stray, std::nan("")), face(Kind::blend, 0.0, c.face_own)}, o, 0.82);
    EXPECT_NEAR(l.stray.limit, c.stray_limit, 1e-12) << c.what;
    EXPECT_EQ(l.stray.apart, c.stray_apart) << c.what;
    EXPECT_NEAR(l.own_ink.limit, c.own_limit, 1e-12) << c.what;
    EXPECT_EQ(l.own_ink.apart, c.own_apart) << c.what;
  }
}

// A gradient badge whose body carries the correlation: a digit slid in off centre reads
// as a number at the score to reach with less stray ink than its own antialiased
// templates show, so the stray-ink sides do not part. Its limit then lies at what the
// templates show, and the table reads its clean numbers (at the fixed constant its clean
// 7, 8 and 20 were refused) while every empty face and placeholder, most scoring above
// the score to reach, is still read as no number by the other stages.
TEST(Matching, AGradientBadgeWhoseSidesDoNotPartReadsItsNumbersAndNoEmptyFace) {
  frame_for_tests();
  const std::string table = "gradbadge_100";
  Matcher m(sample() / "templates" / table);
  MatcherOptions at_constant;
  at_constant.stray_headroom = 0.0;  // the unparted limit at max_stray_ink, as it once fell back
  Matcher constant(sample() / "templates" / table, at_constant);
  m.wait_for_limits();
  constant.wait_for_limits();
  const TemplateLibrary::Limits& l = m.library()->limits;
  ASSERT_TRUE(l.derived);
  EXPECT_FALSE(l.stray.apart);
  EXPECT_LT(l.stray.numberless, l.stray.true_side);
  EXPECT_NEAR(l.stray.limit, kDefaults.stray_headroom * l.stray.true_side, 1e-12);
  EXPECT_FALSE(constant.library()->limits.stray.apart);
  EXPECT_EQ(constant.library()->limits.stray.limit, at_constant.max_stray_ink);
  int numbers = 0, faces = 0, faces_at_reach = 0, refused_at_constant = 0;
  for (const auto& c : read_manifest(sample())) {
    if (c.style + "_" + std::to_string(c.scale) != table || c.state == "transition") continue;
    const cv::Mat img = read_image_file((sample() / c.file).string());
    const MatchResult r = m.match(img);
    if (c.expected >= 0) {
      ++numbers;
      EXPECT_EQ(r.number, c.expected) << c.file << " " << r.score;
      if (constant.match(img).number != c.expected) ++refused_at_constant;
      continue;
    }
    ++faces;
    EXPECT_FALSE(r.number) << c.file << " read as " << *r.number << " (" << r.score << ")";
    if (r.score >= l.accept.limit) ++faces_at_reach;
  }
  EXPECT_EQ(numbers, 6);
  EXPECT_EQ(faces, 32);
  EXPECT_GE(faces_at_reach, 24) << faces_at_reach;
  EXPECT_GE(refused_at_constant, 3);
}

// Table styles the rules were not tuned on (a glossy 24 px badge with a light band, a
// halo and outlined digits; a bevelled metallic tile; drop-shadow digits; a number over
// video in a translucent ring): each table sets its refusal limits from its own
// templates, and every clean capture is read as its number or refused, never as
// another. The glossy badge's 16 is refused under the fixed limits (its outline leaves
// its own strokes fainter than 0.75) and read with its own. A blend of each style is
// no number, and text recognition is not asked for it.
TEST(Matching, NewTableStylesReadWithLimitsFromTheirOwnTemplates) {
  frame_for_tests();
  struct Case {
    const char* table;
    const char* right;  // a clean capture read right
    const char* blend;
  };
  const Case cases[] = {{"glossy_100", "16_normal_clean.png", "transition_1.png"},
                        {"metal_100", "8_highlighted_clean.png", "transition_3.png"},
                        {"shadow_100", "13_normal_clean.png", "transition_0.png"},
                        {"videoring_100", "18_normal_clean.png", "transition_0.png"}};
  MatcherOptions fixed;
  fixed.derive_limits = false;
  EasyOCRReader ocr;
  for (const auto& c : cases) {
    const std::string table = c.table;
    Matcher m(sample() / "templates" / table);
    const auto& l = m.library()->limits;
    EXPECT_TRUE(l.derived) << table;
    EXPECT_GE(l.self_reads, kDefaults.min_self_reads) << table;
    EXPECT_GE(l.stray.limit, kDefaults.max_stray_ink) << table;
    EXPECT_LE(l.own_ink.limit, kDefaults.blend_own_ink) << table;
    std::printf("%s: %d template reads, stray ink %.3f (true %.3f), own strokes %.2f (true %.2f), fit %.2f\n", c.table,
                l.self_reads, l.stray.limit, l.stray.true_side, l.own_ink.limit, l.own_ink.true_side, l.share.limit);
    const cv::Mat right = read_image_file((sample() / "captures" / table / c.right).string());
    const int expected = std::stoi(c.right);
    const MatchResult r = m.match(right);
    EXPECT_EQ(r.number, expected) << table << "/" << c.right << " stray " << stray_ink(r);
    EXPECT_LE(stray_ink(r), l.stray.limit) << table;
    if (table == "glossy_100")
      EXPECT_EQ(Matcher(sample() / "templates" / table, fixed).match(right).number, std::nullopt);
    int clean = 0, read = 0;
    for (const auto& k : read_manifest(sample())) {
      if (k.style + "_" + std::to_string(k.scale) != table || k.expected < 0) continue;
      const MatchResult t = m.match(read_image_file((sample() / k.file).string()));
      ++clean;
      if (t.number) EXPECT_EQ(*t.number, k.expected) << k.file;
      if (t.number == k.expected) ++read;
    }
    EXPECT_EQ(clean, 74) << table;
    EXPECT_GE(read, 73) << table;
    const cv::Mat blend = read_image_file((sample() / "captures" / table / c.blend).string());
    bool ocr_asked = false;
    HybridReaders h;
    h.template_match = [&](const cv::Mat& img) { return m.match(img); };
    h.ocr_read = [&](const cv::Mat& img) {
      ocr_asked = true;
      return ocr.read_number(img);
    };
    EXPECT_FALSE(match_hybrid(blend, h).number) << table << "/" << c.blend;
    EXPECT_TRUE(m.match(blend).mixed) << table << "/" << c.blend;
    EXPECT_FALSE(ocr_asked) << table;
  }
}

// The empty face a table derives from its templates (the per-pixel median of the
// templates of different numbers whose pockets share a colour) is the face its
// templates are drawn on: here a shaded pocket with a vertical highlight streak, in two
// colours, every number's digits drawn over it, the streak kept and the digits gone.
// The single green 0 makes no face.
TEST(Matching, TheEmptyFaceATableDerivesIsItsTemplatesBackground) {
  frame_for_tests();
  const auto dir = temp_dir("empty_face");
  const std::set<int> reds{1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
  auto background = [](cv::Vec3b colour) {
    cv::Mat face(32, 32, CV_8UC3);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        for (int c = 0; c < 3; ++c) {
          const double shade = colour[c] * (1.2 - 0.4 * y / 31.0) + (std::abs(x - 16) <= 1 ? 70.0 : 0.0);
          face.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(shade);
        }
    return face;
  };
  const cv::Mat red = background({40, 30, 170}), dark = background({44, 40, 40});
  for (int n = 0; n < 37; ++n) {
    cv::Mat t = (n == 0 ? background({40, 150, 20}) : reds.count(n) ? red : dark).clone();
    const std::string text = std::to_string(n);
    int base = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.4, 1, &base);
    cv::putText(t, text, {(32 - size.width) / 2, (32 + size.height) / 2}, cv::FONT_HERSHEY_SIMPLEX, 0.4,
                cv::Scalar(250, 250, 250), 1, cv::LINE_AA);
    write_png_file((dir / ("num_" + text + "_0.png")).string(), t);
  }
  Matcher m(dir);
  const std::vector<cv::Mat> faces = matching::empty_faces(*m.library());
  ASSERT_EQ(faces.size(), 2u);
  for (const cv::Mat& face : faces) {
    cv::Mat off_red, off_dark;
    cv::absdiff(face, red, off_red);
    cv::absdiff(face, dark, off_dark);
    const cv::Mat& off = cv::mean(off_red)[0] < cv::mean(off_dark)[0] ? off_red : off_dark;
    // A few pixels where most numbers of the colour have a stroke may keep one.
    const cv::Mat values = off.reshape(1);
    EXPECT_LT(cv::mean(values)[0], 1.0);
    EXPECT_LE(cv::countNonZero(values > 8), static_cast<int>(values.total() / 50));
  }
  EXPECT_NE(cv::mean(faces[0])[2] > cv::mean(faces[0])[0], cv::mean(faces[1])[2] > cv::mean(faces[1])[0])
      << "one red face, one dark";
  fs::remove_all(dir);
}

// The classes whose numberless faces look most like a number: a glossy badge whose
// body carries a vertical highlight streak where a 1's stroke stands (its empty face read
// as 1 at 0.95, with limits set from true reads alone), a ring over fast-moving video at
// 150 % (its sure reads refused as blends no blend of the table could give) and a strip
// cell with thin digits. Each table sets its limits between its true numbers and its
// numberless faces: every empty face, placeholder and blend of the sample reads as no
// number, text recognition on, and the thin glyphs and the ring's sure reads are read, as
// are a blurred or shifted 0 and 7 of the badge, which score and ink no higher than its
// empty face does for them but show the bowl or bar that lies off the band. A face refused
// as no more than the empty face is not handed to text recognition, which would read the
// band as the thin digit the templates leaned to.
TEST(Matching, NumberlessFacesOfTheLaterClassesReadAsNoNumber) {
  frame_for_tests();
  MatcherOptions true_side_only;
  true_side_only.numberless_limits = false;
  EasyOCRReader ocr;
  std::map<std::string, int> numberless, read_one_sided;
  int like_empty_face = 0;
  for (const char* table : {"bandbadge_100", "movingring_150", "thinstrip_100", "gradbadge_100"}) {
    Matcher m(sample() / "templates" / table);
    Matcher one_sided(sample() / "templates" / table, true_side_only);
    ASSERT_TRUE(m.library()->limits.derived) << table;
    MatchResult t;
    bool ocr_asked = false;
    HybridReaders h;
    h.template_match = [&](const cv::Mat& img) { return t = m.match(img); };
    h.ocr_read = [&](const cv::Mat& img) {
      ocr_asked = true;
      return ocr.read_number(img);
    };
    for (const auto& c : read_manifest(sample())) {
      if (c.style + "_" + std::to_string(c.scale) != table) continue;
      const cv::Mat img = read_image_file((sample() / c.file).string());
      ocr_asked = false;
      const HybridReading r = match_hybrid(img, h);
      if (c.expected >= 0) {
        EXPECT_EQ(r.number, c.expected) << c.file << " " << r.confidence << " " << r.method;
        continue;
      }
      ++numberless[table];
      EXPECT_FALSE(r.number) << c.file << " read as " << *r.number << " (" << r.confidence << ", " << r.method << ")";
      if (t.said(Stage::empty_face).why == Refusal::like_empty_face) {
        ++like_empty_face;
        EXPECT_FALSE(ocr_asked) << c.file << ", like the empty face";
      }
      const MatchResult o = one_sided.match(img);
      if (o.number && o.score >= kClearScore) ++read_one_sided[table];
    }
  }
  EXPECT_EQ(numberless["bandbadge_100"], 40);
  EXPECT_EQ(numberless["movingring_150"], 40);
  EXPECT_EQ(numberless["thinstrip_100"], 40);
  EXPECT_EQ(numberless["gradbadge_100"], 40);
  // The streak is a sure 1 to limits set from the true side alone.
  EXPECT_GE(read_one_sided["bandbadge_100"], 10);
  EXPECT_GT(like_empty_face, 0);
}

// The banded badge's 1 stands on its face's band, so a placeholder whose bar stands there
// too scores and inks like a 1 (0.96, 0.89 of a 1's ink: read as 1), while a true 1 jpeg'd
// or moved 4 px scores no higher than the empty face does. The flag beside the stem tells
// them apart: the bar leaves those columns flat. The table sets that figure between its
// empty faces and its templates; with it off, the bar reads as 1 and the two 1s as none.
TEST(Matching, AThinGlyphIsToldFromABarByTheStrokesBesideItsStem) {
  frame_for_tests();
  struct Case {
    const char* file;
    std::optional<int> read;
  };
  const Case cases[] = {{"bandbadge_100_glow_bar_light.png", std::nullopt},
                        {"bandbadge_100_1_highlighted_jpeg.png", 1},
                        {"bandbadge_100_1_shift4.png", 1}};
  const fs::path templates = sample() / "templates" / "bandbadge_100";
  MatcherOptions without;
  without.side_strokes = false;
  Matcher m(templates), off(templates, without);
  const auto& l = m.library()->limits;
  EXPECT_GT(l.empty_side[1].limit, l.empty_side[1].numberless);
  EXPECT_LT(l.empty_side[1].limit, l.empty_side[1].true_side);
  EXPECT_TRUE(std::isnan(off.library()->limits.empty_side[1].limit));
  for (const Case& c : cases) {
    const cv::Mat img = read_image_file(fixture(std::string("thin_glyph/") + c.file).string());
    const MatchResult r = m.match(img);
    const EmptyFaceRecord& e = r.stages.empty_face;
    EXPECT_EQ(r.number, c.read) << c.file << " side strokes " << e.side.value_or(-1);
    EXPECT_EQ(e.why, c.read ? Refusal::none : Refusal::like_empty_face) << c.file;
    const MatchResult o = off.match(img);
    EXPECT_EQ(o.number, c.read ? std::nullopt : std::optional<int>(1)) << c.file;
  }
  // The figure itself: a 1's flag drawn beside its stem shows, a bar alone leaves the flag's
  // columns as flat as the pocket.
  cv::Mat mask(20, 12, CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(6, 2, 2, 16)).setTo(255);
  mask(cv::Rect(3, 2, 3, 2)).setTo(255);
  cv::Mat bar(20, 12, CV_8UC1, cv::Scalar(40)), one;
  bar(cv::Rect(6, 0, 2, 20)).setTo(200);
  one = bar.clone();
  one.setTo(200, mask);
  EXPECT_NEAR(matching::side_stroke_contrast(bar, mask), 0.0, 1e-9);
  EXPECT_NEAR(matching::side_stroke_contrast(one, mask), 160.0, 1e-9);
}

// A sure read over moving video (0.96, leading by 0.14 and 0.45) leaves more of the
// capture unexplained than a clean number does, as a blend would: refused under the
// blend tests' limits alone (what it leaves, wider than a stroke, would spare it too:
// that spare is off there), it lies beyond every blend of its table that those limits
// refuse, and is read.
TEST(Matching, ASureReadBeyondEveryBlendOfItsTableIsNoBlend) {
  frame_for_tests();
  // The table's forms plain on purpose: flattened (its default), the video's light is
  // taken off the grey the blend tests read, and they refuse neither read.
  MatcherOptions plain;
  plain.video_flatten = 0.0;
  MatcherOptions no_blend_side = plain;
  no_blend_side.beyond_blends = false;
  no_blend_side.unexplained_lagged = 0.0;
  const fs::path templates = sample() / "templates" / "movingring_150";
  Matcher m(templates, plain), without(templates, no_blend_side);
  const auto& l = m.library()->limits;
  ASSERT_FALSE(std::isnan(l.blend_score));
  for (const int n : {9, 22}) {
    const cv::Mat img = read_image_file(
        (sample() / "captures" / "movingring_150" / (std::to_string(n) + "_normal_clean.png")).string());
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, n) << r.score;
    EXPECT_TRUE(clarity(r.score, r.score - r.runner_up).clear()) << r.score << " " << r.runner_up;
    EXPECT_GT(r.score, l.blend_score);
    EXPECT_GT(r.score - r.runner_up, l.blend_lead);
    const MatchResult w = without.match(img);
    EXPECT_EQ(w.number, std::nullopt) << n;
    EXPECT_TRUE(w.mixed) << n;
  }
}

// A rival whose strokes lie inside the read's own (the 8 of an 18, the 1 of a 31) takes
// a good share of the fit on a moved, noisy or blurred capture of the true number: on
// that share alone the read was refused as two numbers blended (the 8 took 0.43 of an
// 18). The read's own strokes (the 1, the 3) show fully inked, so it stands. Where they
// show faint, the blend is still refused (BlendsTheTwoTemplateFitSplitsReadAsNoNumber).
TEST(Matching, ARivalInsideTheReadsStrokesIsNoBlendOnItsShareAlone) {
  frame_for_tests();
  struct Case {
    const char* table;
    const char* file;
    int number;
  };
  const Case cases[] = {{"tile_100", "tile_100_18_shift_noise.png", 18},
                        {"strip_100", "strip_100_18_shift_noise.png", 18},
                        {"strip_100", "strip_100_31_blur_noise.png", 31},
                        {"strip_100", "strip_100_31_blur_noise_b.png", 31}};
  // The sharp templates alone: blurred ones read these before the fit is asked.
  MatcherOptions sharp;
  sharp.blur_candidates = 0;
  MatcherOptions share_alone = sharp;
  share_alone.nested_own_ink = 99.0;
  share_alone.share_floor = kDefaults.blend_share;
  share_alone.other_templates = false;
  MatcherOptions share_then_best = share_alone;
  share_then_best.other_templates = true;
  for (const auto& c : cases) {
    const fs::path templates = sample() / "templates" / c.table;
    const cv::Mat img = read_image_file(fixture(std::string("look_alikes/") + c.file).string());
    const MatchResult old = Matcher(templates, share_alone).match(img);
    EXPECT_EQ(old.number, std::nullopt) << c.file;
    EXPECT_TRUE(old.mixed) << c.file;
    EXPECT_GE(nan_if_none(old.rival_weight()), kDefaults.blend_share) << c.file;
    // By default a blurred rival close to the read may refuse it; never another number.
    const auto by_default = Matcher(templates).match(img).number;
    EXPECT_TRUE(!by_default || *by_default == c.number) << c.file;
    // Nor does asking the number's best-explaining template instead read another.
    const auto best_template = Matcher(templates, share_then_best).match(img).number;
    EXPECT_TRUE(!best_template || *best_template == c.number) << c.file;
    const MatchResult r = Matcher(templates, sharp).match(img);
    EXPECT_EQ(r.number, c.number) << c.file;
    EXPECT_FALSE(r.mixed) << c.file;
    EXPECT_GT(nested_own_ink(r), kDefaults.nested_own_ink) << c.file;
  }
}

// A blurred, noisy 3 whose look-alike the two-template fit settles, at 0.82 and within
// the unconfirmed lead of the next number: the fit may confirm the templates' best
// read only where that read would stand on its own, so it stays refused and text
// recognition is not asked. At 0.9 or above the fit still settles
// (LookAlikesAreSettledByTheStrokesOnlyOneHas).
TEST(Matching, TheFitSettlesALookAlikeOnlyWhereTheLeadRuleWouldRead) {
  frame_for_tests();
  const fs::path templates = sample() / "templates/tile_100";
  const cv::Mat img = read_image_file(fixture("look_alikes/tile_100_3_blur_noise.png").string());
  // The sharp templates alone (blurred as much as the capture, they read it: see
  // ABlurredCaptureIsReadAgainstBlurredTemplates).
  MatcherOptions sharp;
  sharp.blur_candidates = 0;
  MatcherOptions any_lead = sharp;
  any_lead.settle_needs_lead = false;
  any_lead.share_floor = kDefaults.blend_share;
  const MatchResult old = Matcher(templates, any_lead).match(img);
  ASSERT_EQ(old.number, 3);
  ASSERT_LT(old.score, 0.9);
  ASSERT_LT(old.score - old.runner_up, kUnconfirmedMargin);
  Matcher m(templates, sharp);
  const MatchResult r = m.match(img);
  EXPECT_EQ(r.number, std::nullopt);
  EXPECT_TRUE(r.look_alike);
  EXPECT_EQ(r.best, 3);
  bool ocr_asked = false;
  HybridReaders h;
  h.template_match = [&](const cv::Mat& c) { return m.match(c); };
  h.ocr_read = [&](const cv::Mat&) {
    ocr_asked = true;
    return MatchResult{};
  };
  EXPECT_FALSE(match_hybrid(img, h).number);
  EXPECT_FALSE(ocr_asked);
}

// Blurred captures of sharp templates: a 9 on the glossy badge under the threshold's
// lead is read as its number against templates blurred as much as the capture (and stays
// refused without that). A read on blurred scores must lead by kUnconfirmedMargin: a 23
// over video whose blurred 28 comes within that is no number on them (near its digits it
// is read: AReadTheTemplatesLeaveUnsureIsDecidedNearItsDigits), and so are a 6 and a 16
// blurred more than the rendered set's captures, which their blurred look-alikes (8, 18)
// outscored at 0.97 and 0.99.
// Blurring a template raises what it scores on anything: a placeholder with a soft glow,
// whose best fit lies at the end of the blurs searched, measures no blur; a blend whose
// stronger number's blurred template scores under the table's own lowest true score, and
// a blurred 3 that reaches it, are no number and 3 (text recognition off).
TEST(Matching, ABlurredCaptureIsReadAgainstBlurredTemplates) {
  frame_for_tests();
  struct Case {
    const char* table;
    fs::path file;
    std::optional<int> number;
    std::optional<int> sharp;  // the read with the sharp templates only
  };
  const Case cases[] = {
      {"glossy_100", fixture("blurred/glossy_100_9_blur.png"), 9, std::nullopt},
      {"videoring_100", fixture("blurred/videoring_100_23_blur.png"), std::nullopt, std::nullopt},
      {"tile_100", fixture("look_alikes/tile_100_3_blur_noise.png"), 3, std::nullopt},
      {"glossy_100", sample() / "captures/glossy_100/placeholder_dark_gradient_glow_clean.png", std::nullopt,
       std::nullopt},
      {"glossy_100", sample() / "captures/glossy_100/transition_4.png", std::nullopt, std::nullopt},
      {"metal_100", sample() / "captures/metal_100/transition_4.png", std::nullopt, std::nullopt},
      {"glossy_100", fixture("blurred/glossy_100_6_heavy_blur_noise.png"), std::nullopt, std::nullopt},
      {"videoring_100", fixture("blurred/videoring_100_16_heavy_blur_noise.png"), std::nullopt, std::nullopt},
  };
  // The comparison near the digits reads the 23, and so does the one where look-alikes'
  // templates differ: they are off here, so that the blurred templates alone are what
  // reads.
  MatcherOptions blurred;
  blurred.local_score = false;
  blurred.colour_groups = false;  // and so does the pocket's colour
  blurred.pair_difference = false;
  MatcherOptions sharp = blurred;
  sharp.blur_candidates = 0;
  for (const auto& c : cases) {
    const fs::path templates = sample() / "templates" / c.table;
    const cv::Mat img = read_image_file(c.file.string());
    Matcher m(templates, blurred);
    const MatchResult r = m.match(img);
    const HybridReaders h = templates_only(m);
    const HybridReading reading = match_hybrid(img, h);
    EXPECT_EQ(reading.number, c.number) << c.file;
    if (c.number) EXPECT_FALSE(reading.collectable) << c.file;  // never filed as a template
    Matcher plain(templates, sharp);
    EXPECT_EQ(match_hybrid(img, templates_only(plain)).number, c.sharp) << c.file;
    if (c.number) {
      EXPECT_GT(r.blur, 0.0) << c.file;
      EXPECT_GE(r.score, m.library()->limits.accept.true_side) << c.file;
    }
    std::printf("%s: read %d at %.3f, blur %.2f px\n", c.file.filename().c_str(), r.number.value_or(-1), r.score,
                r.blur);
  }
  // With every reading on, the two blurred beyond the set stay no number.
  for (const auto& [table, file] : {std::pair{"glossy_100", "glossy_100_6_heavy_blur_noise.png"},
                                    std::pair{"videoring_100", "videoring_100_16_heavy_blur_noise.png"}}) {
    const cv::Mat img = read_image_file(fixture(std::string("blurred/") + file).string());
    EXPECT_EQ(Matcher(sample() / "templates" / table).match(img).number, std::nullopt) << file;
  }
}

// A blurred read reopened on the sharp scores meets the other numbers' blurred scores
// there. An 11 on the gradient badge moved 4 px leads its 17 by the look-alike margin in
// the blurred pass and in the sharp one, each on its own: it is read, at its sharp score.
// A 16 over video blurred beyond the rendered set, whose blurred 18 outscores it, stays
// refused as a look-alike.
TEST(Matching, AReadBothPassesMakeWithTheMarginStandsAgainstBlurredRivals) {
  frame_for_tests();
  struct Case {
    const char* table;
    const char* capture;
    std::optional<int> number;
  };
  const Case cases[] = {{"gradbadge_100", "look_alikes/gradbadge_100_11_shift4.png", 11},
                        {"videoring_100", "blurred/videoring_100_16_heavy_blur_noise.png", std::nullopt}};
  for (const Case& c : cases) {
    Matcher m(sample() / "templates" / c.table);
    const cv::Mat img = read_image_file(fixture(c.capture).string());
    const MatchResult r = m.match(img);
    const OpeningRecord& sharp = r.stages.sharp_scores;
    EXPECT_EQ(r.number, c.number) << c.capture;
    EXPECT_EQ(sharp.said, c.number ? Said::decided : Said::refused) << c.capture;
    if (!c.number) {
      EXPECT_EQ(sharp.why, Refusal::look_alike) << c.capture;
      continue;
    }
    EXPECT_EQ(sharp.number, c.number) << c.capture;
    EXPECT_FALSE(r.look_alike || r.mixed) << c.capture;
    EXPECT_EQ(match_hybrid(img, templates_only(m)).number, c.number) << c.capture;
  }
}

// The blurred pass keeps each template's blurred form for the table's later reads: a
// read whose blur gives a template the pixels an earlier read gave it takes the form
// kept, and reads as it would have with every form made afresh (number, scores, blur and
// what each stage said). Two captures blurred differently alternate, so that a form kept
// for one must not serve the other.
TEST(Matching, ABlurredFormKeptFromAnEarlierReadReadsAsOneMadeAfresh) {
  frame_for_tests();
  // Equal, NaN as NaN.
  auto figure = [](std::optional<double> v) { return v ? (std::isnan(*v) ? "nan" : fmt::format("{}", *v)) : "-"; };
  auto same = [&](const MatchResult& a, const MatchResult& b, const std::string& what) {
    EXPECT_EQ(a.number, b.number) << what;
    EXPECT_EQ(a.score, b.score) << what;
    EXPECT_EQ(a.runner_up, b.runner_up) << what;
    EXPECT_EQ(a.runner_up_number, b.runner_up_number) << what;
    EXPECT_EQ(a.blur, b.blur) << what;
    EXPECT_EQ(a.threshold, b.threshold) << what;
    for_each_stage(a.stages, [&](Stage s, const auto& one) {
      using Record = std::remove_cvref_t<decltype(one)>;
      const Record* other = nullptr;
      for_each_stage(b.stages, [&](Stage t, const auto& r) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r)>, Record>)
          if (t == s) other = &r;
      });
      const size_t i = index_of(s);
      EXPECT_EQ(one.said, other->said) << what << ", stage " << i;
      EXPECT_EQ(one.number, other->number) << what << ", stage " << i;
      for (auto measure : Record::measures())
        EXPECT_EQ(figure(one.*measure), figure(other->*measure)) << what << ", stage " << i;
    });
  };
  for (const auto& [table, files] :
       {std::pair{"glossy_100", std::array{"glossy_100_9_blur.png", "glossy_100_6_heavy_blur_noise.png"}},
        std::pair{"videoring_100", std::array{"videoring_100_23_blur.png", "videoring_100_16_heavy_blur_noise.png"}}}) {
    Matcher m(sample() / "templates" / table);
    std::vector<cv::Mat> images;
    std::vector<MatchResult> afresh;
    for (const char* f : files) {
      images.push_back(read_image_file(fixture(std::string("blurred/") + f).string()));
      m.library()->blurred_forms.clear();
      m.library()->pair_forms.clear();
      afresh.push_back(m.match(images.back()));
      ASSERT_GT(afresh.back().blur, 0.0) << f << ": the blurred pass measured no blur";
    }
    ASSERT_NE(afresh[0].blur, afresh[1].blur) << table;
    m.library()->blurred_forms.clear();
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < images.size(); ++i) same(m.match(images[i]), afresh[i], files[i]);
    EXPECT_GT(m.library()->blurred_forms.counts().found, 0U) << table;
  }
}

// A kept form of one grey level, to tell the forms apart.
std::shared_ptr<BlurredForm> grey_form(int v) {
  auto f = std::make_shared<BlurredForm>();
  f->form = cv::Mat(4, 4, CV_8UC1, cv::Scalar(v));
  return f;
}

// A kept form is known by the blurred template's pixels and the options that shape it,
// per template; each template keeps the forms it used last, and a copy keeps none.
TEST(Matching, BlurredFormsAreKnownByTheirPixelsAndShaping) {
  const MatcherOptions o;
  auto pixels = [](int v) { return cv::Mat(6, 5, CV_8UC3, cv::Scalar(v, v, v)); };
  BlurredForms kept;
  kept.add(7, 1, pixels(10), o, grey_form(1));
  ASSERT_TRUE(kept.find(7, 1, pixels(10), o));
  EXPECT_EQ(kept.find(7, 1, pixels(10), o)->form.at<uchar>(0, 0), 1);
  cv::Mat one_off = pixels(10);
  one_off.at<cv::Vec3b>(5, 4)[2] = 11;
  MatcherOptions margin = o, flatten = o, scales = o;
  margin.template_margin = 0.2;
  flatten.flatten_sigma = 3.0;
  scales.scales = {1.0};
  const struct {
    const char* what;
    int n;
    size_t t;
    cv::Mat blurred;
    const MatcherOptions& options;
  } misses[] = {
      {"one channel of one pixel", 7, 1, one_off, o},
      {"another size", 7, 1, cv::Mat(5, 6, CV_8UC3, cv::Scalar::all(10)), o},
      {"grey", 7, 1, cv::Mat(6, 5, CV_8UC1, cv::Scalar(10)), o},
      {"another template", 7, 0, pixels(10), o},
      {"another number", 8, 1, pixels(10), o},
      {"another margin", 7, 1, pixels(10), margin},
      {"another flattening", 7, 1, pixels(10), flatten},
      {"other scales", 7, 1, pixels(10), scales},
  };
  for (const auto& c : misses) EXPECT_FALSE(kept.find(c.n, c.t, c.blurred, c.options)) << c.what;
  // The least recently used form goes: the first one, found again, stays.
  for (int v = 11; v < 10 + static_cast<int>(BlurredForms::kPerTemplate); ++v)
    kept.add(7, 1, pixels(v), o, grey_form(v));
  ASSERT_TRUE(kept.find(7, 1, pixels(10), o));
  kept.add(7, 1, pixels(99), o, grey_form(99));
  EXPECT_TRUE(kept.find(7, 1, pixels(10), o));
  EXPECT_TRUE(kept.find(7, 1, pixels(99), o));
  EXPECT_FALSE(kept.find(7, 1, pixels(11), o));
  EXPECT_TRUE(kept.find(7, 1, pixels(12), o));
  const BlurredForms copy(kept);
  EXPECT_EQ(copy.counts().found + copy.counts().made, 0U);
  BlurredForms assigned;
  assigned = copy;
  EXPECT_FALSE(assigned.find(7, 1, pixels(10), o));
}

// A kept form is also known by the template matrix it was blurred from and the blur, as
// the last read that made or found it had them: only the very same matrix at exactly the
// same blur, shaped alike, finds it without blurring.
TEST(Matching, BlurredFormsAreKnownByTheMatrixAndBlurThatMadeThem) {
  const MatcherOptions o;
  const cv::Mat raw(6, 5, CV_8UC3, cv::Scalar::all(40)), other_raw(6, 5, CV_8UC3, cv::Scalar::all(41));
  const cv::Mat blurred(6, 5, CV_8UC3, cv::Scalar::all(10));
  BlurredForms kept;
  kept.add(7, 1, blurred, o, grey_form(1), raw, 1.25);
  ASSERT_TRUE(kept.find_made(7, 1, raw, 1.25, o));
  EXPECT_EQ(kept.find_made(7, 1, raw, 1.25, o)->form.at<uchar>(0, 0), 1);
  MatcherOptions margin = o;
  margin.template_margin = 0.2;
  const cv::Mat same_pixels = raw.clone();
  const struct {
    const char* what;
    int n;
    size_t t;
    const cv::Mat& raw;
    double sigma;
    const MatcherOptions& options;
  } misses[] = {
      {"the same pixels in another matrix", 7, 1, same_pixels, 1.25, o},
      {"a blur one bit off", 7, 1, raw, std::nextafter(1.25, 2.0), o},
      {"no blur known", 7, 1, raw, std::nan(""), o},
      {"another template", 7, 0, raw, 1.25, o},
      {"another number", 8, 1, raw, 1.25, o},
      {"another margin", 7, 1, raw, 1.25, margin},
      {"a part of the matrix", 7, 1, raw(cv::Rect(0, 0, 4, 6)), 1.25, o},
  };
  for (const auto& c : misses) EXPECT_FALSE(kept.find_made(c.n, c.t, c.raw, c.sigma, c.options)) << c.what;
  // A read that finds the form by its pixels from another matrix or blur makes those the
  // ones it is known by.
  ASSERT_TRUE(kept.find(7, 1, blurred, o, other_raw, 2.5));
  EXPECT_TRUE(kept.find_made(7, 1, other_raw, 2.5, o));
  EXPECT_FALSE(kept.find_made(7, 1, raw, 1.25, o));
  // Added again by a read that made it at once with another one.
  kept.add(7, 1, blurred, o, grey_form(2), raw, 0.5);
  EXPECT_EQ(kept.find_made(7, 1, raw, 0.5, o)->form.at<uchar>(0, 0), 1);
  BlurredForms copy(kept);
  EXPECT_FALSE(copy.find_made(7, 1, raw, 0.5, o));
}

// The comparison where templates differ makes its forms of a template once, for every
// later read of the table; a copy of the table (whose templates may differ) and a
// cleared one make them again.
TEST(Matching, PairFormsAreMadeOncePerTemplate) {
  PairForms kept;
  int made = 0;
  auto make = [&](int v) {
    return [&made, v] {
      ++made;
      return PairForm{cv::Mat(3, 3, CV_8UC1, cv::Scalar(v)), cv::Mat(3, 3, CV_8UC1, cv::Scalar(v + 1))};
    };
  };
  EXPECT_EQ(kept.get(4, 2, make(10))->levels.at<uchar>(0, 0), 10);
  EXPECT_EQ(kept.get(4, 2, make(20))->levels.at<uchar>(0, 0), 10);
  EXPECT_EQ(kept.get(4, 0, make(30))->aligned.at<uchar>(0, 0), 31);
  EXPECT_EQ(kept.get(5, 2, make(40))->levels.at<uchar>(0, 0), 40);
  EXPECT_EQ(made, 3);
  PairForms copy(kept);
  EXPECT_EQ(copy.get(4, 2, make(50))->levels.at<uchar>(0, 0), 50);
  PairForms assigned;
  assigned = kept;
  EXPECT_EQ(assigned.get(4, 2, make(60))->levels.at<uchar>(0, 0), 60);
  kept.clear();
  EXPECT_EQ(kept.get(4, 2, make(70))->levels.at<uchar>(0, 0), 70);
  EXPECT_EQ(made, 6);
}

// A number over video in a ring, whose own templates score as low as 0.63 against each
// other, and a thin strip whose 1 scores 0.48 as its own number: each table lowers the
// score a read must reach, under the floor where its templates score above its empty and
// moved faces, never past the point between the two. A clean 1 over the ring scoring 0.76
// and a noisy thin 1 scoring 0.57, refused under the matcher's 0.82, are read as 1 (text
// recognition off); with the floor holding, the thin 1 is refused again. Under 0.82 a
// read must lead every other number by accept_lead: the ring's blend whose best scores
// 0.80 with another number 0.003 behind stays no number.
TEST(Matching, ATableWhoseTemplatesScoreLowSetsALowerThreshold) {
  frame_for_tests();
  struct Case {
    const char* table;
    const char* file;
    std::optional<int> number;
    bool under_floor;  // read only where the floor gives way to the table's evidence
  };
  const Case cases[] = {{"videoring_100", "1_normal_clean.png", 1, false},
                        {"videoring_100", "transition_0.png", std::nullopt, false},
                        {"thinstrip_125", "1_normal_noise.png", 1, true}};
  // The comparison near the digits reads the 1 sure (see
  // AReadTheTemplatesLeaveUnsureIsDecidedNearItsDigits); here the templates' score decides.
  MatcherOptions global;
  global.local_score = false;
  MatcherOptions fixed = global;
  fixed.accept_floor = 0.82;
  MatcherOptions floored = global;
  floored.floor_between = false;
  for (const auto& c : cases) {
    const fs::path templates = sample() / "templates" / c.table;
    Matcher m(templates, global);
    const auto& l = m.library()->limits;
    ASSERT_TRUE(l.accept.apart) << c.table;
    ASSERT_LT(l.accept.numberless, l.accept.true_side) << c.table;
    // The templates' lowest score less the drop, but no nearer the faces than halfway.
    const double halfway =
        l.accept.true_side + kDefaults.numberless_between * (l.accept.numberless - l.accept.true_side);
    EXPECT_NEAR(l.accept.limit, std::max(l.accept.true_side - kDefaults.accept_drop, halfway), 1e-9) << c.table;
    EXPECT_LT(l.accept.limit, kDefaults.accept_floor) << c.table;
    EXPECT_GT(l.accept.limit, l.accept.numberless) << c.table;
    const auto& held = Matcher(templates, floored).library()->limits;
    EXPECT_NEAR(held.accept.limit,
                std::max({kDefaults.accept_floor, l.accept.true_side - kDefaults.accept_drop, halfway}), 1e-9)
        << c.table;
    const cv::Mat img = read_image_file((sample() / "captures" / c.table / c.file).string());
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, c.number) << c.file;
    // Opened under the floor, the thin 1 is decided where its templates and its rival's
    // differ, a comparison with a score and a score to reach of its own.
    EXPECT_LT(r.stages.threshold.score.value_or(1.0), c.under_floor ? kDefaults.accept_floor : 0.82) << c.file;
    if (!c.under_floor) EXPECT_LT(r.score, 0.82) << c.file;
    // The table's score to reach, or the read's number's own where that lies under it.
    const double own = r.best ? l.number_accept[static_cast<size_t>(*r.best)].limit : std::nan("");
    if (!c.under_floor) EXPECT_DOUBLE_EQ(r.threshold, std::isnan(own) ? l.accept.limit : own) << c.file;
    EXPECT_EQ(Matcher(templates, fixed).match(img).number, std::nullopt) << c.file;
    EXPECT_EQ(Matcher(templates, floored).match(img).number, c.under_floor ? std::nullopt : c.number) << c.file;
    const HybridReaders h = templates_only(m);
    const HybridReading read = match_hybrid(img, h);
    EXPECT_EQ(read.number, c.number) << c.file;
    if (c.number) EXPECT_DOUBLE_EQ(read.threshold, r.threshold) << c.file;
  }
}

// A thin strip's 1 scores 0.95 as its own number and nothing on the strip's empty and
// moved faces, while another number's moved face scores 0.62 and holds the table's score
// to reach at 0.64. A JPEG and a noisy 1 scoring 0.56 and 0.58 are read as 1 from the 1's
// own point (never under number_accept_floor); with that floor at 0, they are refused.
// A table whose templates all score high (a badge's, 0.96 and up) keeps its score to
// reach for every number, though its faces score far under its templates.
TEST(Matching, ANumberWhoseFacesScoreNothingReadsFromItsOwnPoint) {
  frame_for_tests();
  const fs::path templates = sample() / "templates" / "thinstrip_100";
  Matcher m(templates);
  const auto& l = m.library()->limits;
  ASSERT_TRUE(l.accept.apart);
  const NumberLimit& one = l.number_accept[1];
  EXPECT_LT(one.numberless, l.accept.numberless);
  const double point = one.true_side + kDefaults.numberless_between * (one.numberless - one.true_side);
  EXPECT_DOUBLE_EQ(one.limit, std::max(point, kDefaults.number_accept_floor));
  EXPECT_LT(one.limit, l.accept.limit);
  MatcherOptions off;
  off.number_accept_floor = 0.0;
  const Matcher held(templates, off);
  EXPECT_TRUE(std::isnan(held.library()->limits.number_accept[1].limit));
  const HybridReaders h = templates_only(m);
  for (const char* file : {"1_normal_jpeg.png", "1_normal_noise.png"}) {
    const cv::Mat img = read_image_file((sample() / "captures" / "thinstrip_100" / file).string());
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, 1) << file;
    // Opened at the 1's own point (a comparison near the digits may then decide it).
    EXPECT_LT(r.stages.threshold.score.value_or(1.0), l.accept.limit) << file;
    EXPECT_DOUBLE_EQ(r.stages.threshold.to_reach.value_or(0.0), one.limit) << file;
    EXPECT_EQ(match_hybrid(img, h).number, 1) << file;
    EXPECT_EQ(held.match(img).number, std::nullopt) << file;
  }
  const Matcher badge(sample() / "templates" / "badge_100");
  const auto& b = badge.library()->limits;
  ASSERT_TRUE(b.derived);
  EXPECT_LT(b.number_accept[1].numberless, b.number_accept[1].true_side - 0.2);
  for (int n = 0; n < kNumbers; ++n) EXPECT_TRUE(std::isnan(b.number_accept[n].limit)) << n;
}

// A JPEG thin 1 at 125 % scores 0.50 as 1, over the table's 0.43 to reach (its templates
// let it under the accept floor) but too near another number to be read on its score;
// near its digits it leads clearly and is read there, its template score checked
// against the table's score to reach. With the accept floor asked instead, it is refused.
TEST(Matching, ALowReadIsDecidedNearItsDigitsDownToTheTablesScoreToReach) {
  frame_for_tests();
  const fs::path templates = sample() / "templates" / "thinstrip_125";
  const cv::Mat img = read_image_file((sample() / "captures" / "thinstrip_125" / "1_normal_jpeg.png").string());
  const Matcher m(templates);
  const auto& l = m.library()->limits;
  const MatchResult r = m.match(img);
  ASSERT_EQ(r.number, 1);
  EXPECT_EQ(r.said(Stage::near_digits).said, Said::decided);
  EXPECT_LT(r.stages.threshold.score.value_or(1.0), kDefaults.accept_floor);
  EXPECT_GE(r.stages.threshold.score.value_or(0.0), l.accept.limit);
  EXPECT_EQ(match_hybrid(img, templates_only(m)).number, 1);
  MatcherOptions off;
  off.local_at_accept = false;
  EXPECT_EQ(Matcher(templates, off).match(img).number, std::nullopt);
}

// Over moving video most of a template's core is background that differs between
// captures, and a look-alike's template may score higher than the number's own (16 over
// a 15, 28 over a blurred 23): the templates alone refuse these. Compared near the digits
// of the best numbers, each is read as its number with a local score above the threshold
// the table's own templates set and a clear lead, and the hybrid read without text
// recognition takes it.
TEST(Matching, AReadTheTemplatesLeaveUnsureIsDecidedNearItsDigits) {
  frame_for_tests();
  const fs::path templates = sample() / "templates" / "videoring_100";
  // The blurred templates read the 23 too: they are off here, so that the comparison
  // near the digits alone is what reads.
  MatcherOptions on;
  on.blur_candidates = 0;
  on.colour_groups = false;  // so does the pocket's colour (AnUnsureReadKeepsTheColourGroupItsPocketShows)
  MatcherOptions off = on;
  off.local_score = false;
  // ...and the comparison where look-alikes' templates differ reads the 15 too.
  off.pair_difference = false;
  const Matcher m(templates, on), without(templates, off);
  const auto& l = m.library()->limits;
  ASSERT_TRUE(l.derived);
  ASSERT_FALSE(std::isnan(l.local.true_side));
  EXPECT_NEAR(l.local.limit, l.local.true_side - kDefaults.local_drop, 1e-9);
  EXPECT_TRUE(std::isnan(without.library()->limits.local.limit));
  struct Case {
    const char* file;
    int number;
    int best_before;
  };
  for (const Case& c : {Case{"videoring_100_15_light.png", 15, 16}, Case{"videoring_100_23_blur.png", 23, 28}}) {
    const cv::Mat img = read_image_file(fixture(std::string("near_digits/") + c.file).string());
    const MatchResult before = without.match(img);
    EXPECT_EQ(before.number, std::nullopt) << c.file;
    EXPECT_EQ(before.best, c.best_before) << c.file;
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, c.number) << c.file;
    EXPECT_GE(local_score(r), l.local.limit) << c.file;
    EXPECT_GE(local_score(r) - local_runner_up(r), kDefaults.local_lead) << c.file;
    EXPECT_DOUBLE_EQ(r.score, local_score(r)) << c.file;
    const HybridReaders h = templates_only(m);
    const HybridReading reading = match_hybrid(img, h);
    EXPECT_EQ(reading.number, c.number) << c.file;
    EXPECT_FALSE(reading.collectable) << c.file;  // never filed as a template
  }
  // A capture the templates read sure of is not compared again. A template's strokes
  // may lie inside another number's (the 1 of a 4, a 7, an 11) and blends hold both
  // numbers' digits: no capture of the table is read as another number, and no empty
  // pocket nor blend is read where the templates alone read none.
  int local_reads = 0;
  for (const auto& c : read_manifest(sample())) {
    if (c.style != "videoring" || c.scale != 100) continue;
    const cv::Mat img = read_image_file((sample() / c.file).string());
    const MatchResult r = m.match(img);
    if (c.file.ends_with("/15_normal_clean.png")) {
      EXPECT_EQ(r.number, 15);
      EXPECT_TRUE(std::isnan(local_score(r)));
    }
    local_reads += !std::isnan(local_score(r));
    if (c.expected < 0) {
      EXPECT_EQ(r.number, without.match(img).number) << c.file;
      EXPECT_TRUE(std::isnan(local_score(r))) << c.file;
    } else if (r.number) {
      EXPECT_EQ(*r.number, c.expected) << c.file;
    }
  }
  EXPECT_GT(local_reads, 0);
}

// The matcher scores in grey, where a blurred 25 over moving video looks most like a
// 28 and a blurred 15 like an 18; their pockets are drawn in other colours, and the
// table's own templates fall into colour groups that tell them apart. On an unsure read
// whose capture clearly shows one group, the other groups' numbers leave the
// competition. A blend of two groups shows a mixed colour and decides none, and a table
// whose templates are grey learns no groups and reads as without the test.
TEST(Matching, AnUnsureReadKeepsTheColourGroupItsPocketShows) {
  frame_for_tests();
  const fs::path templates = sample() / "templates" / "videoring_100";
  // The comparison where look-alikes' templates differ reads both captures too: it is
  // off here, so that the colour alone is what reads.
  MatcherOptions on;
  on.pair_difference = false;
  MatcherOptions off = on;
  off.colour_groups = false;
  const Matcher m(templates, on), without(templates, off);
  const auto& k = m.library()->colours;
  ASSERT_TRUE(k.derived);
  EXPECT_GE(k.gap, kDefaults.colour_gap);
  EXPECT_NEAR(k.margin, kDefaults.colour_headroom * k.spread, 1e-12);
  EXPECT_LE(k.margin, kColourMaxMix);
  EXPECT_NE(k.group[25], k.group[28]);
  EXPECT_NE(k.group[15], k.group[18]);
  EXPECT_FALSE(without.library()->colours.derived);
  struct Case {
    const char* file;
    int number;
    int best_without;
  };
  for (const Case& c : {Case{"videoring_100_25_blur.png", 25, 28}, Case{"videoring_100_15_blur.png", 15, 18}}) {
    const cv::Mat img = read_image_file(fixture(std::string("colour/") + c.file).string());
    const MatchResult before = without.match(img);
    EXPECT_EQ(before.number, std::nullopt) << c.file;
    EXPECT_EQ(before.best, c.best_without) << c.file;
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, c.number) << c.file;
    EXPECT_EQ(colour_group(r), k.group[static_cast<size_t>(c.number)]) << c.file;
    const HybridReaders h = templates_only(m);
    EXPECT_EQ(match_hybrid(img, h).number, c.number) << c.file;
  }
  // Two numbers of other groups blended mid-change show no group, and read as without
  // the test.
  const fs::path caps = sample() / "captures" / "videoring_100";
  const cv::Mat a = read_image_file((caps / "25_normal_clean.png").string());
  const cv::Mat b = read_image_file((caps / "28_normal_clean.png").string());
  for (double w : {0.35, 0.5, 0.65}) {
    cv::Mat blend;
    cv::addWeighted(a, 1.0 - w, b, w, 0.0, blend);
    const MatchResult r = m.match(blend);
    EXPECT_EQ(colour_group(r), -1) << w;
    EXPECT_EQ(r.number, without.match(blend).number) << w;
    const HybridReaders h = templates_only(m), h_without = templates_only(without);
    EXPECT_EQ(match_hybrid(blend, h).number, match_hybrid(blend, h_without).number) << w;
  }
  // The same table drawn in grey: no groups, every read as without the test.
  const auto dir = temp_dir("grey_table");
  for (const auto& e : fs::directory_iterator(templates)) {
    cv::Mat grey;
    cv::cvtColor(read_image_file(e.path().string()), grey, cv::COLOR_RGB2GRAY);
    write_png_file((dir / e.path().filename()).string(), grey);
  }
  const Matcher grey_on(dir, on), grey_off(dir, off);
  EXPECT_FALSE(grey_on.library()->colours.derived);
  for (const Case& c : {Case{"videoring_100_25_blur.png", 25, 28}, Case{"videoring_100_15_blur.png", 15, 18}}) {
    const cv::Mat img = read_image_file(fixture(std::string("colour/") + c.file).string());
    const MatchResult x = grey_on.match(img), y = grey_off.match(img);
    EXPECT_EQ(x.number, y.number) << c.file;
    EXPECT_EQ(x.best, y.best) << c.file;
    EXPECT_DOUBLE_EQ(x.score, y.score) << c.file;
    EXPECT_EQ(colour_group(x), -1) << c.file;
  }
  fs::remove_all(dir);
}

// On a banded badge the digit's white and the band cover another share of the pocket
// on every number, and a lit rim shows on some templates of each: weighed by where all
// templates differ, the red templates spread too wide about their group for the table
// to learn groups. Weighed again by where its groups differ beyond their own templates,
// the spread is small, and a 36 moved off centre (best read as a black 35 without it) and
// a 0 moved 4 px are read by the colour their pocket shows. Blends of a red and a black
// number show no group.
TEST(Matching, ABandedBadgeLearnsItsColourGroupsWhereTheGroupsDiffer) {
  frame_for_tests();
  const fs::path templates = sample() / "templates" / "bandbadge_100";
  const Matcher m(templates);
  const auto& k = m.library()->colours;
  ASSERT_TRUE(k.derived);
  EXPECT_LE(k.margin, kColourMaxMix);
  EXPECT_NEAR(k.margin, kDefaults.colour_headroom * k.spread, 1e-12);
  EXPECT_NE(k.group[36], k.group[35]);
  EXPECT_NE(k.group[0], k.group[36]);
  EXPECT_NE(k.group[0], k.group[35]);
  // All templates' spread alone (the row off) learns none.
  TemplateLibrary wide = *m.library();
  MatcherOptions off;
  off.colour_between = false;
  matching::derive_colours(wide, off);
  EXPECT_FALSE(wide.colours.derived);
  EXPECT_GT(wide.colours.margin, kColourMaxMix);
  const HybridReaders h = templates_only(m);
  for (const auto& [file, number] :
       {std::pair{"bandbadge_100_36_shift.png", 36}, std::pair{"bandbadge_100_0_shift4.png", 0}}) {
    const cv::Mat img = read_image_file(fixture(std::string("colour/") + file).string());
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, number) << file;
    EXPECT_EQ(colour_group(r), k.group[static_cast<size_t>(number)]) << file;
    EXPECT_EQ(match_hybrid(img, h).number, number) << file;
  }
  const fs::path caps = sample() / "captures" / "bandbadge_100";
  const cv::Mat a = read_image_file((caps / "7_normal_clean.png").string());
  const cv::Mat b = read_image_file((caps / "11_normal_clean.png").string());
  ASSERT_NE(k.group[7], k.group[11]);
  for (double w : {0.35, 0.5, 0.65}) {
    cv::Mat blend;
    cv::addWeighted(a, 1.0 - w, b, w, 0.0, blend);
    const MatchResult r = m.match(blend);
    EXPECT_EQ(colour_group(r), -1) << w;
    EXPECT_EQ(match_hybrid(blend, h).number, std::nullopt) << w;
  }
}

// A blurred 26 over moving video scores below a 28 over the whole template: the two
// share every stroke but the gap that opens the 6's loop. Compared where their templates
// differ, the capture lies on the 26's side by more than this table's own templates ask,
// and it is read as 26 (never filed as a template). A blend of the two lies between and
// stays no number, as it was.
TEST(Matching, ALookAlikeIsSettledWhereTheTemplatesDiffer) {
  frame_for_tests();
  const fs::path templates = sample() / "templates" / "videoring_100";
  MatcherOptions off;
  off.pair_difference = false;
  const Matcher m(templates), without(templates, off);
  ASSERT_TRUE(m.library()->limits.derived);
  const cv::Mat look_alike = read_image_file(fixture("look_alikes/videoring_100_26_blur.png").string());
  const MatchResult before = without.match(look_alike);
  EXPECT_EQ(before.number, std::nullopt);
  EXPECT_EQ(before.best, 28);
  EXPECT_TRUE(before.look_alike);
  const MatchResult r = m.match(look_alike);
  EXPECT_EQ(r.number, 26);
  ASSERT_FALSE(std::isnan(pair_side(r)));
  EXPECT_GE(pair_side(r), pair_limit(r));
  EXPECT_DOUBLE_EQ(r.score, pair_score(r));
  const HybridReaders h = templates_only(m);
  const HybridReading reading = match_hybrid(look_alike, h);
  EXPECT_EQ(reading.number, 26);
  EXPECT_FALSE(reading.collectable);
  const cv::Mat blend = read_image_file(fixture("look_alikes/videoring_100_blend_26_28.png").string());
  EXPECT_EQ(without.match(blend).number, std::nullopt);
  const MatchResult mixed = m.match(blend);
  EXPECT_EQ(mixed.number, std::nullopt);
  EXPECT_TRUE(std::isnan(pair_side(mixed)));
  EXPECT_EQ(match_hybrid(blend, h).number, std::nullopt);
}

// A blend on the smallest badge at 125 % whose weaker number takes 0.33 of the
// two-template fit: read as 23 under the fixed share (0.35), refused under the share the
// table's own templates set (their largest true share plus 0.1, at least 0.15). A rival
// holding one of the read's digits keeps the fixed share: the 16 beside a true 18 in
// ARivalInsideTheReadsStrokesIsNoBlendOnItsShareAlone.
TEST(Matching, ATablesOwnBlendShareRefusesABlendTheFixedShareReads) {
  frame_for_tests();
  const fs::path templates = sample() / "templates/smallbadge_125";
  const cv::Mat blend = read_image_file(fixture("blends/smallbadge_125_blend_read_as_23.png").string());
  MatcherOptions fixed_share;
  fixed_share.share_floor = kDefaults.blend_share;
  fixed_share.unexplained_of_blend = 0.0;
  fixed_share.digit_share = 0.0;
  EXPECT_EQ(Matcher(templates, fixed_share).match(blend).number, 23);
  Matcher m(templates);
  const double limit = m.library()->limits.share.limit;
  EXPECT_LT(limit, kDefaults.blend_share);
  EXPECT_GE(limit, kDefaults.share_floor);
  const MatchResult r = m.match(blend);
  EXPECT_EQ(r.number, std::nullopt);
  EXPECT_TRUE(r.mixed);
  EXPECT_GE(nan_if_none(r.rival_weight()), limit);
  EXPECT_LT(nan_if_none(r.rival_weight()), kDefaults.blend_share);
}

// Badges caught mid-change whose weaker number no template finds: its strokes too faint
// for the ink test, its score under the stronger number's look-alikes (a 29 over a 31 in
// the ring over video, a 19 over a 29 on the glossy badge). Every other rule reads the
// stronger number; its template alone leaves more of the capture unexplained than the
// table's own blends of that number allow, so no number. Every true capture of those
// tables reads as it did without the test.
TEST(Matching, ABlendWhoseWeakerNumberNoTemplateFindsIsNoNumber) {
  frame_for_tests();
  struct Case {
    const char* table;
    const char* blend;
    int read_without;
  };
  const Case cases[] = {{"videoring_100", "transition_5.png", 29}, {"glossy_100", "transition_0.png", 19}};
  // The blurred templates off: a blurred rival refuses the 29 before this test is asked.
  // The digit share off too: the 29, which shares the 19's 9, takes 0.31 of its tens.
  MatcherOptions on;
  on.blur_candidates = 0;
  on.digit_share = 0.0;
  MatcherOptions off = on;
  off.unexplained_of_blend = 0.0;
  for (const auto& c : cases) {
    const std::string table = c.table;
    const fs::path templates = sample() / "templates" / table;
    Matcher without(templates, off), m(templates, on);
    const auto& l = m.library()->limits;
    ASSERT_TRUE(l.derived) << table;
    for (int n = 0; n < kNumbers; ++n) EXPECT_GT(l.blend_unexplained[static_cast<size_t>(n)], 0.0) << table << " " << n;
    const cv::Mat blend = read_image_file((sample() / "captures" / table / c.blend).string());
    const MatchResult before = without.match(blend);
    EXPECT_EQ(before.number, c.read_without) << table;
    EXPECT_FALSE(before.mixed) << table;
    const MatchResult r = m.match(blend);
    EXPECT_EQ(r.number, std::nullopt) << table;
    EXPECT_TRUE(r.mixed) << table;
    EXPECT_EQ(r.best, c.read_without) << table;
    const double limit = kDefaults.unexplained_of_blend * l.blend_unexplained[static_cast<size_t>(c.read_without)];
    EXPECT_GT(unexplained(r), limit) << table;
    std::printf("%s/%s: %d leaves %.3f unexplained, limit %.3f\n", c.table, c.blend, c.read_without, unexplained(r),
                limit);
    for (const auto& k : read_manifest(sample())) {
      if (k.style + "_" + std::to_string(k.scale) != table || k.expected < 0) continue;
      const cv::Mat img = read_image_file((sample() / k.file).string());
      EXPECT_EQ(m.match(img).number, without.match(img).number) << k.file;
    }
  }
}

// The unexplained share measured on both sides of a table's evidence, as shares of what
// its template leaves on the table's own blends. A moving ring's templates, each over
// another frame of the video, leave more than a blend of two of its templates that the
// other blend tests let through: its evidence cannot tell the two apart by that share,
// and the test keeps the option's share. A flat badge's templates leave next to nothing.
TEST(Matching, ATablesOwnEvidenceShowsWhereTheUnexplainedShareSeparates) {
  frame_for_tests();
  struct Case {
    const char* table;
    bool apart;
  };
  const Case cases[] = {{"smallbadge_100", true}, {"movingring_150", false}};
  for (const auto& c : cases) {
    Matcher m(sample() / "templates" / c.table);
    const auto& l = m.library()->limits;
    ASSERT_TRUE(l.derived) << c.table;
    ASSERT_FALSE(std::isnan(l.unexplained.true_side)) << c.table;
    ASSERT_FALSE(std::isnan(l.unexplained.numberless)) << c.table;
    EXPECT_EQ(l.unexplained.apart, c.apart)
        << c.table << ": " << l.unexplained.true_side << " against " << l.unexplained.numberless;
    EXPECT_EQ(l.unexplained.apart, l.unexplained.true_side < l.unexplained.numberless) << c.table;
  }
}

// What a read's template leaves unexplained, by its shape. Over the moving video behind
// a translucent ring, a true read leaves as much as a blend does, but wide and soft;
// a second number's digits leave thin strokes. The 125 % table's own two sides separate
// on the part in the strokes' band: its sure reads over new video stand, while a
// transition and a 14 whose best template is the 16's stay refused. At 150 % a template
// whose patch of light lies behind the digit, cut by its strokes, shows as much there as
// a blend: nothing is spared.
TEST(Matching, WhatVideoBehindARingLeavesUnexplainedSparesTheReadAStrokeDoesNot) {
  frame_for_tests();
  // The moving ring's forms plain on purpose: the strokes' band is measured on them, and
  // flattened (the 125 % table's default) its 14 is read as 14 on its opening read
  // (AMovingRingTableFlattensItsFormsWhereItsOwnTemplatesLeadSo).
  MatcherOptions plain;
  plain.video_flatten = 0.0;
  MatcherOptions by_share_alone = plain;
  by_share_alone.unexplained_strokes = false;
  by_share_alone.unexplained_lagged = 0.0;
  Matcher m(sample() / "templates/movingring_125", plain);
  Matcher alone(sample() / "templates/movingring_125", by_share_alone);
  m.wait_for_limits();
  alone.wait_for_limits();
  const auto& l = m.library()->limits;
  ASSERT_TRUE(l.unexplained_strokes.apart)
      << l.unexplained_strokes.true_side << " against " << l.unexplained_strokes.numberless;
  EXPECT_GT(l.unexplained_strokes.limit, l.unexplained_strokes.true_side);
  EXPECT_LT(l.unexplained_strokes.limit, l.unexplained_strokes.numberless);
  EXPECT_EQ(alone.library()->limits.unexplained_strokes.limit, 0.0);
  struct Case {
    const char* file;
    std::optional<int> number;  // read with the table's limit on the strokes' part
    int best;
  };
  const Case cases[] = {{"movingring_125_22.png", 22, 22},
                        {"movingring_125_24_noise.png", 24, 24},
                        {"movingring_125_transition.png", std::nullopt, 15},
                        {"movingring_125_14_read_as_16.png", std::nullopt, 16}};
  for (const auto& c : cases) {
    const cv::Mat img = read_image_file(fixture(std::string("ring_over_video/") + c.file).string());
    const MatchResult by_shape = m.match(img);
    const MatchResult by_share = alone.match(img);
    // Every one of them leaves more than the share allows.
    EXPECT_EQ(by_share.number, std::nullopt) << c.file;
    EXPECT_EQ(by_share.said(Stage::unexplained_share).why, Refusal::unexplained) << c.file;
    EXPECT_EQ(by_shape.best, c.best) << c.file;
    EXPECT_EQ(by_shape.number, c.number) << c.file;
    const UnexplainedShareRecord& u = by_shape.stages.unexplained_share;
    ASSERT_TRUE(u.strokes) << c.file;
    EXPECT_EQ(*u.strokes <= l.unexplained_strokes.limit, c.number.has_value()) << c.file << ": " << *u.strokes;
    if (!c.number) EXPECT_TRUE(by_shape.mixed) << c.file;
  }
  Matcher apart_not(sample() / "templates/movingring_150", plain);
  apart_not.wait_for_limits();
  const auto& k = apart_not.library()->limits;
  EXPECT_FALSE(k.unexplained_strokes.apart);
  EXPECT_GE(k.unexplained_strokes.true_side, k.unexplained_strokes.numberless);
  EXPECT_EQ(k.unexplained_strokes.limit, 0.0);
}

// Thin numbers compressed: JPEG's ringing and blocks on the thin strip's strokes leave
// as much of the capture unexplained as the table's own blends do, but pixel-fine; a
// blend's weaker number leaves strokes that keep their part once blurred. The table's
// blends the share refuses all keep more than the limit, so compressed true captures
// the share refuses are read, while its transitions stay refused, also with pixel-fine
// speckle laid over them (which raises their share, not what they keep blurred).
TEST(Matching, ACompressedThinNumberIsReadWhereABlendKeepsItsSecondNumberBlurred) {
  frame_for_tests();
  Matcher m(sample() / "templates/thinstrip_100");
  m.wait_for_limits();
  const auto& l = m.library()->limits;
  ASSERT_TRUE(l.smooth.apart) << l.smooth.numberless;
  EXPECT_EQ(l.smooth.limit, kDefaults.unexplained_smooth);
  EXPECT_GT(l.smooth.numberless, l.smooth.limit);
  for (int n = 0; n < kNumbers; ++n) EXPECT_GT(l.blend_smooth[static_cast<size_t>(n)], 0.0) << n;
  auto kept = [&](const MatchResult& r) {
    const UnexplainedShareRecord& u = r.stages.unexplained_share;
    return u.smooth && r.best ? *u.smooth / l.blend_smooth[static_cast<size_t>(*r.best)] : std::nan("");
  };
  auto share_refuses = [](const MatchResult& r) {
    const UnexplainedShareRecord& u = r.stages.unexplained_share;
    return u.share && u.limit && *u.share > *u.limit;
  };
  struct Case {
    const char* file;
    int number;
  };
  const Case compressed[] = {
      {"thinstrip_100_20.png", 20}, {"thinstrip_100_36.png", 36}, {"thinstrip_100_33_highlighted.png", 33}};
  for (const auto& c : compressed) {
    const MatchResult r = m.match(read_image_file(fixture(std::string("compressed/") + c.file).string()));
    EXPECT_TRUE(share_refuses(r)) << c.file;
    EXPECT_LE(kept(r), l.smooth.limit) << c.file;
    EXPECT_EQ(r.number, c.number) << c.file;
  }
  cv::RNG rng(5);
  for (const char* blend : {"transition_0.png", "transition_3.png", "transition_6.png"}) {
    const cv::Mat img = read_image_file((sample() / "captures/thinstrip_100" / blend).string());
    cv::Mat speckle(img.size(), CV_32FC(img.channels()));
    rng.fill(speckle, cv::RNG::NORMAL, 0.0, 6.0);
    cv::Mat noisy;
    img.convertTo(noisy, CV_32F);
    noisy += speckle;
    noisy.convertTo(noisy, img.type());
    const double clean_share = unexplained(m.match(img));
    for (const cv::Mat& capture : {img, noisy}) {
      const MatchResult r = m.match(capture);
      if (capture.data == noisy.data) EXPECT_GT(unexplained(r), clean_share) << blend;
      EXPECT_EQ(r.number, std::nullopt) << blend;
      EXPECT_EQ(r.said(Stage::unexplained_share).why, Refusal::unexplained) << blend;
      EXPECT_GT(kept(r), l.smooth.limit) << blend;
      EXPECT_TRUE(r.mixed) << blend;
    }
  }
}

// A true number over the moving video behind a translucent ring leaves as much
// unexplained as a blend, and more than the share allows; but what it leaves is the
// video's soft light, still alike a stroke's width away, where a second number's strokes
// have ended. The 150 % table's templates show more of that than any of its numberless
// faces: a highlighted, compressed 17 and a highlighted 20 a pixel off are read, while
// the table's transitions the share refuses stay refused. A blurred highlighted 33 stays
// under the table's limit (set from the most any template shows, a 12's); the 33's own
// templates show less, and its own limit, between them and its faces, spares it.
TEST(Matching, AReadOverVideoIsSparedWhereWhatItLeavesStaysAlikeAStrokeAway) {
  frame_for_tests();
  // The table's forms plain on purpose: flattened (its default), the video's light is
  // taken off the grey the unexplained share reads, and what it spares is measured plain.
  MatcherOptions plain;
  plain.video_flatten = 0.0;
  const fs::path templates = sample() / "templates/movingring_150";
  Matcher m(templates, plain);
  m.wait_for_limits();
  const auto& l = m.library()->limits;
  ASSERT_TRUE(l.lagged_apart) << l.lagged[0].true_side;
  auto share_refuses = [](const MatchResult& r) {
    const UnexplainedShareRecord& u = r.stages.unexplained_share;
    return u.share && u.limit && *u.share > *u.limit;
  };
  struct Case {
    std::string file;
    std::optional<int> number;
    int best;
  };
  const std::string ring = fixture("ring_over_video").string() + "/";
  const std::string set = (sample() / "captures/movingring_150").string() + "/";
  const Case cases[] = {{ring + "movingring_150_17_highlighted_jpeg.png", 17, 17},
                        {ring + "movingring_150_20_highlighted_shift.png", 20, 20},
                        {ring + "movingring_150_33_highlighted_blur.png", 33, 33},
                        {set + "transition_1.png", std::nullopt, 29},
                        {set + "transition_3.png", std::nullopt, 17},
                        {set + "transition_5.png", std::nullopt, 36}};
  for (const auto& c : cases) {
    const cv::Mat img = read_image_file(c.file);
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.best, c.best) << c.file;
    // Every one of them leaves more than the share allows.
    EXPECT_TRUE(share_refuses(r)) << c.file;
    EXPECT_EQ(r.number, c.number) << c.file;
    const UnexplainedShareRecord& u = r.stages.unexplained_share;
    ASSERT_TRUE(u.lagged) << c.file;
    const auto n = static_cast<size_t>(c.best);
    const double own = l.own_lagged[n].limit, table = l.lagged[n].limit;
    const double limit = std::isnan(own) ? table : std::min(own, table);
    EXPECT_GT(limit, l.lagged[n].numberless) << c.file;
    EXPECT_LT(limit, l.lagged[n].true_side) << c.file;
    if (!std::isnan(own)) EXPECT_LT(own, l.own_lagged[n].true_side) << c.file;
    EXPECT_EQ(*u.lagged >= limit, c.number.has_value()) << c.file << ": " << *u.lagged << " against " << limit;
    if (c.best == 33) EXPECT_LT(*u.lagged, table) << "the table's limit alone spares it";
    if (!c.number) EXPECT_EQ(u.why, Refusal::unexplained) << c.file;
  }
}

// A number's strokes are drawn in one colour over whatever lies behind them: over other
// video they stay even, while in a blend the other frame shows through them, its pocket
// dark and its strokes bright where they cross.
TEST(Matching, AStrokeDrawnOverVideoStaysEvenABlendsDoesNot) {
  cv::Mat tmpl(40, 40, CV_8UC1, cv::Scalar(60));
  tmpl(cv::Rect(16, 6, 7, 28)).setTo(255);
  const cv::Mat mask = tmpl > 150;
  cv::Mat over_video = noise_image(40, 40, 7, 1);
  tmpl.copyTo(over_video, mask);
  cv::Mat other(40, 40, CV_8UC1, cv::Scalar(60));
  other(cv::Rect(4, 16, 32, 7)).setTo(255);
  cv::Mat blend;
  cv::addWeighted(tmpl, 0.65, other, 0.35, 0.0, blend);
  EXPECT_LT(matching::core_spread(over_video, tmpl, mask), 0.05);
  EXPECT_GT(matching::core_spread(blend, tmpl, mask), 0.3);
  EXPECT_TRUE(std::isnan(matching::core_spread(cv::Mat(40, 40, CV_8UC1, cv::Scalar(60)), tmpl, mask)));
}

// Where the moving ring's forms are flattened, the share and the stray-ink test meet true
// numbers over other video that leave as much as a blend; the strokes' evenness, set
// between the table's templates and the faces those tests refuse, spares them: at 150 % a
// blurred highlighted 12, a noisy 30 and a 36 a pixel off the share refuses, at 125 % a 12
// under an overlay the stray-ink test does. Transitions drawn apart from the table's own
// stay refused, and a table not flattened (the video ring) measures nothing of it.
TEST(Matching, EvenStrokesOverMovingVideoAreOneNumber) {
  frame_for_tests();
  Matcher at150(sample() / "templates/movingring_150");
  Matcher at125(sample() / "templates/movingring_125");
  Matcher still(sample() / "templates/videoring_100");
  at150.wait_for_limits();
  at125.wait_for_limits();
  still.wait_for_limits();
  EXPECT_TRUE(std::isnan(still.library()->limits.core_spread.true_side));
  EXPECT_FALSE(still.library()->limits.core_spread.apart);
  for (const Matcher* m : {&at150, &at125}) {
    const auto& l = m->library()->limits;
    ASSERT_TRUE(l.core_spread.apart) << l.core_spread.true_side << " against " << l.core_spread.numberless;
    ASSERT_TRUE(l.core_spread_stray.apart) << l.core_spread.true_side << " against " << l.core_spread_stray.numberless;
    EXPECT_GT(l.core_spread.limit, l.core_spread.true_side);
    EXPECT_LT(l.core_spread.limit, l.core_spread.numberless);
    EXPECT_LT(l.core_spread_stray.limit, l.core_spread_stray.numberless);
  }
  struct Case {
    Matcher* m;
    std::string file;
    std::optional<int> number;
    Stage test;  // the test that alone would refuse it
  };
  // Transitions named by their two numbers and the second one's share in %.
  const std::string ring = fixture("ring_over_video").string() + "/movingring_";
  const Case cases[] = {{&at150, ring + "150_12_highlighted_blur.png", 12, Stage::unexplained_share},
                        {&at150, ring + "150_30_noise.png", 30, Stage::unexplained_share},
                        {&at150, ring + "150_36_shift.png", 36, Stage::unexplained_share},
                        {&at150, ring + "150_transition_8_11_59.png", std::nullopt, Stage::unexplained_share},
                        {&at150, ring + "150_transition_31_1_39.png", std::nullopt, Stage::unexplained_share},
                        {&at150, ring + "150_transition_6_12_36.png", std::nullopt, Stage::stray_ink},
                        {&at125, ring + "125_12_overlay.png", 12, Stage::stray_ink},
                        {&at125, ring + "125_transition_4.png", std::nullopt, Stage::stray_ink}};
  for (const auto& c : cases) {
    const MatchResult r = c.m->match(read_image_file(c.file));
    const auto& l = c.m->library()->limits;
    EXPECT_EQ(r.number, c.number) << c.file;
    const StrayInkRecord& stray = r.stages.stray_ink;
    const UnexplainedShareRecord& left = r.stages.unexplained_share;
    const bool by_stray = c.test == Stage::stray_ink;
    const std::optional<double> figure = by_stray ? stray.stray : left.share,
                                limit_of = by_stray ? stray.limit : left.limit;
    ASSERT_TRUE(figure && limit_of) << c.file;
    EXPECT_GT(*figure, *limit_of) << c.file << ": the test's own figure refuses it";
    const std::optional<double> even = by_stray ? stray.even : left.even;
    ASSERT_TRUE(even) << c.file;
    const double limit = c.test == Stage::stray_ink ? l.core_spread_stray.limit : l.core_spread.limit;
    EXPECT_EQ(*even <= limit, c.number.has_value()) << c.file << ": " << *even << " against " << limit;
    if (!c.number) EXPECT_TRUE(r.mixed) << c.file;
  }
}

// A two-digit number moved off the calibrated place so that its other digit lies off it
// too, the one-digit number of the digit left in place scoring best: the strokes only
// the two-digit rival has show inked in the capture, so the read is refused rather than
// taken as the one-digit number. A 16 on the metallic tile moved 4 px scores as 6,
// 0.016 over the 16. A 14 on the gradient badge moved 3 px scores as 4 at 0.943, the 14
// 0.041 behind (more than the unconfirmed margin) though at the table's score to reach;
// on its table the read lies beyond every blend and no blend test asks it, as here with
// the share off, on that table's templates of the two numbers.
TEST(Matching, AOneDigitReadWhoseTwoDigitRivalShowsItsOtherDigitIsRefused) {
  frame_for_tests();
  MatcherOptions no_share;
  no_share.blend_share = 0.0;
  struct Case {
    fs::path templates;
    const char* capture;
    int one_digit;
    int rival;
    MatcherOptions options;
  };
  const Case cases[] = {
      {sample() / "templates/metal_100", "look_alikes/metal_100_16_shift4.png", 6, 16, {}},
      {fixture("look_alikes/gradbadge_100_4_and_14"), "look_alikes/gradbadge_100_14_shift4.png", 4, 14, no_share},
  };
  for (const Case& c : cases) {
    const cv::Mat img = read_image_file(fixture(c.capture).string());
    MatcherOptions off = c.options;
    off.enclosing_ink = 0.0;
    EXPECT_EQ(Matcher(c.templates, off).match(img).number, c.one_digit) << c.capture;
    const MatchResult r = Matcher(c.templates, c.options).match(img);
    EXPECT_EQ(r.number, std::nullopt) << c.capture;
    EXPECT_TRUE(r.look_alike) << c.capture;
    EXPECT_EQ(r.said(Stage::enclosing_rival).why, Refusal::enclosing_rival) << c.capture;
    EXPECT_EQ(r.said(Stage::enclosing_rival).number, c.rival) << c.capture;
  }
}

// The result says which stages ran and what each said, in run order: the opening read
// always runs; a refusal that ends the read is the last stage asked, and a blend refusal
// is what MatchResult::mixed says; a sure read takes no second look; a read decided where
// the templates differ stands on that comparison's score.
TEST(Matching, TheResultRecordsWhatEachStageSaid) {
  frame_for_tests();
  struct Case {
    const char* table;
    fs::path capture;
    Stage stage;  // the stage that decided the read, or refused it last
    Said said;
    Refusal why;
  };
  const Case cases[] = {
      {"smallbadge_100", fixture("blends/smallbadge_100_34_over_0.png"), Stage::stray_ink, Said::refused,
       Refusal::stray_ink},
      {"metal_100", fixture("look_alikes/metal_100_16_shift4.png"), Stage::enclosing_rival, Said::refused,
       Refusal::enclosing_rival},
      {"videoring_100", fixture("blurred/videoring_100_16_heavy_blur_noise.png"), Stage::sharp_scores, Said::refused,
       Refusal::look_alike},
      {"videoring_100", fixture("look_alikes/videoring_100_26_blur.png"), Stage::where_templates_differ, Said::decided,
       Refusal::none},
      {"badge_100", sample() / "captures/badge_100/17_normal_clean.png", Stage::threshold, Said::decided,
       Refusal::none},
  };
  std::vector<MatchResult> results;
  for (const Case& c : cases) {
    const MatchResult r = Matcher(sample() / "templates" / c.table).match(read_image_file(c.capture.string()));
    const std::string name = c.capture.filename().string();
    EXPECT_EQ(r.said(c.stage).said, c.said) << name;
    EXPECT_EQ(r.said(c.stage).why, c.why) << name;
    EXPECT_NE(r.said(Stage::threshold).said, Said::not_asked) << name;
    bool ended = false, blend = false;
    for (size_t i = 0; i < kStageCount; ++i) {
      const StageRecord& s = r.stages[static_cast<Stage>(i)];
      if (ended) EXPECT_EQ(s.said, Said::not_asked) << name << " stage " << i;
      if (i > index_of(c.stage) && c.said == Said::refused) EXPECT_NE(s.said, Said::decided) << name << " " << i;
      if (s.said != Said::refused) continue;
      ended = !is_open_refusal(s.why);
      blend = blend || is_blend_refusal(s.why);
    }
    EXPECT_EQ(r.mixed, blend) << name;
    EXPECT_EQ(r.number.has_value(), c.said == Said::decided) << name;
    results.push_back(r);
  }
  const MatchResult& sure = results.back();
  for (Stage s : {Stage::sharp_scores, Stage::own_strokes, Stage::two_template_settle, Stage::near_digits,
                  Stage::where_templates_differ, Stage::stands_on_comparison})
    EXPECT_EQ(sure.said(s).said, Said::not_asked) << index_of(s);
  const MatchResult& pair = results[3];
  EXPECT_EQ(pair.stands_on(), Stage::where_templates_differ);
  EXPECT_EQ(pair.stages.stands_on_comparison.score, pair.score);
}

// Every knob is one row of the settings tables: its probe flag and its field named once
// over all of them, documented, its default written as the flag takes it and read back
// the same; a switch is off at 0 and a list is a comma list.
TEST(Matching, EveryKnobIsOneRowOfTheSettingsTables) {
  const MatcherOptions defaults;
  std::set<std::string_view> flags, fields;
  auto row_of = [](std::string_view flag) -> const MatcherSetting* {
    for (const auto& table : matcher_settings())
      for (const auto& row : table.rows)
        if (row.flag == flag) return &row;
    return nullptr;
  };
  for (const auto& table : matcher_settings())
    for (const auto& row : table.rows) {
      EXPECT_TRUE(flags.insert(row.flag).second) << row.flag;
      EXPECT_TRUE(fields.insert(row.field).second) << row.field;
      EXPECT_FALSE(row.doc.empty()) << row.flag;
      MatcherOptions o;
      row.set(o, row.text(defaults));
      EXPECT_EQ(row.text(o), row.text(defaults)) << row.flag;
    }
  MatcherOptions o;
  row_of("blur")->set(o, "0");
  row_of("colour")->set(o, "0");
  row_of("scales")->set(o, "0.8,1.2");
  row_of("stray-headroom")->set(o, "1.5");
  EXPECT_EQ(o.blur_candidates, 0);
  EXPECT_FALSE(o.colour_groups);
  EXPECT_EQ(o.scales, (std::vector<double>{0.8, 1.2}));
  EXPECT_EQ(o.stray_headroom, 1.5);
  EXPECT_EQ(row_of("margin")->text(defaults), "0.25");
}

TEST(Matching, FlatTemplatesScoreNothing) {
  const cv::Mat flat(40, 40, CV_8UC1, cv::Scalar(255));
  // OpenCV scores a flat template 1.0 against any flat patch; it tells no number apart.
  EXPECT_EQ(MultiScaleTemplateMatcher::match_at_scales(cv::Mat(60, 60, CV_8UC1, cv::Scalar(255)), flat, 60, 60), 0.0);
  EXPECT_EQ(MultiScaleTemplateMatcher::match_at_scales(noise_image(60, 60, 3, 1), flat, 60, 60), 0.0);
}

TEST(Matching, EveryNumberIsSearchedAndLookAlikesAreRefused) {
  frame_for_tests();
  const auto dir = temp_dir("lookalike");
  // Number 1 holds a slightly altered copy of the picture, number 8 the picture itself.
  const cv::Mat pic = read_image_file((sample() / "templates/badge_100/num_8_0.png").string());
  cv::Mat near_copy = pic.clone();
  cv::rectangle(near_copy, cv::Rect(0, 0, 3, 3), cv::Scalar(255, 255, 255), cv::FILLED);
  write_png_file((dir / "num_1_0.png").string(), near_copy);
  write_png_file((dir / "num_8_0.png").string(), pic);
  MatcherOptions old_rule;
  old_rule.rule = SearchRule::FirstAbove095;
  Matcher first(dir, old_rule);
  Matcher every(dir);
  const MatchResult a = first.match(pic);
  const MatchResult b = every.match(pic);
  ASSERT_GT(a.score, 0.95);
  // The old rule stops at number 1; the full search never answers 1.
  EXPECT_EQ(a.number, 1) << a.score;
  EXPECT_NE(b.number, 1);
  MatcherOptions wide;
  wide.look_alike_margin = 0.5;
  Matcher strict(dir, wide);
  EXPECT_EQ(strict.match(pic).number, std::nullopt);
  fs::remove_all(dir);
}

TEST(Matching, PlainPathReadsCleanCaptures) {
  frame_for_tests();
  MatcherOptions plain;
  plain.plain_path = true;
  Matcher m(sample() / "templates/badge_100", plain);
  for (int n : {0, 8, 17}) {
    const cv::Mat img =
        read_image_file((sample() / ("captures/badge_100/" + std::to_string(n) + "_normal_clean.png")).string());
    const MatchResult r = m.match(img);
    EXPECT_EQ(r.number, n) << r.score;
  }
}

// ---- hybrid decision table --------------------------------------------------------------

struct HybridCase {
  std::optional<MatchResult> ml;  // nullopt: no classifier
  MatchResult tpl, ocr;
  std::optional<int> number;
  double confidence;
  std::string method;
  bool ocr_called;
};

TEST(Hybrid, DecisionTable) {
  using R = MatchResult;
  const std::vector<HybridCase> cases{
      {R{17, 0.95}, R{}, R{}, 17, 0.95, "ml", false},
      {R{17, 0.89}, R{17, 0.80}, R{}, 17, 0.9265, "ml+template", false},
      {R{17, 0.85}, R{17, 0.95}, R{}, 17, 0.985, "ml+template", false},
      {R{17, 0.89}, R{17, 0.79}, R{}, 17, 0.79, "template", true},
      {R{17, 0.89}, R{18, 0.92}, R{}, 18, 0.92, "template", false},
      {std::nullopt, R{12, 0.9}, R{}, 12, 0.9, "template", false},
      {std::nullopt, R{12, 0.50}, R{}, 12, 0.50, "template", true},
      {std::nullopt, R{12, 0.85}, R{12, 0.90}, 12, 0.94, "hybrid", true},
      {std::nullopt, R{12, 0.82}, R{12, 0.40}, 12, 0.786, "hybrid", true},
      {std::nullopt, R{12, 0.81}, R{12, 0.99}, std::nullopt, 0.99, "none", true},
      // Text recognition reading another number than the templates: no number, whatever
      // the two confidences.
      {std::nullopt, R{12, 0.87}, R{21, 0.65}, std::nullopt, 0.87, "none", true},
      {std::nullopt, R{12, 0.88}, R{21, 0.95}, std::nullopt, 0.95, "none", true},
      {std::nullopt, R{12, 0.88}, R{21, 0.88}, std::nullopt, 0.88, "none", true},
      {std::nullopt, R{12, 0.70}, R{21, 0.60}, std::nullopt, 0.70, "none", true},
      // The templates refused 9 as a look-alike (of 0): text recognition, which would
      // read 6, is not asked.
      {std::nullopt, R{std::nullopt, 0.91, false, 9, true}, R{6, 0.96}, std::nullopt, 0.91, "none", false},
      // Below the threshold text recognition may read the templates' best number only.
      {std::nullopt, R{std::nullopt, 0.40, false, 8}, R{5, 0.30}, std::nullopt, 0.40, "none", true},
      {std::nullopt, R{std::nullopt, 0.80, false, 5}, R{5, 0.95}, 5, 0.95, "ocr", true},
      {std::nullopt, R{std::nullopt, 0.80, false, 5}, R{}, std::nullopt, 0.80, "none", true},
      // A template number under 0.9 that text recognition does not confirm needs a
      // lead of kUnconfirmedMargin over the next number.
      {std::nullopt, R{31, 0.88, false, 31, false, 0.85}, R{}, std::nullopt, 0.88, "none", true},
      {std::nullopt, R{31, 0.88, false, 31, false, 0.83}, R{}, 31, 0.88, "template", true},
      {std::nullopt, R{31, 0.90, false, 31, false, 0.89}, R{}, 31, 0.90, "template", false},
      // No template scored at all (none loaded): text recognition answers alone.
      {std::nullopt, R{}, R{5, 0.30}, 5, 0.30, "ocr", true},
      {std::nullopt, R{}, R{}, std::nullopt, 0.0, "none", true},
      // Templates loaded and none found its digits: text recognition is not asked.
      {std::nullopt, R{std::nullopt, 0.0, true}, R{6, 0.91}, std::nullopt, 0.0, "none", false},
      // Refused as two numbers blended: text recognition is not asked either.
      {std::nullopt, R{std::nullopt, 0.88, false, 12, false, 0.0, 0.2, true}, R{12, 0.95}, std::nullopt, 0.88, "none",
       false},
  };
  ScopedLogCapture log;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    bool ocr_called = false;
    bool template_called = false;
    HybridReaders r;
    if (c.ml) {
      r.ml_available = [] { return true; };
      r.ml_detect = [&](const cv::Mat&) { return *c.ml; };
    }
    r.template_match = [&](const cv::Mat&) {
      template_called = true;
      return c.tpl;
    };
    r.ocr_read = [&](const cv::Mat&) {
      ocr_called = true;
      return c.ocr;
    };
    const HybridReading h = match_hybrid(cv::Mat(4, 4, CV_8UC3), r);
    EXPECT_EQ(h.number, c.number) << i;
    EXPECT_NEAR(h.confidence, c.confidence, 1e-9) << i;
    EXPECT_EQ(h.method, c.method) << i;
    EXPECT_EQ(ocr_called, c.ocr_called) << i;
    if (i == 0) EXPECT_FALSE(template_called);
  }
  EXPECT_TRUE(log.cap->has("DEBUG", "HYBRID: template=12(85.0%) + OCR=12(90.0%) → CONCORDAM → conf=94.0%"));
  EXPECT_TRUE(log.cap->has("DEBUG", "HYBRID: template=12(87.0%) vs OCR=21(65.0%) → DISCORDAM → sem leitura"));
  EXPECT_TRUE(log.cap->has("DEBUG", "HYBRID: template=None, OCR=5(30.0%) → OCR único"));
}

// Real readers: the ring table's templates with those of 4 filed under 9, so that the
// templates accept 9 under 0.9 for a capture of 4 (under the fixed blend share: the
// table's own refuses that read) and text recognition reads 4. The two disagree: no
// number. With the right templates the two agree on 4.
TEST(Hybrid, TextRecognitionDisagreeingWithTheTemplatesReadsNoNumber) {
  frame_for_tests();
  if (!screen_frame().EASYOCR_OK) GTEST_SKIP() << "Tesseract not installed";
  const auto dir = temp_dir("misfiled");
  const fs::path from = sample() / "templates/ring_100";
  for (const auto& e : fs::directory_iterator(from)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("num_9_")) continue;
    if (name.starts_with("num_4_")) name.replace(4, 1, "9");
    fs::copy_file(e.path(), dir / name);
  }
  const cv::Mat img = read_image_file((sample() / "captures/ring_100/4_normal_jpeg.png").string());
  EasyOCRReader ocr;
  ASSERT_EQ(ocr.read_number(img).number, 4);
  MatcherOptions fixed_share;
  fixed_share.share_floor = kDefaults.blend_share;
  fixed_share.unexplained_of_blend = 0.0;  // nor the share it leaves unexplained
  for (const auto& [templates, expected] :
       std::vector<std::pair<fs::path, std::optional<int>>>{{dir, std::nullopt}, {from, 4}}) {
    Matcher m(templates, fixed_share);
    const MatchResult t = m.match(img);
    ASSERT_TRUE(t.number && t.score < 0.9) << templates << " " << t.score;
    HybridReaders r;
    r.template_match = [&](const cv::Mat& i) { return m.match(i); };
    r.ocr_read = [&](const cv::Mat& i) { return ocr.read_number(i); };
    const HybridReading h = match_hybrid(img, r);
    EXPECT_EQ(h.number, expected) << templates << " " << h.method << " " << h.confidence;
  }
  fs::remove_all(dir);
}

// ---- text recognition -------------------------------------------------------------------

OcrDetection det(double x, const std::string& text, double conf) {
  return OcrDetection{{{x, 0}, {x + 10, 0}, {x + 10, 10}, {x, 10}}, text, conf};
}

TEST(Ocr, ParsingTable) {
  struct Case {
    std::vector<OcrDetection> d;
    std::optional<int> n;
    double c;
  };
  const std::vector<Case> cases{
      {{det(0, "17", 0.93)}, 17, 0.93},
      {{det(0, " 7 ", 0.60)}, 7, 0.60},
      {{det(0, "07", 0.70)}, 7, 0.70},
      {{det(0, "37", 0.99)}, std::nullopt, 0.0},
      {{det(0, "12", 0.60), det(5, "21", 0.90)}, 21, 0.90},
      {{det(0, "12", 0.70), det(5, "21", 0.70)}, 12, 0.70},
      {{det(0, "4", 0.55), det(5, "2", 0.30)}, 4, 0.55},
      {{det(0, "3", 0.45), det(20, "6", 0.45)}, 3, 0.45},
      {{det(0, "3", 0.40), det(20, "6", 0.45)}, 6, 0.45},
      {{det(0, "1", 0.30), det(20, "", 0.90)}, 1, 0.60},
      {{det(40, "6", 0.3), det(12, "3", 0.3), det(25, "x", 0.9)}, 6, 0.3},
      {{det(20, "6", 0.2), det(10, "3", 0.3)}, 3, 0.3},
      {{det(20, "", 0.8), det(10, "3", 0.4)}, 3, 0.6},
      {{}, std::nullopt, 0.0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const MatchResult r = EasyOCRReader::parse_ocr_results(cases[i].d);
    EXPECT_EQ(r.number, cases[i].n) << i;
    EXPECT_NEAR(r.score, cases[i].c, 1e-12) << i;
  }
}

class CountingEngine : public OcrEngine {
 public:
  std::vector<OcrDetection> readtext(const cv::Mat&) override { return {det(0, "23", 0.9)}; }
};

TEST(Ocr, EngineStartsOnceAndFailuresAreFinal) {
  frame_for_tests();
  std::atomic<int> created{0};
  EasyOCRReader reader(true, [&] {
    ++created;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::make_unique<CountingEngine>();
  });
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] { EXPECT_EQ(reader.read_number(pocket_frame(23)).number, 23); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(created, 1);

  ScopedLogCapture log;
  int attempts = 0;
  EasyOCRReader failing(true, [&]() -> std::unique_ptr<OcrEngine> {
    ++attempts;
    throw std::runtime_error("sem modelos");
  });
  EXPECT_FALSE(failing.read_number(pocket_frame(1)).number);
  EXPECT_FALSE(failing.read_number(pocket_frame(1)).number);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(log.cap->count("Falha ao inicializar EasyOCR: sem modelos"), 1);

  EasyOCRReader absent(false);
  EXPECT_EQ(absent.read_number(pocket_frame(1)).score, 0.0);
  EXPECT_EQ(absent.init_error(), "EasyOCR não instalado");
}

// The library found but not loadable (here switched off after the frame was read):
// the reader's start fails, and its reads answer no number, as after any failed start.
TEST(Ocr, AReaderWhoseLibraryCannotLoadReadsNoNumber) {
  frame_for_tests();
  if (tesseract_library().is_loaded()) GTEST_SKIP() << "Tesseract already loaded in this process";
  const char* const before = std::getenv("KVARO_DISABLE_OPTIONAL_LIBS");
  const std::string kept = before ? before : "";
  ::setenv("KVARO_DISABLE_OPTIONAL_LIBS", "tesseract", 1);
  EasyOCRReader reader(true);
  const MatchResult first = reader.read_number(pocket_frame(1));
  const MatchResult second = reader.read_number(pocket_frame(1));
  if (before)
    ::setenv("KVARO_DISABLE_OPTIONAL_LIBS", kept.c_str(), 1);
  else
    ::unsetenv("KVARO_DISABLE_OPTIONAL_LIBS");
  for (const MatchResult& r : {first, second}) {
    EXPECT_FALSE(r.number);
    EXPECT_EQ(r.score, 0.0);
  }
  ASSERT_TRUE(reader.init_error());
  EXPECT_NE(reader.init_error()->find("tesseract desativado"), std::string::npos) << *reader.init_error();
  EXPECT_FALSE(tesseract_library().is_loaded());
}

TEST(Ocr, TesseractReadsARenderedPocket) {
  frame_for_tests();
  if (!screen_frame().EASYOCR_OK) GTEST_SKIP() << "Tesseract not installed";
  // The library is found, not loaded, until the first read.
  const bool loaded_before = tesseract_library().is_loaded();
  EasyOCRReader reader;
  if (!loaded_before) EXPECT_FALSE(tesseract_library().is_loaded());
  int right = 0;
  for (int n : {1, 4, 17, 26}) {
    const cv::Mat img =
        read_image_file((sample() / ("captures/ring_100/" + std::to_string(n) + "_normal_noise.png")).string());
    const MatchResult r = reader.read_number(img);
    if (r.number == n) ++right;
  }
  EXPECT_GE(right, 3);
  EXPECT_TRUE(tesseract_library().is_loaded());
}

int threads_of_this_process() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return -1;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

// Runs this one test again in a child whose environment has no OMP_THREAD_LIMIT (a
// shell or an older test script may set it); answers the child's exit status.
int rerun_without_thread_limit_in_environment(const std::string& test_name) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "OMP_THREAD_LIMIT=", 17) != 0) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=" + test_name;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A read that reaches text recognition, with every core busy and no thread limit in
// the environment, runs on the reading thread alone: the engine starts no worker
// threads, during the read or parked after it.
TEST(Ocr, TextRecognitionStartsNoWorkerThreadsWithoutTheEnvironmentLimit) {
  if (std::getenv("OMP_THREAD_LIMIT")) {
    EXPECT_EQ(
        rerun_without_thread_limit_in_environment("Ocr.TextRecognitionStartsNoWorkerThreadsWithoutTheEnvironmentLimit"),
        0);
    return;
  }
  frame_for_tests();
  if (!screen_frame().EASYOCR_OK) GTEST_SKIP() << "Tesseract not installed";
  // The OpenMP runtime itself sees no limit: whatever holds the engine back is the
  // program's own doing. The runtime comes with the library, loaded on first use.
  using GetLimit = int (*)();
  const auto get_limit = reinterpret_cast<GetLimit>(::dlsym(tesseract_library().get(), "omp_get_thread_limit"));
  ASSERT_NE(get_limit, nullptr);
  EXPECT_GT(get_limit(), 1);

  MatcherOptions one_thread;
  one_thread.threads = 1;
  one_thread.share_floor = kDefaults.blend_share;  // the table's own share refuses the 4,
  one_thread.unexplained_of_blend = 0.0;           // and so does the share it leaves unexplained
  one_thread.local_score = false;                  // near their digits they read at 0.9 or above
  one_thread.pair_difference = false;              // and where look-alikes differ, on the fit there
  Matcher matcher(sample() / "templates/ring_100", one_thread);
  EasyOCRReader ocr;
  int ocr_reads = 0;
  HybridReaders r;
  r.template_match = [&](const cv::Mat& img) { return matcher.match(img); };
  r.ocr_read = [&](const cv::Mat& img) {
    ++ocr_reads;
    return ocr.read_number(img);
  };
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
    busy.emplace_back([&] {
      volatile unsigned long spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  std::atomic<int> most{0};
  std::atomic<bool> reading{true};
  const int before = threads_of_this_process() + 1;  // with the watcher below
  std::thread watcher([&] {
    while (reading) {
      most = std::max(most.load(), threads_of_this_process());
      std::this_thread::yield();
    }
  });
  // Captures whose templates accept a number under 0.9, so that each read asks the engine.
  for (const char* name : {"1_normal_clean", "4_normal_jpeg", "5_normal_jpeg", "7_normal_shift"})
    (void)match_hybrid(read_image_file((sample() / "captures/ring_100" / (std::string(name) + ".png")).string()), r);
  reading = false;
  watcher.join();
  // A joined thread can still be listed for a moment while the kernel finishes its exit;
  // a worker the engine left running never goes.
  int after = threads_of_this_process();
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       after > before - 1 && std::chrono::steady_clock::now() < until; after = threads_of_this_process())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_EQ(ocr_reads, 4);
  EXPECT_LE(most.load(), before);
  EXPECT_EQ(after, before - 1);
}

// ---- learned classifier -------------------------------------------------------------------

TEST(Classifier, TinyModelThroughOpenCvDnn) {
  frame_for_tests();
  ScopedLogCapture log;
  MLDetector missing(temp_dir("ml") / "none.onnx");
  EXPECT_FALSE(missing.is_available());
  EXPECT_EQ(missing.detect(cv::Mat(8, 8, CV_8UC1, cv::Scalar(255))).score, 0.0);
  EXPECT_FALSE(MLDetector(temp_dir("mldir")).is_available());  // a folder is no model

  MLDetector ml(fixture("ml/tiny_classifier.onnx"));
  ASSERT_TRUE(ml.is_available());
  // The model's scores: 40 x brightness for 7, 40 x (1 - brightness) for 3.
  const MatchResult white = ml.detect(cv::Mat(30, 50, CV_8UC3, cv::Scalar(255, 255, 255)));
  EXPECT_EQ(white.number, 7);
  EXPECT_GT(white.score, 0.99);
  EXPECT_EQ(ml.detect(cv::Mat(64, 64, CV_8UC1, cv::Scalar(0))).number, 3);
  // Equal top scores: the lower number, here below the floor (0.5 < 0.55).
  const MatchResult tie = ml.detect(cv::Mat(20, 20, CV_8UC1, cv::Scalar(127.5)));
  EXPECT_FALSE(tie.number);
  EXPECT_NEAR(tie.score, 0.5, 0.05);
  MLDetector low_floor(fixture("ml/tiny_classifier.onnx"), 0.3);
  EXPECT_EQ(low_floor.detect(cv::Mat(64, 64, CV_8UC4, cv::Scalar(60, 250, 250, 250))).number, 3);
  EXPECT_EQ(ml.detect(cv::Mat()).score, 0.0);  // preparation fails: (none, 0.0)
}

TEST(Classifier, PreprocessAndSoftmax) {
  cv::Mat t = MLDetector::preprocess(cv::Mat(10, 30, CV_8UC3, cv::Scalar(255, 255, 255)));
  ASSERT_EQ(t.dims, 4);
  EXPECT_EQ(t.size[1], 3);
  EXPECT_EQ(t.size[2], 64);
  EXPECT_EQ(cv::countNonZero(cv::Mat(1, 3 * 64 * 64, CV_32F, t.ptr<float>()) != 1.0f), 0);
  const auto p = MLDetector::softmax({1000.f, 1000.f, -1000.f});
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_FLOAT_EQ(p[2], 0.0f);
}

}  // namespace
}  // namespace kvaro
