// The fixture casino itself, through the program's own page controller and
// extension: a scripted round of every provider's table reaches the collector
// and the provider's reader gives the number; the table takes clicks only
// while bets are open, moves its footer and pays by the roulette table.
#include <gtest/gtest.h>

#include "readers/provider_registry.hpp"
#include "support/casino_browser.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;

class Casino : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

TEST(FixtureCasinoFrames, ResultFramesSpeakEachProvidersFormat) {
  // Playtech: protobuf with 100 + the number as a varint (one byte up to 27, two after).
  EXPECT_EQ(test::FixtureCasino::result_frame("playtech", 26, 1), std::string("\x0a\x1e"
                                                                              "pt.live.game/gameRoundOver/1.0"
                                                                              "\x1a\x04\x0a\x02\x10\x7e",
                                                                              38));
  EXPECT_EQ(test::FixtureCasino::result_frame("playtech", 34, 1), std::string("\x0a\x1e"
                                                                              "pt.live.game/gameRoundOver/1.0"
                                                                              "\x1a\x05\x0a\x03\x10\x86\x01",
                                                                              39));
  EXPECT_EQ(test::FixtureCasino::result_frame("ezugi", 17, 3), R"({"WinningNumber":17,"roundId":"A3"})");
  EXPECT_EQ(test::FixtureCasino::result_frame("skywind", 0, 2),
            R"(42["roundEnded",{"winningNumber":0,"roundId":"R2"}])");
}

TEST(FixtureCasinoFrames, TableAddressesCarryTheirProvidersToken) {
  test::FixtureCasino casino;
  for (const auto& provider : test::CASINO_PROVIDERS) {
    const auto found = detect_provider_from_text(casino.table_frame_url(provider));
    if (provider == "generic") {
      EXPECT_FALSE(found) << casino.table_frame_url(provider);
    } else {
      EXPECT_EQ(found.value_or("nenhum"), provider) << casino.table_frame_url(provider);
    }
  }
}

TEST(FixtureCasinoFrames, FaultSwitchesAnswerOnTheControlEndpoint) {
  test::FixtureCasino casino;
  httplib::Client http("localhost", casino.frame_port());
  auto res = http.Post("/casino/control", R"({"fault":"exemplo","value":{"n":2}})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(casino.faults().dump(), R"({"exemplo":{"n":2}})");
  res = http.Get("/casino/faults");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"exemplo":{"n":2}})");
  res = http.Post("/casino/control", R"({"sem":"nome"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = http.Post("/casino/control", R"({"clear":true})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(casino.faults().dump(), "{}");
}

