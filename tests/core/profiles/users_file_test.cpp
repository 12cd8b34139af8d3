#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/profiles/data_manager.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

using test::golden;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

TEST(UsersFile, PythonWrittenFilesRoundTripByteForByte) {
  for (const char* name : {"users_roundtrip.json", "users_empty.json"}) {
    TempDir dir;
    write_file(dir / "users.json", golden(name));
    DataManager dm(dir.path());
    ASSERT_FALSE(dm.users_load_error()) << name;
    EXPECT_EQ(users_file_text(dm.users()), golden(name)) << name;
  }
  TempDir dir;
  write_file(dir / "users.json", golden("users_roundtrip.json"));
  const ProfileMap users = DataManager(dir.path()).users();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].first, "José Ñandú 😀");
  EXPECT_EQ(users[0].second.original_max_level, 1);
  EXPECT_EQ(users[0].second.daily_loss_cap, 250.0);
  EXPECT_FALSE(users[1].second.daily_loss_cap);
}

TEST(UsersFile, ActivationWritesEveryFieldInOrderAsPythonDoes) {
  test::ScopedTz tz("UTC");
  TempDir dir;
  write_file(dir / "users.json", golden("users_minimal_in.json"));
  DataManager dm(dir.path());
  dm.set_clock([] { return test::utc(2025, 3, 1, 12, 34, 56, 789012); });
  ASSERT_EQ(dm.activate_profile("ÇELIK", false), std::make_pair(true, std::string()));
  EXPECT_EQ(read_file(dir / "users.json"), golden("users_minimal_activated.json"));
  EXPECT_EQ(dm.get_current_user()->username, "Çelik");
}

TEST(UsersFile, MissingFileLoadsEmptyAndCreatesNothing) {
  TempDir dir;
  const fs::path data = dir / "deep/data";
  DataManager dm(data);
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(dm.users_load_error());
  EXPECT_TRUE(dm.users().empty());
  EXPECT_TRUE(test::listing(data).empty());
  EXPECT_TRUE(dm.take_notices().empty());
}

std::string profile(const std::string& key, const std::string& username, const std::string& extra = "") {
  return "\"" + key + "\": {\"username\": \"" + username +
         "\", \"password_hash\": \"\", \"created_at\": \"x\", \"last_login\": \"x\"" + extra + "}";
}

TEST(UsersFile, ARefusedFileIsKeptAndNeverOverwritten) {
  const std::string cases[] = {
      "[]",
      "\"x\"",
      "5",
      "null",
      "\xEF\xBB\xBF{}",
      "",
      "{\"ana\": ",
      "{\"ana\xC3\x28\": 1}",
      "{" + profile("ana", "ana") + ", \"bob\": [], " + profile("eva", "eva") + "}",
      "{" + profile("ana", "Ana") + "}",
      "{" + profile("ana ", "ana") + "}",
      "{" + profile("   ", "   ") + "}",
      "{\"ana\": {\"username\": \"ana\", \"created_at\": \"x\", \"last_login\": \"x\"}}",
      "{" + profile("ana", "ana", ", \"email\": \"a@b\"") + "}",
      "{" + profile("ana", "ana", ", \"original_max_level\": \"abc\"") + "}",
      "{" + profile("ana", "ana", ", \"original_max_level\": \"1.5\"") + "}",
      "{" + profile("ana", "ana", ", \"original_max_level\": null") + "}",
      "{" + profile("ana", "ana", ", \"bankroll\": \"100\"") + "}",
      "{" + profile("../x", "../x") + "}",
      "{" + profile("a/b", "a/b") + "}",
      "{" + profile("a\\u0000b", "a\\u0000b") + "}",
      // Amounts that are not finite would poison the day's loss.
      "{" + profile("ana", "ana", ", \"bankroll\": NaN") + "}",
      "{" + profile("ana", "ana", ", \"bankroll\": Infinity") + "}",
      "{" + profile("ana", "ana", ", \"total_profit\": -Infinity") + "}",
      "{" + profile("ana", "ana", ", \"daily_loss_cap\": Infinity") + "}",
      "{" + profile("ana", "ana", ", \"stop_win_amount\": 1e999") + "}",
      // A bankroll below zero is no balance any play could start from.
      "{" + profile("ana", "ana", ", \"bankroll\": -0.01") + "}",
      "{" + profile("ana", "ana", ", \"bankroll\": -500") + "}",
      // A name too long for the files named after it.
      "{" + profile(std::string(240, 'a'), std::string(240, 'a')) + "}",
  };
  for (const auto& text : cases) {
    TempDir dir;
    write_file(dir / "users.json", text);
    DataManager dm(dir.path());
    EXPECT_TRUE(dm.users_load_error()) << text;
    EXPECT_TRUE(dm.users().empty()) << text;
    EXPECT_EQ(dm.take_notices().size(), 1u) << text;
    EXPECT_EQ(read_file(dir / "users.json.corrupt"), text) << text;
    EXPECT_EQ(dm.resolve_single_local_profile().message, LOCAL_PROFILES_FILE_ERROR);
    EXPECT_EQ(dm.activate_profile("ana", true).second, LOCAL_PROFILES_FILE_ERROR);
    dm.clear_active_profile();
    EXPECT_EQ(read_file(dir / "users.json"), text) << text;
    DataManager again(dir.path());  // the same bad file is kept once
    EXPECT_FALSE(fs::exists(dir / "users.json.corrupt.2")) << text;
  }
}

