// The whole update road from the window: the packaged program, run from a temporary
// install tree on a private display with openbox, finds a release on the release
// service fixture, downloads it from its banner, is told "Sim" and ends with exit code
// 0 while the dialog says it is installing; the helper then swaps the program's files,
// keeps the user's and starts the new program, a stub packed here that reports its
// version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/update/build_settings.hpp"
#include "core/update/program_replace.hpp"
#include "support/download_fixtures.hpp"
#include "support/offline_site.hpp"
#include "support/private_display.hpp"
#include "support/release_service.hpp"
#include "util/digest.hpp"
#include "util/files.hpp"
#include "util/zip_archive.hpp"

extern char** environ;

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kNewProgram = "#!/bin/sh\necho 99.0.0 > \"$0.started\"\n";

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(UpdateEndToEnd, BaixarAndSimInstallTheReleaseAndStartTheNewProgram) {
  PrivateDisplay display("1280x800x24");
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(display.start_wm());

  TempDir root;
  const fs::path app = root.path / "Kvaro";
  fs::create_directories(app / "core");
  fs::copy_file(UPDATE_E2E_WINDOW, app / "kvaro");
  fs::copy_file(INSTALL_UPDATE_HELPER, app / "core" / "install_update");
  fs::create_directories(app / "data");
  write_file(app / "data" / "ledger.db", "dados do usuário");

  ReleaseService service(CertKind::good, OFFLINE_HTTPS_PORT);
  const std::string archive =
      make_zip({{"kvaro", kNewProgram, 8, 0, unix_attr(0100755)},
                {"core/install_update", read_file(INSTALL_UPDATE_HELPER), 8, 0, unix_attr(0100755)}});
  service.publish("99.0.0", std::make_shared<const std::string>(archive));

  const fs::path report = root.path / "report.txt";
  const std::vector<std::string> args = {
      (app / "kvaro").string(), "--staged", KVARO_STAGED_DIR,           "--base-url", service.base_url(),    "--ca",
      service.ca_file(),        "--key",    service.key().public_b64(), "--host",     ReleaseService::kHost, "--report",
      report.string()};
  // Tk's message box speaks the user's language: a Brazilian user's "Sim".
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("LANG=", 0) != 0 && std::string(*e).rfind("LC_ALL=", 0) != 0) env_text.push_back(*e);
  }
  env_text.push_back("LANG=pt_BR.UTF-8");
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);

  int status = 0;
  bool reaped = false;
  const bool ended =
      wait_for([&] { return reaped || (reaped = ::waitpid(pid, &status, WNOHANG) == pid); }, std::chrono::seconds(90));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const std::vector<std::string> steps = lines_of(report);
  std::ostringstream seen;
  for (const auto& s : steps) seen << s << "\n";
  ASSERT_TRUE(ended) << seen.str();
  ASSERT_TRUE(WIFEXITED(status)) << seen.str();
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen.str();
  ASSERT_GE(steps.size(), 3u) << seen.str();
  EXPECT_EQ(steps.front(), "baixar");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "pergunta Sim"), steps.end()) << seen.str();
  EXPECT_EQ(steps.back(), "dialogo Instalando atualização…") << seen.str();

  // The helper swaps the program once it has ended and starts the new one.
  const fs::path started = app / "kvaro.started";
  ASSERT_TRUE(wait_for([&] { return fs::exists(started) && fs::file_size(started) > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(read_file(started), "99.0.0\n");
  EXPECT_EQ(read_file(app / "kvaro"), kNewProgram);
  EXPECT_TRUE(fs::exists(app / "kvaro.old"));
  EXPECT_EQ(read_file(app / "data" / "ledger.db"), "dados do usuário");
}

TEST(UpdateEndToEnd, TheNextStartPutsBackAReplacementKilledMidway) {
  TempDir root;
  const fs::path app = root.path / "Kvaro";
  fs::create_directories(app / "assets");
  fs::create_directories(app / "data");
  fs::copy_file(fs::path(KVARO_STAGED_DIR) / "kvaro", app / "kvaro");
  write_file(app / "assets" / "old.png", "old");
  write_file(app / "data" / "ledger.db", "dados do usuário");
  const fs::path zip = root.path / "release.zip";
  write_file(zip, make_zip({{"kvaro", kNewProgram, 8, 0, unix_attr(0100755), std::nullopt},
                            {"assets/new.png", "new", 8, 0, unix_attr(0100644), std::nullopt}}));
  // The helper killed at each file operation in turn until the new assets are
  // in place while the old program still is: the mixed state a kill leaves.
  bool mixed = false;
  for (int n = 1; n < 200 && !mixed; ++n) {
    fs::remove_all(app / "assets");
    for (const auto& e : fs::directory_iterator(app))
      if (e.path().filename().string().rfind(".kvaro-update", 0) == 0) fs::remove_all(e.path());
    fs::create_directories(app / "assets");
    write_file(app / "assets" / "old.png", "old");
    const pid_t child = ::fork();
    if (child == 0) {
      testonly::FileFaultInjector faults(n, testonly::FileFaultInjector::Action::exit);
      const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
      ZipArchive archive(fd);
      update::replace_program(app, archive, archive.members());
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 0) << "the replacement ended before a mixed state";
    mixed = fs::exists(app / "assets" / "new.png") && !fs::exists(app / "assets" / "old.png") &&
            read_file(app / "kvaro") != kNewProgram;
  }
  ASSERT_TRUE(mixed);
  ASSERT_TRUE(fs::exists(app / update::kReplacementMarker));

  // The packaged program's next start, without a display: it recovers, then
  // cannot open its window and ends.
  const std::string out = (root.path / "out.txt").string();
  const std::string cmd = "env -u DISPLAY KVARO_LOG_DIR='" + (root.path / "logs").string() + "' '" +
                          (app / "kvaro").string() + "' > '" + out + "' 2>&1";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_NE(read_file(out).find("Atualização interrompida desfeita: versão anterior mantida"), std::string::npos)
      << read_file(out);
  EXPECT_EQ(read_file(app / "assets" / "old.png"), "old");
  EXPECT_FALSE(fs::exists(app / "assets" / "new.png"));
  EXPECT_EQ(read_file(app / "kvaro"), read_file(fs::path(KVARO_STAGED_DIR) / "kvaro"));
  EXPECT_EQ(read_file(app / "data" / "ledger.db"), "dados do usuário");
  for (const auto& e : fs::directory_iterator(app))
    EXPECT_NE(e.path().filename().string().rfind(".kvaro-update", 0), 0u) << e.path();
}

// A plan that marks the executable as added, with an empty "new" folder (left
// from another time or written by hand): the packaged program's next start
// follows none of it, says why, sets it aside once and starts as it is.
TEST(UpdateEndToEnd, APlantedPlanIsSetAsideAndTheProgramStartsAsItIs) {
  TempDir root;
  const fs::path app = root.path / "Kvaro";
  const std::string work = ".kvaro-update-Qq11Rr";
  fs::create_directories(app / work / "new");
  fs::create_directories(app / work / "old");
  fs::create_directories(app / "config");
  fs::copy_file(fs::path(KVARO_STAGED_DIR) / "kvaro", app / "kvaro");
  write_file(app / "config" / "calibration.json", "minha calibração");
  const std::string exe = read_file(app / "kvaro");
  write_file(app / update::kReplacementMarker,
             "{\"state\": \"replacing\", \"work\": \"" + work +
                 "\", \"entries\": [{\"name\": \"kvaro\", \"had_old\": false, \"file\": false, \"installed\": "
                 "{\"kvaro\": [" +
                 std::to_string(exe.size()) + ", \"" + sha256_hex(exe) +
                 "\"]}}], \"config\": {\"calibration.json\": [2, \"" + sha256_hex("{}") + "\"]}, \"config_dirs\": []}");
  const std::string out = (root.path / "out.txt").string();
  const std::string cmd = "env -u DISPLAY KVARO_LOG_DIR='" + (root.path / "logs").string() + "' '" +
                          (app / "kvaro").string() + "' > '" + out + "' 2>&1";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    const std::string said = read_file(out);
    // Told at the first start only: the plan is aside from then on.
    EXPECT_EQ(said.find("Atualização interrompida não recuperada: ") != std::string::npos, start == 0) << said;
    EXPECT_EQ(read_file(app / "kvaro"), exe);
    EXPECT_EQ(read_file(app / "config" / "calibration.json"), "minha calibração");
    EXPECT_FALSE(fs::exists(app / update::kReplacementMarker));
  }
  int aside = 0;
  for (const auto& e : fs::directory_iterator(app)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(std::string(update::kReplacementMarker) + ".recusado-", 0) != 0) continue;
    if (name.ends_with(".motivo.txt")) {
      // The first step it would take already fails: the user's calibration is not the default.
      EXPECT_EQ(read_file(e.path()), "\"config/calibration.json\" difere do padrão que a atualização instalou\n");
    } else if (!name.ends_with(".trabalho")) {
      ++aside;
    }
  }
  EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace kvaro::test
