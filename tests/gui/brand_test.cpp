// Brand drawing: pocket images and their frames, the logo, the wordmark and the splash
// emblem frames, drawn from pictures that the tests make in a temporary assets folder.
#include <filesystem>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "gui/brand.hpp"
#include "gui/picture.hpp"
#include "tk_fixture.hpp"

namespace kvaro::testing {
namespace {

using namespace kvaro::gui;
namespace fs = std::filesystem;

const std::string kRed = "#d8262b", kBlack = "#1a2032", kGreen = "#16a34a";

cv::Vec4b at(const Picture& p, int x, int y) { return p.at<cv::Vec4b>(y, x); }

// A temporary assets folder with the brand pictures, wired into the brand theme.
class Assets : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvaro_brand_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    BrandTheme theme;
    theme.asset_path = [this](const std::string& name) { return (dir / name).string(); };
    set_brand_theme(theme);
    clear_pocket_caches();
  }
  void TearDown() override {
    set_brand_theme(BrandTheme{});
    clear_pocket_caches();
    fs::remove_all(dir);
  }
  void write(const std::string& name, const Picture& pic) { ASSERT_TRUE(save_png(pic, (dir / name).string())); }
  fs::path dir;
};

// Source over, every pair of alphas that matters (none, faint, half, nearly full, full)
// with colours on both sides: each pixel is the rounded Porter-Duff result.
TEST(Compositing, SourceOverGivesTheRoundedPorterDuffPixel) {
  const int alphas[] = {0, 1, 128, 254, 255};
  const int colours[] = {0, 37, 200, 255};
  for (int sa : alphas) {
    for (int da : alphas) {
      for (int sc : colours) {
        for (int dc : colours) {
          Picture dst = new_picture(1, 1,
                                    Rgba{static_cast<std::uint8_t>(dc), static_cast<std::uint8_t>(255 - dc), 9,
                                         static_cast<std::uint8_t>(da)});
          const Picture src = new_picture(1, 1,
                                          Rgba{static_cast<std::uint8_t>(sc), 90, static_cast<std::uint8_t>(255 - sc),
                                               static_cast<std::uint8_t>(sa)});
          const cv::Vec4b before = dst.at<cv::Vec4b>(0, 0);
          composite_over(dst, src, 0, 0);
          cv::Vec4b want = before;
          if (sa > 0) {
            const double a = sa / 255.0, b = da / 255.0, o = a + b * (1.0 - a);
            for (int c = 0; c < 3; ++c) {
              want[c] = cv::saturate_cast<uchar>(
                  std::nearbyint((src.at<cv::Vec4b>(0, 0)[c] * a + before[c] * b * (1.0 - a)) / o));
            }
            want[3] = cv::saturate_cast<uchar>(std::nearbyint(o * 255.0));
          }
          EXPECT_EQ(dst.at<cv::Vec4b>(0, 0), want) << "sa " << sa << " da " << da << " sc " << sc << " dc " << dc;
        }
      }
    }
  }
}

TEST_F(Assets, PocketImageHasItsSizeRingBandAndIsShared) {
  ImagePtr red = pocket_image(kRed);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red, pocket_image(kRed, 68, true));
  EXPECT_EQ(red->width(), 68);
  EXPECT_EQ(red->height(), 68);
  const Picture& p = red->light();
  ASSERT_EQ(p.cols, 136);
  ASSERT_EQ(p.rows, 136);
  EXPECT_EQ(at(p, 0, 0)[3], 0);
  EXPECT_EQ(at(p, 135, 135)[3], 0);
  // Across the middle row: 8 picture pixels of crimson ring, then the fill.
  for (int x : {0, 3, 7, 128, 135}) EXPECT_EQ(at(p, x, 68), cv::Vec4b(0xFF, 0x0A, 0x44, 255)) << x;
  for (int x : {8, 20, 68, 127}) EXPECT_EQ(at(p, x, 68), cv::Vec4b(0xd8, 0x26, 0x2b, 255)) << x;

  ImagePtr chip = pocket_image(kBlack, 30, false);
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->light().cols, 60);
  EXPECT_EQ(at(chip->light(), 0, 30), cv::Vec4b(0x1a, 0x20, 0x32, 255));
  EXPECT_NE(chip, pocket_image(kBlack, 30, true));
  EXPECT_EQ(pocket_image("vermelho"), nullptr);
}

