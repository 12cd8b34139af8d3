#include "reduvuze_ved/config/bet_address.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "memory_settings_store.hpp"

namespace kvaro {
namespace {

using nlohmann::ordered_json;
using testing::EnvGuard;
using testing::MemorySettingsStore;

ordered_json golden_cases() {
  std::ifstream in(std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/browserconfig/bet_address_golden.json");
  return ordered_json::parse(in);
}

// Every case of the Python-computed table: the same normalised address, or a
// refusal with the one message "invalid_bet_address".
TEST(BetAddress, matches_python_golden_table) {
  const ordered_json cases = golden_cases();
  ASSERT_GT(cases.size(), 80u);
  for (const auto& c : cases) {
    const std::string url = c["url"];
    SCOPED_TRACE(url.substr(0, 120));
    if (c["expected"].is_null()) {
      try {
        normalize_bet_start_url(std::string_view(url));
        ADD_FAILURE() << "accepted";
      } catch (const BetAddressError& e) {
        EXPECT_STREQ(e.what(), "invalid_bet_address");
      }
    } else {
      EXPECT_EQ(normalize_bet_start_url(std::string_view(url)), c["expected"].get<std::string>());
    }
  }
}

TEST(BetAddress, default_is_already_normalised_and_error_is_invalid_argument) {
  EXPECT_EQ(normalize_bet_start_url(DEFAULT_BET_URL), DEFAULT_BET_URL);
  try {
    normalize_bet_start_url(std::string_view("http://example.com/"));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid_bet_address");
  }
}

TEST(BetAddress, only_json_strings_can_pass) {
  for (const ordered_json& v : {ordered_json(nullptr), ordered_json(5), ordered_json(true),
                                ordered_json::array({"https://example.com/"}), ordered_json::object()})
    EXPECT_THROW(normalize_bet_start_url(v), BetAddressError) << v.dump();
  EXPECT_EQ(normalize_bet_start_url(ordered_json("https://Example.com")), "https://example.com/");
}

TEST(BetAddress, malformed_utf8_is_refused) {
  EXPECT_THROW(normalize_bet_start_url(std::string_view("https://ex\xff"
                                                        "ample.com/")),
               BetAddressError);
  EXPECT_THROW(normalize_bet_start_url(std::string_view("https://example.com/\xc3")), BetAddressError);
}

TEST(BetAddress, resolve_prefers_override_then_saved_then_default) {
  const Environ none;
  EXPECT_EQ(resolve_bet_start_url(nullptr, none), DEFAULT_BET_URL);
  EXPECT_EQ(resolve_bet_start_url(42, none), DEFAULT_BET_URL);
  EXPECT_EQ(resolve_bet_start_url("http://example.com/", none), DEFAULT_BET_URL);
  EXPECT_EQ(resolve_bet_start_url("https://Saved.example.com/x?y", none), "https://saved.example.com/x");

  EXPECT_EQ(resolve_bet_start_url("https://saved.example.com/", Environ{{"REDUVUZE_VED_START_URL", "   "}}),
            "https://saved.example.com/");
  EXPECT_EQ(resolve_bet_start_url("https://saved.example.com/",
                                  Environ{{"REDUVUZE_VED_START_URL", " https://Env.example.com "}}),
            "https://env.example.com/");
  EXPECT_THROW(
      resolve_bet_start_url("https://saved.example.com/", Environ{{"REDUVUZE_VED_START_URL", "https://localhost/"}}),
      BetAddressError);
  // The override is used as read: a control character anywhere refuses it.
  EXPECT_THROW(resolve_bet_start_url(nullptr, Environ{{"REDUVUZE_VED_START_URL", "https://example.com/\n"}}),
               BetAddressError);
}

TEST(BetAddress, resolve_reads_the_process_environment_when_no_map_is_given) {
  EnvGuard env;
  env.set("REDUVUZE_VED_START_URL", "https://env.example.com/lobby");
  EXPECT_EQ(resolve_bet_start_url("https://saved.example.com/"), "https://env.example.com/lobby");
  env.unset("REDUVUZE_VED_START_URL");
  EXPECT_EQ(resolve_bet_start_url("https://saved.example.com/"), "https://saved.example.com/");
}

TEST(BetAddress, load_ignores_the_override_and_bad_stored_values) {
  EnvGuard env;
  env.set("REDUVUZE_VED_START_URL", "https://env.example.com/");
  MemorySettingsStore store;
  EXPECT_EQ(load_bet_start_url(store, "ana"), DEFAULT_BET_URL);
  store.users["ana"] = {{"bet_start_url", "https://Saved.example.com/a"}};
  EXPECT_EQ(load_bet_start_url(store, "ana"), "https://saved.example.com/a");
  store.users["ana"] = {{"bet_start_url", 7}};
  EXPECT_EQ(load_bet_start_url(store, "ana"), DEFAULT_BET_URL);
  store.users["ana"] = {{"bet_start_url", "https://192.168.0.1/"}};
  EXPECT_EQ(load_bet_start_url(store, "ana"), DEFAULT_BET_URL);
}

TEST(BetAddress, save_keeps_other_keys_and_refuses_before_touching_the_store) {
  MemorySettingsStore store;
  store.users["ana"] = {{"sound", true}, {"bet_start_url", "https://old.example.com/"}, {"limits", {1, 2}}};
  EXPECT_THROW(save_bet_start_url(store, "ana", "https://user@example.com/"), BetAddressError);
  EXPECT_EQ(store.loads, 0);
  EXPECT_EQ(store.saves, 0);

  EXPECT_EQ(save_bet_start_url(store, "ana", " https://New.example.com/p?q#f "), "https://new.example.com/p");
  EXPECT_EQ(store.users["ana"].dump(), R"({"sound":true,"bet_start_url":"https://new.example.com/p","limits":[1,2]})");

  // An unusable settings file reads as empty: the written settings hold only the address.
  EXPECT_EQ(save_bet_start_url(store, "bia", "https://b.example.com"), "https://b.example.com/");
  EXPECT_EQ(store.users["bia"].dump(), R"({"bet_start_url":"https://b.example.com/"})");

  store.fail_saves = true;
  EXPECT_THROW(save_bet_start_url(store, "ana", "https://x.example.com/"), std::runtime_error);
}

}  // namespace
}  // namespace kvaro
