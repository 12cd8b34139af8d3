// The frame intake, the status and the live page snapshot, fed as the collector
// feeds them (no HTTP), with a wall clock the test moves.
#include <gtest/gtest.h>

#include <functional>

#include "collector_test_support.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/live_source/live_page_snapshot.hpp"
#include "readers/reader_dispatcher.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::LogCapture;

const std::string kEvolutionFrame =
    R"({"type":"roulette.winSpots","args":{"code":"20","description":"20 Black","result":[{"number":"20"}]}})";
const std::string kEvolutionUrl = "wss://babylon.evo-games.com/public/roulette/player/game/socket";

class IntakeTest : public ::testing::Test {
 protected:
  LiveNumberSourceOptions options() {
    LiveNumberSourceOptions o;
    o.port = 0;
    o.wall_clock = [this] { return now; };
    return o;
  }
  void msg(std::string_view url, const std::string& data) { source->_on_frame("msg", url, json(data)); }
  void dom(const json& payload, std::string_view url = "") { source->_on_frame("dom", url, payload); }
  json status() { return json(source->status()); }

  double now = 1'700'000'000.0;
  std::unique_ptr<LiveNumberSource> source = std::make_unique<LiveNumberSource>(options());
};

json page(const std::string& url, int bets, json extra = json::object()) {
  json p = std::move(extra);
  p["url"] = url;
  p["locators"] = json::array();
  for (int i = 0; i < bets; ++i) p["locators"].push_back({{"loc", "betPlace.s" + std::to_string(i)}, {"x", i}});
  p["locators"].push_back({{"loc", "chipsPanel.chip1"}});
  return p;
}

TEST_F(IntakeTest, StatusOfANewSource) {
  const auto s = source->status();
  std::vector<std::string> keys;
  for (const auto& [k, _] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"running", "any_socket", "playtech_seen", "active_provider", "providers_seen",
                                      "receiving", "ws_open_count", "msg_count", "result_count", "dom_count",
                                      "dom_bet_count", "last_number", "seconds_since_last_frame", "refused_count",
                                      "dropped_results", "dropped_snapshots", "refused_body_count"}));
  EXPECT_EQ(s["running"], false);
  EXPECT_TRUE(s["active_provider"].is_null());
  EXPECT_EQ(s["providers_seen"], nlohmann::ordered_json::array());
  EXPECT_TRUE(s["last_number"].is_null());
  EXPECT_TRUE(s["seconds_since_last_frame"].is_null());
  EXPECT_EQ(source->status_text(), "Desativado.");
  EXPECT_EQ(source->get_live_dom(), std::nullopt);
}

TEST_F(IntakeTest, StatusSentencesFollowTheTraffic) {
  LogCapture log("core.live_source");
  ASSERT_TRUE(source->start());
  EXPECT_EQ(source->status_text(), "Aguardando a extensao Kvaro (carregue-a no Chrome e abra o cassino).");

  source->_on_frame("open", "wss://user:senha@ws.casino.example:8443/socket?token=SEGREDO#x", json(""));
  EXPECT_TRUE(log.has("INFO|live_source: WS aberto — wss://ws.casino.example:8443/socket"));
  EXPECT_FALSE(log.has("SEGREDO"));
  EXPECT_FALSE(log.has("senha"));
  EXPECT_EQ(status()["seconds_since_last_frame"], nullptr);  // an open notice is no traffic
  EXPECT_EQ(source->status_text(), "Extensao conectada - aguardando trafego do cassino.");

  msg("wss://unknown.example/socket", "hello");
  EXPECT_EQ(source->status_text(), "Recebendo frames, mas nenhum socket suportado ainda (abra a mesa).");
  now += 10.0;
  EXPECT_EQ(status()["receiving"], true);  // exactly 10 s still counts
  now += 0.1;
  EXPECT_EQ(source->status_text(), "Extensao conectada - aguardando trafego do cassino.");

  msg("wss://live.skywindgroup.com/socket.io/", "2");
  EXPECT_EQ(source->status_text(), "Mesa Skywind detectada - aguardando o 1o giro terminar.");
  msg(kEvolutionUrl, "{}");
  msg("wss://live.skywindgroup.com/socket.io/", "2");
  EXPECT_EQ(status()["providers_seen"], json::array({"evolution", "skywind"}));
  EXPECT_EQ(status()["active_provider"], "skywind");
  msg(kEvolutionUrl, kEvolutionFrame);
  msg(kEvolutionUrl, kEvolutionFrame);
  EXPECT_EQ(source->status_text(), "Recebendo (Evolution) - 2 giro(s), ultimo: 20.");
  EXPECT_TRUE(log.has("INFO|live_source: 🎉 número vencedor = 20"));
  EXPECT_EQ(status()["msg_count"], 6);
  EXPECT_EQ(status()["result_count"], 2);

  EXPECT_EQ(LiveNumberSource::_provider_label("EVOLUTION"), "Evolution");
  EXPECT_EQ(LiveNumberSource::_provider_label("skywind"), "Skywind");
  EXPECT_EQ(LiveNumberSource::_provider_label(std::nullopt), "Playtech");
  EXPECT_EQ(LiveNumberSource::_provider_label(""), "Playtech");
  source->stop();
}

