// The screen reader: calibration persistence, the safety check, capture and change
// tests, and the detection of new results on recorded frames with a fake clock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "core/screen/region_thumbnail.hpp"
#include "core/screen/screen_capture.hpp"
#include "screen_fakes.hpp"
#include "screen_test_support.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using namespace screentest;

class ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_for_tests();
    dir = temp_dir("sc");
    clock = std::make_shared<FakeClock>();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<ScreenCapture> make(bool fake_reader = true) {
    ScreenCaptureSetup s;
    s.config_dir = dir / "config";
    s.templates_dir = dir / "templates";
    s.model_path = dir / "no_model.onnx";
    s.platform = &plat;
    s.clock = clock;
    s.ocr_available = false;
    s.grab = [this](const Region& r) -> cv::Mat {
      ++grabs;
      if (grab_fails) throw std::runtime_error("display sumiu");
      return r.name == "anterior" ? prev_frame : result_frame;
    };
    if (fake_reader)
      s.hybrid = [this](const cv::Mat&) {
        ++reads;
        if (!scripted.empty()) {
          auto r = scripted.front();
          scripted.erase(scripted.begin());
          return r;
        }
        return reading;
      };
    return std::make_unique<ScreenCapture>(s);
  }
  fs::path main_file() const { return dir / "config" / "calibration.json"; }
  fs::path bak_file() const { return dir / "config" / "calibration.json.bak"; }

  fs::path dir;
  std::shared_ptr<FakeClock> clock;
  FakePlatform plat;
  cv::Mat result_frame = pocket_frame(7);
  cv::Mat prev_frame = pocket_frame(12);
  bool grab_fails = false;
  int grabs = 0;
  int reads = 0;
  HybridReading reading{7, 0.93, "template"};
  std::vector<HybridReading> scripted;
};

// ---- calibration file --------------------------------------------------------------------

TEST_F(ScreenCaptureTest, NoFilesGivesDefaultsAndWritesNothing) {
  ScopedLogCapture log;
  auto sc = make();
  EXPECT_EQ(*sc->config(), CalibrationConfig{});
  EXPECT_FALSE(fs::exists(main_file()));
  EXPECT_FALSE(log.cap->has("INFO", "Configuração carregada"));
}

TEST_F(ScreenCaptureTest, CorruptMainFallsBackToBackupAndSaveKeepsTheBackup) {
  CalibrationConfig good;
  good.bet_chip = "20";
  good.target_window_title = "Mesa Ação";
  fs::create_directories(dir / "config");
  atomic_write_file(bak_file(), calibration_file_text(good));
  atomic_write_file(main_file(), "{ quebrado");
  ScopedLogCapture log;
  auto sc = make();
  EXPECT_EQ(*sc->config(), good);
  EXPECT_TRUE(log.cap->has("ERROR", "Erro ao carregar config principal: "));
  EXPECT_TRUE(log.cap->has("WARNING", "Config principal corrompida — restaurada do backup (.bak)"));
  EXPECT_EQ(read_file(main_file()), "{ quebrado");  // loading writes nothing

  // Saving must not copy the unreadable main file over the only good copy.
  sc->update_config([](CalibrationConfig& c) { c.delay_after_result = 4.5; });
  ASSERT_TRUE(sc->save_config());
  EXPECT_EQ(read_file(bak_file()), calibration_file_text(good));
  EXPECT_EQ(read_file(main_file()), calibration_file_text(*sc->config()));
  // The next save keeps the now-good main file as the backup.
  ASSERT_TRUE(sc->save_config());
  EXPECT_EQ(CalibrationConfig::from_dict(nlohmann::ordered_json::parse(read_file(bak_file()))).delay_after_result, 4.5);
}

