#include "reduvuze_ved/pinned_browser/integrity.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <regex>
#include <set>
#include <system_error>

#include "util/digest.hpp"

namespace kvaro::pinned {

namespace {

[[noreturn]] void integrity_os_error(const std::string& what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto pos = s.find('/', start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

bool is_device_name(std::string_view comp) {
  const auto dot = comp.find('.');
  const std::string stem = ascii_lower(comp.substr(0, dot));
  static const std::set<std::string> fixed = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (fixed.count(stem)) return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

const std::set<std::string>& forbidden_parts() {
  static const std::set<std::string> parts = {
      ".git",           ".pytest_cache", ".superpowers", "__pycache__",
      "chrome_profile", "cookies",       "history",      "local state",
      "login data",     "logs",          "node_modules", "origin_diagnostic",
      "preferences",    "profile",       "profiles",     "provider_collector_chrome_profile",
      "scratch",        "test",          "tests",        "user data",
      "userdata",       "web data"};
  return parts;
}

const std::set<std::string>& forbidden_suffixes() {
  static const std::set<std::string> s = {".key", ".lock", ".log", ".p12", ".pem", ".pfx", ".py", ".pyc", ".pyo"};
  return s;
}

}  // namespace

bool is_json_integer(const Json& v) { return v.is_number_integer(); }

std::string safe_name(const Json& name) {
  if (!name.is_string()) refuse("browser: caminho inválido");
  return safe_name(std::string_view(name.get_ref<const std::string&>()));
}

std::string safe_name(std::string_view name) {
  static const std::string_view forbidden_chars = "\\:<>|?*\";";
  const auto bad = [] { refuse("browser: caminho inválido"); };
  // Form.
  if (name.empty()) bad();
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (forbidden_chars.find(c) != std::string_view::npos) bad();
    if (u < 32 || u > 0x7F) bad();
  }
  if (name.front() == '/') bad();
  const auto comps = split_slash(name);
  for (auto comp : comps) {
    if (comp.empty() || comp == "." || comp == "..") bad();
    if (comp.back() == ' ' || comp.back() == '.') bad();
    if (is_device_name(comp)) bad();
  }
  // Forbidden entries.
  const auto forbid = [] { refuse("browser: entrada proibida"); };
  for (auto comp : comps) {
    const std::string folded = ascii_lower(comp);
    if (forbidden_parts().count(folded)) forbid();
    if (folded.starts_with(".env")) forbid();
  }
  const std::string last(comps.back());
  static const std::regex secret("(?:^|[._-])(?:token|secret|credentials?|private|password|api[_-]?key)(?:[._-]|$)",
                                 std::regex::ECMAScript | std::regex::icase);
  if (std::regex_search(last, secret)) forbid();
  const auto dot = last.rfind('.');
  if (dot != std::string::npos && dot != 0 && dot != last.size() - 1 &&
      forbidden_suffixes().count(ascii_lower(std::string_view(last).substr(dot))))
    forbid();
  return std::string(name);
}

void register_path(std::string_view name, bool directory, PathRegistry& seen) {
  const auto comps = split_slash(name);
  std::string spelling;
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (i) spelling += '/';
    spelling += comps[i];
    const bool is_dir = i + 1 < comps.size() || directory;
    const std::string key = ascii_lower(spelling);
    const auto it = seen.find(key);
    if (it != seen.end()) {
      if (it->second.first != spelling || it->second.second != is_dir || !is_dir)
        refuse("browser: colisão de caminho/casefold");
    } else {
      seen.emplace(key, std::make_pair(spelling, is_dir));
    }
  }
}

InventoryMap inventory_map(const Json& entries) {
  if (!entries.is_array()) refuse("browser: inventário inválido");
  InventoryMap map;
  PathRegistry seen;
  for (const auto& e : entries) {
    if (!e.is_object() || e.size() != 3 || !e.contains("path") || !e.contains("size_bytes") || !e.contains("sha256"))
      refuse("browser: entrada de inventário inválida");
    const std::string name = safe_name(e.at("path"));
    const auto& size = e.at("size_bytes");
    const auto& hash = e.at("sha256");
    if (!is_json_integer(size) ||
        (size.is_number_integer() && !size.is_number_unsigned() && size.get<std::int64_t>() < 0) || !hash.is_string() ||
        !is_sha256_hex(hash.get_ref<const std::string&>()))
      refuse("browser: hash/tamanho de inventário inválido");
    register_path(name, false, seen);
    map[name] = {size.get<std::uint64_t>(), hash.get<std::string>()};
  }
  return map;
}

void no_links(const fs::path& path) {
  const fs::path abs = fs::absolute(path);
  fs::path current = abs.root_path();
  std::vector<fs::path> items{current};
  for (const auto& part : abs.relative_path()) {
    if (part.empty()) continue;
    current /= part;
    items.push_back(current);
  }
  for (const auto& item : items) {
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      integrity_os_error("lstat", item, errno);
    }
    if (S_ISLNK(st.st_mode)) refuse("browser: link/reparse point não permitido");
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) refuse("browser: hardlink não permitido");
  }
}

