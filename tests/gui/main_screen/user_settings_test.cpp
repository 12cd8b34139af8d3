// The per-user settings file and the strategy fine-tuning kept in it: real files in a
// temporary data folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "core/profiles/strategy_tuning.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kvaro {
namespace {

class UserSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kvaro_us_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path users_dir() const { return root_ / "reduvuze_ved" / "users"; }
  void write_raw(const std::string& name, const std::string& bytes) {
    fs::create_directories(users_dir());
    std::ofstream(users_dir() / name, std::ios::binary) << bytes;
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(users_dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path root_;
};

TEST_F(UserSettingsTest, user_names_are_reduced_to_safe_file_names) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"operação 2", "operao2"},
                                                                  {"mesa 1", "mesa1"},
                                                                  {"mesa1", "mesa1"},
                                                                  {"", "default"},
                                                                  {"***", "default"},
                                                                  {"..", ".."},
                                                                  {"../../etc/passwd", "....etcpasswd"},
                                                                  {"a/b\\c@d", "abcd"},
                                                                  {"Ana.B_c-9", "Ana.B_c-9"}};
  for (const auto& [user, reduced] : cases) {
    EXPECT_EQ(UserSettingsFile::safe_username(user), reduced) << user;
  }
  UserSettingsFile store(root_);
  EXPECT_EQ(store.settings_file("..").parent_path(), users_dir());
  EXPECT_EQ(store.settings_file("..").filename(), "...json");
}

TEST_F(UserSettingsTest, save_writes_python_format_and_load_reads_it_back) {
  UserSettingsFile store(root_);
  const std::string golden =
      read_file(fs::path(KVARO_SOURCE_DIR) / "tests/fixtures/user_settings/settings_golden.json");
  const json payload = py_json_loads(golden);
  store.save_user_poc_settings("operação 2", payload);
  EXPECT_EQ(read_file(users_dir() / "operao2.json"), golden);
  EXPECT_EQ(store.load_user_poc_settings("operao2"), payload);
  // Only the settings file is left: no temporary file.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"operao2.json"});

  store.save_user_poc_settings("x", json());
  EXPECT_EQ(read_file(users_dir() / "x.json"), "{}");
  store.save_user_poc_settings("x", json::object());
  EXPECT_EQ(read_file(users_dir() / "x.json"), "{}");
}

TEST_F(UserSettingsTest, missing_or_malformed_files_load_empty_and_only_missing_may_be_written) {
  UserSettingsFile store(root_);
  EXPECT_EQ(store.load_user_poc_settings("nobody"), json::object());
  EXPECT_TRUE(fs::is_directory(users_dir()));  // the first load makes the folder

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"list", "[1, 2]"},        {"null", "null"},   {"broken", "{\"a\": "}, {"latin1", "{\"a\": \"\xe7\"}"},
      {"bom", "\xef\xbb\xbf{}"}, {"text", "\"bet\""}};
  for (const auto& [user, bytes] : bad) {
    write_raw(user + ".json", bytes);
    EXPECT_EQ(store.load_user_poc_settings(user), json::object()) << user;
    // A store over it would drop its content: refused, the file stays as it was.
    EXPECT_THROW(store.save_user_poc_settings(user, json{{"bet_start_url", "https://a.b"}}), UserSettingsUnreadable)
        << user;
    EXPECT_EQ(read_file(users_dir() / (user + ".json")), bytes) << user;
  }
  // A folder or a link where the file belongs is not read through.
  fs::create_directories(users_dir() / "dir.json");
  EXPECT_EQ(store.load_user_poc_settings("dir"), json::object());
  write_raw("target.json", "{\"a\": 1}");
  fs::create_symlink(users_dir() / "target.json", users_dir() / "link.json");
  EXPECT_EQ(store.load_user_poc_settings("link"), json::object());
  EXPECT_THROW(store.save_user_poc_settings("link", json{{"a", 2}}), UserSettingsUnreadable);
  EXPECT_EQ(read_file(users_dir() / "target.json"), "{\"a\": 1}");
}

