// From nothing to a read number: on an empty data folder the calibration window
// calibrates the fixture table by hand (XTest moves the pointer to every point and
// presses Space; the result region is dragged onto the pocket), saves; the template
// collector stores a template of every number from the calibrated region; a new
// screen reader, loading only what is on disk, then reads the number the table shows.
#include <thread>

#include "calibration_test_support.hpp"
#include "gui/calibration_tools/collector_window.hpp"

namespace kvaro::testing {
namespace {

TEST_F(CalibrationTest, CalibratesTheFixtureTableCollectsTemplatesAndReadsANumber) {
  ASSERT_FALSE(std::filesystem::exists(dir / "config"));
  FixtureTable table({"-size", "25", "-geometry", "+1280+600"});
  ASSERT_TRUE(table.ready());
  ASSERT_EQ(table.command("show 7"), "ok show");

  // 1. The calibration window over the empty folder.
  open_window();
  ASSERT_TRUE(wait_until([&] { return win->window->winfo_ismapped(); }));
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "calibration.json"));

  // 2. Every chip, bet spot and button, then the result region: a 25-pixel square
  // dragged onto the pocket.
  ASSERT_EQ(table.points().size(), 29u);
  calibrate_by_hand(table);
  ASSERT_FALSE(HasFatalFailure());

  // 3. Save: the record is complete, the file is written and the window closes.
  ASSERT_TRUE(win->_save_and_close());
  EXPECT_FALSE(win->exists());
  ASSERT_TRUE(std::filesystem::exists(dir / "config" / "calibration.json"));
  {
    const auto on_disk = make_reader();
    EXPECT_TRUE(on_disk->config()->is_calibrated);
    EXPECT_EQ(*on_disk->config()->dozens.find("13-24"),
              (ClickPosition{table.points().at("dozen:13-24").x, table.points().at("dozen:13-24").y, "duzia_13-24"}));
    EXPECT_EQ(on_disk->config()->roi_result, sc->config()->roi_result);
  }

  // 4. The template collector stores one template of every number from the table.
  auto collector = gui::TemplateCollectorWindow::open(*root, *sc);
  collector->window->geometry("650x750+0+0");  // beside the table, not over it
  interp->update();
  for (int n = 0; n <= 36; ++n) {
    ASSERT_EQ(table.command("show " + std::to_string(n)), "ok show");
    settle(30);
    collector->number_entry->set(std::to_string(n));
    collector->capture_button->invoke();
    ASSERT_EQ(text(collector->capture_status), "● Template do número " + std::to_string(n) + " salvo com sucesso!");
  }
  EXPECT_EQ(sc->template_matcher().get_missing_numbers(), std::vector<int>{});
  collector->_close();
  settle(100);

  // 5. A new screen reader, from the files alone, reads what the table shows.
  auto reader = make_reader();
  EXPECT_EQ(reader->template_matcher().get_total_templates(), 37);
  for (const int n : {23, 0, 36, 8}) {
    ASSERT_EQ(table.command("show " + std::to_string(n)), "ok show");
    settle(50);
    const auto [number, confidence] = reader->read_current_number();
    EXPECT_EQ(number, std::optional<int>(n)) << "confidence " << confidence;
  }
  EXPECT_TRUE(boxes.size() == 1 && boxes[0].rfind("ROI configurado|ROI salvo em (", 0) == 0)
      << (boxes.empty() ? "" : boxes[0]);

  // 7. The window's reading test says what the reader sees: the number, or, from a
  // reader without templates, what to check.
  boxes.clear();
  sc = std::move(reader);
  open_window();
  win->_test_template_reading();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Resultado|● Número detectado: 8\nConfiança: ", 0), 0u) << boxes[0];
  EXPECT_EQ(boxes[0].back(), '%') << boxes[0];
  win->window->destroy();
  ScreenCaptureSetup bare;
  bare.config_dir = dir / "config";
  bare.templates_dir = dir / "no-templates";
  bare.model_path = dir / "none.onnx";
  bare.ocr_available = false;
  sc = std::make_unique<ScreenCapture>(bare);
  open_window();
  win->_test_template_reading();
  ASSERT_EQ(boxes.size(), 2u);
  const std::string failed = boxes[1];
  EXPECT_EQ(failed.rfind("Resultado|● Não foi possível reconhecer o número\nMelhor confiança: ", 0), 0u) << failed;
  EXPECT_NE(failed.find("%\n\nDicas:\n• Verifique se o ROI está correto\n• Colete mais templates usando o Coletor"),
            std::string::npos)
      << failed;
  EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 5);
}

}  // namespace
}  // namespace kvaro::testing
