#include "reduvuze_ved/pinned_browser/provision.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

#include "reduvuze_ved/pinned_browser/archive.hpp"
#include "util/annotated_mutex.hpp"
#include "util/random_hex.hpp"

namespace kvaro::pinned {

namespace {

[[noreturn]] void provision_os_error(const std::string& what, const fs::path& p, int err) {
  throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// A random name part; the install refuses to go on without one.
std::string random_name_part(std::size_t bytes) {
  std::optional<std::string> hex = random_hex(bytes);
  if (!hex) throw std::runtime_error("RAND_bytes falhou");
  return *hex;
}

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Fails unless `root` is still the same real folder.
void check_root(const fs::path& root, const Identity& identity) {
  no_links(root);
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != identity.dev || st.st_ino != identity.ino)
    refuse("browser: árvore trocada antes da quarentena");
}

bool lexists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::vector<std::string> list_names(const fs::path& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) provision_os_error("opendir", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (errno != 0) provision_os_error("readdir", dir, errno);
  return names;
}

void rename_noreplace(const fs::path& from, const fs::path& to) {
  try {
    rename_no_replace(from, to);
  } catch (const FileError& e) {
    provision_os_error("rename", to, e.error_number());
  }
}

void sync_dir(const fs::path& dir) {
  try {
    sync_directory(dir);
  } catch (const FileError&) {
    // Best effort: the rename has happened; only its durability against a
    // machine crash is at stake, and an unsynced folder must not fail the install.
  }
}

void check_pin_unchanged(const fs::path& app, const Json& browser) {
  if (pin_key(validate_pinned_manifest(app)) != pin_key(browser)) refuse("browser: pin alterado durante preparo");
}

void quarantine(const fs::path& app, const Json& browser, const fs::path& directory, const fs::path& destination,
                const Identity& identity, const CancelCheck& cancel) {
  check_root(destination, identity);
  std::vector<fs::path> pending;
  for (const auto& n : list_names(destination)) pending.push_back(destination / n);
  while (!pending.empty()) {
    const fs::path item = pending.back();
    pending.pop_back();
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) provision_os_error("lstat", item, errno);
    if (S_ISLNK(st.st_mode)) refuse("browser: link/reparse point não permitido");
    if (S_ISDIR(st.st_mode)) {
      for (const auto& n : list_names(item)) pending.push_back(item / n);
    } else if (!S_ISREG(st.st_mode)) {
      refuse("browser: tipo de arquivo inválido");
    }
  }
  check_cancel(cancel);
  check_pin_unchanged(app, browser);
  fs::path target;
  for (int attempt = 0; attempt < 8 && target.empty(); ++attempt) {
    const fs::path candidate =
        directory / (".quarantine-" + destination.filename().string() + "-" + random_name_part(8));
    if (!lexists(candidate)) target = candidate;
  }
  if (target.empty()) refuse("browser: nome de quarentena indisponível");
  no_links(directory);
  check_root(destination, identity);
  try {
    rename_no_replace(destination, target);
  } catch (const FileError&) {
    fail(kIntegrityFailed);
  }
  sync_dir(directory);
}

}  // namespace

InstallLock::InstallLock(const fs::path& directory)
    : lock_(directory / ".lock", LockFile::Options{.mode = 0644, .append = true}) {
  const fs::path& lock = lock_.path();
  no_links(lock);
  bool taken = false;
  try {
    // flock locks the open file description: a second descriptor, in this
    // process or another, is refused at once.
    taken = lock_.try_lock();
  } catch (const FileError& e) {
    provision_os_error("open", lock, e.error_number());
  }
  if (!taken) fail(kInstallBusy);
  // A member built before a throw below is destroyed, which frees the lock.
  struct stat st {};
  if (::fstat(lock_.fd(), &st) != 0) provision_os_error("fstat", lock, errno);
  no_links(lock);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) refuse("browser: lock/link inválido");
}

InstallLock::~InstallLock() = default;

