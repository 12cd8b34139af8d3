// From nothing to a read number: on an empty data folder the calibration window
// calibrates the fixture table by hand (XTest moves the pointer to every point and
// presses Space; the result region is dragged onto the pocket), saves; the template
// collector stores a template of every number from the calibrated region; a new
// screen reader, loading only what is on disk, then reads the number the table shows.
// The collector as a quick user types into it: every picture under its own number.
#include <map>
#include <thread>

#include <opencv2/core.hpp>

#include "core/screen/template_matcher.hpp"
// The X11 headers last (through the support header).
#include "calibration_test_support.hpp"
#include "gui/calibration_tools/collector_window.hpp"
#include "gui/calibration_tools/maintainer_windows.hpp"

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

namespace kvaro::testing {
namespace {

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
  return !a.empty() && a.size == b.size && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// The collector as the maintainer tool opens it ("templates"), over the fixture table's
// pocket, and a quick user typing into it: the field clicked (away from it first, so
// every click gives it the focus anew), all keys at once, Enter.
class CollectorTyping : public CalibrationTest {
 protected:
  void open_collector(FixtureTable& table) {
    sc = make_reader();
    const TableRect pocket = table.result();
    sc->update_config([&](CalibrationConfig& c) {
      c.roi_result = {pocket.x, pocket.y, pocket.w, pocket.w, "resultado"};
    });
    auto opened = gui::open_maintainer_window("templates", *root, *sc);
    ASSERT_TRUE(opened && opened->templates);
    collector = opened->templates;
    collector->window->geometry("650x750+0+0");
    ASSERT_TRUE(wait_until([&] { return collector->window->winfo_ismapped(); }));
    // The keyboard's focus in the collector's window, not in the table's (keys typed
    // into another program's window are out of the collector's reach).
    collector->window->focus_force();
    ASSERT_TRUE(wait_until([&] { return !interp->call({"focus"}).str().empty(); }));
    settle(200);
  }
  void type_number(const std::string& digits) {
    collector->close_button->focus_set();
    settle(20);
    const auto& entry = collector->number_entry;
    xin->move(entry->winfo_rootx() + entry->winfo_width() / 2, entry->winfo_rooty() + entry->winfo_height() / 2);
    xin->button(true);
    xin->button(false);
    for (const char c : digits) xin->key(XK_0 + (c - '0'));
    xin->key(XK_Return);
  }
  // `digits` typed for the picture of `shown`; true once the capture said `said`.
  ::testing::AssertionResult typed_says(FixtureTable& table, int shown, const std::string& digits,
                                        const std::string& said) {
    if (table.command("show " + std::to_string(shown)) != "ok show") return ::testing::AssertionFailure() << "show";
    settle(30);
    collector->capture_status->configure("text", "");
    type_number(digits);
    if (wait_until([&] { return text(collector->capture_status) == said; }, 3000)) return ::testing::AssertionSuccess();
    std::string asked;
    for (const std::string& b : boxes) asked += "\n" + b;
    return ::testing::AssertionFailure() << digits << " for " << shown << ": " << text(collector->capture_status)
                                         << asked;
  }
  bool filed(const std::string& name) const { return std::filesystem::exists(dir / "config" / "templates" / name); }

