// Start-up of the real window: splash, profile opening, release check, main screen.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app_fixture.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/tk/widget.hpp"
#include "mission/background_thread.hpp"
#include "util/files.hpp"

namespace kvaro::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(AppTest, ExistingProfileOpensToTheMainWindowWithItsBankroll) {
  make_profile("ana", 1234.5);
  // The release service answers (nothing new) only once the test has seen the window shown.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto open = std::make_shared<bool>(false);
  gui::KvaroAppOptions options;
  options.release_check = [gate, open]() -> std::optional<nlohmann::ordered_json> {
    std::unique_lock lock(gate->first);
    gate->second.wait(lock, [&] { return *open; });
    return std::nullopt;
  };
  const auto answer = [gate, open] {
    {
      std::lock_guard lock(gate->first);
      *open = true;
    }
    gate->second.notify_all();
  };
  // However the test ends, the check's thread is let go before the window is destroyed.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } const answer_at_end{answer};
  start(options);
  // Hidden behind the splash while it builds, then shown.
  EXPECT_EQ(app->root().state(), "withdrawn");
  ASSERT_NE(app->startup_status(), nullptr);
  EXPECT_EQ(app->startup_status()->cget("text").text(), "Preparando sessão local...");
  // Typing goes through the input methods again (dead keys compose accents) once the
  // constructor has built the splash and the start-up frame without them.
  EXPECT_EQ(app->interp().call({"tk", "useinputmethods"}).to_int(), 1);
  ASSERT_TRUE(run_until(
      [this] { return app->startup_status() && app->startup_status()->cget("text").text() == "Bem-vindo!"; }));
  EXPECT_EQ(app->startup_status()->cget("text_color").text(), gui::theme::C["success"]);
  EXPECT_TRUE(run_until([this] { return app->root().state() == "normal"; }, 1000));
  EXPECT_FALSE(app->main_built());  // the release check comes first
  answer();
  ASSERT_TRUE(run_until([this] { return app->main_built(); }));
  EXPECT_EQ(app->startup_status(), nullptr);
  EXPECT_EQ(app->root().title(), "🔥 Kvaro v4.9.8");
  EXPECT_DOUBLE_EQ(app->shared()->strategy_manager->get_status().value("bankroll", 0.0), 1234.5);
  EXPECT_EQ(app->displays, 1);
  EXPECT_NE(log_text().find("] Kvaro v4.9.8 iniciado\n"), std::string::npos);
  // Screen reader and play loop are absent in this build; the window runs without them.
  EXPECT_EQ(app->runner().screen_reader(), nullptr);
  EXPECT_EQ(app->runner().play_loop(), nullptr);
  // The day's loss took the profile's instance lock: a second program cannot open it.
  DataManager other(data);
  EXPECT_FALSE(other.activate_profile("ana", false).first);
}

TEST_F(AppTest, NewComputerCreatesItsProfileFromTheStartScreen) {
  start();
  ASSERT_TRUE(run_until([this] {
    return app->startup_status() && app->startup_status()->cget("text").text() == "Nenhum perfil local encontrado";
  }));
  EXPECT_EQ(app->startup_status()->cget("text_color").text(), gui::theme::C["danger"]);
  run_for(800);
  EXPECT_FALSE(app->main_built());  // no main screen follows a failure
  // The user asks for a profile and types its name in the dialog.
  tk::Button* button = nullptr;
  for (const auto& c : app->root().children()) {
    for (const auto& g : c->children()) {
      if (auto b = dynamic_cast<tk::Button*>(g.get())) button = b;
    }
  }
  ASSERT_NE(button, nullptr);
  app->interp().after(100, [] {
    tk::Window* dlg = tk::open_input_dialog();
    ASSERT_NE(dlg, nullptr);
    std::function<void(tk::Widget&)> walk = [&](tk::Widget& w) {
      for (const auto& c : w.children()) {
        if (auto e = dynamic_cast<tk::Entry*>(c.get())) e->set("bruno");
        walk(*c);
      }
    };
    walk(*dlg);
    std::function<void(tk::Widget&)> ok = [&](tk::Widget& w) {
      for (const auto& c : w.children()) {
        if (auto b = dynamic_cast<tk::Button*>(c.get()); b && b->cget("text").text() == "OK") {
          b->invoke();
          return;
        }
        ok(*c);
      }
    };
    ok(*dlg);
  });
  button->invoke();
  ASSERT_TRUE(run_until([this] { return app->main_built(); }));
  EXPECT_EQ(app->shared()->data_manager->get_current_user()->username, "bruno");
}

TEST_F(AppTest, TwoProfilesShowTheRefusalAndNoMainScreen) {
  make_profile("ana");
  make_profile("bia");
  start();
  ASSERT_TRUE(run_until([this] {
    return app->startup_status() && app->startup_status()->cget("text").text() == "Mais de um perfil local encontrado";
  }));
  run_for(1000);
  EXPECT_FALSE(app->main_built());
}

