// The page-structure flows end to end: Debian's chromium, headed on the test's X
// server, loads the extension copy that "Instalar extensão" prepared and shows the
// fixture casino's Playtech table, whose bet book records the locator of every
// click. Five anchors are marked by hand (XTest and Space), "AO VIVO" fills the
// rest, and every filled point is clicked with XTest on the page.
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <regex>
#include <set>

// The browser's headers first: X11's macros (in the window support) break them.
#include "support/casino_browser.hpp"
#include "util/files.hpp"
#include "util/page_origin.hpp"
#include "util/py_json_reader.hpp"

#include "calibration_test_support.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LiveEndToEnd : public CalibrationTest {
 protected:
  void SetUp() override {
    CalibrationTest::SetUp();
    if (IsSkipped()) return;
    open_window();
    win->flows.live_port = free_loopback_port();
    win->flows.extension_source = [] { return fs::path(KVARO_SOURCE_DIR) / "extension"; };
    win->flows.open = [](const std::string&) { return true; };
    win->_open_extension_install();
    ASSERT_EQ(boxes.size(), 1u);
    const fs::path copy = dir / "data" / "calibration_extension";
    browser = std::make_unique<test::CasinoBrowser>(
        [copy](const fs::path& target, const LiveNumberSource&) {
          fs::create_directories(target);
          fs::copy(copy, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        },
        1600, 1000);
    browser->open_table("playtech");
    ASSERT_TRUE(browser->wait_in_table("window.casinoReady === true", 10000));
    boxes.clear();
  }
  void TearDown() override {
    browser.reset();
    CalibrationTest::TearDown();
  }

  // The table frame's css boxes: locator -> centre.
  std::map<std::string, std::pair<double, double>> page_centres() {
    const pw::JsValue v = browser->eval_in(
        browser->table_origin(),
        "() => { const out = {}; for (const el of document.querySelectorAll('[data-automationlocator]')) {"
        " const r = el.getBoundingClientRect(); if (getComputedStyle(el).visibility !== 'visible' || r.width <= 0)"
        " continue; out[el.getAttribute('data-automationlocator')] = [r.left + r.width / 2, r.top + r.height / 2]; }"
        " return JSON.stringify(out); }");
    std::map<std::string, std::pair<double, double>> out;
    const Json all = Json::parse(v.as_string());
    for (const auto& [loc, c] : all.items()) out[loc] = {c[0].get<double>(), c[1].get<double>()};
    return out;
  }
  // The chips inside the visible part of Playtech's chip carousel and of the table
  // frame (the rest is out of view and takes no click, on this table as on the real one).
  std::set<std::string> chips_in_view() {
    const pw::JsValue v = browser->eval_in(
        browser->table_origin(),
        "() => { const p = document.querySelector('#table .chip-panel').getBoundingClientRect(); const out = [];"
        " for (const el of document.querySelectorAll('#table [data-automationlocator^=\"chipsPanel.chip\"]')) {"
        " const r = el.getBoundingClientRect(); if (r.left >= p.left && r.right <= p.right && r.top >= p.top &&"
        " r.bottom <= p.bottom && r.bottom <= window.innerHeight && r.right <= window.innerWidth) "
        "out.push(el.getAttribute('data-automationlocator')); } return JSON.stringify(out); }");
    const Json all = Json::parse(v.as_string());
    return {all.begin(), all.end()};
  }
  // Where the table frame's css origin lies on the screen, found the way a user's
  // eye would: one click on the table frame and the page's own reading of it.
  std::pair<int, int> frame_origin_on_screen() {
    browser->eval_in(browser->table_origin(),
                     "() => { window.__probe = null; window.addEventListener('mousedown', (e) =>"
                     " { window.__probe = [e.clientX, e.clientY]; }, { capture: true, once: true }); return 1; }");
    const pw::JsValue geom =
        browser->eval_in("",
                         "() => { const f = document.getElementById('mesa').getBoundingClientRect();"
                         " return JSON.stringify([window.screenX, window.screenY, window.outerWidth,"
                         " window.outerHeight, window.innerHeight, f.left, f.top, f.width, f.height]); }");
    const Json g = Json::parse(geom.as_string());
    if (!g.is_array() || g.size() != 9) throw std::runtime_error("page geometry: " + geom.as_string());
    // Below the browser's toolbar, inside the frame: the frame's lower middle.
    const int x = g[0].get<int>() + static_cast<int>(g[5].get<double>() + g[7].get<double>() / 2);
    const int y = g[1].get<int>() + g[3].get<int>() - g[4].get<int>() +
                  static_cast<int>(g[6].get<double>() + g[8].get<double>() - 12);
    hide_windows();
    xin->move(x, y);
    xin->button(true);
    xin->button(false);
    Json probe;
    for (int i = 0; i < 100; ++i) {
      probe =
          Json::parse(browser->eval_in(browser->table_origin(), "() => JSON.stringify(window.__probe)").as_string());
      if (!probe.is_null()) break;
      settle(30);
    }
    if (!probe.is_array() || probe.size() != 2)
      throw std::runtime_error("the probe click at (" + std::to_string(x) + ", " + std::to_string(y) +
                               ") did not reach the table frame; page geometry " + g.dump());
    return {x - probe[0].get<int>(), y - probe[1].get<int>()};
  }
  void hide_windows() {
    if (win && win->exists()) win->window->withdraw();
    root->withdraw();
    interp->update();
    settle(200);
  }
  // Marks `key` of `type` by hand at (x, y): the capture button, the pointer, Space.
  void mark(const std::string& type, const std::string& key, int x, int y) {
    win->capture_buttons.at({type, key})->invoke();
    ASSERT_TRUE(wait_until([&] { return win->capture_dialog && win->capture_dialog->winfo_ismapped(); }));
    xin->move(x, y);
    const std::string shown = "Mouse: (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    ASSERT_TRUE(wait_until([&] { return text(win->pos_label) == shown; }));
    xin->key(XK_space);
    ASSERT_TRUE(wait_until([&] { return !win->capturing; }));
  }
  // Clicks every point with XTest, bets open; the locator the bet book records for each.
  std::vector<std::string> click_all(const std::vector<ClickPosition>& points) {
    hide_windows();
    browser->casino.open_bets("playtech");
    settle(300);
    const std::size_t before = browser->casino.bet_book().size();
    // Each click waits for the table to book the one before: a busy page that is still
    // drawing the last bet's chip must not take the next click on its way.
    std::size_t booked = before;
    for (const ClickPosition& p : points) {
      xin->move(p.x, p.y);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      xin->button(true);
      xin->button(false);
      if (browser->casino.wait_for_book(booked + 1, std::chrono::seconds(10))) ++booked;
    }
    browser->casino.close_bets("playtech");
    std::vector<std::string> got;
    const auto book = browser->casino.bet_book();
    for (std::size_t i = before; i < book.size(); ++i) got.push_back(book[i].locator);
    return got;
  }
  void reopen() {
    if (win && win->exists()) win->window->destroy();
    root->deiconify();
    const int port = win->flows.live_port;
    const auto source = win->flows.extension_source;
    open_window();
    win->flows.live_port = port;
    win->flows.extension_source = source;
    win->flows.open = [](const std::string&) { return true; };
    // Every frame of the page sends its snapshot once each 2 s: the flow's first look
    // comes after both the table frame's and the top window's (its screen place) came.
    win->flows.live_poll_ms = 2100;
  }
  bool wait_boxes(std::size_t n) {
    return wait_until([&] { return boxes.size() >= n; }, 20000);
  }
  std::unique_ptr<test::CasinoBrowser> browser;
};