// The bet book keeps each page's own click order (the page numbers its clicks),
// whatever order their posts arrive in; pages apart keep the order of arrival.
TEST(FixtureCasinoFrames, TheBetBookKeepsThePagesClickOrder) {
  test::FixtureCasino casino;
  httplib::Client http("localhost", casino.frame_port());
  const auto post = [&](const std::string& page, int seq, const std::string& locator) {
    const nlohmann::json entry = {{"kind", "spot"},  {"locator", locator}, {"taken", true},
                                  {"phase", "open"}, {"page", page},       {"seq", seq}};
    auto res = http.Post("/casino/bet-book", entry.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  };
  post("a", 2, "a2");
  post("b", 1, "b1");
  post("a", 1, "a1");
  post("a", 4, "a4");
  post("a", 3, "a3");
  post("b", 2, "b2");
  std::vector<std::string> got;
  for (const auto& e : casino.bet_book()) got.push_back(e.locator);
  EXPECT_EQ(got, (std::vector<std::string>{"a1", "a2", "b1", "a3", "a4", "b2"}));
}

TEST_F(Casino, EveryProvidersRoundReachesTheReaderAndClicksNeedOpenBets) {
  test::CasinoBrowser b;
  // The controller opened the lobby, which lists the six tables.
  EXPECT_EQ(b.eval_in("", "() => [...document.querySelectorAll('#mesas a')].map((a) => a.dataset.provider).join()"),
            pw::JsValue("playtech,evolution,pragmatic,ezugi,skywind,generic"));
  // One scripted round per provider, each table in its own out-of-process frame.
  const std::vector<std::pair<std::string, int>> rounds = {
      {"playtech", 26}, {"evolution", 20}, {"pragmatic", 30}, {"ezugi", 17}, {"skywind", 0}};
  for (const auto& [provider, number] : rounds) {
    SCOPED_TRACE(provider);
    b.open_table(provider);
    const auto frames = b.controller->run_on_page<std::vector<std::string>>([](const auto& page) {
      std::vector<std::string> urls;
      for (const auto& f : page->frames()) urls.push_back(f->url());
      return urls;
    });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[1].find("/" + test::FixtureCasino::provider_token(provider) + "/mesa/" + provider),
              std::string::npos);
    b.casino.open_bets(provider);
    ASSERT_TRUE(b.wait_in_table("document.body.dataset.phase === 'open'"));
    b.casino.close_bets(provider);
    b.casino.spin(provider);
    b.casino.result(provider, number);
    const auto [got, waited] = b.source->wait_for_new_result(10.0);
    EXPECT_EQ(got, number);
    ASSERT_TRUE(
        b.wait_in_table("document.getElementById('last-number').textContent === '" + std::to_string(number) + "'"));
  }

  // Playtech: a click while bets are closed changes nothing.
  b.open_table("playtech");
  const std::string t = b.table_origin();
  const auto footer = [&] {
    return b
        .eval_in(t,
                 "() => ['footer.balance', 'footer.betAmount'].map((l) =>"
                 " document.querySelector(`[data-automation-locator='${l}']`).textContent).join(' | ')")
        .as_string();
  };
  const auto click = [&](const std::string& locator) {
    b.eval_in(t, "(l) => document.querySelector(`#table [data-automationlocator='${l}']`).click()",
              pw::JsValue(locator));
  };
  EXPECT_EQ(footer(), "R$ 1.000,00 | R$ 0,00");
  EXPECT_EQ(b.eval_in(t, "() => document.querySelector('.header__dealer-message').textContent").as_string(),
            "SEM MAIS APOSTAS");
  click("chipsPanel.chip500");
  click("betPlace.spots50x50-red");
  ASSERT_TRUE(b.casino.wait_for_book(2, 5s));
  auto book = b.casino.bet_book();
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].locator, "chipsPanel.chip500");
  EXPECT_FALSE(book[0].taken);
  EXPECT_EQ(book[0].reason, "apostas_fechadas");
  EXPECT_EQ(book[1].locator, "betPlace.spots50x50-red");
  EXPECT_FALSE(book[1].taken);
  EXPECT_EQ(footer(), "R$ 1.000,00 | R$ 0,00");

  // Open: the chip and the spot are taken, the stake moves, red pays 1:1.
  b.casino.open_bets("playtech");
  ASSERT_TRUE(b.wait_in_table("document.body.dataset.phase === 'open'"));
  click("chipsPanel.chip2500");
  click("chipsPanel.chip500");
  click("betPlace.spots50x50-red");
  click("betPlace.dozen-3rd12");
  ASSERT_TRUE(b.casino.wait_for_book(6, 5s));
  book = b.casino.bet_book();
  for (std::size_t i = 2; i < 6; ++i) EXPECT_TRUE(book[i].taken) << book[i].locator;
  EXPECT_LE(book[2].at, book[5].at);
  EXPECT_EQ(footer(), "R$ 990,00 | R$ 10,00");
  // The spot now carries a chip clone that takes no clicks.
  EXPECT_EQ(b.eval_in(t,
                      "() => getComputedStyle(document.querySelector("
                      "'#table .roulette-bet-place__chip [data-automationlocator]')).pointerEvents")
                .as_string(),
            "none");
  b.casino.close_bets("playtech");
  b.casino.result("playtech", 1);  // red, first dozen: the red bet pays 10, the dozen loses
  ASSERT_TRUE(b.wait_in_table("document.getElementById('last-number').textContent === '1'"));
  EXPECT_EQ(footer(), "R$ 1.000,00 | R$ 0,00");
  EXPECT_EQ(b.eval_in(t, "() => document.querySelector(\"[data-automation-locator='footer.winAmount']\").textContent")
                .as_string(),
            "R$ 10,00");
  EXPECT_EQ(b.source->wait_for_new_result(10.0).first, 1);
  EXPECT_EQ(b.eval_in(t, "() => document.querySelectorAll('#table .roulette-bet-place__chip').length"), pw::JsValue(0));
}

TEST_F(Casino, EvolutionKeepsItsChipsInShadowRootsAndIsolatesItsFooter) {
  test::CasinoBrowser b;
  b.open_table("evolution");
  const std::string t = b.table_origin();
  // No chip in the document itself; five in the second shadow root; the
  // hidden twin's chips are in the document but have no box.
  EXPECT_EQ(b.eval_in(t, "() => document.querySelectorAll('#table [data-role=chip]').length"), pw::JsValue(0));
  EXPECT_EQ(b.eval_in(t,
                      "() => document.querySelector('.chips-host').shadowRoot.querySelector('.chips-inner')"
                      ".shadowRoot.querySelectorAll('[data-role=chip]').length"),
            pw::JsValue(5));
  EXPECT_EQ(b.eval_in(t,
                      "() => [...document.querySelectorAll('#twin [data-role=chip]')]"
                      ".every((c) => c.getClientRects().length === 0)"),
            pw::JsValue(true));
  EXPECT_EQ(b.eval_in(t, "() => document.querySelector('[data-role=balance]').textContent").as_string(),
            "\u2068R$ 1.000,00\u2069");
  EXPECT_EQ(b.eval_in(t, "() => document.querySelectorAll('[data-bet-spot-id]:not(#twin *)').length"), pw::JsValue(17));

  // The fault switches reach the table as one object, at load and over the socket.
  b.casino.set_fault("exemplo", 3);
  ASSERT_TRUE(b.wait_in_table("window.casinoState.faults.exemplo === 3"));
  b.casino.clear_faults();
  ASSERT_TRUE(b.wait_in_table("Object.keys(window.casinoState.faults).length === 0"));
}

}  // namespace
}  // namespace kvaro