// A main file that parses but is no calibration is treated as unreadable: the
// backup loads, the user is told once, the next save keeps the bad file aside and
// leaves the backup as it was.
TEST_F(ScreenCaptureTest, AMainFileThatIsNoCalibrationFallsBackAndNeverReplacesTheBackup) {
  CalibrationConfig good;
  good.bet_chip = "20";
  good.delay_after_result = 2.0;
  nlohmann::ordered_json valid = good.to_dict();
  const auto with = [&](const char* key, nlohmann::ordered_json value) {
    nlohmann::ordered_json j = valid;
    j[key] = std::move(value);
    return j.dump();
  };
  const auto without = [&](const char* key) {
    nlohmann::ordered_json j = valid;
    j.erase(key);
    return j.dump();
  };
  const std::vector<std::string> spoiled = {
      "{}",
      R"({"outra": 1, "mais": [2]})",
      without("roi_result"),
      without("chips"),
      with("delay_after_result", "3"),
      with("min_spin_interval", nullptr),
      with("delay_after_result", -1.0),
      with("delay_after_result", 86400.0),
      with("bets_open_timeout", 1e308),
      with("bets_open_min_delay", -0.5),
      with("bets_open_fallback_delay", 61),
      with("min_spin_interval", -15.0),
      with("roi_change_threshold", 1.5),
      with("roi_prev_change_threshold", -0.1),
      with("roi_result", {{"x", 10}, {"y", 10}, {"width", -40}, {"height", 30}}),
      with("roi_result_previous", {{"x", 10}, {"y", 10}, {"width", 40}, {"height", -1}}),
      with("max_chip_clicks", -3),
      with("max_chip_clicks", "-3"),
  };
  for (const std::string& text : spoiled) {
    fs::remove_all(dir / "config");
    fs::create_directories(dir / "config");
    atomic_write_file(bak_file(), calibration_file_text(good));
    atomic_write_file(main_file(), text);
    auto sc = make();
    EXPECT_EQ(*sc->config(), good) << text;
    const std::vector<std::string> notices = sc->take_notices();
    ASSERT_EQ(notices.size(), 1u) << text;
    EXPECT_NE(notices[0].find("a última calibração válida foi carregada do backup"), std::string::npos) << notices[0];
    EXPECT_TRUE(sc->take_notices().empty());
    ASSERT_TRUE(sc->save_config()) << text;
    EXPECT_EQ(read_file(bak_file()), calibration_file_text(good)) << text;
    EXPECT_EQ(read_file(dir / "config" / "calibration.json.corrupt"), text);
    EXPECT_EQ(*make()->config(), good) << text;
  }
  // The edges of every range still load.
  for (const std::string& text :
       {with("delay_after_result", 0), with("min_spin_interval", 60.0), with("roi_change_threshold", 1),
        with("max_chip_clicks", 0), with("roi_result", {{"x", -5}, {"y", 0}, {"width", 0}, {"height", 0}})}) {
    atomic_write_file(main_file(), text);
    auto sc = make();
    EXPECT_EQ(sc->config()->to_dict(), CalibrationConfig::from_dict(nlohmann::ordered_json::parse(text)).to_dict())
        << text;
    EXPECT_TRUE(sc->take_notices().empty()) << text;
  }
  // Nor is a calibration written that the next start would refuse.
  const std::string before = read_file(main_file());
  auto sc = make();
  sc->update_config([](CalibrationConfig& c) { c.delay_after_result = -1.0; });
  {
    ScopedLogCapture log;
    EXPECT_FALSE(sc->save_config());
    EXPECT_TRUE(log.cap->has("ERROR", "Erro ao salvar config: calibração inválida: "));
  }
  EXPECT_EQ(read_file(main_file()), before);
}

TEST_F(ScreenCaptureTest, EveryFallbackIsToldAndAFirstStartIsNot) {
  EXPECT_TRUE(make()->take_notices().empty());
  fs::create_directories(dir / "config");
  CalibrationConfig good;
  good.bet_chip = "50";
  atomic_write_file(bak_file(), calibration_file_text(good));
  {
    auto sc = make();
    const auto notices = sc->take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("não existe; a última calibração válida foi carregada do backup"), std::string::npos);
  }
  atomic_write_file(main_file(), "{}");
  atomic_write_file(bak_file(), "[]");
  auto sc = make();
  EXPECT_EQ(*sc->config(), CalibrationConfig{});
  const auto notices = sc->take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("a calibração padrão foi carregada"), std::string::npos) << notices[0];
}