void cleanup_owned(const fs::path& work, const fs::path& directory) {
  no_links(directory);
  const auto outside = [] { refuse("browser: temporário fora do diretório próprio"); };
  if (work.parent_path() != directory || !work.filename().string().starts_with(".bootstrap-")) outside();
  no_links(work);
  char a[PATH_MAX], b[PATH_MAX];
  if (!::realpath(work.parent_path().c_str(), a)) provision_os_error("realpath", work.parent_path(), errno);
  if (!::realpath(directory.c_str(), b)) provision_os_error("realpath", directory, errno);
  if (std::string(a) != std::string(b)) outside();
  std::vector<fs::path> pending{work};
  bool is_dir = false;
  while (!pending.empty()) {
    const fs::path item = pending.back();
    pending.pop_back();
    no_links(item);
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) provision_os_error("lstat", item, errno);
    if (item == work) is_dir = S_ISDIR(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
      for (const auto& n : list_names(item)) pending.push_back(item / n);
    } else if (!S_ISREG(st.st_mode)) {
      refuse("browser: tipo de temporário inválido");
    }
  }
  if (is_dir)
    fs::remove_all(work);
  else
    fs::remove(work);
}

void cleanup_quiet(const fs::path& work, const fs::path& directory) {
  try {
    cleanup_owned(work, directory);
  } catch (const BrowserValidationError&) {
    // Best effort after a failure already being reported: a leftover temporary
    // is removed by the next provisioning's sweep; the same for the failure below.
  } catch (const std::system_error&) {  // as above
  }
}

fs::path prepare_install(const fs::path& app, const Json& browser, Opener* opener, const CancelCheck& cancel,
                         std::chrono::seconds download_budget) {
  const fs::path directory = app / "browser";
  const fs::path destination = app / browser.at("root").get<std::string>();
  no_links(directory);
  if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) provision_os_error("mkdir", directory, errno);
  struct stat dst {};
  if (::lstat(directory.c_str(), &dst) != 0) provision_os_error("lstat", directory, errno);
  if (!S_ISDIR(dst.st_mode)) provision_os_error("mkdir", directory, ENOTDIR);

  InstallLock lock(directory);
  check_cancel(cancel);
  std::vector<std::string> stale;
  for (const auto& n : list_names(directory))
    if (n.starts_with(".bootstrap-")) stale.push_back(n);
  for (const auto& n : stale) {
    check_cancel(cancel);
    cleanup_quiet(directory / n, directory);
  }

  no_links(destination);
  bool installed = lexists(destination);
  if (installed) {
    struct stat info {};
    if (::lstat(destination.c_str(), &info) != 0) provision_os_error("lstat", destination, errno);
    try {
      validate_tree(destination, browser.at("inventory"));
    } catch (const BrowserValidationError&) {
      quarantine(app, browser, directory, destination, Identity{info.st_dev, info.st_ino}, cancel);
      installed = false;
    }
  }
  if (!installed) {
    const fs::path work = directory / (".bootstrap-" + random_name_part(8));
    if (::mkdir(work.c_str(), 0700) != 0) provision_os_error("mkdir", work, errno);
    try {
      no_links(work);
      const fs::path staging = work / "tree";
      if (::mkdir(staging.c_str(), 0755) != 0) provision_os_error("mkdir", staging, errno);
      const fs::path archive = work / "archive.zip";
      const int fd = ::open(archive.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) provision_os_error("open", archive, errno);
      MonoClock::time_point deadline;
      try {
        deadline = download_archive(browser, opener, cancel, fd, download_budget);
        extract_archive(fd, staging, browser, cancel);
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(fd);
      check_cancel(cancel);
      check_pin_unchanged(app, browser);
      no_links(destination);
      if (lexists(destination)) refuse("browser: destino apareceu durante preparo");
      check_download(cancel, deadline);
      rename_noreplace(staging, destination);
      sync_dir(directory);
    } catch (...) {
      try {
        cleanup_owned(work, directory);
      } catch (...) {
        // The install's own failure is the one to report; a work folder left
        // behind is removed by the next install's clean-up of the folder.
      }
      throw;
    }
    cleanup_quiet(work, directory);
  }
  check_cancel(cancel);
  check_pin_unchanged(app, browser);
  validate_tree(destination, browser.at("inventory"));
  check_cancel(cancel);
  return app / browser.at("executable_path").get<std::string>();
}

