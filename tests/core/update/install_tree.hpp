#pragma once
// The Linux installer helper's tests: a temporary install tree with the real
// helper in it, a release archive beside it, and the helper run by its path.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/update/installer_handover.hpp"
#include "core/update/process_control.hpp"
#include "update_fixture.hpp"
#include "util/digest.hpp"
#include "util/steady_clock.hpp"

extern char** environ;

namespace kvaro::test {

namespace fs = std::filesystem;

inline const std::string kNewProgram = "#!/bin/sh\necho 5.0.0 > \"$0.started\"\n";

inline pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), ::environ) != 0) return -1;
  return pid;
}

inline int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool wait_for_file(const fs::path& p, std::chrono::seconds limit) {
  const auto end = steady_now() + limit;
  while (steady_now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(p);
}

inline ZipEntry member(std::string name, std::string data, std::uint32_t mode, std::uint16_t method = 8) {
  return ZipEntry{std::move(name), std::move(data), method, 0, unix_attr(mode), std::nullopt};
}

inline std::vector<ZipEntry> release_members() {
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
  TempFolderBelow temp{root.path};
  fs::path app = root.path / "Kvaro";
  // Where the program's verified download puts it.
  fs::path downloads = temp.path / "kvaro-update-Ab12Cd";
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

}  // namespace kvaro::test