TEST_F(ScreenCaptureTest, MissingMainLoadsBackupBothBadKeepsDefaults) {
  CalibrationConfig good;
  good.max_chip_clicks = 7;
  fs::create_directories(dir / "config");
  atomic_write_file(bak_file(), calibration_file_text(good));
  {
    ScopedLogCapture log;
    auto sc = make();
    EXPECT_EQ(sc->config()->max_chip_clicks, 7);
    EXPECT_TRUE(log.cap->has("WARNING", "restaurada do backup"));
    EXPECT_FALSE(fs::exists(main_file()));
  }
  atomic_write_file(main_file(), "[]");
  atomic_write_file(bak_file(), "nope");
  ScopedLogCapture log;
  auto sc = make();
  EXPECT_EQ(*sc->config(), CalibrationConfig{});
  EXPECT_TRUE(log.cap->has("ERROR", "Erro ao carregar config principal: "));
  EXPECT_TRUE(log.cap->has("ERROR", "Erro ao carregar backup: "));
}

TEST_F(ScreenCaptureTest, FailedSaveIsReportedAndLeavesTheOldContent) {
  auto sc = make();
  ASSERT_TRUE(sc->save_config());
  const std::string before = read_file(main_file());
  sc->update_config([](CalibrationConfig& c) { c.bet_chip = "50"; });
  // A folder where the calibration file belongs: the replacement cannot happen.
  fs::rename(main_file(), dir / "kept.json");
  fs::create_directories(main_file() / "sub");
  {
    ScopedLogCapture log;
    EXPECT_FALSE(sc->save_config());
    EXPECT_TRUE(log.cap->has("ERROR", "Erro ao salvar config: "));
  }
  EXPECT_TRUE(fs::is_directory(main_file() / "sub"));
  // The folder gone: the save fails, and says so.
  fs::remove_all(dir / "config");
  ScopedLogCapture log;
  EXPECT_FALSE(sc->save_config());
  EXPECT_TRUE(log.cap->has("ERROR", "Erro ao salvar config: "));
  EXPECT_EQ(read_file(dir / "kept.json"), before);
}

TEST_F(ScreenCaptureTest, CalibrationEditsArePublishedWhole) {
  auto sc = make();
  auto held = sc->config();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto c = sc->config();
      // Every published record has both fields set by one edit.
      if (c->roi_result.x != c->roi_result.y) ++torn;
    }
  });
  for (int i = 1; i < 2000; ++i)
    sc->update_config([i](CalibrationConfig& c) {
      c.roi_result.x = i;
      c.roi_result.y = i;
    });
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(held->roi_result.x, 0);  // an earlier snapshot never changes
  EXPECT_EQ(sc->config()->roi_result.x, 1999);
}

TEST_F(ScreenCaptureTest, IsCalibratedAndStatus) {
  auto sc = make();
  EXPECT_FALSE(sc->is_calibrated());
  sc->update_config([](CalibrationConfig& c) {
    c.chips.set("5", {10, 10, "ficha_5"});
    c.dozens.set("1-12", {20, 20, "duzia_1"});
  });
  EXPECT_TRUE(sc->is_calibrated());
  sc->update_config([](CalibrationConfig& c) { c.roi_result.width = 0; });
  EXPECT_FALSE(sc->is_calibrated());
  const auto s = sc->get_status();
  EXPECT_EQ(s.size(), 17u);
  EXPECT_TRUE(s["last_number"].is_null());
  EXPECT_EQ(s["last_confidence"], 0.0);
  EXPECT_EQ(s["missing_templates"], 37);
  EXPECT_EQ(s["chips_configured"], 1);
  EXPECT_EQ(s["safety_reason"], "");
}

// ---- safety check -------------------------------------------------------------------------