FileRecord file_record(const fs::path& path, std::string name) {
  no_links(path);
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd < 0) integrity_os_error("open", path, errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) integrity_os_error("fstat", path, errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) refuse("browser: arquivo/link inválido");
  // A browser file that runs with its owner's or group's rights would lift whoever
  // starts it; the pinned browser never needs one.
  if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) refuse("browser: bit set-user-id/set-group-id não permitido");
  ::posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 h;
  static thread_local std::vector<char> buf(1 << 20);
  while (true) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      integrity_os_error("read", path, errno);
    }
    if (n == 0) break;
    h.update(buf.data(), static_cast<std::size_t>(n));
  }
  return FileRecord{std::move(name), static_cast<std::uint64_t>(st.st_size), h.hex_digest()};
}

std::string read_regular(const fs::path& path) {
  no_links(path);
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (f.fd < 0) integrity_os_error("open", path, errno);
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) integrity_os_error("fstat", path, errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || static_cast<std::uint64_t>(st.st_size) > kReadLimit)
    refuse("browser: metadados/link inválidos");
  // One byte more than the announced size is enough to see a file that grew.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      integrity_os_error("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != static_cast<std::size_t>(st.st_size)) refuse("browser: metadados alterados durante leitura");
  out.resize(got);
  return out;
}

namespace {

// Every regular file below `root` (sorted by path) and, when asked, every folder.
std::vector<FileRecord> scan_tree(const fs::path& root_in, std::vector<std::string>* folders) {
  const fs::path root = fs::absolute(root_in);
  no_links(root);
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) refuse("browser: diretório Chromium ausente/inválido");
  std::vector<FileRecord> records;
  PathRegistry seen;
  std::vector<std::pair<fs::path, std::string>> stack{{root, ""}};
  while (!stack.empty()) {
    auto [dir, prefix] = std::move(stack.back());
    stack.pop_back();
    no_links(dir);
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) integrity_os_error("opendir", dir, errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d.get())) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    if (errno != 0) integrity_os_error("readdir", dir, errno);
    d.reset();
    for (const auto& n : names) {
      const std::string rel = prefix.empty() ? n : std::string(prefix).append("/").append(n);
      safe_name(std::string_view(rel));
      const fs::path entry = dir / n;
      no_links(entry);
      struct stat es {};
      if (::lstat(entry.c_str(), &es) != 0) integrity_os_error("lstat", entry, errno);
      const bool is_dir = S_ISDIR(es.st_mode);
      if (!is_dir && !S_ISREG(es.st_mode)) refuse("browser: tipo de arquivo inválido");
      register_path(rel, is_dir, seen);
      if (is_dir) {
        if (folders) folders->push_back(rel);
        stack.emplace_back(entry, rel);
      } else
        records.push_back(file_record(entry, rel));
    }
  }
  std::sort(records.begin(), records.end(), [](const FileRecord& a, const FileRecord& b) { return a.path < b.path; });
  return records;
}

}  // namespace

std::vector<FileRecord> tree_inventory(const fs::path& root) { return scan_tree(root, nullptr); }

void validate_tree(const fs::path& root, const Json& expected) { validate_tree(root, inventory_map(expected)); }

void validate_tree(const fs::path& root, const InventoryMap& declared) {
  const char* diverges = "browser: inventário Chromium ausente/extra/hash/tamanho divergente";
  InventoryMap found;
  for (auto& r : scan_tree(root, nullptr)) found[r.path] = {r.size_bytes, r.sha256};
  // The pin lists files only, and only files change what the browser runs: a
  // folder the pin does not name holds none (every file found is declared), so
  // an empty one (chromium makes its own external-extensions folder when it
  // may) is no difference. Every added, changed or missing file is.
  if (found != declared) refuse(diverges);
}

}  // namespace kvaro::pinned