// Every filled click point of the record with the locator it must land on.
std::vector<std::pair<ClickPosition, std::string>> bet_targets(const CalibrationConfig& c) {
  std::vector<std::pair<ClickPosition, std::string>> out = {
      {c.red_position, "betPlace.spots50x50-red"},   {c.black_position, "betPlace.spots50x50-black"},
      {c.low_position, "betPlace.spots50x50-1to18"}, {c.high_position, "betPlace.spots50x50-19to36"},
      {c.even_position, "betPlace.spots50x50-even"}, {c.odd_position, "betPlace.spots50x50-odd"}};
  const std::pair<const char*, const char*> dozens[] = {
      {"1-12", "betPlace.dozen-1st12"}, {"13-24", "betPlace.dozen-2nd12"}, {"25-36", "betPlace.dozen-3rd12"}};
  for (const auto& [k, loc] : dozens) out.push_back({*c.dozens.find(k), loc});
  for (int i = 1; i <= 3; ++i)
    out.push_back({*c.columns.find("col_" + std::to_string(i)), "betPlace.column-" + std::to_string(i)});
  for (int a : {4, 10, 16, 22, 28}) {
    std::string nums;
    for (int n = a; n < a + 6; ++n) nums += (nums.empty() ? "" : "-") + std::to_string(n);
    out.push_back({*c.double_streets.find(std::to_string(a) + "-" + std::to_string(a + 5)), "betPlace.line-" + nums});
  }
  return out;
}