// The main screen is built while the pause after the profile opening runs, but the
// window shows only the start-up frame until the release check has answered, and that
// is never sooner than the pause after the profile opening (which follows the constructor).
TEST_F(AppTest, TheMainScreenIsBuiltOutOfSightAndShowsOnlyAfterThePauseAndTheCheck) {
  make_profile("ana", 250.0);
  auto checked = std::make_shared<std::atomic<bool>>(false);
  gui::KvaroAppOptions options;
  options.release_check = [checked]() -> std::optional<nlohmann::ordered_json> {
    checked->store(true);
    return std::nullopt;
  };
  start(options);
  const auto constructed = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until([this] { return app->built_screen() != nullptr || app->main_built(); }));
  // Still inside the splash's hold (the usual case): the window has not been shown yet.
  if (std::chrono::steady_clock::now() - constructed < std::chrono::milliseconds(gui::SPLASH_HOLD_MS - 50)) {
    EXPECT_EQ(app->root().state(), "withdrawn");
  }
  EXPECT_FALSE(app->main_built());
  EXPECT_FALSE(checked->load());
  // Built, with the profile's bankroll, and out of the window: the start-up frame is all
  // the window holds, and it says the profile is open.
  EXPECT_DOUBLE_EQ(app->shared()->strategy_manager->get_status().value("bankroll", 0.0), 250.0);
  const std::string views = app->built_screen()->views()->path();
  EXPECT_EQ(app->interp().call({"winfo", "manager", views}).str(), "");
  ASSERT_NE(app->startup_status(), nullptr);
  EXPECT_EQ(app->startup_status()->cget("text").text(), "Bem-vindo!");
  std::vector<std::string> shown_before_main;
  ASSERT_TRUE(run_until([&] {
    if (!app->main_built()) {
      if (app->interp().call({"winfo", "ismapped", views}).str() == "1") shown_before_main.push_back("main view");
      if (!app->startup_status()) shown_before_main.push_back("start-up frame gone");
    }
    return app->main_built();
  }));
  const auto main_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(shown_before_main.empty()) << shown_before_main.front();
  EXPECT_TRUE(checked->load());
  EXPECT_GE(main_at - constructed, std::chrono::milliseconds(gui::PRE_MAIN_CHECK_DELAY_MS));
  EXPECT_EQ(app->startup_status(), nullptr);
  EXPECT_EQ(app->interp().call({"winfo", "manager", views}).str(), "pack");
  EXPECT_EQ(app->displays, 1);
}

// A main screen whose build fails: the failure reaches the UI-call pump's log when the
// main screen is due, not before, and the window keeps what was built (no start-up frame).
TEST_F(AppTest, AMainScreenBuildThatFailsIsReportedWhenTheMainScreenIsDue) {
  make_profile("ana");
  auto logged_before_check = std::make_shared<std::atomic<bool>>(false);
  gui::KvaroAppOptions options;
  options.runtime.screen_capture = []() -> std::shared_ptr<mission::ScreenReader> {
    throw std::runtime_error("leitor de tela quebrado");
  };
  options.release_check = [this, logged_before_check]() -> std::optional<nlohmann::ordered_json> {
    logged_before_check->store(logged("Erro em callback de UI"));
    return std::nullopt;
  };
  start(options);
  ASSERT_TRUE(run_until([this] { return logged("leitor de tela quebrado"); }, 4000));
  EXPECT_FALSE(logged_before_check->load());
  EXPECT_TRUE(logged("Erro em callback de UI (_call_on_ui)"));
  EXPECT_EQ(app->startup_status(), nullptr);
  EXPECT_FALSE(app->main_built());
}

TEST_F(AppTest, AReleaseServiceThatHangsNeverHoldsBackTheMainScreen) {
  make_profile("ana");
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto open = std::make_shared<bool>(false);
  gui::KvaroAppOptions options;
  options.pre_main_check_limit = 800ms;
  options.release_check = [gate, open]() -> std::optional<nlohmann::ordered_json> {
    std::unique_lock lock(gate->first);
    gate->second.wait(lock, [&] { return *open; });
    return nlohmann::ordered_json{{"version", "9.9.9"}};
  };
  start(options);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_until([this] { return app->main_built(); }, 4000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);  // the limit, not the hanging service
  EXPECT_EQ(app->banners, 0);
  {
    std::lock_guard lock(gate->first);
    *open = true;
  }
  gate->second.notify_all();
  // The late answer still shows its banner, and the main screen is not built twice.
  EXPECT_TRUE(run_until([this] { return app->banners >= 1; }, 2000));
  EXPECT_EQ(app->displays, 1);
}