// Start-up sweeps the temporaries of saves whose program was killed.
TEST(UsersFile, StartUpRemovesTemporariesOfKilledSaves) {
  TempDir dir;
  const pid_t gone = [] {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }();
  const std::string g = std::to_string(gone);
  fs::create_directories(dir / "history");
  write_file(dir / (".users.json.tmp." + g + ".0"), "{");
  write_file(dir / (".daily_risk_ana.json.tmp." + g + ".4"), "{");
  write_file(dir / "history" / (".spins.jsonl.imported.json.tmp." + g + ".1"), "{");
  write_file(dir / ("journal.marker." + g + ".0123456789abcdef0123456789abcdef.tmp"), "{");
  fs::create_directories(dir / "observation");
  write_file(dir / "observation" / (".observation_summary.json.tmp." + g + ".2"), "{");
  DataManager dm(dir.path());
  EXPECT_EQ(test::listing(dir.path()),
            (std::vector<std::string>{"history", "journal.marker." + g + ".0123456789abcdef0123456789abcdef.tmp",
                                      "observation"}));
  EXPECT_TRUE(test::listing(dir / "history").empty());
  EXPECT_TRUE(test::listing(dir / "observation").empty());
}

TEST(UsersFile, AFolderInPlaceOfTheFileIsRefused) {
  TempDir dir;
  fs::create_directory(dir / "users.json");
  DataManager dm(dir.path());
  EXPECT_TRUE(dm.users_load_error());
  EXPECT_EQ(dm.take_notices().size(), 1u);
}

TEST(UsersFile, OriginalMaxLevelFollowsPythonInt) {
  const std::pair<std::string, int> cases[] = {{"7", 2},    {"-3", 0},   {"1.9", 1},   {"\" 1 \"", 1},
                                               {"true", 1}, {"-0.5", 0}, {"1e300", 2}, {"\"2_0\"", 2}};
  for (const auto& [value, expected] : cases) {
    TempDir dir;
    write_file(dir / "users.json", "{" + profile("ana", "ana", ", \"original_max_level\": " + value) + "}");
    DataManager dm(dir.path());
    ASSERT_FALSE(dm.users_load_error()) << value;
    EXPECT_EQ(dm.users()[0].second.original_max_level, expected) << value;
  }
}

TEST(UsersFile, SnapshotComparisonAndRestore) {
  TempDir dir;
  const fs::path path = dir / "users.json";
  EXPECT_TRUE(DataManager::users_file_matches_snapshot(path, std::nullopt));
  EXPECT_THROW(DataManager::users_file_matches_snapshot(path, std::string("{}")), FileError);
  write_file(path, "{\r\n}");
  EXPECT_FALSE(DataManager::users_file_matches_snapshot(path, std::nullopt));
  EXPECT_TRUE(DataManager::users_file_matches_snapshot(path, std::string("{\r\n}")));
  EXPECT_FALSE(DataManager::users_file_matches_snapshot(path, std::string("{\n}")));
  DataManager::restore_users_file(path, std::string("{\"a\"}"));
  EXPECT_EQ(read_file(path), "{\"a\"}");
  DataManager::restore_users_file(path, std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  DataManager::restore_users_file(path, std::nullopt);  // already gone: no error
}

}  // namespace
}  // namespace kvaro