TEST_F(UserSettingsTest, a_failed_save_leaves_the_previous_file_and_no_temporary) {
  UserSettingsFile store(root_);
  store.save_user_poc_settings("u", json{{"sound_on_goal_stop", true}});
  const std::string before = read_file(users_dir() / "u.json");
  // A text that is not UTF-8 cannot be written as JSON.
  EXPECT_THROW(store.save_user_poc_settings("u", json{{"bet_start_url", std::string("\xff\xfe")}}),
               std::invalid_argument);
  EXPECT_EQ(read_file(users_dir() / "u.json"), before);
  // A folder that cannot be written: the replace fails and nothing is left behind.
  if (::geteuid() != 0) {
    fs::permissions(users_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(store.save_user_poc_settings("u", json{{"a", 1}}), FileError);
    fs::permissions(users_dir(), fs::perms::owner_all);
    EXPECT_EQ(read_file(users_dir() / "u.json"), before);
  }
  EXPECT_EQ(folder_names(), std::vector<std::string>{"u.json"});
}

TEST_F(UserSettingsTest, a_folder_that_cannot_be_made_fails_load_and_save) {
  std::ofstream(root_ / "reduvuze_ved") << "a file where the folder belongs";
  UserSettingsFile store(root_);
  EXPECT_THROW(store.load_user_poc_settings("u"), fs::filesystem_error);
  EXPECT_THROW(store.save_user_poc_settings("u", json::object()), fs::filesystem_error);
}

// ---- the fine-tuning record ----

namespace st = strategy_tuning;

TEST_F(UserSettingsTest, clean_accepts_and_refuses_by_field_kind_and_range) {
  struct Case {
    const char* field;
    json raw;
    json expected;  // null: refused
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"divu_consecutive", 7, 7},
      {"divu_consecutive", 7.0, 7},
      {"divu_consecutive", " 7 ", 7},
      {"divu_consecutive", "+7", 7},
      {"divu_consecutive", 7.5, nullptr},
      {"divu_consecutive", "7.0", nullptr},
      {"divu_consecutive", "7,0", nullptr},
      {"divu_consecutive", "", nullptr},
      {"divu_consecutive", "1_0", nullptr},
      {"divu_consecutive", true, nullptr},
      {"divu_consecutive", nullptr, nullptr},
      {"divu_consecutive", json::array({7}), nullptr},
      {"divu_consecutive", 15, 15},
      {"divu_consecutive", 16, nullptr},
      {"divu_consecutive", 2, nullptr},
      {"ardelo_consecutive", 10, 10},
      {"ardelo_consecutive", 11, nullptr},
      {"rerive_consecutive", 11, nullptr},
      {"divu_base_unit", "2.5", 2.5},
      {"divu_base_unit", 3, 3.0},
      {"divu_base_unit", "1e1", 10.0},
      {"divu_base_unit", 1.0, 1.0},
      {"divu_base_unit", 0.5, nullptr},
      {"divu_base_unit", 0.99, nullptr},
      {"divu_base_unit", "2,5", nullptr},
      {"divu_base_unit", "inf", nullptr},
      {"divu_base_unit", "nan", nullptr},
      {"divu_base_unit", inf, nullptr},
      {"divu_base_unit", false, nullptr},
      {"recovery_level", 0, 0},
      {"recovery_level", 2, 2},
      {"recovery_level", 3, nullptr},
      {"recovery_level", -1, nullptr},
      {"recovery_wait", 1440, 1440},
      {"recovery_wait", 1441, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.raw.dump());
    if (c.expected.is_null()) {
      EXPECT_THROW(st::clean(c.field, c.raw), st::InvalidTuningValue);
    } else {
      const json got = st::clean(c.field, c.raw);
      EXPECT_EQ(got, c.expected);
      EXPECT_EQ(got.is_number_integer(), c.expected.is_number_integer());
    }
  }
  // The refusals of kind, fraction, infinity and range name the field alone.
  for (const json& raw : {json(true), json(7.5), json(16)}) {
    try {
      st::clean("divu_consecutive", raw);
      ADD_FAILURE();
    } catch (const st::InvalidTuningValue& e) {
      EXPECT_STREQ(e.what(), "divu_consecutive");
    }
  }
}