TEST_F(ScreenCaptureTest, WindowCheckFailsClosedAndFollowsTheFrontTitle) {
  auto sc = make();
  // Default calibration (no target): true, no query.
  EXPECT_TRUE(sc->check_window_active());
  EXPECT_EQ(plat.queries, 0);
  sc->update_config([](CalibrationConfig& c) { c.target_window_title = "roleta ÁGUIA"; });

  ScopedLogCapture log;
  plat.window = {.readable = true, .title = "Cassino — Roleta Águia Ao Vivo", .reason = ""};
  EXPECT_TRUE(sc->check_window_active());
  plat.window = {.readable = true, .title = "Editor de texto", .reason = ""};
  EXPECT_FALSE(sc->check_window_active());
  EXPECT_FALSE(sc->check_window_active());
  EXPECT_EQ(log.cap->count("Modo de segurança ativado: Janela do cassino não está em foco"), 2);
  EXPECT_TRUE(sc->safety_mode_active());
  EXPECT_EQ(sc->safety_mode_reason(), kSafetyReasonWindow);
  // A window without a title never matches; no readable window fails closed.
  plat.window = {.readable = true, .title = "", .reason = ""};
  EXPECT_FALSE(sc->check_window_active());
  plat.window = {.readable = false, .title = "", .reason = "nenhuma janela ativa"};
  EXPECT_FALSE(sc->check_window_active());
  EXPECT_TRUE(log.cap->has("WARNING", "nenhuma janela ativa"));
  plat.window = {.readable = true, .title = "ROLETA águia", .reason = ""};
  EXPECT_TRUE(sc->check_window_active());
  EXPECT_TRUE(sc->check_window_active());
  EXPECT_EQ(log.cap->count("Modo de segurança desativado - janela ativa novamente"), 1);
  EXPECT_FALSE(sc->safety_mode_active());
  // Requirement off: true without a query.
  sc->update_config([](CalibrationConfig& c) { c.require_active_window = false; });
  const int q = plat.queries;
  EXPECT_TRUE(sc->check_window_active());
  EXPECT_EQ(plat.queries, q);
}