// The chips in view, each with the locator it must land on.
std::vector<std::pair<ClickPosition, std::string>> chip_targets(const CalibrationConfig& c,
                                                                const std::set<std::string>& in_view) {
  std::vector<std::pair<ClickPosition, std::string>> out;
  for (const auto& [key, cents] : std::vector<std::pair<std::string, int>>{
           {"1", 100}, {"2.5", 250}, {"5", 500}, {"25", 2500}, {"100", 10000}, {"500", 50000}}) {
    const std::string loc = "chipsPanel.chip" + std::to_string(cents);
    if (!in_view.contains(loc)) continue;
    const ClickPosition* p = c.chips.find(key);
    out.push_back({p ? *p : ClickPosition{}, loc});
  }
  return out;
}

void expect_landing(const std::vector<std::pair<ClickPosition, std::string>>& targets,
                    const std::vector<std::string>& got, const std::string& when) {
  std::string all;
  for (const auto& g : got) all += g + " ";
  for (const auto& [p, loc] : targets) all += "| " + loc + "@" + std::to_string(p.x) + "," + std::to_string(p.y);
  ASSERT_EQ(got.size(), targets.size()) << when << ": " << all;
  for (std::size_t i = 0; i < targets.size(); ++i)
    EXPECT_EQ(got[i], targets[i].second) << when << " at (" << targets[i].first.x << ", " << targets[i].first.y << ")";
}

std::vector<ClickPosition> points_of(const std::vector<std::pair<ClickPosition, std::string>>& t) {
  std::vector<ClickPosition> out;
  for (const auto& [p, loc] : t) out.push_back(p);
  return out;
}

