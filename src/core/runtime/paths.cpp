#include "core/runtime/paths.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "util/annotated_mutex.hpp"
#include "util/files.hpp"

namespace kvaro {

namespace fs = std::filesystem;

namespace {

AnnotatedMutex g_mutex;
std::optional<LaunchFacts> g_facts KVARO_GUARDED_BY(g_mutex);
std::atomic<const Paths*> g_paths{nullptr};

std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v\x1c\x1d\x1e\x1f";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// The executable as the kernel names it; empty when that cannot be established. A path
// that would fill the 32768-byte buffer is taken as truncated and refused.
fs::path exe_path_from_os() {
  std::vector<char> buf(32768);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  fs::path p(std::string(buf.data(), static_cast<std::size_t>(n)));
  std::error_code ec;
  return fs::is_regular_file(p, ec) ? p : fs::path{};
}

// What the runtime reports when the kernel's answer is unusable: argv[0], made absolute.
fs::path exe_path_from_runtime() {
  std::error_code ec;
  fs::path p = fs::absolute(program_invocation_name, ec);
  return ec ? fs::path(program_invocation_name) : p;
}

// The program root when running from the source tree: src/, which holds the sources' own
// config folder (this file lives two folders below it).
fs::path source_root() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

// Copies one regular file to dst under a temporary name, then moves it into place only
// if nothing of that name exists by then. Returns false on any failure.
bool copy_one_file(const fs::path& src, const fs::path& dst) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  std::string tmpl = (dst.parent_path() / ("." + dst.filename().string() + ".XXXXXX")).string();
  const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < r;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        ok = false;
      else
        done += w;
    }
    if (!ok) break;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (ok) {
    try {
      rename_no_replace(tmpl, dst);
    } catch (const FileError&) {
      ok = false;  // something took the name meanwhile, or the move failed: reported as false
    }
  }
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

void copy_missing(const fs::path& src_dir, const fs::path& dst_dir) {
  std::error_code ec;
  if (!fs::is_directory(src_dir, ec)) return;
  std::vector<fs::path> files;
  std::vector<fs::path> dirs;
  {
    fs::directory_iterator it(src_dir, ec), end;
    if (ec) return;  // a folder that cannot be listed is skipped
    for (; it != end; it.increment(ec)) {
      if (ec) return;
      std::error_code e2;
      if (it->is_directory(e2)) {
        if (!it->is_symlink(e2)) dirs.push_back(it->path());
      } else {
        files.push_back(it->path());
      }
    }
  }
  fs::create_directories(dst_dir);
  for (const fs::path& f : files) {
    const fs::path target = dst_dir / f.filename();
    if (!entry_exists(target)) copy_one_file(f, target);
  }
  for (const fs::path& d : dirs) copy_missing(d, dst_dir / d.filename());
}

void set_launch_facts(LaunchFacts facts) {
  AnnotatedLock lock(g_mutex);
  if (g_paths.load(std::memory_order_acquire)) throw std::logic_error("set_launch_facts after the paths were fixed");
  g_facts = std::move(facts);
}

Paths::Paths(const LaunchFacts& facts) : frozen(facts.packaged), resource_dir(facts.resource_dir) {
  if (!facts.app_dir.empty()) {
    app_dir = fs::absolute(facts.app_dir);
  } else if (frozen) {
    fs::path exe = exe_path_from_os();
    app_dir = (exe.empty() ? exe_path_from_runtime() : exe).parent_path();
  } else {
    app_dir = fs::absolute(source_root());
  }
  user_data_dir = app_dir;
  config_dir = user_data_dir / "config";
  templates_dir = config_dir / "templates";
  const char* env = std::getenv("KVARO_LOG_DIR");
  const std::string env_dir = env ? trim(env) : std::string();
  log_dir = env_dir.empty() ? user_data_dir / "logs" : fs::path(env_dir);
  logs_dir = log_dir;
  data_dir = user_data_dir / "data";
  assets_dir = bundled_path("assets");
  calibration_file = config_dir / "calibration.json";
  users_file = data_dir / "users.json";
  extension_dir = user_data_dir / "extension";
}

fs::path Paths::bundled_path(const std::string& name) const {
  return resource_dir.empty() ? app_dir / name : resource_dir / name;
}

void Paths::prepare() const {
  for (const fs::path* dir : {&config_dir, &templates_dir, &log_dir, &data_dir}) fs::create_directories(*dir);
  ensure_user_data_seeded();
}

void Paths::ensure_user_data_seeded() const {
  if (!frozen) return;  // from the source tree the sources' own config is the configuration
  const fs::path src = bundled_path("config");
  if (fs::absolute(src).lexically_normal() == fs::absolute(config_dir).lexically_normal()) return;
  copy_missing(src, config_dir);
}

fs::path Paths::ensure_extension_extracted() const {
  try {
    std::error_code ec;
    if (fs::is_directory(extension_dir, ec) && !fs::is_empty(extension_dir, ec) && !ec) return extension_dir;
    const fs::path src = bundled_path("extension");
    if (fs::is_directory(src, ec) &&
        fs::absolute(src).lexically_normal() != fs::absolute(extension_dir).lexically_normal())
      copy_missing(src, extension_dir);
  } catch (...) {
    // A caller that needs the extension looks for its files itself.
  }
  return extension_dir;
}

const Paths& paths() {
  if (const Paths* p = g_paths.load(std::memory_order_acquire)) return *p;
  AnnotatedLock lock(g_mutex);
  if (const Paths* p = g_paths.load(std::memory_order_acquire)) return *p;
  auto fresh = std::make_unique<Paths>(g_facts.value_or(LaunchFacts{}));
  fresh->prepare();
  // Kept for the life of the process.
  const Paths* p = fresh.release();
  g_paths.store(p, std::memory_order_release);
  return *p;
}

fs::path installed_executable() {
  if (paths().frozen) {
    fs::path exe = exe_path_from_os();
    if (!exe.empty()) return exe;
  }
  return exe_path_from_runtime();
}

}  // namespace kvaro