TEST_F(UserSettingsTest, load_falls_back_per_field_and_names_the_refused_in_field_order) {
  UserSettingsFile store(root_);
  json fields = {{"recovery_wait", 1441},    {"divu_consecutive", 16},  {"ardelo_consecutive", 11},
                 {"rirudi_consecutive", 15}, {"divu_base_unit", "2.5"}, {"reraza_base_unit", "2,5"}};
  store.save_user_poc_settings(
      "ana", json{{"other", 1},
                  {"strategy_tuning",
                   {{"version", 1}, {"fields", fields}, {"active_strategies", json::array({"divu", "x", 3})}}}});
  auto loaded = st::load(store, "ana");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->invalid,
            (std::vector<std::string>{"divu_consecutive", "reraza_base_unit", "ardelo_consecutive", "recovery_wait"}));
  EXPECT_EQ(loaded->values["divu_consecutive"], 5);
  EXPECT_EQ(loaded->values["rirudi_consecutive"], 15);
  EXPECT_EQ(loaded->values["divu_base_unit"], 2.5);
  EXPECT_EQ(loaded->values["ardelo_consecutive"], 6);
  EXPECT_EQ(loaded->values["recovery_wait"], 0);
  ASSERT_TRUE(loaded->active);
  EXPECT_EQ(*loaded->active, std::set<std::string>{"divu"});

  // No record, or one that is no object: nothing.
  for (const json& record : {json(nullptr), json::array(), json("x")}) {
    store.save_user_poc_settings("bob", json{{"strategy_tuning", record}});
    EXPECT_FALSE(st::load(store, "bob")) << record.dump();
  }
  EXPECT_FALSE(st::load(store, "nobody"));
  // Unusable ticked sets give no set; "fields" not an object counts as empty.
  for (const json& active : {json::array(), json::array({"Divu", "x", 1}), json("divu")}) {
    store.save_user_poc_settings("cid", json{{"strategy_tuning", {{"fields", 3}, {"active_strategies", active}}}});
    auto l = st::load(store, "cid");
    ASSERT_TRUE(l);
    EXPECT_FALSE(l->active) << active.dump();
    EXPECT_EQ(l->values, st::defaults());
    EXPECT_TRUE(l->invalid.empty());
  }
}

TEST_F(UserSettingsTest, stores_keep_other_keys_and_write_fields_in_order) {
  UserSettingsFile store(root_);
  store.save_user_poc_settings(
      "ana", json{{"bet_start_url", "https://a.b/c"}, {"strategy_tuning", {{"keep", "me"}, {"fields", {{"old", 1}}}}}});
  st::save_active(store, "ana", {"original", "divu", "nope", "rerive"});
  json raw = st::defaults();
  raw["divu_base_unit"] = "2.5";
  raw["ardelo_consecutive"] = 7.0;
  st::save_fields(store, "ana", raw);
  const json s = store.load_user_poc_settings("ana");
  EXPECT_EQ(s["bet_start_url"], "https://a.b/c");
  const json& rec = s["strategy_tuning"];
  EXPECT_EQ(rec["keep"], "me");
  EXPECT_EQ(rec["version"], 1);
  EXPECT_EQ(rec["active_strategies"], json::array({"divu", "original", "rerive"}));
  EXPECT_FALSE(rec["fields"].contains("old"));  // "fields" is replaced whole
  std::vector<std::string> order;
  for (const auto& [k, v] : rec["fields"].items()) order.push_back(k);
  ASSERT_EQ(order.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(order[i], st::FIELDS[i].name);
  EXPECT_EQ(rec["fields"]["divu_base_unit"], 2.5);
  EXPECT_TRUE(rec["fields"]["ardelo_consecutive"].is_number_integer());
  EXPECT_NE(read_file(users_dir() / "ana.json").find("\"rirudi_base_unit\": 5.0"), std::string::npos);

  // A refused value is reported before anything is written.
  const std::string before = read_file(users_dir() / "ana.json");
  raw["divu_base_unit"] = std::numeric_limits<double>::infinity();
  try {
    st::save_fields(store, "ana", raw);
    ADD_FAILURE();
  } catch (const st::InvalidTuningValue& e) {
    EXPECT_STREQ(e.what(), "divu_base_unit");
  }
  EXPECT_EQ(read_file(users_dir() / "ana.json"), before);

  // A record that is a list is replaced by a fresh one.
  store.save_user_poc_settings("bob", json{{"strategy_tuning", json::array({1})}});
  st::save_fields(store, "bob", st::defaults());
  EXPECT_EQ(store.load_user_poc_settings("bob")["strategy_tuning"]["version"], 1);

  // clear removes the record; without one (or with null) it writes nothing.
  st::clear(store, "ana");
  EXPECT_EQ(store.load_user_poc_settings("ana"), (json{{"bet_start_url", "https://a.b/c"}}));
  store.save_user_poc_settings("cid", json{{"strategy_tuning", nullptr}});
  const auto mtime = fs::last_write_time(users_dir() / "cid.json");
  const std::string cid_before = read_file(users_dir() / "cid.json");
  fs::permissions(users_dir() / "cid.json", fs::perms::owner_read);
  st::clear(store, "cid");
  EXPECT_EQ(read_file(users_dir() / "cid.json"), cid_before);
  EXPECT_EQ(fs::last_write_time(users_dir() / "cid.json"), mtime);
}

TEST_F(UserSettingsTest, a_store_over_an_unreadable_file_is_refused) {
  UserSettingsFile store(root_);
  write_raw("ana.json", "{not json, but the bet address was here");
  EXPECT_FALSE(st::load(store, "ana"));
  EXPECT_THROW(st::save_active(store, "ana", {"divu"}), UserSettingsUnreadable);
  EXPECT_THROW(st::save_fields(store, "ana", st::defaults()), UserSettingsUnreadable);
  EXPECT_EQ(read_file(users_dir() / "ana.json"), "{not json, but the bet address was here");
}

TEST_F(UserSettingsTest, format_engine_names_and_summary) {
  EXPECT_EQ(st::format_value(5.0), "5");
  EXPECT_EQ(st::format_value(2.5), "2.5");
  EXPECT_EQ(st::format_value(1.25), "1.25");
  EXPECT_EQ(st::format_value(7), "7");
  EXPECT_EQ(st::format_value(1234.5), "1234.5");
  EXPECT_EQ(st::format_value(0.1), "0.1");

  const nlohmann::json kw = st::engine_kwargs(st::defaults());
  EXPECT_EQ(kw.size(), 12u);
  EXPECT_EQ(kw["original_max_level"], 2);
  EXPECT_EQ(kw["original_recovery_wait"], 0);
  EXPECT_FALSE(kw.contains("recovery_level"));
  EXPECT_EQ(kw["divu_base_unit"], 5.0);

  EXPECT_EQ(st::summary(st::defaults(), std::nullopt),
            "Divu 5\u00d7 R$ 5, Rirudi 5\u00d7 R$ 5, Reraza 5\u00d7 R$ 5, Ardelo 6\u00d7 R$ 5, Rerive 6\u00d7 R$ 5, "
            "Original recup. 2");
  EXPECT_EQ(st::summary(st::defaults(), std::set<std::string>{"original"}), "Original recup. 2");
  EXPECT_EQ(st::summary(st::defaults(), std::set<std::string>{}), "");
  json v = st::defaults();
  v["divu_base_unit"] = 2.5;
  v["ardelo_base_unit"] = 1234.5;
  EXPECT_EQ(st::summary(v, std::set<std::string>{"divu"}), "Divu 5\u00d7 R$ 2,5");
  EXPECT_EQ(st::summary(v, std::set<std::string>{"ardelo"}), "Ardelo 6\u00d7 R$ 1234,5");
}

}  // namespace
}  // namespace kvaro

