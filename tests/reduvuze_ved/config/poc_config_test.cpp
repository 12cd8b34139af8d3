#include "reduvuze_ved/config/poc_config.hpp"

#include <cmath>
#include <fstream>

#include "config_fixture.hpp"
#include "reduvuze_ved/config/browser_discovery.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using testing::ConfigTest;

class PocConfig : public ConfigTest {
 protected:
  // Builds with an arm check that answers `armed` and counts its calls.
  ReduvuzeVEDConfig build(bool packaged = false, const nlohmann::ordered_json& saved = nullptr) {
    return get_default_poc_config(saved, program(packaged), [this](const std::string& dir) {
      ++arm_checks;
      checked_dir = dir;
      return armed;
    });
  }
  bool armed = false;
  int arm_checks = 0;
  std::string checked_dir;
};

TEST_F(PocConfig, nothing_set_gives_the_defaults) {
  const auto c = build();
  const Paths where = program(false);
  EXPECT_TRUE(c.enabled);
  EXPECT_FALSE(c.headless);
  EXPECT_EQ(c.start_url, DEFAULT_BET_URL);
  EXPECT_EQ(c.capture_interval_seconds, 0.8);
  EXPECT_EQ(c.capture_mode, "calibration");
  EXPECT_EQ(c.min_confidence, 0.55);
  EXPECT_EQ(c.roi, std::nullopt);
  EXPECT_EQ(c.storage_dir, (where.data_dir / "reduvuze_ved").string());
  EXPECT_TRUE(c.load_extension);
  EXPECT_EQ(c.viewport(), (std::map<std::string, std::int64_t>{{"width", 1280}, {"height", 720}}));
  EXPECT_EQ(c.screen(), (std::map<std::string, std::int64_t>{{"width", 1280}, {"height", 720}}));
  EXPECT_EQ(c.device_scale_factor, 1.0);
  EXPECT_EQ(c.channel, std::nullopt);
  // No cached build below the (empty) home folder: the platform's own browser.
  EXPECT_EQ(c.executable_path, _platform_browser_executable());
  EXPECT_EQ(c.remote_debugging_port, 0);
  EXPECT_FALSE(c.manage_live_source);
  EXPECT_FALSE(c.allow_real_bets);
  EXPECT_EQ(arm_checks, 0);
  EXPECT_EQ(c.real_bet_max_amount, 5.0);
  EXPECT_EQ(c.real_bet_max_total_amount, 5.0);
  EXPECT_EQ(c.real_bet_caps_override, std::nullopt);
  EXPECT_EQ(c.table_open_mode, "lobby");
  EXPECT_TRUE(c.table_urls.empty());
  EXPECT_TRUE(c.table_open_selectors.empty());
  EXPECT_EQ(c.table_open_keywords, default_table_open_keywords());
  EXPECT_EQ(c.table_provider_targets, (std::vector<std::string>{"skywind", "evolution", "pragmatic", "ezugi"}));
  EXPECT_EQ(c.pragmatic_viewport_height, 900);
  EXPECT_EQ(c.table_open_wait_seconds, 8.0);
  EXPECT_TRUE(c.adopt_existing_table_pages);
  EXPECT_TRUE(fs::is_directory(where.data_dir / "reduvuze_ved" / "profile"));
}

TEST_F(PocConfig, start_address_from_saved_value_or_override) {
  EXPECT_EQ(build(false, "https://Saved.example.com/x?q").start_url, "https://saved.example.com/x");
  EXPECT_EQ(build(false, "http://bad.example.com/").start_url, DEFAULT_BET_URL);
  env.set("REDUVUZE_VED_START_URL", " https://env.example.com ");
  EXPECT_EQ(build(false, "https://saved.example.com/").start_url, "https://env.example.com/");
}

TEST_F(PocConfig, invalid_override_refuses_before_any_folder_is_made) {
  env.set("REDUVUZE_VED_START_URL", "http://example.com/");
  EXPECT_THROW(build(), BetAddressError);
  EXPECT_FALSE(fs::exists(program(false).data_dir / "reduvuze_ved"));
  EXPECT_EQ(arm_checks, 0);
}

