// The Linux installer helper for real, in a temporary install tree: each
// preflight refusal, a hung preflight killed, and a whole update that swaps
// the program's files, keeps the user's, starts the new program and removes
// its hand-over folder and the installer.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/platform.hpp"
#include "core/update/installer_handover.hpp"
#include "core/update/process_control.hpp"
#include "install_tree.hpp"
#include "support/child_descriptors.hpp"
#include "util/digest.hpp"
#include "util/steady_clock.hpp"

extern char** environ;

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;

TEST(UpdateLinuxHelper, PreflightRefusesWhatCannotBeInstalledSafely) {
  {
    InstallTree tree;
    EXPECT_EQ(tree.preflight(tree.request(tree.release)), std::make_pair(0, std::string()));
    Json bigger = tree.release;
    bigger["size"] = tree.archive.size() + 1;
    EXPECT_EQ(tree.preflight(tree.request(bigger)),
              std::make_pair(1, std::string("Instalador não confere com o tamanho verificado")));
    Json other = tree.release;
    other["sha256"] = sha256_hex("outro");
    EXPECT_EQ(tree.preflight(tree.request(other)),
              std::make_pair(1, std::string("Instalador não confere com o SHA-256 verificado")));
    // A second copy of the installed program is running.
    const pid_t running = spawn({(tree.app / "kvaro").string(), "30"});
    ASSERT_GT(running, 0);
    EXPECT_EQ(tree.preflight(tree.request(tree.release)),
              std::make_pair(1, std::string("Outra instância do Kvaro está em execução; feche-a e tente novamente")));
    ::kill(running, SIGKILL);
    wait_exit(running);
    // The ending process itself does not count.
    const pid_t ending = spawn({(tree.app / "kvaro").string(), "30"});
    EXPECT_EQ(tree.preflight(tree.request(tree.release, ending)), std::make_pair(0, std::string()));
    ::kill(ending, SIGKILL);
    wait_exit(ending);
  }
  struct Case {
    const char* name;
    std::vector<ZipEntry> members;
    std::string error_start;
  };
  auto with = [](ZipEntry extra) {
    auto m = release_members();
    m.push_back(std::move(extra));
    return m;
  };
  ZipEntry lying = member("assets/lie.png", "0123456789", 0100644, 8);
  lying.declared_size = 4;  // the central directory says less than the member holds
  const std::vector<Case> cases = {
      {"zip bomb", with(member("assets/zeros.bin", std::string(20u << 20, '\0'), 0100644, 8)),
       "Pacote de atualização inválido: membro comprimido além do limite: assets/zeros.bin"},
      {"lying central directory", with(lying),
       "Pacote de atualização inválido: membro ZIP maior que o declarado: assets/lie.png"},
      {"escaping name", with(member("assets/../../x", "x", 0100644, 8)), "Pacote de atualização inválido: "},
      {"link member", with(member("assets/link", "/etc/passwd", 0120777, 0)), "Pacote de atualização inválido: "},
      {"set-user-id", with(member("core/tool", "x", 0104755, 8)), "Pacote de atualização inválido: "},
      {"user data", with(member("data/ledger.db", "x", 0100644, 8)),
       "Pacote de atualização inválido: membro fora do programa: data"},
      {"no executable",
       [] {
         auto m = release_members();
         m.erase(m.begin());
         return m;
       }(),
       "Pacote de atualização inválido: sem o executável"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallTree tree(c.members);
    const auto [code, error] = tree.preflight(tree.request(tree.release));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
  }
}

TEST(UpdateLinuxHelper, HungPreflightIsKilledAtThirtySecondsAndNothingRuns) {
  InstallTree tree;
  write_file(tree.app / "core" / "install_update", "#!/bin/sh\nexec sleep 120\n");
  ObservedExit control;
  update::testonly::set_process_control(&control);
  const auto started = steady_now();
  const auto result = update::launch_installer_update((tree.app / "kvaro").string(), tree.setup.string(), tree.release,
                                                      update::LINUX_ROW);
  update::testonly::set_process_control(nullptr);
  const auto waited = steady_now() - started;
  EXPECT_EQ(result, std::make_pair(false, std::string("Nao foi possivel iniciar o instalador: verificação prévia do "
                                                      "instalador excedeu 30 s e foi encerrada")));
  EXPECT_GE(waited, std::chrono::seconds(30));
  EXPECT_LT(waited, std::chrono::seconds(40));
  EXPECT_TRUE(control.started.empty());
  EXPECT_EQ(read_file(tree.app / "kvaro"), read_file("/bin/sleep"));
  int kept = 0;  // a refused hand-over keeps its folder
  for (const auto& e : fs::directory_iterator(tree.temp.path))
    kept += e.path().filename().string().rfind("kvaro-install-", 0) == 0;
  EXPECT_EQ(kept, 1);
}

TEST(UpdateLinuxHelper, WholeUpdateSwapsProgramFilesKeepsUserFilesAndStartsTheNewProgram) {
  InstallTree tree;
  const std::string old_program = read_file(tree.app / "kvaro");
  // The program's side runs in a child that really ends (exit code 0) once the helper has started.
  const pid_t child = ::fork();
  if (child == 0) {
    const auto r = update::launch_installer_update((tree.app / "kvaro").string(), tree.setup.string(), tree.release,
                                                   update::LINUX_ROW);
    std::fprintf(stderr, "%s\n", r.second.c_str());
    ::_exit(3);
  }
  ASSERT_EQ(wait_exit(child), 0);
  ASSERT_TRUE(wait_for_file(tree.app / "kvaro.started", std::chrono::seconds(30)));
  EXPECT_EQ(read_file(tree.app / "kvaro.started"), "5.0.0\n");
  EXPECT_EQ(read_file(tree.app / "kvaro"), kNewProgram);
  EXPECT_EQ(read_file(tree.app / "kvaro.old"), old_program);
  EXPECT_TRUE(fs::exists(tree.app / "assets/new.png"));
  EXPECT_FALSE(fs::exists(tree.app / "assets/old.png"));  // the program's folders are replaced whole
  EXPECT_EQ(read_file(tree.app / "extension/manifest.json"), "new ext");
  EXPECT_EQ(read_file(tree.app / "config/extra.json"), "{}");  // a missing default is added
  for (const auto& [rel, text] : tree.user_files)
    if (rel.rfind("assets/", 0) != 0 && rel.rfind("extension/", 0) != 0)
      EXPECT_EQ(read_file(tree.app / rel), text) << rel;
  // Nothing of the helper's work is left in the program folder, and once the helper has
  // installed the release its hand-over folder and the downloaded installer go too.
  for (const auto& e : fs::directory_iterator(tree.app))
    EXPECT_NE(e.path().filename().string().rfind(".kvaro-update-", 0), 0u) << e.path();
  const auto until = steady_now() + std::chrono::seconds(30);
  while (!fs::is_empty(tree.temp.path) && steady_now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& e : fs::directory_iterator(tree.temp.path)) ADD_FAILURE() << "left: " << e.path();
}

// Every process the program starts besides the browser (the installer helper, a
// program started and left running, the opener of files and folders) gets none of its
// descriptors, even one opened without close-on-exec: here a listening socket.
TEST(ChildDescriptors, HelperDetachedProgramAndOpenerInheritNoneOfOurs) {
  TempDir dir;
  const int listening = plain_listening_socket();
  ASSERT_GE(listening, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(listening, &st), 0);
  const std::string ours = "socket:[" + std::to_string(st.st_ino) + "]";
  // Lists its own descriptors' targets into "<its name>.fds", then a line "end".
  const fs::path lister = dir.path / "xdg-open";
  write_file(lister,
             "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$0.tmp\"\n"
             "echo end >> \"$0.tmp\"\nmv \"$0.tmp\" \"$0.fds\"\n");
  fs::permissions(lister, fs::perms::owner_all);
  auto listed = [&] {
    const fs::path out = lister.string() + ".fds";
    if (!wait_for_file(out, std::chrono::seconds(10))) return std::string("nothing listed");
    std::string text = read_file(out);
    fs::remove(out);
    return text;
  };

  ASSERT_TRUE(update::real_process_control().run_and_wait({lister.string()}, std::chrono::seconds(10)).finished);
  std::string fds = listed();
  EXPECT_NE(fds.find("end"), std::string::npos) << fds;
  EXPECT_EQ(fds.find(ours), std::string::npos) << "the helper run: " << fds;

  update::real_process_control().start_detached({lister.string()});
  fds = listed();
  EXPECT_NE(fds.find("end"), std::string::npos) << fds;
  EXPECT_EQ(fds.find(ours), std::string::npos) << "the detached program: " << fds;

  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path.string() + ":" + path).c_str(), 1);
  platform().open_path(dir.path);
  ::setenv("PATH", path.c_str(), 1);
  fds = listed();
  EXPECT_NE(fds.find("end"), std::string::npos) << fds;
  EXPECT_EQ(fds.find(ours), std::string::npos) << "the opener: " << fds;
  ::close(listening);
}

}  // namespace
}  // namespace kvaro::test