TEST(UnicodeLower, FullMappingNotPerCharacter) {
  EXPECT_EQ(unicode_lower("ÁGUIA Ação"), "águia ação");
  // Final sigma and the dotted capital I need the full mapping.
  EXPECT_EQ(unicode_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(unicode_lower("İ"), "i\xcc\x87");
}

// ---- capture and change tests ---------------------------------------------------------------

TEST_F(ScreenCaptureTest, CaptureErrors) {
  auto sc = make();
  ScopedLogCapture log;
  sc->update_config([](CalibrationConfig& c) { c.roi_result = {10, 10, 59, 200, "resultado"}; });
  EXPECT_FALSE(sc->capture_roi().empty());
  EXPECT_FALSE(sc->capture_roi().empty());
  EXPECT_EQ(log.cap->count("ROI pequeno (59x200)"), 1);
  grab_fails = true;
  try {
    sc->capture_roi();
    FAIL();
  } catch (const ROINotDetectedError& e) {
    EXPECT_EQ(std::string(e.what()), "Falha na captura: display sumiu");
  }
  EXPECT_TRUE(log.cap->has("ERROR", "Erro ao capturar ROI: display sumiu"));
  EXPECT_TRUE(sc->capture_roi_previous().empty());
  sc->update_config([](CalibrationConfig& c) { c.roi_result.width = 0; });
  const int before = grabs;
  EXPECT_THROW(sc->capture_roi(), ROINotDetectedError);
  EXPECT_EQ(grabs, before);
}

TEST_F(ScreenCaptureTest, ChangeTestsIgnoreVideoNoiseAndSeeANewPocket) {
  auto sc = make();
  EXPECT_TRUE(sc->has_roi_changed(pocket_frame(7, 6, 1)));  // first observation
  EXPECT_FALSE(sc->has_roi_previous_changed(pocket_frame(12, 6, 1)));
  for (unsigned s = 2; s < 30; ++s) {
    EXPECT_FALSE(sc->has_roi_changed(pocket_frame(7, 6, s))) << s;
    EXPECT_FALSE(sc->has_roi_previous_changed(pocket_frame(12, 6, s))) << s;
  }
  EXPECT_TRUE(sc->has_roi_changed(pocket_frame(8, 6, 99)));
  EXPECT_TRUE(sc->has_roi_previous_changed(pocket_frame(8, 6, 99)));  // another pocket colour
  // Two sizes compare without error; a broken image is "no change".
  EXPECT_NO_THROW(sc->has_roi_changed(pocket_frame(8, 0, 1, 30)));
  EXPECT_FALSE(sc->has_roi_changed(cv::Mat()));
}

TEST_F(ScreenCaptureTest, ThresholdIsInclusive) {
  auto sc = make();
  cv::Mat a(16, 16, CV_8UC3, cv::Scalar(100, 100, 100));
  cv::Mat b(16, 16, CV_8UC3, cv::Scalar(125, 125, 125));  // diff 25/255 = 0.098
  cv::Mat c(16, 16, CV_8UC3, cv::Scalar(126, 126, 126));  // 26/255 = 0.102
  sc->update_config([](CalibrationConfig& cfg) { cfg.roi_change_threshold = 25.0 / 255.0; });
  EXPECT_TRUE(sc->has_roi_changed(a));
  EXPECT_TRUE(sc->has_roi_changed(b));  // exactly the threshold
  sc->update_config([](CalibrationConfig& cfg) { cfg.roi_change_threshold = 0.1; });
  EXPECT_FALSE(sc->has_roi_changed(c));  // 1/255 from b
  EXPECT_EQ(region_fingerprint(a).size(), 32u);
}

// ---- detection ----------------------------------------------------------------------------

class DetectionTest : public ScreenCaptureTest {
 protected:
  void SetUp() override {
    ScreenCaptureTest::SetUp();
    sc = make();
    sc->update_config([](CalibrationConfig& c) {
      c.roi_result = {100, 100, 48, 48, "resultado"};
      c.roi_result_previous = {200, 100, 48, 48, "anterior"};
      c.auto_collect_templates = false;
    });
  }
  std::optional<int> poll() { return sc->detect_new_result_v2().first; }
  std::unique_ptr<ScreenCapture> sc;
};

TEST_F(DetectionTest, UnchangedScreenIsOnlyGrabbedAndCompared) {
  EXPECT_EQ(poll(), 7);  // no baseline: counts as a change
  const int r = reads;
  for (unsigned s = 0; s < 20; ++s) {
    result_frame = pocket_frame(7, 5, s);
    prev_frame = pocket_frame(12, 5, s);
    clock->advance(0.05);
    EXPECT_EQ(poll(), std::nullopt);
  }
  EXPECT_EQ(reads, r);
  EXPECT_EQ(sc->diag("roi_unchanged"), 20);
  EXPECT_EQ(sc->diag("polls"), 21);
  EXPECT_EQ(sc->diag("accepted"), 1);
}

// Two pockets of one colour differ under the region's threshold: with the table's
// templates the change test looks at the digits. The same pocket under video noise is
// never a change; another number is, and only for the number the digits read: a read
// of the old number after it is not a new result.
TEST_F(DetectionTest, UnderTheThresholdTheDigitsDecideAndOnlyForTheNumberTheyRead) {
  for (int n : {1, 3, 7}) ASSERT_TRUE(sc->template_matcher().save_template(n, pocket_frame(n)));
  sc->template_matcher().wait_for_limits();
  ASSERT_TRUE(sc->change_limits().derived());
  ASSERT_LT(thumbnail_difference(region_thumbnail_f32(pocket_frame(1)), region_thumbnail_f32(pocket_frame(3))),
            sc->config()->roi_change_threshold);
  const auto start = [&](int shown) {
    sc->set_result_baseline(pocket_frame(shown), shown);
    sc->last_number = sc->confirmed_number = shown;
    sc->confirmed_time = clock->wall();
  };
  start(3);
  for (unsigned s = 1; s < 10; ++s) {
    result_frame = pocket_frame(3, 6, s);
    clock->advance(0.05);
    EXPECT_EQ(poll(), std::nullopt) << s;
  }
  EXPECT_EQ(reads, 0);
  // 3 -> 1, both red: seen, read, taken.
  result_frame = pocket_frame(1);
  reading = {1, 0.93, "template"};
  clock->advance(1.0);
  EXPECT_EQ(poll(), 1);
  // 1 -> 7 as the digits see it, while the full reads say 1: not a new result.
  result_frame = pocket_frame(7);
  scripted = {{1, 0.95, "template"}, {1, 0.95, "template"}};
  clock->advance(16.0);  // past the same number's anti-repeat interval
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("confirm_mismatch"), 1);
  EXPECT_EQ(sc->diag("accepted"), 1);
}