TEST_F(PocConfig, real_bets_need_the_switch_an_arm_and_two_positive_caps) {
  env.set("REDUVUZE_VED_STORAGE_DIR", (root / "store").string());
  armed = true;
  EXPECT_FALSE(build().allow_real_bets);
  EXPECT_EQ(arm_checks, 0) << "no lookup without the switch";

  env.set("REDUVUZE_VED_ALLOW_REAL_BETS", "  SIM ");
  EXPECT_TRUE(build().allow_real_bets);
  EXPECT_EQ(checked_dir, (root / "store").string());

  armed = false;
  EXPECT_FALSE(build().allow_real_bets);
  armed = true;
  env.set("REDUVUZE_VED_ALLOW_REAL_BETS", "2");
  EXPECT_FALSE(build().allow_real_bets);
  env.set("REDUVUZE_VED_ALLOW_REAL_BETS", "true");

  struct Case {
    const char* text;
    double cap;
  };
  for (const Case& k :
       {Case{"0", 0.0}, Case{"-1", -1.0}, Case{"abc", 0.0}, Case{"inf", 0.0}, Case{"nan", 0.0}, Case{"", 0.0}}) {
    env.set("REDUVUZE_VED_REAL_BET_MAX_AMOUNT", k.text);
    const auto c = build();
    EXPECT_FALSE(c.allow_real_bets) << k.text;
    EXPECT_EQ(c.real_bet_max_amount, k.cap) << k.text;
    ASSERT_TRUE(c.real_bet_caps_override);
    EXPECT_EQ(c.real_bet_caps_override->first, k.cap);
    EXPECT_EQ(c.real_bet_caps_override->second, std::nullopt);
  }
}

TEST_F(PocConfig, only_the_total_cap_set_gives_a_one_sided_override) {
  env.set("REDUVUZE_VED_REAL_BET_MAX_TOTAL_AMOUNT", "7.5");
  const auto c = build();
  EXPECT_EQ(c.real_bet_max_amount, 5.0);
  EXPECT_EQ(c.real_bet_max_total_amount, 7.5);
  EXPECT_EQ(c.real_bet_caps_override, (RealBetCapsOverride{std::nullopt, 7.5}));
}

TEST_F(PocConfig, texts_lists_and_numbers) {
  env.set("REDUVUZE_VED_STORAGE_DIR", "");  // empty counts as unset
  env.set("REDUVUZE_VED_CAPTURE_MODE", " OFF ");
  env.set("REDUVUZE_VED_TABLE_OPEN_MODE", " Direct ");
  env.set("REDUVUZE_VED_VIEWPORT_WIDTH", "1280.0");
  env.set("REDUVUZE_VED_VIEWPORT_HEIGHT", "-5");
  env.set("REDUVUZE_VED_SCREEN_WIDTH", " 1_920 ");
  env.set("REDUVUZE_VED_CAPTURE_INTERVAL", "nan");
  env.set("REDUVUZE_VED_ROI", " 10, 20 ,300 , 200 ");
  env.set("REDUVUZE_VED_TABLE_URLS", "https://a.example.com/x,y||https://b.example.com/;z");
  env.set("REDUVUZE_VED_TABLE_OPEN_KEYWORDS", "roleta");
  env.set("REDUVUZE_VED_TABLE_PROVIDER_TARGETS", "   ");
  env.set("REDUVUZE_VED_TABLE_VIEWPORT_WIDTHS", "1600;abc");
  env.set("ENABLE_REDUVUZE_VED", "");
  env.set("REDUVUZE_VED_ADOPT_EXISTING_TABLES", "no");
  env.set("REDUVUZE_VED_EXTENSION_DIR", (root / "ext").string());
  const auto c = build();
  EXPECT_EQ(c.storage_dir, (program(false).data_dir / "reduvuze_ved").string());
  EXPECT_EQ(c.capture_mode, "off");
  EXPECT_EQ(c.table_open_mode, " Direct ");
  EXPECT_EQ(c.viewport_width, 1280);
  EXPECT_EQ(c.viewport_height, -5);
  EXPECT_EQ(c.screen_width, 1920);
  EXPECT_TRUE(std::isnan(c.capture_interval_seconds));
  EXPECT_EQ(c.capture_interval(), std::chrono::milliseconds(800));
  EXPECT_EQ(c.roi, (Roi{10, 20, 300, 200}));
  EXPECT_EQ(c.table_urls, (std::vector<std::string>{"https://a.example.com/x,y", "https://b.example.com/;z"}));
  EXPECT_EQ(c.table_open_keywords, std::vector<std::string>{"roleta"});
  EXPECT_EQ(c.table_provider_targets.size(), 4u);
  EXPECT_EQ(c.table_viewport_widths, (std::vector<SettingValue>{std::string("1600"), std::string("abc")}));
  EXPECT_FALSE(c.enabled);
  EXPECT_FALSE(c.adopt_existing_table_pages);
  EXPECT_EQ(c.extension_dir, (root / "ext").string());

  env.set("REDUVUZE_VED_CAPTURE_MODE", "");
  env.set("REDUVUZE_VED_TABLE_OPEN_MODE", "");
  EXPECT_EQ(build().capture_mode, "calibration");
  EXPECT_EQ(build().table_open_mode, "lobby");
  env.set("REDUVUZE_VED_CAPTURE_MODE", "   ");
  EXPECT_EQ(build().capture_mode, "");
}