TEST_F(Assets, PopFramesGrowPastThePocketAndEndOnThePlainPocket) {
  auto frames = pocket_pop_frames(kGreen, 68, 80);
  ASSERT_EQ(frames.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(frames[i], nullptr);
    EXPECT_EQ(frames[i]->width(), 80);
    EXPECT_EQ(frames[i]->light().cols, 160);
    EXPECT_EQ(frames[i]->light().rows, 160);
  }
  EXPECT_EQ(frames[4], pocket_image(kGreen, 68));
  EXPECT_EQ(pocket_pop_frames(kGreen, 68, 80), frames);
  // Frame 1 (scale 0.82): the pocket spans 0.82 * 68 = 55.8 logical pixels; its centre
  // shows the fill and a halo surrounds it; frame 3 (1.06) is wider.
  const Picture& first = frames[0]->light();
  EXPECT_EQ(at(first, 80, 80), cv::Vec4b(0x16, 0xa3, 0x4a, 255));
  EXPECT_EQ(at(first, 80 - 53, 80)[3], 255);  // inside the ring (radius 55.8 px)
  EXPECT_LT(at(first, 80 - 62, 80)[3], 255);  // halo only
  EXPECT_EQ(at(frames[2]->light(), 80 - 62, 80)[3], 255);

  // A fill the glow cannot read: only the plain pocket.
  auto fallback = pocket_pop_frames("#0f0", 68, 80);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0], pocket_image("#0f0", 68));
  EXPECT_EQ(pocket_pop_frames("vermelho", 68, 80), std::vector<ImagePtr>{nullptr});
}

TEST_F(Assets, FadeFramesScaleTheChipAlpha) {
  auto frames = pocket_fade_frames(kBlack, 30);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3], pocket_image(kBlack, 30, false));
  int want[] = {63, 127, 191, 255};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i]->width(), 30);
    EXPECT_EQ(at(frames[i]->light(), 30, 30)[3], want[i]);
    EXPECT_EQ(at(frames[i]->light(), 0, 0)[3], 0);
    EXPECT_EQ(at(frames[i]->light(), 30, 30)[0], 0x1a);
  }
  EXPECT_EQ(pocket_fade_frames("vermelho", 30), std::vector<ImagePtr>{nullptr});
}

TEST_F(Assets, EmberFramesCountAndSizesAtSeveralScalings) {
  write("kvaro_mark_lg.png", new_picture(400, 400, {200, 100, 50, 255}));
  struct Case {
    double scaling;
    int side;
  };
  for (Case c : {Case{1.0, 228}, Case{1.25, 286}, Case{1.75, 398}, Case{0.4, 114}, Case{0.0, 228}}) {
    SCOPED_TRACE(c.scaling);
    EmberFrames f = ember_frames(200, c.scaling);
    ASSERT_EQ(f.ignite.size(), 5u);
    ASSERT_EQ(f.breathe.size(), 3u);
    for (const auto* list : {&f.ignite, &f.breathe}) {
      for (const Picture& p : *list) {
        EXPECT_EQ(p.cols, c.side);
        EXPECT_EQ(p.rows, c.side);
      }
    }
  }
  EmberFrames none = ember_frames(200, 1.0, "missing.png");
  EXPECT_TRUE(none.ignite.empty());
  EXPECT_TRUE(none.breathe.empty());
}

TEST_F(Assets, EmberIgnitesFromHalfTransparentGreyToTheFullyLitEmblem) {
  write("kvaro_mark_lg.png", new_picture(400, 200, {200, 100, 50, 255}));
  EmberFrames f = ember_frames(200, 1.0);
  ASSERT_EQ(f.ignite.size(), 5u);
  const Picture& unlit = f.ignite[0];
  EXPECT_EQ(unlit.cols, 228);
  EXPECT_EQ(unlit.rows, 128);
  EXPECT_EQ(at(unlit, 3, 64), cv::Vec4b(0, 0, 0, 0));         // margin: no glow
  EXPECT_EQ(at(unlit, 114, 64), cv::Vec4b(43, 43, 43, 127));  // grey at 35 %, half alpha
  EXPECT_EQ(cv::norm(f.ignite[4], f.breathe[2], cv::NORM_INF), 0.0);
  // The glow follows the opaque rectangle's outline, in the glow colour.
  cv::Vec4b glow = at(f.breathe[2], 10, 64);
  EXPECT_EQ(glow[0], 255);
  EXPECT_EQ(glow[1], 10);
  EXPECT_EQ(glow[2], 68);
  EXPECT_GT(glow[3], 0);
  EXPECT_GT(glow[3], at(f.breathe[0], 10, 64)[3]);
  EXPECT_EQ(at(f.breathe[2], 114, 64), cv::Vec4b(200, 100, 50, 255));
}

