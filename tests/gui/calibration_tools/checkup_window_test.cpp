// The checkup window on a real Tk window under a private Xvfb: a whole run on an
// empty data folder, progress, a failing run that shows its error, the results view's
// texts and colours, opening the report and closing during a run.
#include <atomic>
#include <fstream>

#include "core/checkup/checkup.hpp"
#include "gui/app/theme.hpp"
#include "gui/calibration_tools/checkup_window.hpp"
#include "gui/tk_fixture.hpp"
#include "screen_test_support.hpp"
#include "support/checkup_locations.hpp"
#include "support/private_display.hpp"

namespace kvaro::gui {
namespace {

using kvaro::screentest::temp_dir;
using kvaro::test::PrivateDisplay;
using OJ = nlohmann::ordered_json;

class CheckupWindowTest : public kvaro::testing::TkTest {
 protected:
  void SetUp() override {
    kvaro::screentest::frame_for_tests();
    static PrivateDisplay shared;
    static const bool wm = shared.ok() && shared.start_wm();
    (void)wm;
    if (!shared.ok()) GTEST_SKIP() << "Xvfb could not be started";
    kvaro::testing::TkTest::SetUp();
    root_dir = temp_dir("checkup_window");
    loc = kvaro::testing::checkup_locations_under(root_dir);
  }
  void TearDown() override {
    if (interp) kvaro::testing::TkTest::TearDown();
    std::filesystem::remove_all(root_dir);
  }
  // A runner over the temporary folders; `edit` may replace categories.
  CheckupWindow::RunnerFactory factory(std::function<void(CheckupRunner&)> edit = {}) {
    return [this, edit](ScreenCapture* sc, CheckupRunner::ProgressFn p) {
      CheckupHooks h;
      h.ocr_installed = [] { return false; };
      auto r = std::make_unique<CheckupRunner>(sc, std::move(p), loc, h);
      if (edit) edit(*r);
      return r;
    };
  }
  static std::string text(const std::shared_ptr<tk::Label>& l) { return l->cget("text").text(); }
  static std::string colour(const std::shared_ptr<tk::Label>& l) { return l->cget("text_color").text(); }

  std::filesystem::path root_dir;
  CheckupLocations loc;
};

TEST_F(CheckupWindowTest, RunsOnAnEmptyDataFolderAndShowsEveryCategory) {
  std::vector<std::filesystem::path> opened;
  auto w = CheckupWindow::open(*root, nullptr, factory(), [&](const std::filesystem::path& p) {
    opened.push_back(p);
    return true;
  });
  EXPECT_EQ(text(w->progress_label), "Iniciando checkup...");
  EXPECT_EQ(w->save_btn->cget("state").text(), "disabled");
  EXPECT_EQ(w->summary_frame->winfo_manager(), "");
  ASSERT_TRUE(wait_until([&] { return w->_report.has_value(); }, 60000));

  const auto& s = (*w->_report)["summary"];
  const long long fails = s["FALHA"].get<long long>();
  ASSERT_GT(fails, 0);
  EXPECT_EQ(text(w->progress_label), "CHECKUP COMPLETO: " + std::to_string(fails) + " FALHA(S) encontrada(s)");
  EXPECT_EQ(colour(w->progress_label), theme::C["danger"]);
  EXPECT_EQ(text(w->summary_counts[0]), std::to_string(s["OK"].get<long long>()));
  EXPECT_EQ(text(w->summary_counts[2]), std::to_string(fails));
  EXPECT_EQ(w->summary_frame->winfo_manager(), "pack");
  ASSERT_EQ(w->blocks.size(), 8u);
  EXPECT_EQ(text(w->blocks[0].title), "1. Dependencias");
  // The live-reading statement is longer than 60 characters: cut to 57 and "...".
  EXPECT_EQ(text(w->blocks[0].rows[0].detail), "Principal: extensao Chrome -> 127.0.0.1:8777; OpenCV/OCR ...");
  EXPECT_EQ(text(w->blocks[2].rows[0].mark), "[XX] calibration.json");
  EXPECT_EQ(colour(w->blocks[2].rows[0].mark), theme::C["danger"]);
  EXPECT_EQ(text(w->blocks[2].counts), "0 OK, 1 falhas");
  EXPECT_EQ(text(w->blocks[5].rows[0].mark), "[--] ScreenCapture");
  EXPECT_EQ(colour(w->blocks[5].title), theme::C["success"]);  // all skipped
  EXPECT_EQ(text(w->blocks[5].counts), "0 OK");

  ASSERT_TRUE(w->_report_path.has_value());
  EXPECT_TRUE(std::filesystem::exists(*w->_report_path));
  EXPECT_EQ(w->_report_path->parent_path(), loc.log_dir);
  EXPECT_EQ(text(w->path_label), "Relatorio salvo em: " + w->_report_path->string());
  EXPECT_EQ(w->save_btn->cget("state").text(), "normal");
  w->save_btn->invoke();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], *w->_report_path);
  std::filesystem::remove(*w->_report_path);
  w->save_btn->invoke();  // the file is gone: nothing happens
  EXPECT_EQ(opened.size(), 1u);
  w->close_btn->invoke();
  EXPECT_FALSE(w->exists());
}

