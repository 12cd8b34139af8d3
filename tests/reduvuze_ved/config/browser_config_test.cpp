#include "reduvuze_ved/config/browser_config.hpp"

#include <cmath>
#include <fstream>
#include <regex>

#include "config_fixture.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using testing::ConfigTest;
using ConfigRecord = ConfigTest;

TEST_F(ConfigRecord, derives_and_creates_storage_paths) {
  const Paths where = program(false);
  ReduvuzeVEDConfig fields;
  fields.storage_dir = (root / "store").string();
  const auto c = ReduvuzeVEDConfig::create(fields, where);
  EXPECT_EQ(*c.storage_state_file, (root / "store" / "storage_state.json").string());
  EXPECT_EQ(*c.metrics_file, (root / "store" / "metrics.json").string());
  EXPECT_EQ(*c.user_data_dir, (root / "store" / "profile").string());
  EXPECT_EQ(*c.extension_dir, where.extension_dir.string());
  EXPECT_TRUE(fs::is_directory(root / "store" / "profile"));

  // A given profile folder is kept and created; the other paths still derive from storage_dir.
  fields.user_data_dir = (root / "elsewhere" / "deep" / "profile").string();
  const auto d = ReduvuzeVEDConfig::create(fields, where);
  EXPECT_EQ(*d.user_data_dir, (root / "elsewhere" / "deep" / "profile").string());
  EXPECT_TRUE(fs::is_directory(root / "elsewhere" / "deep" / "profile"));
  EXPECT_EQ(*d.metrics_file, (root / "store" / "metrics.json").string());

  // A copy keeps the derived paths and makes the folders again.
  fs::remove_all(root / "store");
  auto copy = c;
  copy.original_recoveries = 2;
  const auto again = ReduvuzeVEDConfig::create(copy, where);
  EXPECT_EQ(again.storage_state_file, c.storage_state_file);
  EXPECT_TRUE(fs::is_directory(root / "store" / "profile"));
}

TEST_F(ConfigRecord, default_storage_folder_is_made_below_the_data_folder) {
  const Paths where = program(false);
  const auto c = ReduvuzeVEDConfig::create({}, where);
  EXPECT_EQ(c.storage_dir, (where.data_dir / "reduvuze_ved").string());
  EXPECT_TRUE(fs::is_directory(where.data_dir / "reduvuze_ved" / "profile"));
  EXPECT_EQ(real_bets_arm_file("", where), (where.data_dir / "reduvuze_ved" / "real_bets_armed.flag").string());
  EXPECT_EQ(real_bets_arm_file((root / "s2").string(), where), (root / "s2" / "real_bets_armed.flag").string());
  EXPECT_TRUE(fs::is_directory(root / "s2"));
}

TEST_F(ConfigRecord, a_file_in_the_way_of_the_storage_folder_fails_construction) {
  fs::create_directories(root);
  { std::ofstream(root / "blocked") << "x"; }
  ReduvuzeVEDConfig fields;
  fields.storage_dir = (root / "blocked" / "store").string();
  EXPECT_THROW(ReduvuzeVEDConfig::create(fields, program(false)), fs::filesystem_error);
}

TEST_F(ConfigRecord, packaged_program_clears_channel_and_executable) {
  ReduvuzeVEDConfig fields;
  fields.storage_dir = (root / "store").string();
  fields.channel = "chrome";
  fields.executable_path = "/usr/bin/anything";
  const auto packaged = ReduvuzeVEDConfig::create(fields, program(true));
  EXPECT_EQ(packaged.channel, std::nullopt);
  EXPECT_EQ(packaged.executable_path, std::nullopt);
  const auto development = ReduvuzeVEDConfig::create(fields, program(false));
  EXPECT_EQ(development.channel, "chrome");
  EXPECT_EQ(development.executable_path, "/usr/bin/anything");
}

