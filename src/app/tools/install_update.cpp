// The Linux installer helper. The program copies it into a private hand-over
// folder and starts it twice, from an argument vector:
//   install_update <request.json> --preflight   may the installation go ahead?
//   install_update <request.json>               the real run, after the program ends
// The request holds data only (see the hand-over in core/update). A refusal
// writes {"error": <Portuguese text>} to "result.json" beside the request and
// exits 1; the program shows that text.
//
// The release is a ZIP of the program's own files: the executable "kvaro",
// "core", "extension", "assets" and the default "config". Every member passes
// the pinned browser's member checks (names, kinds, modes, methods, sizes).
// Members beyond the release bounds (size, compression ratio) are refused, and
// the preflight decompresses every member through the extraction's own checks,
// so that it passes exactly what the real run will write. The real run replaces
// only those files, never "data", "logs", "browser" or a configuration file the
// user already has, through the recoverable replacement of core/update (a
// kill at any moment leaves the old program or the new one for the next run
// or start to finish); the old executable stays as "kvaro.old" (the next start
// removes it); any failure puts everything back. A real run that installed the
// release removes the hand-over folder and the downloaded installer.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/update/program_replace.hpp"
#include "reduvuze_ved/pinned_browser/archive.hpp"
#include "reduvuze_ved/pinned_browser/errors.hpp"
#include "util/digest.hpp"
#include "util/files.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"
#include "util/steady_clock.hpp"
#include "util/zip_archive.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kExecutable = "kvaro";
// The program's own top-level entries; "config" only adds missing defaults.
const std::set<std::string> kAllowedTop = {"kvaro", "core", "extension", "assets", "config"};
// How long the real run waits for the program to end.
constexpr std::chrono::seconds kWaitForExit{120};

class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Request {
  fs::path current_exe;
  fs::path setup_path;
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;
  long long process_id = 0;
  long long parent_process_id = 0;
};

Request read_request(const fs::path& path) {
  const Json j = kvaro::parse_json_input_or_throw<Json>(kvaro::read_file(path));
  Request r;
  r.current_exe = j.at("current_exe").get<std::string>();
  r.setup_path = j.at("setup_path").get<std::string>();
  r.version = j.at("version").get<std::string>();
  r.size = j.at("size").get<std::uint64_t>();
  r.sha256 = j.at("sha256").get<std::string>();
  r.process_id = j.at("process_id").get<long long>();
  r.parent_process_id = j.at("parent_process_id").get<long long>();
  return r;
}

std::string file_sha256(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw Refusal("Instalador inacessível: " + path.string());
  kvaro::Sha256 md;
  std::vector<char> buf(1 << 16);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) md.update(buf.data(), static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0) throw Refusal("Erro ao ler o instalador");
  return md.hex_digest();
}

void check_files(const Request& r) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(r.setup_path, ec)) || fs::file_size(r.setup_path, ec) != r.size)
    throw Refusal("Instalador não confere com o tamanho verificado");
  if (file_sha256(r.setup_path) != r.sha256) throw Refusal("Instalador não confere com o SHA-256 verificado");
  if (!fs::is_regular_file(fs::symlink_status(r.current_exe, ec))) throw Refusal("Executável instalado não encontrado");
}

// Another running process whose executable is the installed one, other than
// the one that is ending (and its parent).
void check_no_other_instance(const Request& r) {
  const fs::path exe = fs::canonical(r.current_exe);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const long long pid = std::stoll(name);
    if (pid == r.process_id || pid == r.parent_process_id || pid == ::getpid()) continue;
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && target == exe)
      throw Refusal("Outra instância do Kvaro está em execução; feche-a e tente novamente");
  }
}

// The member checks of the pinned browser, against an inventory made of the
// archive's own map: names, kinds, modes, methods and declared sizes.
std::vector<kvaro::ZipMember> checked_members(const kvaro::ZipArchive& archive) {
  Json inventory = Json::array();
  for (const auto& m : archive.members()) {
    if (!m.filename.empty() && m.filename.back() == '/') continue;
    inventory.push_back({{"path", m.filename}, {"size_bytes", m.file_size}, {"sha256", std::string(64, '0')}});
  }
  std::vector<kvaro::ZipMember> files;
  try {
    files = kvaro::pinned::validated_archive_members(archive, inventory);
  } catch (const std::exception& e) {
    throw Refusal(std::string("Pacote de atualização inválido: ") + e.what());
  }
  bool has_executable = false;
  for (const auto& m : archive.members()) {
    const std::string top = m.filename.substr(0, m.filename.find('/'));
    if (!kAllowedTop.count(top)) throw Refusal("Pacote de atualização inválido: membro fora do programa: " + top);
    if (m.filename == kExecutable) has_executable = true;
  }
  if (!has_executable) throw Refusal("Pacote de atualização inválido: sem o executável");
  try {
    kvaro::update::check_release_bounds(files);
  } catch (const kvaro::update::ReleaseRefused& e) {
    throw Refusal(std::string("Pacote de atualização inválido: ") + e.what());
  }
  return files;
}

