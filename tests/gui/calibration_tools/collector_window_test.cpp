// The template collector on a real Tk window under a private Xvfb: capture from the
// fixture table, refusal of flat and saturated pictures, the entry's number rules,
// the quick buttons and the stopping preview.
#include <opencv2/imgproc.hpp>

#include "core/screen/screen_capture.hpp"
#include "gui/app/theme.hpp"
#include "gui/calibration_tools/collector_window.hpp"
#include "gui/tk_fixture.hpp"
#include "screen_test_support.hpp"
#include "support/private_display.hpp"
#include "table/table_fixture.hpp"

namespace kvaro::gui {
namespace {

using kvaro::screentest::frame_for_tests;
using kvaro::screentest::temp_dir;
using kvaro::test::PrivateDisplay;

class CollectorTest : public kvaro::testing::TkTest {
 protected:
  void SetUp() override {
    frame_for_tests();
    // One private display per test process: Tk keeps its connection until the process ends.
    static PrivateDisplay shared;
    static const bool wm = shared.ok() && shared.start_wm();
    (void)wm;
    display = &shared;
    if (!display->ok()) GTEST_SKIP() << "Xvfb could not be started";
    kvaro::testing::TkTest::SetUp();
    dir = temp_dir("collector");
  }
  void TearDown() override {
    if (display && display->ok()) kvaro::testing::TkTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // A screen reader over a temporary folder; `grab` replaces the screen when set.
  std::unique_ptr<ScreenCapture> reader(std::function<cv::Mat(const Region&)> grab = {}) {
    ScreenCaptureSetup s;
    s.config_dir = dir / "config";
    s.templates_dir = dir / "templates";
    s.model_path = dir / "none.onnx";
    s.ocr_available = false;
    s.grab = std::move(grab);
    return std::make_unique<ScreenCapture>(s);
  }
  std::string text(const std::shared_ptr<tk::Label>& l) { return l->cget("text").text(); }
  std::string colour(const std::shared_ptr<tk::Label>& l) { return l->cget("text_color").text(); }

  PrivateDisplay* display = nullptr;
  std::filesystem::path dir;
};

TEST_F(CollectorTest, CapturesTemplatesFromTheFixtureTableAndRefusesDuplicates) {
  kvaro::testing::FixtureTable table({"-size", "48", "-geometry", "+700+40"});
  ASSERT_TRUE(table.ready());
  ASSERT_EQ(table.command("show 17"), "ok show");
  auto sc = reader();
  const auto r = table.result();
  sc->update_config([&](CalibrationConfig& c) { c.roi_result = {r.x, r.y, r.w, r.h, "resultado"}; });

  auto w = TemplateCollectorWindow::open(*root, *sc);
  EXPECT_EQ(text(w->roi_label), fmt::format("● ROI Configurado: ({}, {}) - {}x{}", r.x, r.y, r.w, r.h));
  EXPECT_EQ(text(w->status_label), "0 templates salvos | 0/37 números cobertos");
  EXPECT_EQ(text(w->missing_label).rfind("Números sem template: 0, 1, 2, 3,", 0), 0u);
  ASSERT_EQ(w->quick_buttons.size(), 15u);
  EXPECT_EQ(w->quick_buttons.front().first, 0);
  EXPECT_EQ(text(w->quick_more_label), "... e mais 22 números");
  // With no template the preview reads nothing.
  EXPECT_TRUE(wait_until([&] { return text(w->preview_label) == "● Não reconhecido"; }, 5000));

  w->number_entry->set(" 17 ");
  w->capture_button->invoke();
  EXPECT_EQ(text(w->capture_status), "● Template do número 17 salvo com sucesso!");
  EXPECT_EQ(colour(w->capture_status), theme::C["success"]);
  EXPECT_EQ(w->number_entry->get(), "");
  EXPECT_EQ(text(w->status_label), "1 templates salvos | 1/37 números cobertos");
  EXPECT_TRUE(std::filesystem::exists(dir / "templates" / "num_17_0.png"));

  // The same picture again is a duplicate; the number stays in the field, selected, so
  // that the next number typed replaces it.
  w->number_entry->set("17");
  w->window->focus_force();
  w->number_entry->focus_set();
  interp->update();
  w->number_entry->generate("<Return>");
  interp->update();
  EXPECT_EQ(text(w->capture_status), "● Não salvo (duplicado ou limite de 5 atingido)");
  EXPECT_EQ(colour(w->capture_status), theme::C["warning"]);
  EXPECT_EQ(w->number_entry->get(), "17");
  EXPECT_EQ(interp->call({w->number_entry->event_path(), "selection", "present"}).str(), "1");
  EXPECT_EQ(interp->call({w->number_entry->event_path(), "index", "sel.first"}).str(), "0");
  EXPECT_EQ(interp->call({w->number_entry->event_path(), "index", "sel.last"}).str(), "2");

  // The stored template is what the preview now reads.
  EXPECT_TRUE(wait_until([&] { return text(w->preview_label) == "Detectado: 17"; }, 5000));
  EXPECT_EQ(text(w->confidence_label).rfind("Confiança: ", 0), 0u);

  // A quick button captures its own number and disappears with the rebuild.
  ASSERT_EQ(table.command("show 0"), "ok show");
  interp->run_for(100);
  w->quick_buttons.front().second->invoke();
  EXPECT_EQ(text(w->capture_status), "● Template do número 0 salvo com sucesso!");
  EXPECT_EQ(w->quick_buttons.front().first, 1);
  EXPECT_EQ(text(w->status_label), "2 templates salvos | 2/37 números cobertos");

  // Closing stops the preview: no further screen read.
  w->_close();
  const int reads = w->preview_updates;
  interp->run_for(1500);
  EXPECT_EQ(w->preview_updates, reads);
  EXPECT_FALSE(w->exists());
}

TEST_F(CollectorTest, RefusesFlatAndSaturatedPicturesAndBadNumbers) {
  cv::Mat picture;
  auto sc = reader([&](const Region& r) {
    cv::Mat m;
    cv::resize(picture, m, {r.width, r.height}, 0, 0, cv::INTER_NEAREST);
    return m;
  });
  sc->update_config([&](CalibrationConfig& c) { c.roi_result = {10, 10, 40, 40, "resultado"}; });
  picture = cv::Mat(40, 40, CV_8UC3, cv::Scalar(128, 128, 128));
  auto w = TemplateCollectorWindow::open(*root, *sc);

  struct Case {
    const char* entry;
    cv::Mat pic;
    const char* want;
  };
  cv::Mat white(40, 40, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::rectangle(white, {10, 10}, {14, 14}, cv::Scalar(0, 0, 0), cv::FILLED);  // contrast, but nearly all white
  cv::Mat black(40, 40, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::rectangle(black, {10, 10}, {15, 15}, cv::Scalar(255, 255, 255), cv::FILLED);
  cv::Mat good(40, 40, CV_8UC3, cv::Scalar(40, 40, 40));
  cv::putText(good, "7", {8, 32}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(240, 240, 240), 3);
  const cv::Mat grey(40, 40, CV_8UC3, cv::Scalar(128, 128, 128));
  const Case cases[] = {
      {"", grey, "● Digite um número válido (0-36)"},
      {"abc", grey, "● Digite um número válido (0-36)"},
      {"7.5", grey, "● Digite um número válido (0-36)"},
      {"37", grey, "● Digite um número válido (0-36)"},
      {"-1", grey, "● Digite um número válido (0-36)"},
      {"7", grey, "● Imagem inválida (sem contraste suficiente)"},
      {"7", white, "● Imagem inválida (sem contraste suficiente)"},
      {"7", black, "● Imagem inválida (sem contraste suficiente)"},
      {"7", good, "● Template do número 7 salvo com sucesso!"},
  };
  for (const auto& c : cases) {
    picture = c.pic;
    w->number_entry->set(c.entry);
    w->_capture_template();
    EXPECT_EQ(text(w->capture_status), c.want) << "entry '" << c.entry << "'";
  }
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 1);

  // The bounds of the validation, on grey pictures made directly.
  cv::Mat half(10, 10, CV_8UC1);
  for (int i = 0; i < 100; ++i) half.data[i] = static_cast<uchar>(i % 2 ? 250 : 220);  // mean 235, std 15
  EXPECT_TRUE(TemplateCollectorWindow::_validate_image(half));
  for (int i = 0; i < 100; ++i) half.data[i] = static_cast<uchar>(i % 2 ? 251 : 221);  // mean 236
  EXPECT_FALSE(TemplateCollectorWindow::_validate_image(half));
  for (int i = 0; i < 100; ++i) half.data[i] = static_cast<uchar>(i % 2 ? 35 : 5);  // mean 20, std 15
  EXPECT_TRUE(TemplateCollectorWindow::_validate_image(half));

  // A region 0 wide or 0 high is not configured: the preview and the capture say so.
  for (const Region& unset : {Region{10, 10, 0, 40, "resultado"}, Region{10, 10, 40, 0, "resultado"}}) {
    sc->update_config([&](CalibrationConfig& c) { c.roi_result = unset; });
    w->number_entry->set("8");
    w->_capture_template();
    EXPECT_EQ(text(w->capture_status), "● Configure o ROI primeiro!");
    w->_update_preview();
    EXPECT_EQ(text(w->preview_label), "ROI não configurado");
    EXPECT_EQ(text(w->confidence_label), "");
  }
  EXPECT_EQ(sc->template_matcher().get_total_templates(), 1);
  w->_close();
  w = TemplateCollectorWindow::open(*root, *sc);
  EXPECT_EQ(text(w->roi_label), "● ROI não configurado! Configure primeiro na tela de calibração.");
  EXPECT_EQ(colour(w->roi_label), theme::C["danger"]);
  w->_close();
}

// The record's default box (0, 0, 100 x 100, what a folder never calibrated holds) is a
// region like any other, as the calibration window shows it "● Configurado": the
// collector shows it configured, reads it and captures from it.
TEST_F(CollectorTest, TheRecordsDefaultRegionIsConfigured) {
  std::vector<Region> grabbed;
  cv::Mat good(100, 100, CV_8UC3, cv::Scalar(40, 40, 40));
  cv::putText(good, "5", {25, 75}, cv::FONT_HERSHEY_SIMPLEX, 2.0, cv::Scalar(240, 240, 240), 5);
  auto sc = reader([&](const Region& r) {
    grabbed.push_back(r);
    return good.clone();
  });
  ASSERT_EQ(sc->config()->roi_result.as_box(), (std::array<int, 4>{0, 0, 100, 100}));
  auto w = TemplateCollectorWindow::open(*root, *sc);
  EXPECT_EQ(text(w->roi_label), "● ROI Configurado: (0, 0) - 100x100");
  EXPECT_EQ(colour(w->roi_label), theme::C["success"]);
  EXPECT_EQ(w->preview_updates, 1);
  EXPECT_EQ(text(w->preview_label), "● Não reconhecido");
  w->number_entry->set("5");
  w->_capture_template();
  EXPECT_EQ(text(w->capture_status), "● Template do número 5 salvo com sucesso!");
  ASSERT_FALSE(grabbed.empty());
  EXPECT_EQ(grabbed.back().as_box(), (std::array<int, 4>{0, 0, 100, 100}));
  w->_close();
}

}  // namespace
}  // namespace kvaro::gui
