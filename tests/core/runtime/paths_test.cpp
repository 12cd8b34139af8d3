#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/runtime/paths.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using namespace kvaro::test;

Paths packaged_paths(const fs::path& app, const fs::path& resources = {}) {
  return Paths({.packaged = true, .resource_dir = resources, .app_dir = app});
}

TEST(Paths, LogFolderFromTheEnvironment) {
  TempDir app;
  const fs::path spaced = app / "meus logs";
  const struct {
    std::optional<std::string> env;
    fs::path expected;
  } cases[] = {
      {std::nullopt, app / "logs"},       {"", app / "logs"},
      {"   \t ", app / "logs"},           {"  " + spaced.string() + " \n", spaced},
      {"relativo/logs", "relativo/logs"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("KVARO_LOG_DIR", c.env);
    const Paths p = packaged_paths(app.path());
    EXPECT_EQ(p.log_dir, c.expected) << c.env.value_or("<unset>");
    EXPECT_EQ(p.logs_dir, p.log_dir);
  }
}

TEST(Paths, LocationsBelowTheProgramFolder) {
  TempDir app;
  ScopedEnv env("KVARO_LOG_DIR", std::nullopt);
  const Paths p = packaged_paths(app.path());
  EXPECT_EQ(p.user_data_dir, app.path());
  EXPECT_EQ(p.config_dir, app / "config");
  EXPECT_EQ(p.templates_dir, app / "config/templates");
  EXPECT_EQ(p.data_dir, app / "data");
  EXPECT_EQ(p.assets_dir, app / "assets");
  EXPECT_EQ(p.calibration_file, app / "config/calibration.json");
  EXPECT_EQ(p.users_file, app / "data/users.json");
  EXPECT_EQ(p.extension_dir, app / "extension");
  EXPECT_EQ(packaged_paths(app.path(), "/opt/res").bundled_path("assets"), fs::path("/opt/res/assets"));
  EXPECT_FALSE(fs::exists(app / "config"));  // computing touches nothing

  ScopedEnv logs("KVARO_LOG_DIR", (app / "a/b/logs").string());
  packaged_paths(app.path()).prepare();
  for (const char* d : {"config", "config/templates", "a/b/logs", "data"}) EXPECT_TRUE(fs::is_directory(app / d)) << d;
  EXPECT_FALSE(fs::exists(app / "logs"));
}

TEST(Paths, AFolderThatCannotBeCreatedRaises) {
  TempDir app;
  write_file(app / "data", "um arquivo no lugar da pasta");
  EXPECT_THROW(packaged_paths(app.path()).prepare(), fs::filesystem_error);
}

class Seeding : public testing::Test {
 protected:
  void SetUp() override {
    write_file(res / "config/calibration.json", "{\"padrao\": true}");
    write_file(res / "config/templates/num_7_0.png", "png7");
    write_file(res / "config/layouts/mesa/a.json", "layout");
    write_file(res / "config/blocked.json", "padrao");
    ::chmod((res / "config/calibration.json").c_str(), 0640);
    fs::last_write_time(res / "config/calibration.json", fs::file_time_type(std::chrono::seconds(1'600'000'000)));
  }
  TempDir app;
  TempDir res;
};

TEST_F(Seeding, FirstRunCopiesTheDefaultsWithTimesAndPermissions) {
  packaged_paths(app.path(), res.path()).prepare();
  EXPECT_EQ(read_file(app / "config/calibration.json"), "{\"padrao\": true}");
  EXPECT_EQ(read_file(app / "config/templates/num_7_0.png"), "png7");
  EXPECT_EQ(read_file(app / "config/layouts/mesa/a.json"), "layout");
  EXPECT_EQ(fs::last_write_time(app / "config/calibration.json"), fs::last_write_time(res / "config/calibration.json"));
  EXPECT_EQ(fs::status(app / "config/calibration.json").permissions(), fs::perms(0640));
  for (const auto& e : fs::recursive_directory_iterator(app / "config"))
    EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left: " << e.path();
}

TEST_F(Seeding, IsIdempotentAndKeepsTheUsersFiles) {
  const Paths p = packaged_paths(app.path(), res.path());
  fs::create_directories(app / "config/blocked.json");  // a folder of the same name blocks the copy
  p.prepare();
  write_file(app / "config/calibration.json", "{\"do_usuario\": 1}");
  fs::remove(app / "config/templates/num_7_0.png");
  write_file(app / "config/templates/num_9_0.png", "meu");

  p.prepare();
  p.ensure_user_data_seeded();
  EXPECT_EQ(read_file(app / "config/calibration.json"), "{\"do_usuario\": 1}");
  EXPECT_EQ(read_file(app / "config/templates/num_7_0.png"), "png7");  // a deleted default comes back
  EXPECT_EQ(read_file(app / "config/templates/num_9_0.png"), "meu");
  EXPECT_TRUE(fs::is_directory(app / "config/blocked.json"));
}

TEST_F(Seeding, NothingIsCopiedFromTheSourceTreeOrOverItself) {
  Paths({.packaged = false, .resource_dir = res.path(), .app_dir = app.path()}).prepare();
  EXPECT_FALSE(fs::exists(app / "config/calibration.json"));
  // Resources in the program folder itself: the defaults already are the configuration.
  write_file(app / "config/calibration.json", "x");
  EXPECT_NO_THROW(packaged_paths(app.path(), app.path()).prepare());
  EXPECT_EQ(read_file(app / "config/calibration.json"), "x");
}

TEST(ExtensionFolder, FilledOnlyWhenMissingOrEmpty) {
  TempDir res;
  write_file(res / "extension/manifest.json", "{}");
  write_file(res / "extension/js/relay.js", "relay");
  {
    TempDir app;
    EXPECT_EQ(packaged_paths(app.path(), res.path()).ensure_extension_extracted(), app / "extension");
    EXPECT_EQ(read_file(app / "extension/js/relay.js"), "relay");
  }
  {
    TempDir app;
    fs::create_directories(app / "extension");
    packaged_paths(app.path(), res.path()).ensure_extension_extracted();
    EXPECT_EQ(read_file(app / "extension/manifest.json"), "{}");
  }
  {
    TempDir app;
    fs::create_directories(app / "extension/vazio");
    packaged_paths(app.path(), res.path()).ensure_extension_extracted();
    EXPECT_FALSE(fs::exists(app / "extension/manifest.json"));
  }
  {
    TempDir app, empty_res;
    EXPECT_EQ(packaged_paths(app.path(), empty_res.path()).ensure_extension_extracted(), app / "extension");
    EXPECT_FALSE(fs::exists(app / "extension"));
  }
}

TEST(InstalledExecutable, IsTheRunningTestBinary) {
  test_paths();
  EXPECT_EQ(installed_executable(), fs::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace kvaro
