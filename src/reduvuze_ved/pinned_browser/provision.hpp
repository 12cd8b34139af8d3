#pragma once
// The pinned browser's two entry points.
//
//   ensure_pinned(app_root, opener, cancel) -> path of the verified executable
//     Validates the program folder's manifest "build_info.json", has the pinned
//     build prepared and records, for this process, that this executable was
//     verified under this pin for this program folder.
//     - Windows row: under the install lock of "<app_root>/browser/.lock" it
//       sweeps abandoned ".bootstrap-*" work folders, checks an installed tree,
//       quarantines a wrong one, downloads and extracts the pinned archive when
//       none is valid, and moves the new tree into place with a rename that
//       never replaces anything.
//     - Linux row: the system's chromium is only verified in place against the
//       pin the build wrote; nothing is ever written below the system's tree.
//     Can block for the download deadline (1200 s) plus the extraction: call it
//     on a worker thread, never on the window thread and never while holding a
//     lock that stopping or closing the session needs. `cancel` is polled on
//     that thread between steps and blocks; once it answers true the call ends
//     with "session_changed". `opener` replaces the HTTPS transport (the program
//     passes none).
//     Throws BrowserBootstrapError: "session_changed", "browser_install_busy"
//     (another preparation of this folder, in this or another process, holds the
//     install lock), "browser_download_failed" (network and file-system errors,
//     the deadline) or "browser_integrity_failed" (every failed check).
//
//   require_verified(app_root, executable_path) -> the path to launch
//     The gate in front of every launch: accepts only the executable that
//     ensure_pinned recorded for this program folder in this process (checked
//     before any file is opened), then validates the manifest, the driver files
//     and every byte of the browser tree again. Launch the returned path, not
//     the one passed. Every refusal: BrowserBootstrapError
//     "browser_integrity_failed". Runs on the caller's thread, takes no lock but
//     the short one of the in-memory record; a few hundred milliseconds for a
//     whole chromium tree with a warm page cache.
//
// Paths are compared by their absolute, lexically normalised form; on Linux the
// comparison keeps letter case and treats "\" as an ordinary character.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/pinned_browser/download.hpp"
#include "reduvuze_ved/pinned_browser/manifest.hpp"
#include "util/files.hpp"

namespace kvaro::pinned {

std::filesystem::path ensure_pinned(const std::filesystem::path& app_root, Opener* opener = nullptr,
                                    const CancelCheck& cancel = {});
std::filesystem::path require_verified(const std::filesystem::path& app_root,
                                       const std::optional<std::string>& executable_path);

// The same two for an explicit row of the pin table (the ones above use
// host_pin_row()). The record of verified installs is shared.
std::filesystem::path ensure_pinned(PinRow row, const std::filesystem::path& app_root, Opener* opener = nullptr,
                                    const CancelCheck& cancel = {});
std::filesystem::path require_verified(PinRow row, const std::filesystem::path& app_root,
                                       const std::optional<std::string>& executable_path);

// ---- steps, exposed for tests and the benchmark ----

// The program folder made absolute without resolving links; "browser: raiz não
// canônica" when a component is "..".
std::filesystem::path app_path(const std::filesystem::path& app_root);
// The comparison key of a path.
std::string path_key(const std::filesystem::path& p);

// The installing half of ensure_pinned (Windows row) and its verify-only
// counterpart (Linux row). Both return the executable's path.
std::filesystem::path prepare_install(const std::filesystem::path& app, const Json& browser, Opener* opener,
                                      const CancelCheck& cancel,
                                      std::chrono::seconds download_budget = kDownloadTimeout);
std::filesystem::path prepare_system(const std::filesystem::path& app, const Json& browser, const CancelCheck& cancel);

// Holds the non-blocking exclusive install lock of a browser folder for its
// lifetime; "browser_install_busy" when another holder has it.
class InstallLock {
 public:
  explicit InstallLock(const std::filesystem::path& directory);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

 private:
  LockFile lock_;
};

// Removes one work folder (or a stray file named like one) of `directory`
// after checking it: its name starts with ".bootstrap-", it lies directly in
// `directory`, and nothing below it is a link, a hard-linked file or a special
// file. Strict: every failed check and I/O error is thrown.
void cleanup_owned(const std::filesystem::path& work, const std::filesystem::path& directory);
// The same, dropping validation and I/O errors.
void cleanup_quiet(const std::filesystem::path& work, const std::filesystem::path& directory);

}  // namespace kvaro::pinned
