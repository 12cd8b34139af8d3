#pragma once
// A temporary program folder with its own Paths, and an environment cleared of
// every variable the browser configuration reads.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "env_guard.hpp"

namespace kvaro::testing {

inline const char* const kConfigVariables[] = {"REDUVUZE_VED_START_URL",
                                               "REDUVUZE_VED_STORAGE_DIR",
                                               "REDUVUZE_VED_REAL_BET_MAX_AMOUNT",
                                               "REDUVUZE_VED_REAL_BET_MAX_TOTAL_AMOUNT",
                                               "REDUVUZE_VED_ALLOW_REAL_BETS",
                                               "REDUVUZE_VED_LOAD_EXTENSION",
                                               "REDUVUZE_VED_CHANNEL",
                                               "REDUVUZE_VED_EXECUTABLE",
                                               "ENABLE_REDUVUZE_VED",
                                               "REDUVUZE_VED_HEADLESS",
                                               "REDUVUZE_VED_CAPTURE_INTERVAL",
                                               "REDUVUZE_VED_CAPTURE_MODE",
                                               "REDUVUZE_VED_MIN_CONFIDENCE",
                                               "REDUVUZE_VED_ROI",
                                               "REDUVUZE_VED_EXTENSION_DIR",
                                               "REDUVUZE_VED_VIEWPORT_WIDTH",
                                               "REDUVUZE_VED_VIEWPORT_HEIGHT",
                                               "REDUVUZE_VED_SCREEN_WIDTH",
                                               "REDUVUZE_VED_SCREEN_HEIGHT",
                                               "REDUVUZE_VED_DEVICE_SCALE_FACTOR",
                                               "REDUVUZE_VED_REMOTE_DEBUGGING_PORT",
                                               "REDUVUZE_VED_MANAGE_LIVE_SOURCE",
                                               "REDUVUZE_VED_TABLE_OPEN_MODE",
                                               "REDUVUZE_VED_TABLE_URLS",
                                               "REDUVUZE_VED_TABLE_OPEN_SELECTORS",
                                               "REDUVUZE_VED_TABLE_OPEN_KEYWORDS",
                                               "REDUVUZE_VED_TABLE_PROVIDER_TARGETS",
                                               "REDUVUZE_VED_TABLE_VIEWPORT_WIDTHS",
                                               "REDUVUZE_VED_TABLE_VIEWPORT_HEIGHTS",
                                               "REDUVUZE_VED_PRAGMATIC_VIEWPORT_HEIGHT",
                                               "REDUVUZE_VED_TABLE_OPEN_WAIT",
                                               "REDUVUZE_VED_ADOPT_EXISTING_TABLES",
                                               "PLAYWRIGHT_BROWSERS_PATH",
                                               "LOCALAPPDATA",
                                               "XDG_CACHE_HOME",
                                               "TEST_VAR"};

// Collects the records of one logger.
class CapturedLog : public LogHandler {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(const std::string& text) override { lines.push_back(text); }
};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("kvaro_browserconfig_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "home");
    for (const char* name : kConfigVariables) env.unset(name);
    env.set("HOME", (root / "home").string());
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  Paths program(bool packaged) const {
    LaunchFacts facts;
    facts.packaged = packaged;
    facts.app_dir = root / "app";
    return Paths(facts);
  }

  std::shared_ptr<CapturedLog> capture_config_log() {
    auto log = std::make_shared<CapturedLog>();
    get_logger("reduvuze_ved.config")->add_handler(log);
    return log;
  }

  std::filesystem::path root;
  EnvGuard env;
};

}  // namespace kvaro::testing
