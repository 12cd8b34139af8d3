#pragma once
// What the browser configuration needs of the pinned browser's provisioning:
// the two gates of a packaged run. The provisioning component implements them;
// program_pinned_browser() is where it is plugged in.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kvaro {

class PinnedBrowser {
 public:
  virtual ~PinnedBrowser() = default;
  // Makes sure `app_root` holds exactly the pinned build (checking, and when
  // needed fetching and installing it) and records the verified executable;
  // returns its absolute path. `cancel` (may be empty) is polled and ends the
  // work when it answers true. Throws the provisioning error with its reason
  // code ("session_changed", "browser_install_busy", "browser_download_failed",
  // "browser_integrity_failed"). Blocks for long: never on the window thread.
  virtual std::filesystem::path ensure_pinned(const std::filesystem::path& app_root,
                                              const std::function<bool()>& cancel) = 0;
  // The gate before every launch: accepts only the executable that
  // ensure_pinned recorded for `app_root`, after re-validating the manifest and
  // the whole installed tree; returns the path to launch. Throws the
  // provisioning error with "browser_integrity_failed" on any refusal.
  virtual std::filesystem::path require_verified(const std::filesystem::path& app_root,
                                                 const std::optional<std::string>& executable_path) = 0;
};

// The program's pinned browser: the provisioning's ensure_pinned and
// require_verified for this platform's row (on Linux the system chromium,
// verified against the pin the build wrote into the program folder). Refusals
// are pinned::BrowserBootstrapError with their reason code.
std::shared_ptr<PinnedBrowser> program_pinned_browser();

}  // namespace kvaro
