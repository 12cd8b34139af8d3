#include "reduvuze_ved/config/browser_discovery.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

#include "reduvuze_ved/config/env_readers.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace fs = std::filesystem;
namespace {

#ifdef _WIN32
constexpr std::string_view kOsName = "windows";
#else
constexpr std::string_view kOsName = "linux";
#endif

// Executables tried inside every cached build folder, in this order.
const std::vector<std::vector<std::string_view>> kBuildExecutables = {
    {"chrome-win64", "chrome.exe"}, {"chrome-win", "chrome.exe"},
    {"chrome-linux", "chrome"},     {"chrome-mac", "Chromium.app", "Contents", "MacOS", "Chromium"},
    {"chrome-linux64", "chrome"},  // the Chrome-for-Testing layout of newer Linux builds
};

// Google Chrome below each Windows installation root.
struct ChromeRoot {
  const char* variable;
  const char* fallback;
};
constexpr ChromeRoot kChromeRoots[] = {
    {"PROGRAMFILES", "C:\\Program Files"},
    {"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
    {"LOCALAPPDATA", ""},
};

// Debian's chromium: the Linux row of the installed-browser table.
constexpr std::string_view kLinuxBrowser = "/usr/bin/chromium";

constexpr std::string_view kCacheFolder = "ms-playwright";
constexpr std::string_view kBuildPrefix = "chromium-";

bool discovery_regular_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

fs::path home_folder() {
  if (const auto home = env_lookup("HOME"); home && !home->empty()) return *home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

fs::path expand_user(const std::string& path) {
  if (path == "~") return home_folder();
  if (path.rfind("~/", 0) == 0) return home_folder() / path.substr(2);
  return path;
}

long long revision_of(const std::string& folder_name) {
  const auto dash = folder_name.rfind('-');
  if (dash == std::string::npos) return 0;
  return py_int(folder_name.substr(dash + 1)).value_or(0);
}

}  // namespace

bool _windows_chrome_exists() {
  if (kOsName != "windows") return false;
  for (const ChromeRoot& root : kChromeRoots) {
    const std::string base = env_lookup(root.variable).value_or(root.fallback);
    if (discovery_regular_file(fs::path(base) / "Google" / "Chrome" / "Application" / "chrome.exe")) return true;
  }
  return false;
}

std::optional<std::string> _default_browser_channel(bool load_extension) {
  if (load_extension) return std::nullopt;
  if (_windows_chrome_exists()) return std::string("chrome");
  return std::nullopt;
}

std::optional<std::string> _platform_browser_executable() {
  if (kOsName != "linux") return std::nullopt;
  if (discovery_regular_file(fs::path(kLinuxBrowser))) return std::string(kLinuxBrowser);
  return std::nullopt;
}

std::vector<fs::path> _browser_cache_roots() {
  std::vector<fs::path> roots;
  if (const auto v = env_lookup("PLAYWRIGHT_BROWSERS_PATH")) {
    const std::string trimmed = py_strip(*v);
    if (!trimmed.empty() && trimmed != "0") roots.push_back(expand_user(trimmed));
  }
  if (const auto v = env_lookup("LOCALAPPDATA"); v && !v->empty()) roots.push_back(fs::path(*v) / kCacheFolder);
  const fs::path home = home_folder();
  roots.push_back(home / "AppData" / "Local" / kCacheFolder);
  const auto xdg = env_lookup("XDG_CACHE_HOME");
  if (xdg && fs::path(*xdg).is_absolute())
    roots.push_back(fs::path(*xdg) / kCacheFolder);
  else
    roots.push_back(home / ".cache" / kCacheFolder);
  return roots;
}

std::vector<BrowserCandidate> _cached_chromium_candidates(const std::vector<fs::path>& roots) {
  std::vector<BrowserCandidate> found;
  std::set<std::string> seen;
  for (const fs::path& raw : roots) {
    std::error_code ec;
    fs::path root = fs::absolute(raw, ec).lexically_normal();
    if (ec) continue;
    if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
    if (!seen.insert(root.string()).second) continue;
    if (!fs::is_directory(root, ec)) continue;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(*it);
    }
    if (ec) continue;
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      std::error_code dec;
      if (name.rfind(kBuildPrefix, 0) != 0 || !fs::is_directory(entry.path(), dec)) continue;
      for (const auto& parts : kBuildExecutables) {
        fs::path exe = entry.path();
        for (std::string_view part : parts) exe /= part;
        if (discovery_regular_file(exe)) found.emplace_back(revision_of(name), exe.string());
      }
    }
  }
  return found;
}

void _rank_candidates(std::vector<BrowserCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const BrowserCandidate& a, const BrowserCandidate& b) { return a.first > b.first; });
}

std::optional<std::string> _managed_chromium_executable(const Paths& where, PinnedBrowser& pinned) {
  if (where.frozen) {
    const fs::path exe = pinned.ensure_pinned(where.app_dir, {});
    return pinned.require_verified(where.app_dir, exe.string()).string();
  }
  std::vector<BrowserCandidate> candidates = _cached_chromium_candidates(_browser_cache_roots());
  if (candidates.empty()) return std::nullopt;
  _rank_candidates(candidates);
  return candidates.front().second;
}

}  // namespace kvaro
