// Runs in a process of its own: opening the switch lasts for the process.
#include <filesystem>
#include <fstream>
#include <regex>

#include "config_fixture.hpp"
#include "reduvuze_ved/config/poc_config.hpp"
#include "remote_debugging_grant.hpp"

namespace kvaro {
namespace {

using testing::ConfigTest;
using RemoteDebugging = ConfigTest;

TEST_F(RemoteDebugging, only_an_opened_test_switch_passes_the_port_with_a_warning) {
  auto log = capture_config_log();
  env.set("REDUVUZE_VED_REMOTE_DEBUGGING_PORT", "9333");
  ASSERT_EQ(
      get_default_poc_config(nullptr, program(false), [](const std::string&) { return false; }).remote_debugging_port,
      0);

  testing::RemoteDebuggingGrant::open();
  ASSERT_TRUE(remote_debugging_port_enabled());
  auto c = get_default_poc_config(nullptr, program(false), [](const std::string&) { return false; });
  EXPECT_EQ(c.remote_debugging_port, 9333);
  c.disable_background_throttling = false;
  log->lines.clear();
  EXPECT_EQ(c.browser_args(), (std::vector<std::string>{"--window-size=1280,720", "--force-device-scale-factor=1",
                                                        "--lang=pt-BR", "--remote-debugging-port=9333"}));
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_NE(log->lines[0].find("somente testes"), std::string::npos);
}

// The switch's key stays out of the program: no source below src/ names it.
TEST(RemoteDebuggingKeyUse, no_program_source_opens_the_switch) {
  const std::regex use("RemoteDebuggingGrant|remote_debugging_grant|enable_remote_debugging_port\\(");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(KVARO_SOURCE_DIR) + "/src")) {
    if (!entry.is_regular_file()) continue;
    const auto file = entry.path();
    if (file.filename() == "browser_config.hpp" || file.filename() == "browser_config.cpp") continue;
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(std::regex_search(text, use)) << file;
  }
}

}  // namespace
}  // namespace kvaro