TEST_F(CheckupWindowTest, ShowsProgressWhileACategoryRuns) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto w = CheckupWindow::open(*root, nullptr, factory([release](CheckupRunner& r) {
    for (std::size_t i = 0; i < 8; ++i)
      r.replace_category(i, [i, release] {
        while (i == 1 && !release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::vector<CheckResult>{{"c", "OK", "", nullptr}};
      });
  }));
  EXPECT_TRUE(wait_until([&] { return text(w->progress_label) == "Verificando: 2. Hardware / SO (2/8)"; }, 10000));
  EXPECT_EQ(colour(w->progress_label), theme::C["accent"]);
  release->store(true);
  ASSERT_TRUE(wait_until([&] { return w->_report.has_value(); }, 10000));
  EXPECT_EQ(text(w->progress_label), "CHECKUP COMPLETO: Tudo OK! (8 verificacoes)");
  EXPECT_EQ(colour(w->progress_label), theme::C["success"]);
}

TEST_F(CheckupWindowTest, AFailedRunShowsItsErrorInsteadOfRunningForever) {
  // The runner cannot be built.
  auto w = CheckupWindow::open(*root, nullptr,
                               [](ScreenCapture*, CheckupRunner::ProgressFn) -> std::unique_ptr<CheckupRunner> {
                                 throw std::runtime_error("pasta de logs inacessivel");
                               });
  ASSERT_TRUE(wait_until([&] { return text(w->progress_label) != "Iniciando checkup..."; }, 10000));
  EXPECT_EQ(text(w->progress_label), "Checkup falhou: pasta de logs inacessivel");
  EXPECT_EQ(colour(w->progress_label), theme::C["danger"]);
  EXPECT_EQ(w->save_btn->cget("state").text(), "disabled");
  w->_close();

  // The report cannot be saved: a file stands where the log folder belongs.
  std::filesystem::create_directories(root_dir);
  std::ofstream(root_dir / "blocker") << "x";
  loc.log_dir = root_dir / "blocker" / "logs";
  auto w2 = CheckupWindow::open(*root, nullptr, factory());
  ASSERT_TRUE(wait_until([&] { return w2->worker_finished(); }, 60000));
  ASSERT_TRUE(wait_until([&] { return text(w2->progress_label).rfind("Checkup falhou: ", 0) == 0; }, 5000));
  EXPECT_FALSE(w2->_report.has_value());
  EXPECT_EQ(w2->save_btn->cget("state").text(), "disabled");
}