TEST_F(IntakeTest, NumbersFromAMaskedTableReadAsPlaytechAndZeroIsANumber) {
  ASSERT_TRUE(source->start());
  msg("", "[b64]Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBAoCEGQ=");  // 0
  msg("", test::kPlaytechCapture26);
  msg("", test::kPlaytechCapture26);  // the reader reports a repeated round again
  EXPECT_EQ(source->status_text(), "Recebendo (Playtech) - 3 giro(s), ultimo: 26.");
  EXPECT_EQ(status()["playtech_seen"], false);
  std::vector<int> got;
  while (auto n = source->wait_for_new_result(0.01).first) got.push_back(*n);
  EXPECT_EQ(got, (std::vector<int>{0, 26, 26}));
  // An empty envelope (what an unreadable body becomes) is a message too.
  source->_on_frame("?", "", json(""));
  source->_on_frame("", "", json::object());
  EXPECT_EQ(status()["msg_count"], 5);
  source->stop();
}

// Only the table's page counts for the continuity of its numbers: the first page (the
// browser tab the extension names) whose socket gives a number is the table's; another
// tab's own socket to the same address neither breaks the numbers' continuity nor
// feeds them; the table's tab reconnecting its socket breaks it, also from a new
// address of its page. A frame without a tab is known by its page's address. The
// frames go through the collector's body path.
TEST_F(IntakeTest, OnlyTheTablePagesOwnResultSocketCountsForContinuity) {
  const auto post = [&](const char* kind, const std::string& tab, const std::string& href, int number = -1) {
    json frame = {{"kind", kind}, {"url", kEvolutionUrl + "?sessao=1"}, {"href", href}, {"data", ""}};
    if (!tab.empty()) frame["tab"] = tab;
    if (number >= 0)
      frame["data"] = R"({"type":"roulette.winSpots","args":{"code":")" + std::to_string(number) +
                      R"(","result":[{"number":")" + std::to_string(number) + R"("}]}})";
    return source->_on_body(frame.dump());
  };
  const std::string table = "https://mesa.example/roleta/jogo?token=a1";
  const std::string other = "https://outra.example/aba";
  const auto numbers = [&] {
    std::vector<int> got;
    while (auto n = source->wait_for_new_result(0.01).first) got.push_back(*n);
    return got;
  };
  struct Step {
    const char* what;
    const char* kind;
    std::string tab, href;
    int number;
    std::uint64_t breaks;     // continuity_breaks() after the step
    std::vector<int> queued;  // the numbers it queued
  };
  const std::vector<Step> steps = {
      {"the table's socket opens and gives a number", "open", "1", table, -1, 0, {}},
      {"", "msg", "1", table, 20, 0, {20}},
      {"another tab opens its own socket to the table's address", "open", "2", other, -1, 0, {}},
      {"that socket gives the same round's number", "msg", "2", other, 20, 0, {}},
      {"and reconnects", "open", "2", other, -1, 0, {}},
      {"a frame of no tab at another address does too", "open", "", other, -1, 0, {}},
      {"the table's next number", "msg", "1", table, 7, 0, {7}},
      {"the table's page reconnects at a new address",
       "open",
       "1",
       "https://mesa.example/roleta/jogo?token=b2",
       -1,
       1,
       {}},
      {"", "msg", "1", table, 9, 1, {9}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(post(s.kind, s.tab, s.href, s.number), 204);
    EXPECT_EQ(source->continuity_breaks(), s.breaks);
    EXPECT_EQ(numbers(), s.queued);
  }
  // A mission that starts on the tab the browser shows now: the next page to give a
  // number is the table's.
  source->follow_next_table_page();
  EXPECT_EQ(post("msg", "2", other, 11), 204);
  EXPECT_EQ(numbers(), std::vector<int>{11});
  EXPECT_EQ(post("msg", "1", table, 11), 204);
  EXPECT_EQ(numbers(), std::vector<int>{});
  EXPECT_EQ(post("open", "1", table), 204);
  EXPECT_EQ(source->continuity_breaks(), 1u);
  EXPECT_EQ(post("open", "2", other), 204);
  EXPECT_EQ(source->continuity_breaks(), 2u);
}