void check_writable(const fs::path& folder) {
  const fs::path probe = folder / (".kvaro-update-probe-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::access(folder.c_str(), W_OK) != 0) {
    if (fd >= 0) ::close(fd), ::unlink(probe.c_str());
    throw Refusal("Sem permissão de escrita na pasta do programa");
  }
  ::close(fd);
  ::unlink(probe.c_str());
}

void preflight(const Request& r) {
  kvaro::update::recover_program_replacement(r.current_exe.parent_path());
  check_files(r);
  check_no_other_instance(r);
  const int fd = ::open(r.setup_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw Refusal("Instalador inacessível");
  try {
    kvaro::ZipArchive archive(fd);
    kvaro::update::read_release(archive, checked_members(archive));
  } catch (const kvaro::update::ReleaseRefused& e) {
    ::close(fd);
    throw Refusal(std::string("Pacote de atualização inválido: ") + e.what());
  } catch (const Refusal&) {
    ::close(fd);
    throw;
  } catch (const std::exception& e) {
    ::close(fd);
    throw Refusal(std::string("Pacote de atualização ilegível: ") + e.what());
  }
  ::close(fd);
  check_writable(r.current_exe.parent_path());
}

bool process_alive(long long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

void start_detached(const fs::path& program) {
  std::vector<char*> args{const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The new program gets none of our descriptors beyond the standard streams.
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), ::environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw Refusal("Não foi possível iniciar a nova versão: " + std::string(std::strerror(rc)));
}

void real_run(const Request& r) {
  const auto deadline = kvaro::steady_now() + kWaitForExit;
  while (process_alive(r.process_id)) {
    if (kvaro::steady_now() >= deadline) throw Refusal("O aplicativo não terminou; atualização cancelada");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const fs::path app = r.current_exe.parent_path();
  // A replacement an earlier run left unfinished is ended first.
  kvaro::update::recover_program_replacement(app);
  check_files(r);
  check_writable(app);
  const int fd = ::open(r.setup_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw Refusal("Instalador inacessível");
  try {
    kvaro::ZipArchive archive(fd);
    kvaro::update::replace_program(app, archive, checked_members(archive));
  } catch (const kvaro::update::ReleaseRefused& e) {
    ::close(fd);
    throw Refusal(std::string("Pacote de atualização inválido: ") + e.what());
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  start_detached(app / kExecutable);
}

// After a real run that installed the release, nothing reads the hand-over folder
// again: its request, its result and this helper's copy go, and the folder with them
// when nothing else is in it. So does the installer in the download's own folder
// ("kvaro-update-" and a suffix): the program that verified it has ended, and a new
// run never installs a file an earlier one downloaded. After a refusal everything
// stays, as the program leaves it after a refused hand-over.
void remove_handover(const fs::path& request, const Request& r) {
  const fs::path folder = request.parent_path();
  std::error_code ec;
  fs::remove(request, ec);
  fs::remove(folder / "result.json", ec);
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::equivalent(self.parent_path(), folder, ec)) fs::remove(self, ec);
  fs::remove(folder, ec);  // only when empty
  const fs::path download = r.setup_path.parent_path();
  if (download.filename().string().rfind("kvaro-update-", 0) == 0) {
    fs::remove(r.setup_path, ec);
    fs::remove(download, ec);  // only when empty
  }
}

int write_result(const fs::path& request, const std::string& error) {
  Json result = {{"error", error}};
  try {
    kvaro::atomic_write_file_nosync(request.parent_path() / "result.json", kvaro::json_dumps(result));
  } catch (const std::exception& e) {
    std::cerr << "result.json: " << e.what() << "\n";
  }
  return error.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--preflight")) {
    std::cerr << "uso: install_update <request.json> [--preflight]\n";
    return 2;
  }
  const fs::path request_path = fs::absolute(argv[1]);
  const bool is_preflight = argc == 3;
  try {
    const Request r = read_request(request_path);
    if (is_preflight) {
      preflight(r);
      return write_result(request_path, "");
    }
    real_run(r);
    remove_handover(request_path, r);
    return 0;
  } catch (const std::exception& e) {
    return write_result(request_path, e.what());
  }
}