  std::shared_ptr<gui::TemplateCollectorWindow> collector;
};

// As a quick user stores the templates: the number typed the moment the field is
// clicked, all keys at once, Enter. Every file then holds its own number's picture, and
// a number's picture typed as another number is refused.
TEST_F(CollectorTyping, CollectorTypedFastAfterAClickFilesEveryPictureUnderItsOwnNumber) {
  FixtureTable table({"-size", "25", "-geometry", "+1280+600"});
  ASSERT_TRUE(table.ready());
  ASSERT_NO_FATAL_FAILURE(open_collector(table));
  std::map<int, cv::Mat> shown;
  for (int n = 0; n <= 36; ++n) {
    ASSERT_EQ(table.command("show " + std::to_string(n)), "ok show");
    settle(30);
    // 10 and 14 stay up over a preview tick before they are typed: the preview reads
    // them then, with no template of theirs filed yet.
    if (n == 10 || n == 14) {
      const int before = collector->preview_updates;
      ASSERT_TRUE(wait_until([&] { return collector->preview_updates > before; }, 3000));
    }
    shown[n] = sc->capture_roi();
    const std::string said = "● Template do número " + std::to_string(n) + " salvo com sucesso!";
    type_number(std::to_string(n));
    ASSERT_TRUE(wait_until([&] { return text(collector->capture_status) == said; }, 3000))
        << n << ": " << text(collector->capture_status);
    collector->capture_status->configure("text", "");
  }
  EXPECT_EQ(sc->template_matcher().get_missing_numbers(), std::vector<int>{});
  EXPECT_EQ(boxes, std::vector<std::string>{});
  {
    // The files as a new reader decodes them: one a number, its own number's picture.
    const auto from_files = make_reader()->template_matcher().library();
    for (int n = 0; n <= 36; ++n) {
      ASSERT_EQ(from_files->raw[static_cast<std::size_t>(n)].size(), 1u) << n;
      EXPECT_TRUE(same_picture(from_files->raw[static_cast<std::size_t>(n)][0], shown[n])) << n;
    }
  }

  // 10 on the table, typed as 0: the picture is 10's, filed already; nothing is stored.
  ASSERT_EQ(table.command("show 10"), "ok show");
  settle(30);
  type_number("0");
  ASSERT_TRUE(wait_until([&] { return !text(collector->capture_status).empty(); }, 3000));
  EXPECT_EQ(text(collector->capture_status), "● Não salvo: esta imagem já é o template do número 10");
  EXPECT_EQ(collector->number_entry->get(), "0");
  EXPECT_FALSE(filed("num_0_1.png"));
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 37);
  collector->_close();
  settle(50);
}

// A refused number stays in the field for another try, selected, so the digits typed
// for the next picture replace it: they are that picture's number alone (a 2 typed
// after a refused 1 was filed as 12, a 6 after a refused 3 as 36), whether they arrive
// before the click on the field or after it. A new picture is filed as typed, whatever
// the table's templates read in it.
TEST_F(CollectorTyping, ARefusedNumberStaysSelectedAndTheNextNumberTypedReplacesIt) {
  FixtureTable table({"-size", "25", "-geometry", "+1280+600"});
  ASSERT_TRUE(table.ready());
  ASSERT_NO_FATAL_FAILURE(open_collector(table));
  const std::string entry = collector->number_entry->event_path();
  const auto selected_whole = [&] {
    return interp->call({entry, "selection", "present"}).str() == "1" &&
           interp->call({entry, "index", "sel.first"}).str() == "0" &&
           interp->call({entry, "index", "sel.last"}).str() == interp->call({entry, "index", "end"}).str();
  };
  ASSERT_TRUE(typed_says(table, 1, "1", "● Template do número 1 salvo com sucesso!"));
  EXPECT_EQ(collector->number_entry->get(), "");
  // The same picture again: refused as a duplicate, kept and selected; then 2 shown
  // and typed.
  ASSERT_TRUE(typed_says(table, 1, "1", "● Não salvo (duplicado ou limite de 5 atingido)"));
  EXPECT_EQ(collector->number_entry->get(), "1");
  EXPECT_TRUE(selected_whole());
  ASSERT_TRUE(typed_says(table, 2, "2", "● Template do número 2 salvo com sucesso!"));
  // 1's picture typed as 3: refused as 1's, then 6 shown and typed.
  ASSERT_TRUE(typed_says(table, 1, "3", "● Não salvo: esta imagem já é o template do número 1"));
  EXPECT_EQ(collector->number_entry->get(), "3");
  EXPECT_TRUE(selected_whole());
  ASSERT_TRUE(typed_says(table, 6, "6", "● Template do número 6 salvo com sucesso!"));
  // A bad number is refused and stays too; the next one typed replaces it.
  ASSERT_TRUE(typed_says(table, 7, "99", "● Digite um número válido (0-36)"));
  EXPECT_EQ(collector->number_entry->get(), "99");
  EXPECT_TRUE(selected_whole());
  ASSERT_TRUE(typed_says(table, 7, "7", "● Template do número 7 salvo com sucesso!"));
  EXPECT_TRUE(filed("num_1_0.png") && filed("num_2_0.png") && filed("num_6_0.png") && filed("num_7_0.png"));
  EXPECT_FALSE(filed("num_12_0.png") || filed("num_36_0.png") || filed("num_3_0.png"));
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 4);

  // The region a pixel off: 2's picture is a new one, which 2's template still reads;
  // typed as 6 it is filed as 6 at once.
  sc->update_config([](CalibrationConfig& c) { c.roi_result.x += 1; });
  ASSERT_TRUE(typed_says(table, 2, "6", "● Template do número 6 salvo com sucesso!"));
  EXPECT_TRUE(filed("num_6_1.png"));
  EXPECT_EQ(boxes, std::vector<std::string>{});
  collector->_close();
  settle(50);
}

}  // namespace
}  // namespace kvaro::testing