TEST_F(LiveEndToEnd, HandAnchorsThenLiveAdjustChipsAndDumpAgree) {
  const auto css = page_centres();
  const std::set<std::string> in_view = chips_in_view();
  ASSERT_GE(in_view.size(), 4u);
  const auto [ox, oy] = frame_origin_on_screen();
  auto screen_of = [&, ox = ox, oy = oy](const std::string& loc) {
    const auto& c = css.at(loc);
    return std::pair<int, int>{ox + static_cast<int>(std::lround(c.first)),
                               oy + static_cast<int>(std::lround(c.second))};
  };
  // Five anchors by hand, saved.
  win->window->deiconify();
  interp->update();
  const std::tuple<std::string, std::string, std::string> anchors[] = {
      {"simple_bet", "red_position", "betPlace.spots50x50-red"},
      {"simple_bet", "odd_position", "betPlace.spots50x50-odd"},
      {"dozen", "1-12", "betPlace.dozen-1st12"},
      {"column", "col_3", "betPlace.column-3"},
      {"street", "28-33", "betPlace.line-28-29-30-31-32-33"}};
  for (const auto& [type, key, loc] : anchors) {
    const auto [x, y] = screen_of(loc);
    mark(type, key, x, y);
  }
  ASSERT_TRUE(win->_save_and_close());
  const std::string five = read_file(sc->config_path());

  // Reopened, "AO VIVO": no page is known yet, so the user confirms the table's
  // page; a solve; every filled bet point lands on its locator.
  reopen();
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(3));
  EXPECT_NE(boxes[1].find("A mesa de apostas chegou da página:\n\n" + page_origin(browser->table_origin()) + "\n"),
            std::string::npos)
      << boxes[1];
  ASSERT_TRUE(std::regex_search(boxes[2], std::regex("Recalibrado do DOM AO VIVO\\.\nÂncoras=5  RMS="))) << boxes[2];
  const CalibrationConfig solved = *win->config();
  expect_landing(bet_targets(solved), click_all(points_of(bet_targets(solved))), "solve");
  expect_landing(chip_targets(solved, in_view), click_all(points_of(chip_targets(solved, in_view))), "solve chips");

  // The browser moved; back on the five anchors, "AO VIVO" shifts the stored fit.
  auto screen_x = [&] { return std::stoi(browser->eval_in("", "() => String(window.screenX)").as_string()); };
  const int x_before = screen_x();
  ASSERT_EQ(run({"xdotool", "search", "--onlyvisible", "--class", "chromium", "windowmove", "%@", "160", "70"}), 0);
  // Every snapshot the collector gets from here on was taken after the page saw the move.
  ASSERT_TRUE(wait_until([&] { return screen_x() != x_before; }, 10000)) << "the page never saw the move";
  atomic_write_file(sc->config_path(), five);
  reopen();
  win->_auto_calibrate_live();
  ASSERT_TRUE(wait_boxes(5));
  EXPECT_EQ(boxes[4].rfind("Calibrar AO VIVO|Reajustado pela posição da janela (a mesa moveu).", 0), 0u) << boxes[4];
  const CalibrationConfig adjusted = *win->config();
  auto moved = bet_targets(adjusted);
  // The hand-marked points stay where they were (the old place); the filled ones follow the page.
  std::erase_if(moved, [](const auto& t) {
    return t.second == "betPlace.spots50x50-red" || t.second == "betPlace.spots50x50-odd" ||
           t.second == "betPlace.dozen-1st12" || t.second == "betPlace.column-3" ||
           t.second == "betPlace.line-28-29-30-31-32-33";
  });
  expect_landing(moved, click_all(points_of(moved)), "adjust");

  // The base chip R$ 5 by hand, then "Propagar do trilho": every chip lands.
  const auto [ox2, oy2] = frame_origin_on_screen();
  win->window->deiconify();
  interp->update();
  const auto& c5 = css.at("chipsPanel.chip500");
  mark("chip", "5", ox2 + static_cast<int>(std::lround(c5.first)), oy2 + static_cast<int>(std::lround(c5.second)));
  ASSERT_TRUE(win->_save_and_close());
  reopen();
  win->_propagate_chips();
  ASSERT_TRUE(wait_boxes(6));
  EXPECT_EQ(boxes[5].rfind("Propagar fichas|Posicionei 6 fichas a partir da R$ 5.", 0), 0u) << boxes[5];
  expect_landing(chip_targets(*win->config(), in_view), click_all(points_of(chip_targets(*win->config(), in_view))),
                 "chips");

  // Back on the five anchors, "via DOM" from a dump the probe recorded of the same
  // page: the points of the first live solve, within 1 px.
  atomic_write_file(sc->config_path(), five);
  const fs::path dump = dir / "data" / "dom_dump" / "bet_dump.jsonl";
  ASSERT_EQ(run({"node", std::string(KVARO_SOURCE_DIR) + "/tests/tools/record_bet_dump.mjs",
                 browser->casino.table_url("playtech"), dump.string(), "--snapshots", "3", "--interval", "300",
                 "--width", "1600", "--height", "1000"}),
            0);
  reopen();
  win->_auto_calibrate_from_dom();
  ASSERT_TRUE(wait_boxes(8));
  EXPECT_EQ(boxes[7].rfind("Calibrar via DOM|Calibracao aplicada (afim DOM->tela).\nAncoras=5", 0), 0u) << boxes[7];
  const auto dom = bet_targets(*win->config());
  const auto live = bet_targets(solved);
  for (std::size_t i = 0; i < dom.size(); ++i) {
    EXPECT_LE(std::abs(dom[i].first.x - live[i].first.x), 1) << dom[i].second;
    EXPECT_LE(std::abs(dom[i].first.y - live[i].first.y), 1) << dom[i].second;
  }
}

}  // namespace
}  // namespace kvaro::testing
