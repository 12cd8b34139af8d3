// The Linux installer helper for real, in a temporary install tree: each
// preflight refusal, a hung preflight killed, and a whole update that swaps
// the program's files, keeps the user's and starts the new program.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/platform.hpp"
#include "core/update/installer_handover.hpp"
#include "core/update/process_control.hpp"
#include "support/child_descriptors.hpp"
#include "update_fixture.hpp"
#include "util/digest.hpp"
#include "util/steady_clock.hpp"

extern char** environ;

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;

const std::string kNewProgram = "#!/bin/sh\necho 5.0.0 > \"$0.started\"\n";

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), ::environ) != 0) return -1;
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_for_file(const fs::path& p, std::chrono::seconds limit) {
  const auto end = steady_now() + limit;
  while (steady_now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(p);
}

ZipEntry member(std::string name, std::string data, std::uint32_t mode, std::uint16_t method = 8) {
  return ZipEntry{std::move(name), std::move(data), method, 0, unix_attr(mode), std::nullopt};
}

std::vector<ZipEntry> release_members() {
  return {member("kvaro", kNewProgram, 0100755, 8),
          member("core/install_update", read_file(INSTALL_UPDATE_HELPER), 0100755, 8),
          member("assets/new.png", "new", 0100644, 8),
          member("extension/manifest.json", "new ext", 0100644, 8),
          member("config/user_settings.json", "padrão", 0100644, 8),
          member("config/extra.json", "{}", 0100644)};
}

// An installed program (its executable a real ELF file, so that a running
// copy shows as another instance) and a release archive beside it.
struct InstallTree {
  explicit InstallTree(const std::vector<ZipEntry>& members = release_members()) {
    fs::create_directories(app / "core");
    fs::copy_file("/bin/sleep", app / "kvaro");
    fs::copy_file(INSTALL_UPDATE_HELPER, app / "core" / "install_update");
    for (const auto& [rel, text] : user_files) {
      fs::create_directories((app / rel).parent_path());
      write_file(app / rel, text);
    }
    archive = make_zip(members);
    fs::create_directories(downloads);
    write_file(setup, archive);
    release = {{"version", "5.0.0"}, {"size", archive.size()}, {"sha256", sha256_hex(archive)}};
  }
  // A hand-over folder with the request, as the program writes it.
  fs::path request(const Json& rel, long long pid = ::getpid()) {
    const fs::path folder = root.path / ("handover-" + std::to_string(++requests));
    fs::create_directories(folder);
    write_file(folder / "request.json", update::request_json(fs::canonical(app / "kvaro").string(),
                                                             fs::canonical(setup).string(), rel, pid, ::getppid()));
    return folder / "request.json";
  }
  // Runs the helper's preflight; (exit code, result's "error").
  std::pair<int, std::string> preflight(const fs::path& request_file) {
    const int code =
        wait_exit(spawn({(app / "core" / "install_update").string(), request_file.string(), "--preflight"}));
    const fs::path result = request_file.parent_path() / "result.json";
    return {code, fs::exists(result) ? Json::parse(read_file(result))["error"].get<std::string>() : "<sem result>"};
  }

  TempDir root;
  fs::path app = root.path / "Kvaro";
  fs::path downloads = root.path / "dl";
  fs::path setup = downloads / "Kvaro-Setup-5.0.0.zip";
  std::string archive;
  Json release;
  int requests = 0;
  const std::map<std::string, std::string> user_files = {{"config/user_settings.json", "minhas configurações"},
                                                         {"data/ledger.db", "dados"},
                                                         {"logs/kvaro.log", "log"},
                                                         {"browser/state.json", "sessão"},
                                                         {"assets/old.png", "old"},
                                                         {"extension/manifest.json", "old ext"}};
};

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

// The real process control, except that ending the process is observed.
class ObservedExit : public update::ProcessControl {
 public:
  update::RunOutcome run_and_wait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override {
    return update::real_process_control().run_and_wait(argv, limit);
  }
  void start_detached(const std::vector<std::string>& argv) override { started.push_back(argv); }
  void pause(std::chrono::milliseconds) override {}
  void open_with_default(const std::string&) override {}
  [[noreturn]] void exit_process(int) override { throw std::logic_error("ended"); }
  std::vector<std::vector<std::string>> started;
};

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
  // Nothing of the helper's work is left in the program folder.
  for (const auto& e : fs::directory_iterator(tree.app))
    EXPECT_NE(e.path().filename().string().rfind(".kvaro-update-", 0), 0u) << e.path();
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
