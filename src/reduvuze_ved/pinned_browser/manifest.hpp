#pragma once
// The program folder's manifest "build_info.json" (written when the program is
// built, never by the program) and the pin rows.
//
// Two rows of the pin table:
// - PinRow::win64: a Chrome-for-Testing build for 64-bit Windows that the
//   program downloads, verifies and installs below its own "browser" folder
//   (pin schema 2, validate_pinned_manifest).
// - PinRow::linux_system: the system's chromium package, verified in place and
//   never written (validate_system_pin). Its pin names the folder of the real
//   browser binary, the inventory of that folder, the installed version and the
//   automation driver's two package files, and is written by the build tool
//   kvaro_browser_pin. The driver check is a version range: the installed
//   chromium's major version must lie within kDriverMajorsBelow majors under the
//   chromium major that the pinned playwright-core's "browsers.json" names, up to
//   that major itself.
// Stateless; every call reads its files anew.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reduvuze_ved/pinned_browser/integrity.hpp"

namespace kvaro::pinned {

enum class PinRow { win64, linux_system };

// The row the running program uses.
constexpr PinRow host_pin_row() {
#ifdef _WIN32
  return PinRow::win64;
#else
  return PinRow::linux_system;
#endif
}

// Windows row constants.
inline constexpr std::string_view kCftHost = "storage.googleapis.com";
inline constexpr std::string_view kArchivePrefix = "https://storage.googleapis.com/chrome-for-testing-public/";
inline constexpr std::string_view kArchiveSuffix = "/win64/chrome-win64.zip";
inline constexpr std::string_view kWinFolder = "chrome-win64";
// Files every Windows build holds below "chrome-win64/".
inline constexpr std::string_view kRequired[] = {"chrome.exe", "chrome.dll", "icudtl.dat", "resources.pak",
                                                 "v8_context_snapshot.bin"};
// The two download hosts of the driver's own browser builds (contract 1 only).
inline constexpr std::string_view kPlaywrightHosts[] = {"cdn.playwright.dev", "playwright.download.prss.microsoft.com"};

// Linux row constants.
inline constexpr std::string_view kSystemPlatform = "linux-system";
inline constexpr std::string_view kSystemExecutable = "chromium";
inline constexpr std::string_view kSystemRequired[] = {"chromium", "icudtl.dat", "resources.pak",
                                                       "v8_context_snapshot.bin"};
// How many chromium majors below the driver's own one the driver drives: the
// pinned playwright-core 1.66.0 names chromium 160 in its browsers.json, and
// this project checked Debian's chromium 156 with it (persistent context,
// extension, cross-origin frame clicks).
inline constexpr int kDriverMajorsBelow = 4;

// Pin schema 2 (Windows row): reads "build_info.json", the driver's
// "browsers.json" and "package.json" below `payload` and returns the pin record.
Json validate_pinned_manifest(const fs::path& payload);

// The Linux row's pin: the same manifest file, its "browser" member the system
// pin; the driver files are those the pin names (absolute paths).
Json validate_system_pin(const fs::path& payload);

// The manifest of `row`.
Json validate_pin(PinRow row, const fs::path& payload);

// The one "chromium" entry of a driver descriptor. Without bytes it reads
// `package`/browsers.json itself (after no_links).
Json chromium_entry(const fs::path& package, const std::optional<std::string>& descriptor = std::nullopt);

// `url` unchanged when it is an official download address of contract 1.
std::string official_url(const Json& url);

// The Linux row's manifest document {"browser": pin} for the system chromium
// whose real binary lies in `root`, driven by the playwright-core package in
// `driver_package`, installed as `browser_version`. Used by the build tool that
// writes the pin into the staged program folder; the program never calls it.
Json make_system_pin(const fs::path& root, const fs::path& driver_package, const std::string& browser_version);

// Where dpkg keeps each installed package's records ("<package>.md5sums").
inline constexpr std::string_view kDpkgInfo = "/var/lib/dpkg/info";

// What keeps the tree below `root` from being pinned as it is: every regular
// file must be one an installed package records in `dpkg_info`'s "*.md5sums"
// (paths from "/") with the same MD5, and every file those records place
// below `root` must be there. A path that two records give different MD5s
// vouches for nothing: its line names the file and both records. One line per
// problem, naming the file; none when the tree is the packages' own. Folders (empty ones above all) are no
// problem. The tree is read as tree_inventory reads it (links refused).
std::vector<std::string> package_record_problems(const fs::path& root, const fs::path& dpkg_info = kDpkgInfo);

// The major version of a dotted version text ("156.0.8078.149" -> 156), or -1.
int major_version(std::string_view version);

// True for four groups of ASCII digits joined by single dots.
bool is_four_part_version(std::string_view v);

}  // namespace kvaro::pinned