TEST_F(DetectionTest, CooldownRunsOnTheMonotonicClock) {
  EXPECT_EQ(poll(), 7);
  sc->activate_post_bet_cooldown();
  result_frame = pocket_frame(19);
  reading = {19, 0.95, "template"};
  const int g = grabs;
  clock->advance(5);
  clock->step_wall(-3600);  // the wall clock jumps back an hour
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(grabs, g);
  clock->advance(14.9);
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("cooldown_block"), 2);
  clock->advance(0.2);
  EXPECT_EQ(poll(), 19);  // read at the first poll after the cooldown
}

TEST_F(DetectionTest, SameNumberTwiceNeedsThePreviousRegionOrTheInterval) {
  EXPECT_EQ(poll(), 7);
  // Same number, new picture, 10 s later, previous region unchanged: blocked.
  clock->advance(10);
  result_frame = pocket_frame(7, 0, 1, 48) + cv::Scalar(60, 60, 60);
  ScopedLogCapture log;
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("anti_repeat_block"), 1);
  EXPECT_TRUE(log.cap->has("INFO", "ANTI-REPEAT BLOQUEOU: number=7"));
  EXPECT_EQ(poll(), std::nullopt);  // baseline moved: quiet
  EXPECT_EQ(sc->diag("roi_unchanged"), 1);
  // The previous region changes (a new spin showing 7 again): one bypass.
  clock->advance(1);
  result_frame = pocket_frame(7);
  prev_frame = pocket_frame(8);
  EXPECT_EQ(poll(), 7);
  EXPECT_TRUE(log.cap->has("INFO", "ANTI-REPEAT BYPASS (v4.8): mesmo número 7"));
  EXPECT_TRUE(log.cap->has("INFO", "Mesmo número detectado novamente: 7"));
  // The strip moving again 2 s later is that spin's own: no round is that short.
  clock->advance(2);
  prev_frame = pocket_frame(30);
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("prev_roi_triggered"), 1);
  EXPECT_EQ(sc->diag("roi_unchanged"), 2);
  // A second bypass within the interval is refused.
  clock->advance(4);
  result_frame = pocket_frame(7, 0, 1, 48) + cv::Scalar(60, 60, 60);
  prev_frame = pocket_frame(8);
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("anti_repeat_block"), 2);
  EXPECT_EQ(sc->diag("prev_roi_triggered"), 2);
  // After the interval the same number is accepted on a plain change.
  clock->advance(16);
  result_frame = pocket_frame(7);
  EXPECT_EQ(poll(), 7);
  EXPECT_EQ(sc->number_history.size(), 3u);
}

