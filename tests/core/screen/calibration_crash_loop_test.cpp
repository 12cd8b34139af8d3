// A calibration save cut short at each of its file operations in turn leaves
// "calibration.json" old or new and its ".bak" the old backup or the old main
// file; the new main file never appears without the old one kept as backup.
#include <gtest/gtest.h>

#include "../../support/crash_loop.hpp"
#include "core/screen/calibration.hpp"
#include "core/screen/screen_capture.hpp"
#include "screen_fakes.hpp"
#include "screen_test_support.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;

class CalibrationCrashLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    screentest::frame_for_tests();
    dir_ = screentest::temp_dir("crash");
    old_main_.bet_chip = "10";
    old_backup_.bet_chip = "5";
    new_main_.bet_chip = "50";
    new_main_.delay_after_result = 4.5;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<ScreenCapture> open_capture() {
    ScreenCaptureSetup s;
    s.config_dir = dir_ / "config";
    s.templates_dir = dir_ / "templates";
    s.model_path = dir_ / "no_model.onnx";
    s.platform = &platform_;
    s.clock = std::make_shared<screentest::FakeClock>();
    s.ocr_available = false;
    s.grab = [](const Region&) -> cv::Mat { throw std::runtime_error("no screen in this test"); };
    s.hybrid = [](const cv::Mat&) { return HybridReading{}; };
    return std::make_unique<ScreenCapture>(s);
  }
  fs::path main_file() const { return dir_ / "config" / "calibration.json"; }
  fs::path backup_file() const { return dir_ / "config" / "calibration.json.bak"; }

  fs::path dir_;
  screentest::FakePlatform platform_;
  CalibrationConfig old_main_, old_backup_, new_main_;
};

TEST_F(CalibrationCrashLoop, MainAndBackupAreOldOrNewAfterEveryOperation) {
  const std::string old_main_text = calibration_file_text(old_main_);
  const std::string old_backup_text = calibration_file_text(old_backup_);
  const std::string new_main_text = calibration_file_text(new_main_);
  const int points = test::crash_at_every_file_operation(
      [&] {
        fs::remove_all(dir_ / "config");
        fs::create_directories(dir_ / "config");
        atomic_write_file(main_file(), old_main_text);
        atomic_write_file(backup_file(), old_backup_text);
      },
      [&] {
        auto capture = open_capture();
        capture->set_config(new_main_);
        if (!capture->save_config()) throw std::runtime_error("save failed");
      },
      [&](int n) {
        const std::string main_text = read_file(main_file());
        const std::string backup_text = read_file(backup_file());
        ASSERT_TRUE(main_text == old_main_text || main_text == new_main_text) << "operation " << n;
        ASSERT_TRUE(backup_text == old_backup_text || backup_text == old_main_text) << "operation " << n;
        if (main_text == new_main_text) EXPECT_EQ(backup_text, old_main_text) << "operation " << n;
        // What the next start loads is one of the two calibrations, and the start
        // clears the temporaries the killed save left.
        const CalibrationConfig loaded = *open_capture()->config();
        EXPECT_TRUE(loaded == old_main_ || loaded == new_main_) << "operation " << n;
        for (const auto& entry : fs::directory_iterator(dir_ / "config"))
          EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos)
              << entry.path() << " left after operation " << n;
      });
  // A backup copy and the main file: two writes, two syncs and two renames at least.
  EXPECT_GE(points, 6);
  EXPECT_EQ(read_file(main_file()), new_main_text);
}

}  // namespace
}  // namespace kvaro