TEST_F(Assets, LogoKeepsItsProportionsWithTheFractionDropped) {
  write("kvaro_mark.png", new_picture(512, 512, {255, 10, 68, 255}));
  write("kvaro_logo.png", new_picture(1000, 300, {255, 255, 255, 255}));
  write("tall.png", new_picture(100, 379, {1, 2, 3, 255}));
  ImagePtr mark = load_logo(40, "kvaro_mark.png");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(std::pair(mark->width(), mark->height()), std::pair(40, 40));
  ImagePtr logo = load_logo();
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(std::pair(logo->width(), logo->height()), std::pair(250, 75));
  EXPECT_EQ(load_logo(10, "tall.png")->height(), 37);
  EXPECT_EQ(load_logo(40, "missing.png"), nullptr);
  std::ofstream(dir / "broken.png") << "not a picture";
  EXPECT_EQ(load_logo(40, "broken.png"), nullptr);
}

class Wordmark : public TkTest {};

TEST_F(Wordmark, TwoWordsInTheThemeColoursFiveUnitsApart) {
  auto mark = brand_wordmark(*root, 10);
  EXPECT_EQ(mark->winfo_manager(), "");
  EXPECT_EQ(mark->cget("fg_color"), tk::Value("transparent"));
  ASSERT_EQ(mark->children().size(), 2u);
  auto first = mark->children()[0], second = mark->children()[1];
  EXPECT_EQ(first->cget("text"), tk::Value("KVARO"));
  EXPECT_EQ(first->cget("text_color"), tk::Value("#FFFFFF"));
  EXPECT_EQ(second->cget("text"), tk::Value("ZEDO"));
  EXPECT_EQ(second->cget("text_color"), tk::Value("#FF0A44"));
  EXPECT_EQ(second->cget("font").font().size, 12);  // the display font's floor
  tk::Options info = second->pack_info();
  auto padx = std::find_if(info.begin(), info.end(), [](const auto& p) { return p.first == "padx"; });
  EXPECT_EQ(padx->second, tk::Value(tk::Pad{5, 0}));
}

// Pictures are read as OpenCV reads them, whichever reader takes the file: the
// plain 8-bit RGB and RGBA files that libpng reads directly, and the others
// (grey, 16-bit, not a PNG, cut short) that OpenCV's codecs read.
TEST_F(Assets, PicturesReadAsOpenCvReadsThem) {
  cv::RNG rng(41);
  const auto reference = [](const std::string& path) {
    cv::Mat raw = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (raw.empty()) return Picture();
    if (raw.depth() == CV_16U) raw.convertTo(raw, CV_8U, 1.0 / 257.0);
    const int code = raw.channels() == 1   ? cv::COLOR_GRAY2RGBA
                     : raw.channels() == 3 ? cv::COLOR_BGR2RGBA
                                           : cv::COLOR_BGRA2RGBA;
    Picture out;
    cv::cvtColor(raw, out, code);
    return out;
  };
  for (const int type : {CV_8UC4, CV_8UC3, CV_8UC1, CV_16UC4, CV_16UC3}) {
    cv::Mat pixels(37, 53, type);
    rng.fill(pixels, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    const std::string path = (dir / ("p" + std::to_string(type) + ".png")).string();
    ASSERT_TRUE(cv::imwrite(path, pixels));
    const Picture want = reference(path);
    const Picture got = load_picture(path);
    ASSERT_FALSE(want.empty()) << type;
    ASSERT_EQ(got.type(), CV_8UC4) << type;
    ASSERT_EQ(got.size(), want.size()) << type;
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << type;
  }
  // A JPEG file, and a PNG cut short.
  cv::Mat photo(40, 60, CV_8UC3);
  rng.fill(photo, cv::RNG::UNIFORM, 0, 256);
  const std::string jpeg = (dir / "photo.jpg").string();
  ASSERT_TRUE(cv::imwrite(jpeg, photo));
  EXPECT_EQ(cv::norm(load_picture(jpeg), reference(jpeg), cv::NORM_INF), 0.0);
  const std::string whole = (dir / ("p" + std::to_string(CV_8UC4) + ".png")).string();
  const std::string bytes = [&] {
    std::ifstream in(whole, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::string cut = (dir / "cut.png").string();
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_EQ(load_picture(cut).empty(), reference(cut).empty());
}

}  // namespace
}  // namespace kvaro::testing