// A mission's table is the tab whose page posted the mission's marker, whichever tab
// gives a number first: before the marker no tab's numbers are queued; a wrong or stale
// marker, one from a frame of no tab, or a second tab showing the marker binds nothing;
// the bound tab's numbers come from any address it moves to. Each foreign tab is logged
// once. Through the collector's body path, document and tape alike.
TEST_F(IntakeTest, AMissionsTableIsTheTabThatShowedItsMarker) {
  LogCapture log("core.live_source");
  const auto post = [&](const char* kind, const std::string& tab, const std::string& data,
                        const std::string& url = kEvolutionUrl) {
    json frame = {{"kind", kind}, {"url", url}, {"href", "https://mesa.example/roleta"}, {"data", data}};
    if (!tab.empty()) frame["tab"] = tab;
    return source->_on_body(frame.dump());
  };
  const auto win = [](int number) {
    return R"({"type":"roulette.winSpots","args":{"code":")" + std::to_string(number) + R"(","result":[{"number":")" +
           std::to_string(number) + R"("}]}})";
  };
  const auto numbers = [&] {
    std::vector<int> got;
    while (auto n = source->wait_for_new_result(0.01).first) got.push_back(*n);
    return got;
  };
  const std::string old_marker = source->bind_table_page();
  const std::string marker = source->bind_table_page();
  ASSERT_NE(marker, old_marker);
  ASSERT_GE(marker.size(), 16u);
  struct Step {
    const char* what;
    const char* kind;
    std::string tab, data;
    std::vector<int> queued;
    bool bound;
  };
  const std::vector<Step> steps = {
      {"the other tab delivers first", "msg", "2", win(5), {}, false},
      {"the mission's tab, not bound yet", "msg", "1", win(6), {}, false},
      {"a made-up marker", "bind", "2", "adivinhado", {}, false},
      {"a stale marker", "bind", "2", old_marker, {}, false},
      {"the marker from a frame of no tab", "bind", "", marker, {}, false},
      {"an empty marker", "bind", "2", "", {}, false},
      {"the mission's tab shows it", "bind", "1", marker, {}, true},
      {"another tab shows it too", "bind", "2", marker, {}, true},
      {"the other tab's next number", "msg", "2", win(7), {}, true},
      {"the mission's tab's number", "msg", "1", win(8), {8}, true},
      {"a frame of no tab", "msg", "", win(9), {}, true},
      {"the mission's tab on another table", "msg", "1", win(10), {10}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const std::string url = std::string_view(s.what) == "the mission's tab on another table"
                                ? "wss://babylon.evo-games.com/public/roulette/player/game/outra"
                                : kEvolutionUrl;
    EXPECT_EQ(post(s.kind, s.tab, s.data, url), 204);
    EXPECT_EQ(numbers(), s.queued);
    EXPECT_EQ(source->table_page_bound(), s.bound);
  }
  EXPECT_EQ(source->table_changes(), 1u);
  EXPECT_EQ(log.count("live_source: número ignorado"), 1) << "before the binding, once";
  EXPECT_EQ(log.count("número de outra página ignorado — tab:2 (a mesa é a aba que a sessão controla)"), 1);
  EXPECT_FALSE(log.has(marker)) << "the marker is never logged";
  // The next mission binds afresh: the old tab is no table until it shows the new marker.
  const std::string next = source->bind_table_page();
  EXPECT_EQ(post("msg", "1", win(11)), 204);
  EXPECT_EQ(numbers(), std::vector<int>{});
  EXPECT_EQ(post("bind", "1", next), 204);
  EXPECT_EQ(post("msg", "1", win(12)), 204);
  EXPECT_EQ(numbers(), std::vector<int>{12});
}