// The table redraws its badge and its history strip for one spin, but a grab can fall
// between the two: the strip's change that follows an accepted number is that same spin,
// not a second one, and so is a strip drawn in two steps. The spins shown are 1, 13, 13,
// 5, 2, 9.
TEST_F(DetectionTest, StripRedrawnAfterTheBadgeIsTheSameSpin) {
  result_frame = pocket_frame(1);
  prev_frame = pocket_frame(2);
  reading = {1, 0.95, "template"};
  EXPECT_EQ(poll(), 1);
  ScopedLogCapture log;

  const auto spin = [&](int number, bool strip_lags, double after) {
    clock->advance(after);
    const int previous = sc->number_history.back();
    result_frame = pocket_frame(number);
    reading = {number, 0.95, "template"};
    if (!strip_lags) prev_frame = pocket_frame(previous);
    return poll();
  };
  // Badge first, strip one poll later: one spin.
  EXPECT_EQ(spin(13, true, 30), 13);
  clock->advance(0.05);
  prev_frame = pocket_frame(1);
  for (int i = 0; i < 5; ++i, clock->advance(0.05)) EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->number_history.size(), 2u);
  EXPECT_EQ(sc->diag("prev_roi_triggered"), 0);
  EXPECT_FALSE(log.cap->has("INFO", "ROI PREVIOUS mudou"));
  EXPECT_FALSE(log.cap->has("INFO", "ANTI-REPEAT BYPASS"));

  // A true second 13, 8 s later: the strip moves to 13, the badge keeps its picture.
  clock->advance(8);
  prev_frame = pocket_frame(13);
  EXPECT_EQ(poll(), 13);
  EXPECT_TRUE(log.cap->has("INFO", "ROI PREVIOUS mudou → novo spin detectado (v4.8)"));
  EXPECT_TRUE(log.cap->has("INFO", "ANTI-REPEAT BYPASS (v4.8): mesmo número 13"));

  // 5 leaves the strip on 13 (no change to wait for); 2 then comes with a bet placed at
  // once, and its strip is redrawn during the post-bet cooldown.
  EXPECT_EQ(spin(5, false, 30), 5);
  EXPECT_EQ(spin(2, true, 30), 2);
  sc->activate_post_bet_cooldown();
  prev_frame = pocket_frame(5);
  clock->advance(20.1);
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(std::vector<int>(sc->number_history.begin(), sc->number_history.end()),
            (std::vector<int>{1, 13, 13, 5, 2}));
  EXPECT_EQ(sc->diag("prev_roi_triggered"), 1);
  EXPECT_FALSE(log.cap->has("INFO", "Mesmo número detectado novamente: 2"));

  // 9 comes with its strip, which the table draws once more a moment later: one spin.
  EXPECT_EQ(spin(9, false, 30), 9);
  clock->advance(0.05);
  prev_frame = pocket_frame(2, 0, 1, 48) + cv::Scalar(60, 60, 60);
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->number_history.back(), 9);
  EXPECT_EQ(sc->number_history.size(), 6u);
  EXPECT_FALSE(log.cap->has("INFO", "Mesmo número detectado novamente: 9"));
}

TEST_F(DetectionTest, WeakOrDisagreeingReadsAreDiscarded) {
  scripted = {{7, 0.8499, "template"}};
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("low_confidence"), 1);
  EXPECT_DOUBLE_EQ(sc->last_confidence, 0.8499);
  result_frame = pocket_frame(8);
  scripted = {{8, 0.95, "template"}, {3, 0.99, "template"}};
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("confirm_mismatch"), 1);
  result_frame = pocket_frame(9);
  scripted = {{9, 0.95, "template"}, {9, 0.8199, "template"}};
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("confirm_mismatch"), 2);
  result_frame = pocket_frame(10);
  scripted = {{10, 0.85, "template"}, {10, 0.82, "template"}};
  EXPECT_EQ(poll(), 10);
  result_frame = pocket_frame(12);
  scripted = {{std::nullopt, 0.4, "none"}};
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("match_none"), 1);
  // A table whose own templates lowered the score a read must reach to 0.6 lowers both
  // floors by as much; a reading without that threshold keeps them.
  result_frame = pocket_frame(8);
  scripted = {{8, 0.6301, "template", 0.6}, {8, 0.6001, "template", 0.6}};
  EXPECT_EQ(poll(), 8);
  result_frame = pocket_frame(9);
  scripted = {{9, 0.6299, "template", 0.6}};
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("low_confidence"), 2);
  result_frame = pocket_frame(6);
  scripted = {{6, 0.6301, "template", 0.6}, {6, 0.8199, "template"}};
  EXPECT_EQ(poll(), std::nullopt);
  EXPECT_EQ(sc->diag("confirm_mismatch"), 3);
}

TEST_F(DetectionTest, CaptureFailuresEndThePollWithoutANumber) {
  grab_fails = true;
  EXPECT_EQ(sc->detect_new_result_v2(), (std::pair<std::optional<int>, double>{std::nullopt, 0.0}));
  EXPECT_EQ(reads, 0);
}

