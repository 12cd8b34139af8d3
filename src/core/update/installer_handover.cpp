#include "core/update/installer_handover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/runtime/paths.hpp"
#include "core/update/in_place_update.hpp"
#include "core/update/process_control.hpp"
#include "core/update/update_internal.hpp"
#include "util/digest.hpp"
#include "util/files.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"

namespace kvaro::update {

namespace fs = std::filesystem;

namespace {

class HandoverFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using internal::file_sha256;
using internal::lower_hex;
using internal::process_environment;

}  // namespace

std::string internal::file_sha256(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  Sha256 md;
  std::vector<char> buf(1 << 16);
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), path.string());
    }
    if (n == 0) break;
    md.update(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return md.hex_digest();
}

namespace {

std::string release_text(const Json& release, const char* key) {
  if (!release.is_object() || !release.contains(key) || !release[key].is_string())
    throw HandoverFailure(std::string("campo da versão ausente ou inválido: ") + key);
  return release[key].get<std::string>();
}

std::uint64_t release_size(const Json& release) {
  if (!release.is_object() || !release.contains("size") || !release["size"].is_number_integer() ||
      (!release["size"].is_number_unsigned() && release["size"].get<std::int64_t>() < 0))
    throw HandoverFailure("campo da versão ausente ou inválido: size");
  return release["size"].get<std::uint64_t>();
}

// What a refused preflight left in "result.json": its "error" text, or "".
std::string preflight_error(const fs::path& result_file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(result_file, ec))) return "";
  std::string text = read_file(result_file);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const Json result = parse_json_input_or_throw<Json>(text);  // a parse error reaches the guard with its text
  if (!result.is_object() || !result.contains("error") || !result["error"].is_string()) return "";
  return result["error"].get<std::string>();
}

}  // namespace

std::string request_json(const std::string& current_exe, const std::string& setup_path, const Json& release,
                         long long process_id, long long parent_process_id) {
  Json request = Json::object();
  request["current_exe"] = current_exe;
  request["setup_path"] = setup_path;
  request["version"] = release_text(release, "version");
  request["size"] = release_size(release);
  request["sha256"] = lower_hex(release_text(release, "sha256"));
  request["process_id"] = process_id;
  request["parent_process_id"] = parent_process_id;
  return json_dumps(request);
}

std::vector<std::string> helper_argv(const PlatformRow& row, const fs::path& helper_copy, const fs::path& request,
                                     bool preflight, const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv;
  if (std::string(row.helper) == WINDOWS_ROW.helper) {
    const auto it = env.find("SystemRoot");
    std::string root = it == env.end() ? std::string("C:\\Windows") : it->second;
    // Joined as Windows joins paths: no separator added after one that ends the root.
    const bool ends_in_separator = !root.empty() && (root.back() == '\\' || root.back() == '/');
    std::string exe = root + (ends_in_separator ? "" : "/") + "System32/WindowsPowerShell/v1.0/powershell.exe";
    for (char& c : exe)
      if (c == '/') c = '\\';
    argv = {exe,      "-NoProfile", "-NonInteractive",    "-ExecutionPolicy",
            "Bypass", "-File",      helper_copy.string(), request.string()};
    if (preflight) argv.push_back("-Preflight");
  } else {
    argv = {helper_copy.string(), request.string()};
    if (preflight) argv.push_back("--preflight");
  }
  return argv;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    if (quote) line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(backslashes * 2 + 1, '\\');
        line += '"';
      } else {
        line.append(backslashes, '\\');
        line += c;
      }
      backslashes = 0;
    }
    line.append(quote ? backslashes * 2 : backslashes, '\\');
    if (quote) line += '"';
  }
  return line;
}

std::pair<bool, std::string> launch_installer_update(const std::string& current_exe, const std::string& setup_path,
                                                     const Json& release, const PlatformRow& row) {
  try {
    const fs::path current = fs::canonical(fs::absolute(current_exe));
    const fs::path setup = fs::canonical(fs::absolute(setup_path));
    if (current.filename().string() != row.executable) throw HandoverFailure("Executavel instalado invalido");
    const std::string version = release_text(release, "version");
    if (setup.filename().string() != "Kvaro-Setup-" + version + row.installer_suffix)
      throw HandoverFailure("A atualizacao exige o instalador Windows verificado");
    const std::uint64_t size = release_size(release);
    if (fs::file_size(setup) != size) throw HandoverFailure("Tamanho do setup alterado");
    if (file_sha256(setup) != lower_hex(release_text(release, "sha256")))
      throw HandoverFailure("SHA256 do setup alterado");

    std::string pattern = (fs::temp_directory_path() / "kvaro-install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "pasta de instalação");
    const fs::path folder(pattern);
    const fs::path helper_source = current.parent_path() / "core" / row.helper;
    const fs::path helper_copy = folder / row.helper;
    // The contents alone; the copy is this user's and runnable by it only.
    if (!create_new_file(helper_copy, read_file(helper_source), 0700))
      throw std::system_error(EEXIST, std::generic_category(), helper_copy.string());
    const fs::path request = folder / "request.json";
    const std::string body = request_json(current.string(), setup.string(), release, ::getpid(), ::getppid());
    if (!create_new_file(request, body, 0600))
      throw std::system_error(EEXIST, std::generic_category(), request.string());

    const auto env = process_environment();
    const RunOutcome pre =
        process_control().run_and_wait(helper_argv(row, helper_copy, request, true, env),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(kPreflightLimit));
    if (!pre.finished) throw HandoverFailure("verificação prévia do instalador excedeu 30 s e foi encerrada");
    if (pre.exit_code != 0) {
      const std::string why = preflight_error(folder / "result.json");
      throw HandoverFailure(why.empty() ? "Nao foi possivel verificar outras instancias; atualizacao bloqueada" : why);
    }
    process_control().start_detached(helper_argv(row, helper_copy, request, false, env));
  } catch (const std::exception& e) {
    return {false, std::string("Nao foi possivel iniciar o instalador: ") + e.what()};
  }
  end_process(0);
}

}  // namespace kvaro::update

namespace kvaro::update {

std::pair<bool, std::string> ServerClient::install_downloaded_update(const std::string& filepath) {
  const std::string key = fs::absolute(filepath).lexically_normal().string();
  Json entry;
  {
    AnnotatedLock lock(mutex_);
    const auto it = verified_downloads_.find(key);
    if (it == verified_downloads_.end()) return {false, "Atualização não verificada. Baixe novamente pelo aplicativo."};
    entry = it->second;
  }
  try {
    const std::uint64_t size = release_size(entry);
    const std::string sha = lower_hex(release_text(entry, "sha256"));
    if (fs::file_size(filepath) != size || file_sha256(filepath) != sha)
      return {false, "Arquivo de atualização alterado. Baixe novamente."};
  } catch (const std::exception&) {
    // A file that is gone or unreadable is not the file that was verified.
    return {false, "Arquivo de atualização alterado. Baixe novamente."};
  }
  // The packaged build hands over on both rows; the in-place road is a
  // development run's, which only reports where the file lies.
  if (paths().frozen) return launch_installer_update(installed_executable().string(), filepath, entry);
  return apply_update(filepath);
}

std::pair<bool, std::string> ServerClient::apply_update(const std::string& new_exe_path) {
  return apply_update_at(new_exe_path, installed_executable().string(), paths().frozen);
}

}  // namespace kvaro::update