// The times the tab a marker named delivered its numbers at, for the rhythm of the
// mission's table: kept across a new marker the same tab shows (and for its numbers while
// the marker is awaited), started over by another tab's marker, another table on the
// tab, a reconnection of its socket, a restart and a mission that follows the next page;
// none before any marker, nor of another tab.
TEST_F(IntakeTest, TheMarkedTabKeepsTheTimesOfItsNumbersUntilItsRunBreaks) {
  double clock = 100.0;
  LiveNumberSourceOptions o = options();
  o.receipt_clock = [&clock] { return clock; };
  source = std::make_unique<LiveNumberSource>(o);
  ASSERT_TRUE(source->start());
  const std::string other_table = "wss://babylon.evo-games.com/public/roulette/player/game/outra";
  std::string marker;
  const auto post = [&](const char* kind, const std::string& tab, const std::string& url = kEvolutionUrl) {
    json frame = {{"kind", kind}, {"url", url}, {"href", "https://mesa.example/roleta"}, {"tab", tab}};
    frame["data"] = std::string_view(kind) == "bind" ? marker : std::string_view(kind) == "msg" ? kEvolutionFrame : "";
    clock += 22.0;
    EXPECT_EQ(source->_on_body(frame.dump()), 204);
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<double> receipts;
  };
  const std::vector<Step> steps = {
      {"the first page's number, before any marker", [&] { post("msg", "1"); }, {}},
      {"the tab shows the detection's marker",
       [&] {
         marker = source->bind_table_page();
         post("bind", "1");
       },
       {}},
      {"its numbers",
       [&] {
         post("msg", "1");
         post("msg", "1");
       },
       {166, 188}},
      {"another tab's number", [&] { post("msg", "2"); }, {166, 188}},
      {"a new marker: the tab's number while it is awaited",
       [&] {
         marker = source->bind_table_page();
         post("msg", "1");
       },
       {}},
      {"the same tab shows it",
       [&] {
         post("bind", "1");
         post("msg", "1");
       },
       {166, 188, 232, 276}},
      {"its socket reconnects",
       [&] {
         post("open", "1");
         post("msg", "1");
       },
       {320}},
      {"another socket of the tab opens", [&] { post("open", "1", other_table); }, {320}},
      {"the tab moved to another table",
       [&] {
         post("msg", "1", other_table);
         post("msg", "1", other_table);
       },
       {364, 386}},
      {"the source restarted",
       [&] {
         source->stop();
         ASSERT_TRUE(source->start());
         post("msg", "1", other_table);
       },
       {408}},
      {"another tab shows the next marker",
       [&] {
         marker = source->bind_table_page();
         post("bind", "2");
       },
       {}},
      {"that tab's number", [&] { post("msg", "2"); }, {452}},
      {"a mission that follows the next page",
       [&] {
         source->follow_next_table_page();
         post("msg", "2");
       },
       {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(source->table_tab_receipts(), s.receipts);
  }
  source->stop();
}

TEST_F(IntakeTest, WithoutReadersMessagesAreOnlyCounted) {
  LiveNumberSourceOptions o = options();
  o.use_standard_dispatcher = false;
  source = std::make_unique<LiveNumberSource>(o);
  msg(kEvolutionUrl, kEvolutionFrame);
  EXPECT_EQ(status()["msg_count"], 1);
  EXPECT_EQ(status()["result_count"], 0);
  EXPECT_EQ(status()["playtech_seen"], false);
  EXPECT_EQ(source->wait_for_new_result(0.0).first, std::nullopt);

  // A reader that fails is the dispatcher's to skip; one that answers 17 is queued.
  ReaderDispatcher fixed(
      {{"failing", "playtech", "",
        [](std::string_view, std::string_view) -> std::optional<int> { throw std::runtime_error("boom"); }},
       {"fixed", "evolution", "", [](std::string_view, std::string_view) { return std::optional<int>(17); }}});
  o.dispatcher = &fixed;
  source = std::make_unique<LiveNumberSource>(o);
  msg("", "x");
  EXPECT_EQ(status()["last_number"], 17);
  const auto [n, waited] = source->wait_for_new_result(1.0);
  EXPECT_EQ(n, 17);
  EXPECT_GE(waited, 0.0);
}

TEST_F(IntakeTest, WaitingForNumbers) {
  msg("", test::kPlaytechCapture26);
  EXPECT_EQ(source->wait_for_new_result(0.0), (std::pair<std::optional<int>, double>{std::nullopt, 0.0}));
  EXPECT_EQ(source->wait_for_new_result(-1.0).first, std::nullopt);
  std::this_thread::sleep_for(120ms);
  const auto [n, waited] = source->wait_for_new_result(1.0);  // never started: the queue still works
  EXPECT_EQ(n, 26);
  EXPECT_GE(waited, 110.0);
  EXPECT_LT(waited, 2000.0);
  msg("", test::kPlaytechCapture26);
  source->drain();
  source->drain();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(source->wait_for_new_result(0.2).first, std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms);
}

TEST_F(IntakeTest, PageSnapshotsAndTheLivePage) {
  LogCapture log("core.live_source");
  dom(json("not json"), "https://frame/x");
  EXPECT_TRUE(log.has("DEBUG|live_source: DOM payload inválido ("));
  dom(json("[1,2]"));
  EXPECT_EQ(status()["dom_count"], 0);
  EXPECT_EQ(status()["seconds_since_last_frame"], nullptr);

  dom(page("https://top/", 0, {{"top", true}, {"sx", 10}, {"sy", 20}, {"dpr", 0}}));
  EXPECT_EQ(source->get_live_dom(), std::nullopt);  // no bet spot yet
  dom(page("https://table/a", 12));
  now += 1;
  dom(json(page("https://table/b", 12).dump()));  // as text
  EXPECT_EQ(status()["dom_count"], 3);
  EXPECT_EQ(status()["dom_bet_count"], 2);
  auto live = source->get_live_dom();
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["table_url"], "https://table/a");  // equal counts: the one stored first
  EXPECT_EQ((*live)["top_geom"], (nlohmann::ordered_json{{"sx", 10}, {"sy", 20}, {"dpr", 1}, {"has_top", true}}));
  EXPECT_EQ((*live)["frames"], 3);
  EXPECT_EQ((*live)["locators"].size(), 13u);
  // The same address replaces its snapshot in its place.
  dom(page("https://table/a", 5));
  dom(page("https://table/b", 13));
  live = source->get_live_dom();
  EXPECT_EQ((*live)["table_url"], "https://table/b");
  EXPECT_EQ((*live)["frames"], 3);

  // Age: a snapshot older than max_age takes no part, even as the only table.
  now += 14.0;
  EXPECT_EQ((*source->get_live_dom(15.0))["frames"], 3);
  now += 0.5;
  live = source->get_live_dom(15.0);
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["frames"], 2);
  EXPECT_EQ((*live)["top_geom"]["has_top"], false);
  EXPECT_EQ(source->get_live_dom(0.5), std::nullopt);

  // Locator entries that are not records are skipped here and in the intake.
  now += 20.0;
  dom({{"url", "https://odd/"},
       {"dpr", 2},
       {"locators", json::array({1, "betPlace.x", nullptr, {{"loc", "betPlace.ok"}}, json::array()})}});
  dom({{"url", "https://odd2/"}, {"locators", "betPlace.all"}});
  EXPECT_EQ(status()["dom_bet_count"], 5);
  EXPECT_EQ(bet_spot_count(json{{"locators", json::array({1, {{"loc", "betPlace.a"}}, {{"loc", "betPlace.b"}}})}}), 2);
  live = source->get_live_dom(5.0);
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["table_url"], "https://odd/");
  EXPECT_EQ((*live)["top_geom"]["has_top"], false);
  EXPECT_TRUE((*live)["top_geom"]["sx"].is_null());
  EXPECT_EQ((*live)["top_geom"]["dpr"], 2);  // from the table when there is no top window
}

