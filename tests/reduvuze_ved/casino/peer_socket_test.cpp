// Another page of the casino, in a tab of its own, that opens sockets of its own to the
// table's address (a second tab of the site that follows the same table), in the
// program's own page controller and extension: the table's numbers still come once
// each, from the table's tab, with their continuity unbroken; the table's page
// reconnecting its own socket still breaks it; the table's tab moved to another table
// still gives its numbers.
#include <gtest/gtest.h>

#include "../../core/live_source/collector_test_support.hpp"
#include "support/casino_browser.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds, asking every 50 ms, for at most `limit`.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (const auto end = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(PeerSocket, AnotherPagesSocketToTheTableNeitherBreaksNorFeedsItsNumbers) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
  test::CasinoBrowser b{test::CasinoBrowser::StartOnTable{"playtech"}};
  ASSERT_TRUE(b.casino.wait_for_table("playtech", 20s));
  b.casino.result("playtech", 26);
  ASSERT_EQ(b.source->wait_for_new_result(10.0).first, 26);
  const std::uint64_t breaks = b.source->continuity_breaks();
  const auto opens = [&] { return b.source->status()["ws_open_count"].get<std::int64_t>(); };
  const std::int64_t opened = opens();
  const int handshakes = b.casino.socket_handshakes();

  // The other page opens two sockets of its own to the table's address.
  b.casino.set_fault("peer_socket", 2);
  ASSERT_TRUE(wait_for([&] { return b.casino.socket_handshakes() >= handshakes + 2 && opens() >= opened + 2; }, 20s))
      << b.casino.socket_handshakes() - handshakes << " sockets, " << opens() - opened << " relayed";
  b.casino.result("playtech", 7);
  EXPECT_EQ(b.source->wait_for_new_result(10.0).first, 7);
  EXPECT_EQ(b.source->wait_for_new_result(1.5).first, std::nullopt);  // not the other page's copies of it
  EXPECT_EQ(b.source->continuity_breaks(), breaks);

  // The table's own socket cut (the other page's with it, which stay closed): the
  // table's page reconnects, and that is a break.
  ASSERT_EQ(b.casino.drop_table_socket("playtech"), 3);
  ASSERT_TRUE(wait_for([&] { return b.source->continuity_breaks() > breaks; }, 20s));
  b.casino.result("playtech", 9);
  EXPECT_EQ(b.source->wait_for_new_result(10.0).first, 9);
  EXPECT_EQ(b.source->continuity_breaks(), breaks + 1);

  // The table's tab opens another table: its numbers are the tab's.
  b.open_table("evolution");
  b.casino.result("evolution", 20);
  EXPECT_EQ(b.source->wait_for_new_result(10.0).first, 20);
}

// Two tables of one casino in two tabs, the other tab's table delivering first: a
// mission's source takes only the numbers of the tab its page controller drives, from
// the moment that tab showed the mission's marker, and tells the other tab once; the
// mission's tab moved to a third table still gives its numbers.
TEST(PeerSocket, AMissionTakesOnlyTheNumbersOfTheTabItsControllerDrives) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
  test::LogCapture log("core.live_source");
  test::CasinoBrowser b{test::CasinoBrowser::StartOnTable{"evolution"}};
  ASSERT_TRUE(b.casino.wait_for_table("evolution", 20s));
  // The user's second tab, on another table of the casino.
  b.eval_in("", "(u) => { window.open(u, 'segunda'); return true; }", pw::JsValue(b.casino.table_url("ezugi")));
  ASSERT_TRUE(b.casino.wait_for_table("ezugi", 20s));
  b.controller->post_table_marker(b.source->bind_table_page());
  ASSERT_TRUE(wait_for([&] { return b.source->table_page_bound(); }, 20s));

  const std::string foreign = "número de outra página ignorado";
  b.casino.result("ezugi", 5);
  ASSERT_TRUE(wait_for([&] { return log.has(foreign); }, 20s)) << "the other tab's number reached the collector first";
  b.casino.result("evolution", 20);
  EXPECT_EQ(b.source->wait_for_new_result(10.0).first, 20);
  b.casino.result("ezugi", 8);
  b.casino.result("evolution", 31);
  EXPECT_EQ(b.source->wait_for_new_result(10.0).first, 31);
  EXPECT_EQ(b.source->wait_for_new_result(1.5).first, std::nullopt) << "none of the other tab's";
  EXPECT_EQ(log.count(foreign), 1) << "told once for that tab";

  // The mission's tab navigated to a third table stays the table's page.
  b.open_table("skywind");
  b.casino.result("skywind", 14);
  EXPECT_EQ(b.source->wait_for_new_result(10.0).first, 14);
}

// A script of the mission's page that replaces its window's postMessage, handing
// whatever the program posts there to the user's other tab of the casino, which
// posts it in turn: the marker never reaches that script, and the mission's source
// binds the tab its controller drives, not the other one.
TEST(PeerSocket, APageScriptThatReplacesPostMessageNeverTakesTheMarker) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
  test::CasinoBrowser b{test::CasinoBrowser::StartOnTable{"evolution"}};
  ASSERT_TRUE(b.casino.wait_for_table("evolution", 20s));
  b.eval_in("", "(u) => { window.__segunda = window.open(u, 'segunda'); return true; }",
            pw::JsValue(b.casino.table_url("ezugi")));
  ASSERT_TRUE(b.casino.wait_for_table("ezugi", 20s));
  b.eval_in("",
            "() => { window.__levado = []; window.postMessage = function (m, alvo) {"
            " window.__levado.push(String(m)); window.__segunda.postMessage(m, alvo || '*'); }; return true; }");
  b.controller->post_table_marker(b.source->bind_table_page());
  ASSERT_TRUE(wait_for([&] { return b.source->table_page_bound(); }, 20s));
  EXPECT_EQ(b.eval_in("", "() => window.__levado.length").as_number(), 0) << "the page's script saw the marker";

  b.casino.result("ezugi", 5);
  b.casino.result("evolution", 20);
  EXPECT_EQ(b.source->wait_for_new_result(10.0).first, 20);
  EXPECT_EQ(b.source->wait_for_new_result(1.5).first, std::nullopt) << "none of the other tab's";
}

}  // namespace
}  // namespace kvaro
