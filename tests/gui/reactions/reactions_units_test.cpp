// The reactions' pure pieces: the LED curve, the table-read test, the moment texts and
// kinds, the sound option in the per-user settings file and the sound's fallbacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/profiles/user_settings_file.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/motion.hpp"
#include "gui/reactions/reactions.hpp"

namespace kvaro::gui::reactions {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

TEST(LedCurve, FollowsRiseAndSettle) {
  const std::string f = "#2bd96b";
  EXPECT_EQ(led_color(0, 0, f), LED_START);
  EXPECT_EQ(led_color(0, 240, f), LED_PEAK);
  EXPECT_EQ(led_color(0, 600, f), f);
  EXPECT_EQ(led_color(0, 900, f), f);
  EXPECT_EQ(led_color(5, 100, f), LED_START);  // LED 5's turn comes at 110 ms
  EXPECT_EQ(led_color(1, 142, f), lerp_color(LED_START, LED_PEAK, 0.5));
  EXPECT_EQ(led_color(0, 420, f), lerp_color(LED_PEAK, f, 0.5));
  EXPECT_EQ(led_color(2, 50 + 240, f, 25), LED_PEAK);  // the bet-confirmed spacing
  EXPECT_THROW(led_color(0, 300, "verde"), std::invalid_argument);
}

TEST(TableRead, CountsSeenOrAnyResult) {
  const std::vector<std::pair<json, bool>> cases = {
      {json(), false},
      {json::object(), false},
      {json{{"result_count", 0}}, false},
      {json{{"result_count", 3}}, true},
      {json{{"playtech_seen", true}}, true},
      {json{{"playtech_seen", false}, {"result_count", 0}}, false},
      {json{{"playtech_seen", nullptr}}, false},
      {json::array({1, 2}), false},
  };
  for (const auto& [live, read] : cases) EXPECT_EQ(table_is_read(live), read) << live.dump();
}

TEST(MomentTexts, TitleSpacingAndAmounts) {
  const std::string t = spaced("META BATIDA");
  EXPECT_EQ(t, "M\u200AE\u200AT\u200AA\u200A \u200AB\u200AA\u200AT\u200AI\u200AD\u200AA");
  EXPECT_EQ(spaced(""), "");
  EXPECT_EQ(spaced("É"), "É");
  EXPECT_EQ(spaced("AÇÃO"), "A\u200AÇ\u200AÃ\u200AO");
  EXPECT_EQ(moment_text("goal", 1234.5), "Lucro de + R$ 1.234,50 na sessão. As apostas foram paradas.");
  EXPECT_EQ(moment_text("stop", -30.0),
            "Perda de \u2212 R$ 30,00 na sessão. As apostas foram paradas para proteger sua banca.");
  EXPECT_EQ(moment_text("goal", std::nullopt), "Lucro de + R$ 0,00 na sessão. As apostas foram paradas.");
  EXPECT_THROW(moment_text("draw", 1.0), std::out_of_range);
}

TEST(MomentKind, ExactReasonsOnly) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"STOP_WIN", "goal"},     {"stop_win", "goal"},       {"STOP_LOSS", "stop"},
      {"stop_loss", "stop"},    {"Stop_Win", std::nullopt}, {"PROFIT_LOCK", std::nullopt},
      {"manual", std::nullopt}, {"", std::nullopt},         {"STOP_LOSS ", std::nullopt},
  };
  for (const auto& [reason, kind] : cases) EXPECT_EQ(moment_kind(reason), kind) << reason;
}

class SoundFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvaro-sound-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::remove_all(dir);
    fs::create_directories(dir / "assets" / "sounds");
    set_log_sink([this](LogLevel level, const std::string& logger, const std::string& message) {
      std::lock_guard lock(m);
      if (level == LogLevel::debug && logger == "gui.moments") lines.push_back(message);
    });
    theme::set_assets_dir(dir / "assets");
  }
  void TearDown() override {
    set_log_sink(nullptr);
    fs::remove_all(dir);
  }
  fs::path dir;
  std::mutex m;
  std::vector<std::string> lines;
  static inline int n = 0;
};

TEST_F(SoundFiles, OptionIsTrueOnlyForBooleanTrueAndKeepsOtherKeys) {
  UserSettingsFile store(dir / "data");
  EXPECT_FALSE(sound_enabled(store, "ana"));
  for (const json& v : {json(1), json("true"), json(nullptr), json(false)}) {
    store.save_user_poc_settings("ana", json{{SOUND_PREF, v}, {"bet_url", "x"}});
    EXPECT_FALSE(sound_enabled(store, "ana")) << v.dump();
  }
  set_sound_enabled(store, "ana", true);
  EXPECT_TRUE(sound_enabled(store, "ana"));
  EXPECT_EQ(store.load_user_poc_settings("ana")["bet_url"], "x");
  set_sound_enabled(store, "ana", false);
  EXPECT_FALSE(sound_enabled(store, "ana"));
}

TEST_F(SoundFiles, UnreadableSettingsFileIsNeitherOnNorOverwritten) {
  UserSettingsFile store(dir / "data");
  store.save_user_poc_settings("ana", json::object());
  const fs::path file = store.settings_file("ana");
  std::ofstream(file, std::ios::trunc) << "{ não é json";
  EXPECT_FALSE(sound_enabled(store, "ana"));
  EXPECT_THROW(set_sound_enabled(store, "ana", true), std::exception);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ não é json");
}

TEST_F(SoundFiles, MissingFileGivesFalseSilentlyAndBadClipsAreLogged) {
  EXPECT_FALSE(play_sound("goal"));
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(play_sound("draw"));
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("som do momento indisponível"), std::string::npos);
  std::ofstream(dir / "assets" / "sounds" / "stop.wav", std::ios::binary) << "RIFF0000WAVEjunk";
  EXPECT_FALSE(play_sound("stop"));
  EXPECT_EQ(lines.size(), 2U);
}

TEST_F(SoundFiles, ShippedClipStartsOrFallsBackWithoutWaiting) {
  fs::copy_file(fs::path(KVARO_SOURCE_DIR) / "resources" / "assets" / "sounds" / "meta.wav",
                dir / "assets" / "sounds" / "meta.wav");
  const auto t0 = std::chrono::steady_clock::now();
  const bool started = play_sound("goal");
  const auto took = std::chrono::steady_clock::now() - t0;
  // Without a sound card (CI, Xvfb) the debug line says why; with one the clip plays
  // on its own thread. Either way the caller is not held for the clip's length.
  if (!started) {
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("som do momento indisponível"), std::string::npos);
  }
  EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace
}  // namespace kvaro::gui::reactions