TEST_F(IntakeTest, SnapshotStoreKeysPruningAndBounds) {
  LogCapture log("core.live_source");
  const std::string long_url(300, 'u');
  dom({{"locators", json::array({{{"loc", "betPlace.x"}}})}}, long_url);
  dom({{"locators", json::array({{{"loc", "betPlace.y"}}})}}, long_url.substr(0, 200) + "another tail");
  EXPECT_EQ((*source->get_live_dom())["frames"], 1);  // keys are cut to 200 characters

  // Above 64 snapshots, those older than 30 s go (exactly 30 s stays).
  source = std::make_unique<LiveNumberSource>(options());
  for (int i = 0; i < 3; ++i) dom(page("https://old/" + std::to_string(i), 1));
  now += 30.0;
  dom(page("https://edge/", 1));
  now += 0.5;
  for (int i = 0; i < 60; ++i) dom(page("https://new/" + std::to_string(i), 1));
  EXPECT_EQ((*source->get_live_dom(100.0))["frames"], 64);
  dom(page("https://new/60", 1));
  EXPECT_EQ((*source->get_live_dom(100.0))["frames"], 62);
  for (int i = 61; i < 66; ++i) dom(page("https://new/" + std::to_string(i), 1));
  EXPECT_EQ((*source->get_live_dom(100.0))["frames"], 67);  // all young: they stay

  // The hard bounds drop the oldest snapshots, counted and logged.
  LiveNumberSourceOptions o = options();
  o.max_snapshots = 4;
  o.max_snapshot_bytes = 1000;
  source = std::make_unique<LiveNumberSource>(o);
  for (int i = 0; i < 6; ++i) {
    dom(page("https://f/" + std::to_string(i), 1));
    now += 0.1;
  }
  EXPECT_EQ((*source->get_live_dom())["frames"], 4);
  EXPECT_EQ(status()["dropped_snapshots"], 2);
  EXPECT_TRUE(log.has("WARNING|live_source: limite de snapshots da página atingido; 1 snapshot(s)"));
  source->_on_frame("dom", "", json{{"url", "https://big/"}, {"locators", json::array({{{"loc", "betPlace.z"}}})}},
                    1000);
  const auto live = source->get_live_dom();
  EXPECT_EQ((*live)["frames"], 1);
  EXPECT_EQ((*live)["table_url"], "https://big/");
  EXPECT_EQ(status()["dropped_snapshots"], 6);
}

}  // namespace
}  // namespace kvaro
