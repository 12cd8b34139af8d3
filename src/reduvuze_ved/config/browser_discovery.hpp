#pragma once
// Which browser a development run launches (a run not started by the launcher;
// on this platform only tests make one). The packaged program launches nothing
// but the pinned build, verified by the pinned-browser gates; the builder then
// consults none of the discovery below.
//
// No state: every call probes the folders again. Safe on any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/paths.hpp"
#include "reduvuze_ved/config/pinned_browser.hpp"

namespace kvaro {

// False off Windows. On Windows: whether Google Chrome is installed below
// PROGRAMFILES, PROGRAMFILES(X86) or LOCALAPPDATA.
bool _windows_chrome_exists();

// No channel when the extension is loaded; else "chrome" when Google Chrome is
// installed (Windows), else none.
std::optional<std::string> _default_browser_channel(bool load_extension = true);

// The platform's own installed browser, launched by path when neither a channel
// nor a cached build applies. Linux: Debian's chromium ("/usr/bin/chromium")
// when it is a regular file. Windows reaches its Chrome through the channel.
std::optional<std::string> _platform_browser_executable();

// The automation driver's browser-cache roots, in search order: a trimmed
// PLAYWRIGHT_BROWSERS_PATH ("~" expanded; not "0" or blank), LOCALAPPDATA's
// "ms-playwright", the home folder's "AppData/Local/ms-playwright", and the
// user's cache folder's "ms-playwright" (XDG_CACHE_HOME, else ~/.cache).
std::vector<std::filesystem::path> _browser_cache_roots();

// (revision, executable) candidates of the cache's "chromium-<revision>"
// folders, in the order found; then ranked highest revision first, stable.
using BrowserCandidate = std::pair<long long, std::string>;
std::vector<BrowserCandidate> _cached_chromium_candidates(const std::vector<std::filesystem::path>& roots);
void _rank_candidates(std::vector<BrowserCandidate>& candidates);

// Packaged: the pinned build's executable once the pinned-browser gates have
// provisioned and verified it (their error passes through). Development: the
// newest cached Chromium build, or none.
std::optional<std::string> _managed_chromium_executable(const Paths& where = paths(),
                                                        PinnedBrowser& pinned = *program_pinned_browser());

}  // namespace kvaro
