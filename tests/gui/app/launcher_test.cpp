// The launcher: its switches, the packaging self-test report, and the real program
// started under the display, shown and closed by the window manager's close request.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "../../support/private_display.hpp"
#include "app/startup.hpp"
#include "app_fixture.hpp"
#include "util/pyjson.hpp"

namespace kvaro::testing {
namespace {

using namespace std::chrono_literals;
using kvaro::test::PrivateDisplay;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

TEST(Launcher, SwitchesBecomeEnvironmentVariables) {
  ::unsetenv("REDUVUZE_VED_ALLOW_REAL_BETS");
  ::setenv("REDUVUZE_VED_REAL_BET_MAX_AMOUNT", "7", 1);
  app::apply_runtime_flags({});
  EXPECT_EQ(env("REDUVUZE_VED_ALLOW_REAL_BETS"), "<unset>");
  app::apply_runtime_flags(
      {"--chromium-real-bet-max=", "--chromium-real-bet-max=   ", "--CHROMIUM-REAL-BETS", "--chromium-real-betsX"});
  EXPECT_EQ(env("REDUVUZE_VED_REAL_BET_MAX_AMOUNT"), "7");
  EXPECT_EQ(env("REDUVUZE_VED_ALLOW_REAL_BETS"), "<unset>");
  app::apply_runtime_flags({"--chromium-real-bets", "--chromium-real-bet-max= 25,5 ", "--chromium-real-bet-max=a=b"});
  EXPECT_EQ(env("REDUVUZE_VED_ALLOW_REAL_BETS"), "true");
  EXPECT_EQ(env("REDUVUZE_VED_REAL_BET_MAX_AMOUNT"), "a=b");
  EXPECT_EQ(app::banner_text(), std::string(50, '=') + "\n   Kvaro v4.9.8\n   Sistema Profissional de Apostas\n" +
                                    std::string(50, '=') + "\n\n");
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvaro-program-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  int run(const std::string& args) {
    const std::string cmd = "KVARO_LOG_DIR='" + (dir / "logs").string() + "' " + (staged_dir() / "kvaro").string() +
                            " " + args + " > '" + (dir / "out.txt").string() + "' 2>&1";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Starts the program with its output and log in the test's folder; its pid, or -1.
  pid_t spawn(const fs::path& program) {
    ::setenv("KVARO_LOG_DIR", (dir / "logs").c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string exe = program.string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  fs::path dir;
  int status = -1;
};

TEST_F(ProgramTest, PackagingSelfTestWritesItsReport) {
  // The size of the display the test runs on. The connection is opened first and held:
  // an X server started without -noreset resets when its last client leaves, and a
  // connection made during that reset fails.
  const std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(d, nullptr);
  const int screen = DefaultScreen(d.get());
  const auto screen_size =
      nlohmann::ordered_json::array({DisplayWidth(d.get(), screen), DisplayHeight(d.get(), screen)});
  const fs::path report = dir / "report.json";
  std::ofstream(report) << "old";
  ASSERT_EQ(run("--packaging-self-test '" + report.string() + "'"), 0) << read_all(dir / "out.txt");
  const std::string text = read_all(report);
  EXPECT_EQ(text.find("\r\n"), 1u);
  EXPECT_NE(text.back(), '\n');
  const auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sys_path", "app_dir", "main_compiled", "live_compiled", "requests_file",
                                            "screen_size", "cursor_position", "intercepted_clicks", "mouseinfo_absent",
                                            "product_pyautogui_ok"}));
  EXPECT_EQ(j["app_dir"], staged_dir().string());
  EXPECT_EQ(j["screen_size"], screen_size);
  EXPECT_NE(j["cursor_position"], nlohmann::ordered_json::array({100, 100}));
  bool click = false;
  for (const auto& e : j["intercepted_clicks"]) {
    EXPECT_NE(e[0], "_position");
    if (e[0] == "_click") {
      click = true;
      EXPECT_EQ(e[1], nlohmann::ordered_json::array({20, 20, "left"}));
    }
  }
  EXPECT_TRUE(click);
  EXPECT_TRUE(j["mouseinfo_absent"].get<bool>());
  EXPECT_TRUE(j["product_pyautogui_ok"].get<bool>());
  // No banner, no logging: the start-up sequence did not run.
  EXPECT_EQ(read_all(dir / "out.txt"), "");
  EXPECT_FALSE(fs::exists(dir / "logs" / "kvaro.log"));
}

TEST_F(ProgramTest, PackagingSelfTestIntoAMissingFolderFailsAndWritesNothing) {
  EXPECT_EQ(run("--packaging-self-test '" + (dir / "nope" / "r.json").string() + "'"), 1);
  EXPECT_FALSE(fs::exists(dir / "nope"));
  EXPECT_NE(read_all(dir / "out.txt").find("Traceback"), std::string::npos);
}

TEST_F(ProgramTest, AWindowThatCannotStartIsReportedAndTheProgramEnds) {
  // No display: the window cannot start. The self-test switch without its report path is
  // ignored, so this is the normal start-up.
  const std::string display = env("DISPLAY");
  ::unsetenv("DISPLAY");
  const int status_without_display = run("--packaging-self-test");
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(status_without_display, 0);
  const std::string out = read_all(dir / "out.txt");
  EXPECT_NE(out.find("Iniciando aplicativo..."), std::string::npos) << out;
  EXPECT_NE(out.find("\nERRO: "), std::string::npos) << out;
  EXPECT_NE(read_all(dir / "logs" / "kvaro.log").find("[CRITICAL] Kvaro: Erro fatal ao iniciar aplicativo: "),
            std::string::npos);
}

// The id of a window whose title holds `title`, or 0.
unsigned long find_window(Display* d, ::Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    const bool match = std::string(name).find(title) != std::string::npos;
    XFree(name);
    if (match) return w;
  }
  ::Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  unsigned long found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

TEST_F(ProgramTest, TheProgramOpensItsWindowAndEndsCleanlyWhenClosed) {
  // The staged program folder keeps its own data; this run uses a copy with one profile.
  const fs::path prog = dir / "prog";
  fs::copy(staged_dir(), prog, fs::copy_options::recursive);
  fs::remove_all(prog / "data");
  fs::remove_all(prog / "logs");
  {
    DataManager dm(prog / "data");
    ASSERT_TRUE(dm.activate_profile("ana", true).first);
    dm.clear_active_profile();
  }
  // A display of its own, so no other test's window can be taken for the program's.
  PrivateDisplay x("1600x1000x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  const pid_t pid = spawn(prog / "kvaro");
  ASSERT_GT(pid, 0);
  std::thread runner([&] { ::waitpid(pid, &status, 0); });
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  unsigned long win = 0;
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (!win && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    win = find_window(d, DefaultRootWindow(d), "Kvaro v4.9.8");
  }
  if (!win) {
    ::kill(pid, SIGKILL);
    runner.join();
  }
  ASSERT_NE(win, 0u);
  std::this_thread::sleep_for(2500ms);  // splash, profile, release check, main screen
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, win, False, NoEventMask, &ev);
  XFlush(d);
  runner.join();
  XCloseDisplay(d);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_all(dir / "out.txt");
  const std::string out = read_all(dir / "out.txt");
  EXPECT_NE(out.find("   Kvaro v4.9.8\n   Sistema Profissional de Apostas\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Iniciando aplicativo...\n\n"), std::string::npos);
  std::ifstream log(dir / "logs" / "kvaro.log");
  std::string first;
  std::getline(log, first);
  EXPECT_TRUE(std::regex_match(
      first,
      std::regex(
          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO    \] Kvaro: Logging inicializado: console=INFO, arquivo=DEBUG)")))
      << first;
  // The profile was closed on the way out: its lock is free.
  DataManager dm(prog / "data");
  EXPECT_TRUE(dm.activate_profile("ana", false).first);
}

// How a user's desktop closes the window: the window manager's close request sent
// straight to the window, the same asked of the window manager (its close button and
// window menu, `wmctrl -c`), and the window destroyed by another client (`xdotool
// windowclose`).
enum class CloseWay { delete_request, wm_close, destroy };

void close_window(Display* d, unsigned long win, CloseWay way) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.format = 32;
  ev.xclient.window = win;
  switch (way) {
    case CloseWay::delete_request:
      ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, win, False, NoEventMask, &ev);
      break;
    case CloseWay::wm_close:
      ev.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
      ev.xclient.data.l[0] = CurrentTime;
      ev.xclient.data.l[1] = 2;  // a pager or tool acting for the user
      XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      break;
    case CloseWay::destroy:
      XDestroyWindow(d, win);
      break;
  }
  XFlush(d);
}

// Twenty starts and closes in a row, every way of closing in turn, each once the main
// screen is up: each run ends with status 0, no X error, and the profile closed.
TEST_F(ProgramTest, EveryWayOfClosingEndsTheProgramCleanlyTwentyTimesInARow) {
  const fs::path prog = dir / "prog";
  fs::copy(staged_dir(), prog, fs::copy_options::recursive);
  fs::remove_all(prog / "data");
  {
    DataManager dm(prog / "data");
    ASSERT_TRUE(dm.activate_profile("ana", true).first);
    dm.clear_active_profile();
  }
  PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  ASSERT_TRUE(x.start_wm());
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const auto previous_handler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const CloseWay ways[] = {CloseWay::delete_request, CloseWay::wm_close, CloseWay::destroy};
  for (int run_no = 0; run_no < 20; ++run_no) {
    const CloseWay way = ways[run_no % 3];
    SCOPED_TRACE("run " + std::to_string(run_no) + ", way " + std::to_string(static_cast<int>(way)));
    fs::remove_all(dir / "logs");
    const pid_t pid = spawn(prog / "kvaro");
    ASSERT_GT(pid, 0);
    // The main screen is up once the log says so and the window is on the screen.
    unsigned long win = 0;
    bool ready = false;
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end && !ready;) {
      std::this_thread::sleep_for(20ms);
      if (!win) win = find_window(d, DefaultRootWindow(d), "Kvaro v4.9.8");
      XWindowAttributes a{};
      ready = win && read_all(dir / "logs" / "kvaro.log").find("Janela principal pronta.") != std::string::npos &&
              XGetWindowAttributes(d, win, &a) && a.map_state == IsViewable;
    }
    if (ready) close_window(d, win, way);
    int st = 0;
    bool ended = false;
    for (const auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end && !ended;) {
      ended = ::waitpid(pid, &st, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(20ms);
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
    }
    const std::string out = read_all(dir / "out.txt");
    ASSERT_TRUE(ready) << out;
    ASSERT_TRUE(ended) << out;
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_EQ(out.find("X Error"), std::string::npos) << out;
    // The profile was closed on the way out: its lock is free for the next run.
    DataManager dm(prog / "data");
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
    dm.clear_active_profile();
  }
  XSetErrorHandler(previous_handler);
  XCloseDisplay(d);
}

// The real program with one data file spoiled at a time: it still reaches its main
// screen, logs the notice and shows it in the warning dialog. The files the program
// reads at start are left as they were; the spin history, which it keeps appending
// to, is set aside at once with its bytes kept.
TEST_F(ProgramTest, EachSpoiledDataFileStillOpensTheMainScreenAndIsTold) {
  const fs::path prog = dir / "prog";
  fs::copy(staged_dir(), prog, fs::copy_options::recursive);
  PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  enum class Kind { bytes, folder, link };
  struct Spoil {
    fs::path file;
    std::string bytes;
    std::string told;
    Kind kind = Kind::bytes;
    bool set_aside = false;
  };
  const fs::path history = prog / "data" / "history" / "spins.jsonl";
  const std::string record = "{\"ts\": \"t\", \"n\": 7, \"table\": null, \"session\": null, \"src\": \"live\"}\n";
  const std::string history_told = "O histórico de giros " + history.string();
  const std::vector<Spoil> spoils = {
      {prog / "data" / "sessions_ana.json", "[{", "As sessões salvas em "},
      {prog / "data" / "sessions_ana.json", "", "As sessões salvas em ", Kind::folder},
      {prog / "data" / "daily_risk_ana.json", "{\"version\": ", "O registro diário de perdas "},
      {prog / "data" / "reduvuze_ved" / "users" / "ana.json", "[]", "O arquivo de preferências "},
      {prog / "config" / "calibration.json", "{}", "O arquivo de calibração "},
      {history, record + "{\"ts\": \"t\", \"n\": 1", history_told, Kind::bytes, true},
      {history, record + std::string("\x00\xff\x13garbage\x9c\n", 12), history_told, Kind::bytes, true},
      {history, record + "[7]\n{\"n\": \"sete\"}\n", history_told, Kind::bytes, true},
      {history, "", history_told, Kind::folder, true},
      {history, record, history_told, Kind::link, true},
  };
  for (const Spoil& spoil : spoils) {
    SCOPED_TRACE(spoil.file.string() + " " + std::to_string(static_cast<int>(spoil.kind)) + " " + spoil.bytes);
    fs::remove_all(prog / "data");
    fs::remove_all(prog / "config");
    fs::remove_all(dir / "logs");
    fs::remove_all(dir / "outside");
    fs::create_directories(prog / "config");
    {
      DataManager dm(prog / "data");
      ASSERT_TRUE(dm.activate_profile("ana", true).first);
      dm.clear_active_profile();
    }
    fs::create_directories(spoil.file.parent_path());
    if (spoil.kind == Kind::folder) {
      fs::create_directories(spoil.file / "inner");
    } else if (spoil.kind == Kind::link) {
      std::ofstream(dir / "outside", std::ios::binary) << spoil.bytes;
      fs::create_symlink(dir / "outside", spoil.file);
    } else {
      std::ofstream(spoil.file, std::ios::binary) << spoil.bytes;
    }
    ::setenv("KVARO_LOG_DIR", (dir / "logs").c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    kvaro::test::ChildProcess program({(prog / "kvaro").string()}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // The program's windows come and go while the tree is walked: a window gone
    // between listing and naming is no error of the test's.
    const auto previous_handler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const std::string told = "Aviso ao usuário: " + spoil.told;
    unsigned long dialog = 0;
    std::string log;
    for (const auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end && !(dialog && log.find(told) != std::string::npos);) {
      std::this_thread::sleep_for(100ms);
      dialog = find_window(d, DefaultRootWindow(d), "Arquivos de dados com problema");
      log = read_all(dir / "logs" / "kvaro.log");
    }
    XCloseDisplay(d);
    XSetErrorHandler(previous_handler);
    EXPECT_NE(log.find("Janela principal pronta."), std::string::npos) << log;
    EXPECT_NE(log.find(told), std::string::npos) << log;
    EXPECT_NE(dialog, 0u) << read_all(dir / "out.txt");
    fs::path kept = spoil.file;
    if (spoil.set_aside) {
      kept += ".corrupt";
      EXPECT_NE(log.find(kept.string()), std::string::npos) << log;
    }
    if (spoil.kind == Kind::folder) {
      EXPECT_TRUE(fs::is_directory(kept / "inner"));
    } else if (spoil.kind == Kind::link) {
      EXPECT_TRUE(fs::is_symlink(kept));
      EXPECT_EQ(read_all(dir / "outside"), spoil.bytes);
    } else {
      EXPECT_EQ(read_all(kept), spoil.bytes);
    }
  }
}

}  // namespace
}  // namespace kvaro::testing