TEST_F(ConfigRecord, records_do_not_share_their_lists_and_maps) {
  const Paths where = program(false);
  auto a = ReduvuzeVEDConfig::create({}, where);
  auto b = ReduvuzeVEDConfig::create({}, where);
  a.table_urls.push_back("https://x.example.com/");
  a.strategy_percent_caps.set({"ardelo", 0}, SettingValue{0.5});
  EXPECT_TRUE(b.table_urls.empty());
  EXPECT_EQ(b.strategy_percent_caps, *PERCENT_CAPS());
  EXPECT_FALSE(a.strategy_percent_caps == *PERCENT_CAPS());
  EXPECT_EQ(a.real_bet_max_amount, 5.0);
  EXPECT_EQ(a.real_bet_max_total_amount, 5.0);
}

TEST_F(ConfigRecord, launch_values) {
  ReduvuzeVEDConfig c;
  EXPECT_EQ(c.viewport(), (std::map<std::string, std::int64_t>{{"width", 1280}, {"height", 720}}));
  c.screen_width = 1920;
  EXPECT_EQ(c.screen(), (std::map<std::string, std::int64_t>{{"width", 1920}, {"height", 720}}));
  EXPECT_EQ(c.browser_args(),
            (std::vector<std::string>{"--window-size=1280,720", "--force-device-scale-factor=1", "--lang=pt-BR",
                                      "--disable-background-timer-throttling",
                                      "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding"}));
  c.disable_background_throttling = false;
  c.viewport_width = 1366;
  c.device_scale_factor = 2.0;
  c.locale = "en-US";
  EXPECT_EQ(c.browser_args(),
            (std::vector<std::string>{"--window-size=1366,720", "--force-device-scale-factor=1", "--lang=pt-BR"}));
}

// The program never opens a DevTools port, whatever the record holds.
TEST_F(ConfigRecord, remote_debugging_port_is_never_passed_by_the_program) {
  auto log = capture_config_log();
  ReduvuzeVEDConfig c;
  c.remote_debugging_port = 9222;
  c.disable_background_throttling = false;
  ASSERT_FALSE(remote_debugging_port_enabled());
  EXPECT_EQ(c.browser_args().size(), 3u);
  ASSERT_FALSE(log->lines.empty());
  EXPECT_NE(log->lines.back().find("ignorada"), std::string::npos);
}

TEST_F(ConfigRecord, durations_never_carry_nan_or_infinity) {
  ReduvuzeVEDConfig c;
  EXPECT_EQ(c.capture_interval(), std::chrono::milliseconds(800));
  EXPECT_EQ(c.table_open_wait(), std::chrono::milliseconds(8000));
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY), -1.0, 0.0}) {
    c.capture_interval_seconds = bad;
    c.table_open_wait_seconds = bad;
    EXPECT_EQ(c.capture_interval(), std::chrono::milliseconds(800)) << bad;
    EXPECT_EQ(c.table_open_wait(), std::chrono::milliseconds(8000)) << bad;
  }
  c.capture_interval_seconds = 1e300;
  EXPECT_EQ(c.capture_interval(), std::chrono::hours(1));
  c.capture_interval_seconds = 0.25;
  EXPECT_EQ(c.capture_interval(), std::chrono::milliseconds(250));
}

TEST_F(ConfigRecord, admission_sees_caps_override_and_reserve) {
  ReduvuzeVEDConfig c;
  c.bankroll_reserve = 12.5;
  EXPECT_TRUE(is_none(*c.admission_config().real_bet_caps_override));
  c.real_bet_caps_override = RealBetCapsOverride{std::nullopt, 20.0};
  const AdmissionConfig a = c.admission_config();
  const auto pair = sequence_of(*a.real_bet_caps_override);
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*pair)[0]));
  EXPECT_EQ(std::get<double>((*pair)[1]), 20.0);
  EXPECT_EQ(std::get<double>(*a.bankroll_reserve), 12.5);
}

TEST(ProcessIds, are_two_distinct_stable_uuid4_hex_texts) {
  const std::regex hex32("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  EXPECT_TRUE(std::regex_match(real_bets_session_id(), hex32));
  EXPECT_TRUE(std::regex_match(real_bets_run_id(), hex32));
  EXPECT_NE(real_bets_session_id(), real_bets_run_id());
  EXPECT_EQ(&real_bets_session_id(), &real_bets_session_id());
  std::lock_guard outer(real_bets_arm_lock());
  std::lock_guard inner(real_bets_arm_lock());  // re-entrant
}

}  // namespace
}  // namespace kvaro
