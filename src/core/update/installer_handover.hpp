#pragma once
// The hand-over of a verified installer to the installer helper, which owns
// the installation once the program has ended. The request file holds data
// only (paths, the release's identity, two process ids); the helper is started
// from an argument vector, once as a preflight that may refuse and once for
// the real run, after which the program ends at once with exit code 0.
//
// Rows: Windows (PowerShell helper "install_update.ps1", command line by the
// standard quoting rules) and Linux (the helper program "install_update",
// arguments: its copy, "request.json", "--preflight" for the preflight).
// Runs on the install worker; blocks up to 30 s for the preflight.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"

namespace kvaro::update {

inline constexpr std::chrono::seconds kPreflightLimit{30};

// The seven members of "request.json", on one line, ", " and ": ", non-ASCII
// escaped, no line end. `release` supplies "version", "size" and "sha256"
// (lower-cased); throws when one is missing or of the wrong kind.
std::string request_json(const std::string& current_exe, const std::string& setup_path, const Json& release,
                         long long process_id, long long parent_process_id);

// The helper's arguments for `row`. `environ` locates Windows PowerShell
// ("SystemRoot", "C:\Windows" when unset).
std::vector<std::string> helper_argv(const PlatformRow& row, const std::filesystem::path& helper_copy,
                                     const std::filesystem::path& request, bool preflight,
                                     const std::map<std::string, std::string>& environ);

// The arguments joined into one Windows command line: an argument holding a
// blank or a tab, or an empty one, in double quotes, with the backslashes
// before a quote and the quote itself escaped.
std::string windows_command_line(const std::vector<std::string>& argv);

// Verifies `setup_path` against `release` once more and hands it to the
// helper found in the "core" folder beside `current_exe`. Returns
// (false, "Nao foi possivel iniciar o instalador: " + why) on failure; on
// success the process ends and nothing returns.
std::pair<bool, std::string> launch_installer_update(const std::string& current_exe, const std::string& setup_path,
                                                     const Json& release, const PlatformRow& row = platform_row());

}  // namespace kvaro::update
