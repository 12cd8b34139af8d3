#pragma once
// The yes-or-no form of the active real-bet arm lookup, as the configuration
// builder asks it.
#include <string>

namespace kvaro {

// Whether `storage_dir` (the default storage folder when empty) holds an arm
// that this process may use now. The lookup runs against the real-bet journal;
// while the journal is not linked into this build no arm can be proven, so the
// answer is false and real betting stays off. Creates the storage folder and
// throws std::filesystem::filesystem_error when it cannot.
bool real_bets_armed_by_file(const std::string& storage_dir);

}  // namespace kvaro
