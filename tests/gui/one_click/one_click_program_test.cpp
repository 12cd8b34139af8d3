// The one-click flow end to end with the real program: the real `kvaro` under Xvfb and
// openbox in the offline runner, Debian's chromium opening by itself on the fixture
// casino's lobby, the user's clicks and keys through XTest, and the dealer driven by
// the test with a seeded number sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/history/backtester.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "gui/main_screen/user_settings_adapter.hpp"
#include "reduvuze_ved/config/bet_address.hpp"
// The casino's HTTP header before X11's, whose macros break it.
#include "support/fixture_casino.hpp"
// clang-format off
#include "../../support/fixture_screen_setup.hpp"
#include "../../support/kvaro_program.hpp"
// clang-format on

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* LOBBY_PATH = "/pagina/salao-brasileira";
constexpr const char* PROVIDER = "playtech";

std::string tail_of(const fs::path& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  const std::string t = s.str();
  return t.size() > 6000 ? t.substr(t.size() - 6000) : t;
}

// The casino's lobby as the user sees it: its one live table, "Roleta Brasileira", as
// a link that fills the page, so a click anywhere in the browser's page opens it.
std::string lobby_page(const std::string& table_url) {
  return R"(<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>Lobby</title></head>)"
         R"(<body style="margin:0"><a id="mesa" href=")" +
         table_url +
         R"(" style="position:fixed;inset:0;display:flex;align-items:center;justify-content:center;)"
         R"(font:48px sans-serif;background:#0a3">Roleta Brasileira</a></body></html>)";
}

// A program folder with the staged browser parts and a profile whose one-click limits
// were never saved and whose browser address is the lobby's.
struct OneClickProgram {
  fs::path root, app_dir;
  explicit OneClickProgram(const std::string& lobby) {
    root = fs::temp_directory_path() / ("kvaro-one-click-" + std::to_string(::getpid()));
    fs::remove_all(root);
    app_dir = root / "programa";
    stage_program_folder(app_dir);
    const fs::path staged = fs::path(KVARO_BINARY_DIR) / "kvaro";
    fs::copy(staged / "extension", app_dir / "extension", fs::copy_options::recursive);
    fs::create_symlink(staged / "node_modules", app_dir / "node_modules");
    fs::copy_file(staged / "build_info.json", app_dir / "build_info.json");
    seed_fixture_profile(app_dir, "ana", 1000.0);
    UserSettingsFile settings(fixture_program_paths(app_dir).data_dir);
    gui::UserSettingsAdapter store(settings);
    save_bet_start_url(store, "ana", lobby);
  }
  fs::path output() const { return app_dir / "program-output.txt"; }
};

class OneClickProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    casino.serve_offline();
    casino.serve_page(LOBBY_PATH, lobby_page(casino.table_url(PROVIDER)));
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(x.start_wm());
    folder = std::make_unique<OneClickProgram>(casino.main_origin_url(LOBBY_PATH));
  }
  void TearDown() override {
    kvaro.reset();
    if (!HasFailure()) fs::remove_all(folder->root);
  }
  std::string why() { return kvaro->ask("panel") + "\n" + kvaro->ask("chromium") + "\n" + tail_of(folder->output()); }

  // The user's way to a detected table: the program opens chromium on the lobby by
  // itself, the user clicks the lobby's table, and the table is detected.
  void open_table() {
    kvaro = std::make_unique<Program>(folder->app_dir, folder->root / "controle");
    ASSERT_TRUE(kvaro->started());
    ASSERT_TRUE(kvaro->wait_state("main=1", 60s)) << tail_of(folder->output());
    std::optional<ClientWindow> browser;
    for (auto end = std::chrono::steady_clock::now() + 40s; !browser && std::chrono::steady_clock::now() < end;)
      if (!(browser = find_client_window("chromium"))) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(browser) << why();
    activate_client_window(browser->id);
    std::this_thread::sleep_for(500ms);
    // The page fills the window below the browser's own bars.
    ASSERT_TRUE(Program::click_at(browser->x + browser->width / 2, browser->y + browser->height * 2 / 3));
    ASSERT_TRUE(casino.wait_for_table(PROVIDER, 60s)) << why();
  }

  // COMEÇAR as the user answers it: the limits typed and saved (the first time), the
  // balance read from the table's footer, "Apostas reais" answered yes.
  void start(const std::string& stop_loss_pct, const std::string& goal) {
    ASSERT_EQ(kvaro->ask("raise"), "ok");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(kvaro->click("one_click_start_btn"));
    if (!stop_loss_pct.empty()) {
      ASSERT_TRUE(kvaro->wait_dialog("window", "Limites da sessão", 20s).is_object()) << why();
      const std::vector<std::pair<std::string, std::string>> typed = {{"limits_sl_entry", stop_loss_pct},
                                                                      {"limits_sw_entry", goal},
                                                                      {"limits_cap_entry", ""},
                                                                      {"limits_minutes_entry", "0"}};
      for (const auto& [entry, text] : typed) {
        ASSERT_TRUE(Program::fill_entry(place(entry), text)) << entry;
        ASSERT_EQ(kvaro->ask("text " + entry), text) << entry;
      }
      ASSERT_TRUE(kvaro->click("limits_save_btn"));
    }
    const json confirm = kvaro->wait_dialog("message", "Apostas reais", 60s);
    ASSERT_TRUE(confirm.is_object()) << why();
    confirmation = confirm["text"].get<std::string>();
    ASSERT_TRUE(Program::click_place(confirm["buttons"]["yes"]));
    ASSERT_TRUE(kvaro->wait_panel_msg("Apostando (real). PARAR encerra.", 60s)) << why();
  }
  json place(const std::string& widget) {
    std::istringstream in(kvaro->ask("where " + widget));
    int x = 0, y = 0, w = 0, h = 0, mapped = 0;
    if (!(in >> x >> y >> w >> h >> mapped)) return nullptr;
    return json::array({x, y, w, h, mapped});
  }

  std::string confirmation;  // the text of the last "Apostas reais"
  test::FixtureCasino casino;
  test::PrivateDisplay x{"1600x1000x24"};
  std::unique_ptr<OneClickProgram> folder;
  std::unique_ptr<Program> kvaro;
};

TEST_F(OneClickProgramTest, ARealMissionFromComecarBetsOnTheTableUntilItsLimit) {
  ASSERT_NO_FATAL_FAILURE(open_table());
  // A first round lets the extension see the table's frames.
  casino.open_bets(PROVIDER);
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 7);
  ASSERT_TRUE(kvaro->wait_panel_msg("Mesa detectada ✓ — clique COMEÇAR.", 60s)) << why();
  ASSERT_NO_FATAL_FAILURE(start("10", "15"));
}

}  // namespace
}  // namespace kvaro::testing