TEST_F(PocConfig, packaged_program_ignores_channel_executable_and_discovery) {
  env.set("REDUVUZE_VED_CHANNEL", "chrome");
  env.set("REDUVUZE_VED_EXECUTABLE", "/tmp/some-browser");
  const auto c = build(true);
  EXPECT_EQ(c.channel, std::nullopt);
  EXPECT_EQ(c.executable_path, std::nullopt);
}

TEST_F(PocConfig, development_browser_precedence) {
  env.set("REDUVUZE_VED_CHANNEL", "chrome");
  auto c = build();
  EXPECT_EQ(c.channel, "chrome");
  EXPECT_EQ(c.executable_path, std::nullopt);

  env.set("REDUVUZE_VED_EXECUTABLE", "/opt/my/chrome");
  EXPECT_EQ(build().executable_path, "/opt/my/chrome");

  // A cached build is taken with the extension loaded and no channel ...
  env.unset("REDUVUZE_VED_CHANNEL");
  env.unset("REDUVUZE_VED_EXECUTABLE");
  const fs::path exe = root / "cache" / "chromium-1169" / "chrome-linux" / "chrome";
  fs::create_directories(exe.parent_path());
  { std::ofstream(exe) << "#!"; }
  env.set("PLAYWRIGHT_BROWSERS_PATH", (root / "cache").string());
  EXPECT_EQ(build().executable_path, exe.string());

  // ... but not with the extension off: no Chrome channel on Linux, so the platform's browser.
  env.set("REDUVUZE_VED_LOAD_EXTENSION", "false");
  c = build();
  EXPECT_EQ(c.channel, std::nullopt);
  EXPECT_EQ(c.executable_path, _platform_browser_executable());
}

TEST_F(PocConfig, remote_debugging_port_from_the_environment_is_ignored_with_a_warning) {
  auto log = capture_config_log();
  env.set("REDUVUZE_VED_REMOTE_DEBUGGING_PORT", "9222");
  const auto c = build();
  EXPECT_EQ(c.remote_debugging_port, 0);
  for (const auto& arg : c.browser_args()) EXPECT_EQ(arg.find("remote-debugging"), std::string::npos);
  ASSERT_FALSE(log->lines.empty());
  EXPECT_NE(log->lines.front().find("REDUVUZE_VED_REMOTE_DEBUGGING_PORT ignorado"), std::string::npos);
}

TEST_F(PocConfig, program_arm_lookup_answers_no_arm_without_a_journal) {
  const std::string store = (root / "store").string();
  EXPECT_FALSE(real_bets_armed_by_file(store));
  EXPECT_TRUE(fs::is_directory(store));
}

}  // namespace
}  // namespace kvaro
