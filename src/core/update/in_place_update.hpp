#pragma once
// The older in-place road: replace the running executable with the new file,
// keep the old one as "<executable>.old", start the new one and end. When the
// file system refuses for lack of permission, an update script does the same
// after the program has ended. A development run only reports where the file
// lies; on Linux the packaged build takes the installer hand-over instead.
#include <filesystem>
#include <string>
#include <utility>

namespace kvaro::update {

// apply_update with the running executable and the packaged flag given (the
// server client passes installed_executable() and the launch facts).
std::pair<bool, std::string> apply_update_at(const std::string& new_exe_path, const std::string& current_exe,
                                             bool frozen);

// The scripts' exact contents with the paths inserted.
std::string update_batch_content(const std::string& current_exe, const std::string& new_exe_path,
                                 const std::string& backup_path, const std::string& log_path);
std::string update_shell_content(const std::string& current_exe, const std::string& new_exe_path,
                                 const std::string& backup_path);

// The script road for this system; (false, "Falha no updater ...: " + why)
// or the process ends once the script has started.
std::pair<bool, std::string> create_update_script(const std::string& current_exe, const std::string& new_exe_path,
                                                  const std::string& backup_path);
std::pair<bool, std::string> _create_update_script_windows(const std::string& current_exe,
                                                           const std::string& new_exe_path,
                                                           const std::string& backup_path);
// Refuses a path holding '"', '$', a backtick, a backslash or a line break:
// inserted into the script, it could end the quoting and run a command. The
// script is created exclusively, never through a link, in a fresh private
// folder (not at a shared name another user could plant).
std::pair<bool, std::string> _create_update_script_unix(const std::string& current_exe, const std::string& new_exe_path,
                                                        const std::string& backup_path);

}  // namespace kvaro::update
