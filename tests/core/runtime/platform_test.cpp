#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>  // after gtest: Xlib's macros (None, Bool) break its headers

#include "../../support/private_display.hpp"
#include "core/platform/platform_utils.hpp"
#include "test_support.hpp"

extern char** environ;

namespace kvaro {
namespace {

using namespace kvaro::test;

TEST(PlatformUtils, LinuxBuildConstants) {
  EXPECT_EQ(get_platform_name(), "linux");
  EXPECT_EQ(get_executable_extension(), "");
  EXPECT_EQ(get_subprocess_creation_flags(), 0u);
  EXPECT_NO_THROW(setup_console_encoding());
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

bool root_has(Display* d, const char* property) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), atom(d, property), 0, 1, False, AnyPropertyType, &type, &format, &n,
                     &after, &data);
  if (data) XFree(data);
  return type != None;
}

Window open_window(Display* d, const std::string& utf8_title, const std::string& latin1_name = {}) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  if (!utf8_title.empty())
    XChangeProperty(d, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8_title.data()), static_cast<int>(utf8_title.size()));
  if (!latin1_name.empty())
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1_name.data()), static_cast<int>(latin1_name.size()));
  XMapWindow(d, w);
  XFlush(d);
  return w;
}

// Asks the window manager to activate w, as a pager does. Repeated while waiting: a
// window manager that is still starting ignores the request.
void activate(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

TEST(PlatformX11, ScreenSizeAndActiveWindowTitleUnderXvfbAndOpenbox) {
  PrivateDisplay server("2560x1440x24", false);
  if (server.display().empty()) GTEST_SKIP() << "no X server could be started (Xvfb missing or failing)";
  ScopedEnv display("DISPLAY", server.display());

  EXPECT_EQ(get_screen_resolution(), "2560x1440");
  EXPECT_EQ(get_active_window_title(), "");  // no window manager: no active window

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  ChildProcess wm({"openbox", "--sm-disable"});
  ASSERT_TRUE(wm.started()) << "openbox could not be started";
  ASSERT_TRUE(wait_until([&] { return root_has(d, "_NET_SUPPORTING_WM_CHECK"); })) << "openbox did not come up";
  EXPECT_EQ(get_active_window_title(), "");

  const std::string title = "Mesa ao vivo — Roleta Ação ✓";
  const Window w1 = open_window(d, title);
  EXPECT_TRUE(wait_until([&] {
    activate(d, w1);
    return get_active_window_title() == title;
  })) << get_active_window_title();

  // A client that only sets the legacy Latin-1 name.
  const Window w2 = open_window(d, "", "Jogo r\xe1pido");
  EXPECT_TRUE(wait_until([&] {
    activate(d, w2);
    return get_active_window_title() == "Jogo rápido";
  })) << get_active_window_title();

  XDestroyWindow(d, w2);
  XDestroyWindow(d, w1);
  XCloseDisplay(d);
}

TEST(PlatformX11, NoDisplayGivesTheFallbackAnswers) {
  ScopedEnv display("DISPLAY", std::nullopt);
  EXPECT_EQ(get_screen_resolution(), "unknown");
  EXPECT_EQ(get_active_window_title(), "");
}

class OpenFile : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "bin/xdg-open",
               "#!/bin/sh\n"
               ": > \"$KVARO_TEST_RECORD.tmp\"\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$KVARO_TEST_RECORD.tmp\"; done\n"
               "mv \"$KVARO_TEST_RECORD.tmp\" \"$KVARO_TEST_RECORD\"\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms(0755));
  }

  // The arguments the fake xdg-open received, once it has run.
  std::vector<std::string> recorded() {
    if (!wait_until([&] { return fs::exists(dir / "record"); })) return {};
    std::vector<std::string> args;
    const std::string raw = read_file(dir / "record");
    for (std::size_t b = 0, e; (e = raw.find('\0', b)) != std::string::npos; b = e + 1)
      args.push_back(raw.substr(b, e - b));
    fs::remove(dir / "record");
    return args;
  }

  TempDir dir;
  ScopedEnv path{"PATH", (dir / "bin").string() + ":" + std::getenv("PATH")};
  ScopedEnv record{"KVARO_TEST_RECORD", (dir / "record").string()};
};

TEST_F(OpenFile, PathReachesXdgOpenAsOneArgumentWithoutAShell) {
  const fs::path nasty =
      dir / "pasta com espaço" / "a b; touch pwned1 $(touch pwned2) `touch pwned3` 'q' \"d\" & | > < * ~ \\ $HOME.txt";
  write_file(nasty, "relatório");
  EXPECT_TRUE(open_file(nasty));
  EXPECT_EQ(recorded(), std::vector<std::string>{nasty.string()});
  for (const char* f : {"pwned1", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(fs::current_path() / f)) << f;
    EXPECT_FALSE(fs::exists(dir / f)) << f;
  }

  EXPECT_TRUE(open_file(dir / "pasta com espaço"));
  EXPECT_EQ(recorded(), std::vector<std::string>{(dir / "pasta com espaço").string()});

  // A leading dash would be read as an option.
  EXPECT_TRUE(open_file("-relatorio.txt"));
  EXPECT_EQ(recorded(), std::vector<std::string>{"./-relatorio.txt"});
}

TEST_F(OpenFile, NoLauncherGivesFalseAndOneErrorRecord) {
  auto log = capture("Kvaro.Platform", Level::Debug);
  ScopedEnv no_path("PATH", (dir / "vazio").string());
  EXPECT_FALSE(open_file(dir / "x.txt"));
  EXPECT_EQ(log->lines(),
            std::vector<std::string>{
                "ERROR|Kvaro.Platform|Erro ao abrir arquivo: [Errno 2] No such file or directory: 'xdg-open'"});
}

}  // namespace
}  // namespace kvaro