TEST_F(CheckupWindowTest, ResultsViewTextsAndColours) {
  EXPECT_EQ(checkup_verdict(OJ{{"OK", 3}, {"AVISO", 2}, {"FALHA", 1}, {"SKIP", 4}}),
            std::make_pair(std::string("CHECKUP COMPLETO: 1 FALHA(S) encontrada(s)"), std::string("danger")));
  EXPECT_EQ(checkup_verdict(OJ{{"OK", 3}, {"AVISO", 2}, {"FALHA", 0}, {"SKIP", 4}}),
            std::make_pair(std::string("CHECKUP COMPLETO: 2 aviso(s), 3 OK"), std::string("warning")));
  EXPECT_EQ(checkup_verdict(OJ{{"OK", 3}, {"AVISO", 0}, {"FALHA", 0}, {"SKIP", 4}}),
            std::make_pair(std::string("CHECKUP COMPLETO: Tudo OK! (3 verificacoes)"), std::string("success")));

  // A window whose run never starts, given a report by hand.
  auto w = CheckupWindow::open(*root, nullptr, factory([](CheckupRunner& r) {
    for (std::size_t i = 0; i < 8; ++i) r.replace_category(i, [] { return std::vector<CheckResult>{}; });
  }));
  ASSERT_TRUE(wait_until([&] { return w->_report.has_value(); }, 10000));
  OJ report = OJ::object();
  report["summary"] = {{"OK", 0}, {"AVISO", 1}, {"FALHA", 1}, {"SKIP", 0}};
  OJ a = OJ::array();
  a.push_back({{"name", "sessenta"}, {"status", "AVISO"}, {"detail", std::string(59, 'x') + "é"}});
  a.push_back({{"name", "sessenta e um"}, {"status", "FALHA"}, {"detail", std::string(60, 'y') + "ç"}});
  a.push_back({{"name", "estranho"}, {"status", "XYZ"}});
  report["categories"] = {{"Mista", a}};
  w->_report = report;
  w->_report_path.reset();
  w->_show_results();
  ASSERT_EQ(w->blocks.size(), 1u);
  const auto& b = w->blocks[0];
  EXPECT_EQ(text(b.counts), "0 OK, 1 avisos, 1 falhas");
  EXPECT_EQ(colour(b.title), theme::C["danger"]);
  EXPECT_EQ(text(b.rows[0].detail), std::string(59, 'x') + "é");
  EXPECT_EQ(text(b.rows[1].detail), std::string(57, 'y') + "...");
  EXPECT_EQ(text(b.rows[2].mark), "[??] estranho");
  EXPECT_EQ(colour(b.rows[2].mark), theme::C["text"]);
  EXPECT_EQ(text(b.rows[2].detail), "");
  EXPECT_EQ(text(b.rows[0].mark), "[!!] sessenta");
  EXPECT_EQ(colour(b.rows[0].mark), theme::C["warning"]);
}

TEST_F(CheckupWindowTest, ClosingDuringTheRunStillSavesTheReport) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto w = CheckupWindow::open(*root, nullptr, factory([release](CheckupRunner& r) {
    r.replace_category(0, [release] {
      while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return std::vector<CheckResult>{};
    });
  }));
  ASSERT_TRUE(wait_until([&] { return text(w->progress_label).rfind("Verificando: 1.", 0) == 0; }, 10000));
  w->_close();
  EXPECT_FALSE(w->exists());
  release->store(true);
  ASSERT_TRUE(wait_until([&] { return w->worker_finished(); }, 60000));
  interp->run_for(200);
  EXPECT_FALSE(w->_report.has_value() && w->blocks.size() > 0);
  bool saved = false;
  for (const auto& e : std::filesystem::directory_iterator(loc.log_dir))
    saved |= e.path().filename().string().rfind("checkup_", 0) == 0;
  EXPECT_TRUE(saved);
}

}  // namespace
}  // namespace kvaro::gui