TEST_F(DetectionTest, WaitTimesOutAndStopsPromptly) {
  EXPECT_EQ(poll(), 7);
  ScopedLogCapture log;
  auto r = sc->wait_for_new_result_v2(2.0);
  EXPECT_EQ(r.first, std::nullopt);
  EXPECT_TRUE(log.cap->has("WARNING", "Timeout aguardando resultado: "));
  EXPECT_GE(sc->diag("polls"), 30);
  // A timeout of 0: no poll.
  const auto polls = sc->diag("polls");
  sc->wait_for_new_result_v2(0.0);
  EXPECT_EQ(sc->diag("polls"), polls);
}

TEST_F(ScreenCaptureTest, StopEndsTheWaitsWithinHalfASecond) {
  ScreenCaptureSetup s;
  s.config_dir = dir / "config";
  s.templates_dir = dir / "templates";
  s.model_path = dir / "none.onnx";
  s.platform = &plat;
  s.ocr_available = false;
  s.grab = [](const Region&) { return pocket_frame(3); };
  s.hybrid = [](const cv::Mat&) { return HybridReading{std::nullopt, 0.0, "none"}; };
  ScreenCapture real(s);  // the system clock
  for (int which = 0; which < 2; ++which) {
    std::stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop.request_stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    if (which == 0)
      real.wait_for_new_result_v2(120.0, stop.get_token());
    else
      real.wait_for_new_result(60.0, 5.0, stop.get_token());
    const double s_taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stopper.join();
    EXPECT_LT(s_taken, 0.3 + 0.5 + 0.4) << which;  // a poll under way may still finish
  }
}

TEST_F(ScreenCaptureTest, OnDemandReadCollectsTemplatesByTheRule) {
  auto sc = make();
  sc->update_config([](CalibrationConfig& c) { c.roi_result = {1, 1, 48, 48, "resultado"}; });
  sc->last_number = 17;
  reading = {17, 0.95, "template"};
  result_frame = pocket_frame(17);
  EXPECT_EQ(sc->read_current_number().first, 17);
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 0);
  EXPECT_EQ(sc->detect_new_result(), std::nullopt);
  reading = {17, 0.90, "ocr"};
  EXPECT_EQ(sc->read_current_number().first, 17);
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 1);
  sc->last_number.reset();
  reading = {5, 0.84, "template"};
  result_frame = pocket_frame(5);
  sc->read_current_number();
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 1);
  reading = {5, 0.85, "template"};
  sc->read_current_number();
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 2);
  // A read the templates made only near its digits or against their blurred forms is
  // not filed, however high it scored.
  result_frame = pocket_frame(8);
  reading = {8, 0.97, "template", 0.82, false};
  EXPECT_EQ(sc->read_current_number().first, 8);
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 2);
  sc->update_config([](CalibrationConfig& c) { c.auto_collect_templates = false; });
  result_frame = pocket_frame(6);
  reading = {6, 0.99, "hybrid"};
  sc->read_current_number();
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 2);
}

TEST_F(ScreenCaptureTest, DiagnosticsLines) {
  auto sc = make();
  ScopedLogCapture log;
  sc->diag_debug_event("low_confidence", 17, 0.724);
  sc->diag_debug_event("roi_unchanged");
  EXPECT_TRUE(log.cap->has("DEBUG", "DIAG discard | reason=low_confidence number=17 confidence=72.4%"));
  EXPECT_TRUE(log.cap->has("DEBUG", "DIAG discard | reason=roi_unchanged number=None confidence=n/a"));
  sc->bump_diag("custom", 3);
  EXPECT_EQ(sc->diag("custom"), 3);
  clock->advance(29);
  sc->maybe_log_diag();
  EXPECT_EQ(log.cap->count("DIAG detect_v2"), 0);
  clock->advance(1);
  sc->maybe_log_diag();
  EXPECT_TRUE(log.cap->has("INFO", "DIAG detect_v2 | polls=1 accept=0(0.0%) roi_unchanged=0"));
}

}  // namespace
}  // namespace kvaro
