#pragma once
// What this build trusts for self-update, fixed by CMake cache settings:
//   KVARO_DEFAULT_API_URL       the release server's base address
//                               (default "https://releases.invalid", a name
//                               that never resolves: no release service)
//   KVARO_UPDATE_DOWNLOAD_HOST  the one host an installer address may name
//                               (default "downloads.invalid")
//   KVARO_RELEASE_PUBLIC_KEY    Base64 of the raw 32-byte Ed25519 public key
//                               that signs release records (no default: a
//                               build without it refuses every release)
// The test seams below replace them inside one test process; nothing read at
// run time (environment, files) can.
#include <chrono>
#include <optional>
#include <string>

namespace kvaro::update {

extern const char* const DEFAULT_API_URL;

// The per-platform names of the release road.
struct PlatformRow {
  const char* executable;        // the installed program's file name
  const char* installer_suffix;  // "Kvaro-Setup-" + version + this
  const char* helper;            // the installer helper's file name in "core"
};
inline constexpr PlatformRow WINDOWS_ROW{"Kvaro.exe", ".exe", "install_update.ps1"};
inline constexpr PlatformRow LINUX_ROW{"kvaro", ".zip", "install_update"};
// The row of the system this build runs on.
const PlatformRow& platform_row();

// The trust in force now (the build's, or a test's).
struct UpdateTrust {
  std::string download_host;
  std::string public_key_b64;           // empty: no key built in
  std::string ca_file;                  // CA store the TLS checks use
  std::optional<std::string> base_url;  // tests only: replaces API_URL()
  // tests only: replaces the whole-transfer limit of the installer download
  std::optional<std::chrono::milliseconds> download_limit;
};
UpdateTrust current_trust();

namespace testonly {
// Each setter replaces one value until reset(); none is reachable from the
// program's own code paths.
void set_base_url(const std::string& url);
void set_download_host(const std::string& host);
void set_ca_file(const std::string& path);
// Base64 of the raw 32-byte Ed25519 public key; "" means no key.
void set_public_key(const std::string& key_b64);
// The installer download's limit for the whole transfer, whatever the size.
void set_download_limit(std::chrono::milliseconds limit);
void reset();
}  // namespace testonly

}  // namespace kvaro::update