// Data files found spoiled at start-up: the main screen still opens, and each notice
// reaches the activity log and one warning dialog, once.
TEST_F(AppTest, SpoiledDataFilesAreToldInTheLogAndInOneDialog) {
  make_profile("ana");
  const auto spoil = [](const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    atomic_write_file(path, bytes);
  };
  spoil(data / "sessions_ana.json", "[{");
  spoil(data / "daily_risk_ana.json", "não é json");
  spoil(data / "reduvuze_ved" / "users" / "ana.json", "[1, 2]");
  start();
  const std::vector<std::string>& dialogs = record_dialogs();
  ASSERT_TRUE(run_until([this] { return app->main_built(); }));
  ASSERT_TRUE(run_until([&] { return !dialogs.empty(); }, 2000));
  run_for(300);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].rfind("warning|Arquivos de dados com problema|", 0), 0u) << dialogs[0];
  const std::string log = log_text();
  const std::vector<std::string> fragments = {
      "As sessões salvas em " + (data / "sessions_ana.json").string() + " estão ilegíveis.",
      "O registro diário de perdas " + (data / "daily_risk_ana.json").string() + " está ilegível.",
      "O arquivo de preferências " + (data / "reduvuze_ved" / "users" / "ana.json").string() + " está ilegível."};
  for (const std::string& fragment : fragments) {
    EXPECT_NE(dialogs[0].find(fragment), std::string::npos) << fragment;
    const auto at = log.find(fragment);
    ASSERT_NE(at, std::string::npos) << fragment << "\n" << log;
    EXPECT_EQ(log.find(fragment, at + 1), std::string::npos) << fragment;
  }
  EXPECT_NE(log.find("iniciado\n"), std::string::npos);
  EXPECT_TRUE(app->shared()->data_manager->take_notices().empty());
  // The spoiled files are all still there, as they were.
  EXPECT_EQ(read_file(data / "daily_risk_ana.json"), "não é json");
  EXPECT_EQ(read_file(data / "reduvuze_ved" / "users" / "ana.json"), "[1, 2]");
}

// What the start found before the window (an update plan set aside) is told
// among the start-up notices: in the log and in the one dialog.
TEST_F(AppTest, TheStartsOwnNoticesReachTheDialog) {
  make_profile("ana");
  gui::KvaroAppOptions options;
  options.start_notices = {"Uma atualização interrompida não foi retomada: teste."};
  start(std::move(options));
  const std::vector<std::string>& dialogs = record_dialogs();
  ASSERT_TRUE(run_until([this] { return app->main_built(); }));
  ASSERT_TRUE(run_until([&] { return !dialogs.empty(); }, 2000));
  run_for(300);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].find("Uma atualização interrompida não foi retomada: teste."), std::string::npos) << dialogs[0];
  EXPECT_NE(log_text().find("Uma atualização interrompida não foi retomada: teste."), std::string::npos);
}

TEST_F(AppTest, AStartWithNothingSpoiledShowsNoDialog) {
  make_profile("ana");
  start();
  const std::vector<std::string>& dialogs = record_dialogs();
  ASSERT_TRUE(run_until([this] { return app->main_built(); }));
  run_for(500);
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(log_text().find("⚠️"), std::string::npos);
}

// A window destroyed while its profile still opens: the opening either ends before
// the window goes or writes nothing at all, so no thread is left writing the profile
// files, and the profile is free for the next start.
TEST_F(AppTest, AWindowDestroyedWhileItsProfileOpensLeavesNoWriterBehind) {
  make_profile("ana");
  const int running_before = mission::running_background_threads();
  start();
  app.reset();
  EXPECT_LE(mission::running_background_threads(), running_before);
  DataManager next(data);
  EXPECT_TRUE(next.activate_profile("ana", false).first);
  next.clear_active_profile();
}

TEST_F(AppTest, ReducedMotionShowsTheWindowWithoutTheHold) {
  make_profile("ana");
  gui::set_reduced_motion(true);
  start();
  app->interp().update();
  EXPECT_EQ(app->root().state(), "normal");
}

// OpenCV's image codec module and its chain of libraries (GDAL, poppler, HDF5,
// ...) are loaded only when an image is decoded through it, OpenCV's dnn module
// (with protobuf) only when a model is loaded, its features2d (with flann) and
// calib3d modules only when a table is located, Tesseract (with leptonica, curl,
// gnutls, ...) only on the first text read and ALSA only on the first sound: none
// of them is mapped once the main window shows, its pictures drawn and its screen
// reader built.
TEST_F(AppTest, MainWindowShowsWithoutOpenCvsCodecModule) {
  make_profile("ana", 100.0);
  ASSERT_TRUE(start_to_main());
  std::ifstream maps("/proc/self/maps");
  std::size_t libraries = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(".so") == std::string::npos) continue;
    ++libraries;
    for (const char* name : {"libopencv_imgcodecs", "libgdal", "libgdcm", "libpoppler", "libhdf5", "libOpenEXR",
                             "libopencv_dnn", "libprotobuf", "libopencv_features2d", "libopencv_flann",
                             "libopencv_calib3d", "libtesseract", "liblept", "libgnutls", "libcurl", "libasound"})
      EXPECT_EQ(line.find(name), std::string::npos) << line;
  }
  EXPECT_GT(libraries, 0u);
}

}  // namespace
}  // namespace kvaro::testing