#include "gui/main_screen/user_settings_adapter.hpp"
#include "reduvuze_ved/config/bet_address.hpp"

namespace kvaro {
namespace {

TEST_F(UserSettingsTest, the_bet_address_is_kept_in_the_same_file_through_the_adapter) {
  UserSettingsFile file(root_);
  gui::UserSettingsAdapter store(file);
  strategy_tuning::save_active(file, "ana", {"divu"});
  mark_limits_saved(file, "ana");
  EXPECT_EQ(load_bet_start_url(store, "ana"), DEFAULT_BET_URL);
  const std::string saved = save_bet_start_url(store, "ana", "https://www.calvora.com/ao-vivo");
  EXPECT_EQ(load_bet_start_url(store, "ana"), saved);
  const json s = file.load_user_poc_settings("ana");
  EXPECT_EQ(s["bet_start_url"], saved);
  EXPECT_EQ(s["strategy_tuning"]["active_strategies"], json::array({"divu"}));
  EXPECT_TRUE(limits_saved(file, "ana"));
  // Only the JSON value true counts as the flag.
  for (const json& v : {json("true"), json(1), json(false)}) {
    file.save_user_poc_settings("bob", json{{"one_click_limits_saved", v}});
    EXPECT_FALSE(limits_saved(file, "bob")) << v.dump();
  }
  // An unreadable file keeps its bet address: the new one is refused, not written over it.
  write_raw("eva.json", "{\"bet_start_url\": \"https://www.calvora.com/mesa\",");
  EXPECT_THROW(save_bet_start_url(store, "eva", "https://www.calvora.com/outra"), UserSettingsUnreadable);
  EXPECT_EQ(read_file(users_dir() / "eva.json"), "{\"bet_start_url\": \"https://www.calvora.com/mesa\",");
}

}  // namespace
}  // namespace kvaro
