// Inside the offline runner: chromium reaches the fixture casino on its public
// names over HTTPS with the runner's test CA trusted, and nothing beyond loopback;
// an X server started inside leaves the display outside alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/casino_browser.hpp"
#include "support/offline_site.hpp"
// Last: Xlib's macros.
#include "support/private_display.hpp"

namespace kvaro::test {
namespace {

// errno of a TCP connect to `address`:`port` (0 when it connected).
int connect_errno(int family, const std::string& address, int port) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return errno;
  int err = 0;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    err = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    err = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  }
  ::close(fd);
  return err;
}

std::string resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* out = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &out) != 0 || !out) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(out->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(out);
  return text;
}

TEST(OfflineRunner, NothingBeyondLoopbackAndThePublicNamesAreLocal) {
  ASSERT_TRUE(offline_certs()) << "run through kvaro_offline_run";
  EXPECT_EQ(resolve(OFFLINE_SHELL_HOST), "127.0.0.1");
  EXPECT_EQ(resolve(OFFLINE_TABLE_HOST), "127.0.0.1");
  // Documentation, public and private addresses: no route leaves the namespace.
  for (const char* address : {"192.0.2.1", "1.1.1.1", "10.0.0.1", "172.17.0.1"})
    EXPECT_EQ(connect_errno(AF_INET, address, 80), ENETUNREACH) << address;
  EXPECT_EQ(connect_errno(AF_INET6, "2001:db8::1", 80), ENETUNREACH);
  EXPECT_NE(resolve("example.com"), "93.184.215.14");
}

TEST(OfflineRunner, ChromiumOpensTheCasinoOnItsPublicNamesOverHttps) {
  CasinoBrowser b{CasinoBrowser::OfflineSite{}};
  const std::string shell = std::string("https://") + OFFLINE_SHELL_HOST + "/";
  const std::string table = std::string("https://") + OFFLINE_TABLE_HOST + "/";
  ASSERT_EQ(b.casino.table_url("playtech"), shell + "mesa/playtech");
  ASSERT_EQ(b.table_origin(), table);

  // A certificate error would stop the navigation on chromium's interstitial.
  b.open_table("playtech");
  EXPECT_EQ(b.eval_in("", "() => location.href"), pw::JsValue(shell + "mesa/playtech"));
  EXPECT_EQ(b.eval_in("", "() => document.title"), pw::JsValue("Cassino de teste"));
  EXPECT_TRUE(b.wait_in_table("window.casinoReady === true"));
  EXPECT_EQ(b.eval_in(table, "() => location.origin"), pw::JsValue(table.substr(0, table.size() - 1)));

  // The trust is the runner's CA for those names, not a switch that ignores
  // errors: the same server under an address the certificate does not name fails.
  const auto navigate = [&](const std::string& url) {
    return b.controller->run_on_page<std::string>(
        [url](const std::shared_ptr<pw::Page>& page) {
          try {
            page->navigate(url, pw::LoadState::load, pw::Deadline::in(std::chrono::seconds(10)));
            return std::string("loaded");
          } catch (const std::exception& e) {
            return std::string(e.what());
          }
        },
        15.0);
  };
  EXPECT_NE(navigate("https://127.0.0.1/").find("ERR_CERT"), std::string::npos);
  // And chromium reaches nothing off the machine.
  const std::string outside = navigate("http://192.0.2.1/");
  EXPECT_NE(outside, "loaded");
  EXPECT_NE(outside.find("net::ERR_"), std::string::npos) << outside;
}

// From this network namespace the abstract sockets of the X servers outside are
// out of sight, so a server started in here on the number of the display outside
// (or one picked by -displayfd) finds it free. It must fail rather than replace
// that display's socket file, which it would remove on exit, taking the display
// from every offline test on it; a server on a free number still works in here.
TEST(OfflineRunner, AnXServerStartedInsideLeavesTheDisplayOutsideAlone) {
  using namespace std::chrono_literals;
  const char* outside = std::getenv("DISPLAY");
  ASSERT_NE(outside, nullptr);
  const std::string display = outside, number = display.substr(0, display.find('.'));
  ASSERT_EQ(display.rfind(':', 0), 0u) << display;
  {
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    ChildProcess rival({"Xvfb", number, "-nolisten", "tcp", "-noreset"}, &quiet);
    ::posix_spawn_file_actions_destroy(&quiet);
    ASSERT_TRUE(rival.started());
    EXPECT_NE(rival.wait_exit(5s), std::nullopt) << "a second server runs on " << number;
  }
  Display* d = XOpenDisplay(display.c_str());
  EXPECT_NE(d, nullptr) << "the display outside lost its socket";
  if (d) XCloseDisplay(d);

  PrivateDisplay own("640x480x24", false);
  ASSERT_TRUE(own.ok());
  EXPECT_NE(own.display(), number);
  d = XOpenDisplay(own.display().c_str());
  EXPECT_NE(d, nullptr);
  if (d) XCloseDisplay(d);
}

}  // namespace
}  // namespace kvaro::test
