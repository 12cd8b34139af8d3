// The real program started on a program folder that cannot be written (a read-only
// bind mount in the offline runner's mount namespace), in its two states: a fresh
// folder whose data and log folders do not exist yet, and an installed one that holds
// a profile. Neither start crashes, reports success it did not have or changes a file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "../../support/read_only_mount.hpp"
#include "core/profiles/data_manager.hpp"
#include "util/files.hpp"

// Xlib last: its macros break the headers above.
#include "../../support/kvaro_program.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file under `dir` with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path());
  return out;
}

bool exited_with(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

class ReadOnlyStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KVARO_LOG_DIR");  // the logs go to the program folder
    root = fs::temp_directory_path() / ("kvaro-readonly-start-" + std::to_string(::getpid()));
    fs::remove_all(root);
    app = root / "programa";
    output = root / "saida.txt";
    stage_program_folder(app);
  }
  void TearDown() override {
    finish();
    if (!HasFailure()) fs::remove_all(root);
  }
  // Makes the folder read-only (its files noted first) and starts the program on it;
  // false when either failed.
  bool start_read_only() {
    before = files_under(app);
    read_only.emplace(app);
    if (!read_only->error().empty()) return false;
    kvaro.emplace(app, root / "controle", SCREEN_USER, output);
    return kvaro->started();
  }
  // Ends what is left of the program, then the read-only mount: what the program printed.
  std::string finish() {
    kvaro.reset();
    read_only.reset();
    return fs::exists(output) ? read_file(output) : std::string();
  }
  fs::path root, app, output;
  std::map<std::string, std::string> before;
  std::optional<test::ReadOnlyMount> read_only;
  std::optional<Program> kvaro;
};

// A first start: the folders are made in the order config, its templates, logs,
// data, and the first missing one cannot be created. The logging set-up fails on it
// and the start goes on with the console alone; the next use of the folders raises
// the same error out of the start-up sequence: exit status 1 with the system's
// reason, no window, nothing created.
TEST_F(ReadOnlyStart, AFreshFolderEndsTheStartWithTheSystemsReason) {
  test::PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  fs::remove_all(app / "config" / "templates");
  ASSERT_TRUE(start_read_only());
  EXPECT_TRUE(exited_with(kvaro->wait_exit(30s), 1)) << read_file(output);
  const std::string out = finish();
  EXPECT_NE(out.find("   Kvaro v4.9.8\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("cannot create directories: Read-only file system [" + (app / "config" / "templates").string() + "]"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("Iniciando aplicativo..."), std::string::npos) << "no window on a failed start\n" << out;
  EXPECT_EQ(files_under(app), before);
  for (const char* folder : {"config/templates", "logs", "data"}) EXPECT_FALSE(fs::exists(app / folder)) << folder;
}

// An installed program: its folders and its profile are there. The window opens, the
// profile cannot take its instance lock, so the start-up screen says the local session
// failed and the main screen is never built; the window closes normally (status 0),
// and the profile, its bankroll and the log are as they were.
TEST_F(ReadOnlyStart, AnInstalledFolderOpensNoProfileAndKeepsItsRecords) {
  test::PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  ASSERT_TRUE(x.start_wm());
  for (const char* folder : {"config/templates", "logs", "data"}) fs::create_directories(app / folder);
  atomic_write_file(app / "logs" / "kvaro.log", "2026-01-02 03:04:05 [INFO    ] Kvaro: início anterior\n");
  {
    DataManager dm(app / "data");
    ASSERT_TRUE(dm.activate_profile("ana", true).first);
    dm.update_bankroll(250.0);
    dm.clear_active_profile();
  }
  ASSERT_TRUE(start_read_only());
  const std::string failed = "Falha ao iniciar a sessão local. Verifique o perfil deste computador.";
  const auto end = std::chrono::steady_clock::now() + 30s;
  std::string shown;
  while ((shown = kvaro->ask("text startup_status")) != failed && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shown, failed) << read_file(output);
  EXPECT_EQ(kvaro->ask("state").rfind("main=0 running=0 armed=0", 0), 0u);
  // The window manager lists the window a moment after it shows its first text.
  const auto listed = std::chrono::steady_clock::now() + 20s;
  while (!find_client_window("tk") && std::chrono::steady_clock::now() < listed) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(kvaro->close_window(20s)) << read_file(output);
  EXPECT_TRUE(exited_with(kvaro->exit_status(), 0)) << read_file(output);
  const std::string out = finish();
  EXPECT_NE(out.find("Falha inesperada ao iniciar a sessão local"), std::string::npos) << out;
  EXPECT_NE(out.find("lock de instância indisponível (" + (app / "data" / "ana.instance.lock").string() + "): "),
            std::string::npos)
      << out;
  EXPECT_EQ(files_under(app), before) << "nothing written, nothing lost";
  DataManager dm(app / "data");
  ASSERT_TRUE(dm.activate_profile("ana", false).first);
  EXPECT_DOUBLE_EQ(dm.get_current_user()->bankroll, 250.0);
  dm.clear_active_profile();
}

}  // namespace
}  // namespace kvaro::testing