fs::path prepare_system(const fs::path& app, const Json& browser, const CancelCheck& cancel) {
  check_cancel(cancel);
  validate_tree(browser.at("root").get<std::string>(), browser.at("inventory"));
  check_cancel(cancel);
  if (pin_key(validate_system_pin(app)) != pin_key(browser)) refuse("browser: pin alterado durante preparo");
  return fs::path(browser.at("executable_path").get<std::string>());
}

// ---- entry points -----------------------------------------------------------

namespace {

struct Verified {
  std::string executable_key;
  std::string pin;
};
AnnotatedMutex g_verified_lock;
std::unordered_map<std::string, Verified> g_verified KVARO_GUARDED_BY(g_verified_lock);

bool has_dotdot(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

}  // namespace

fs::path app_path(const fs::path& app_root) {
  if (has_dotdot(app_root)) refuse("browser: raiz não canônica");
  return fs::absolute(app_root);
}

std::string path_key(const fs::path& p) {
  std::string s = fs::absolute(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

fs::path ensure_pinned(const fs::path& app_root, Opener* opener, const CancelCheck& cancel) {
  return ensure_pinned(host_pin_row(), app_root, opener, cancel);
}

fs::path require_verified(const fs::path& app_root, const std::optional<std::string>& executable_path) {
  return require_verified(host_pin_row(), app_root, executable_path);
}

fs::path ensure_pinned(PinRow row, const fs::path& app_root, Opener* opener, const CancelCheck& cancel) {
  try {
    check_cancel(cancel);
    const fs::path app = app_path(app_root);
    const Json browser = validate_pin(row, app);
    fs::path result =
        row == PinRow::win64 ? prepare_install(app, browser, opener, cancel) : prepare_system(app, browser, cancel);
    const std::string app_key = path_key(app);
    const std::string exe_key = path_key(result);
    const std::string pin = pin_key(browser);
    {
      AnnotatedLock lock(g_verified_lock);
      g_verified[app_key] = Verified{exe_key, pin};
    }
    return result;
  } catch (const BrowserBootstrapError&) {
    throw;
  } catch (const std::system_error&) {
    fail(kDownloadFailed);
  } catch (const TransportError&) {
    fail(kDownloadFailed);
  } catch (const std::runtime_error&) {
    fail(kIntegrityFailed);
  } catch (const std::logic_error&) {
    fail(kIntegrityFailed);
  } catch (const nlohmann::json::exception&) {
    fail(kIntegrityFailed);
  }
}

fs::path require_verified(PinRow row, const fs::path& app_root, const std::optional<std::string>& executable_path) {
  try {
    const fs::path app = app_path(app_root);
    const std::string key = path_key(app);
    std::optional<Verified> entry;
    {
      AnnotatedLock lock(g_verified_lock);
      const auto it = g_verified.find(key);
      if (it != g_verified.end()) entry = it->second;
    }
    if (!entry || !executable_path) refuse("browser: caminho não autorizado");
    const fs::path candidate(*executable_path);
    if (!candidate.is_absolute() || has_dotdot(candidate) || path_key(candidate) != entry->executable_key)
      refuse("browser: caminho não autorizado");
    const Json browser = validate_pin(row, app);
    fs::path expected = app / browser.at("executable_path").get<std::string>();
    if (path_key(expected) != entry->executable_key || pin_key(browser) != entry->pin)
      refuse("browser: autorização não corresponde ao pin atual");
    validate_tree(app / browser.at("root").get<std::string>(), browser.at("inventory"));
    return expected;
  } catch (const BrowserBootstrapError&) {
    fail(kIntegrityFailed);
  } catch (const std::exception& e) {
    if (dynamic_cast<const std::runtime_error*>(&e) || dynamic_cast<const std::logic_error*>(&e) ||
        dynamic_cast<const nlohmann::json::exception*>(&e))
      fail(kIntegrityFailed);
    throw;
  }
}

}  // namespace kvaro::pinned
