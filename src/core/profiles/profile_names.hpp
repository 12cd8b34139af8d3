#pragma once
// The rules for a profile's user name where it meets the file system.
//
// The name a user typed is shown and stored unchanged ("João"). Files named
// after a profile use one reduced form of it, so no name can reach outside the
// data folder or collide with the folder's own entries. Pure functions.
#include <string>
#include <string_view>

namespace kvaro {

// The longest user name, in UTF-8 bytes. The longest file named after a profile
// adds 40 bytes to the name's file stem (".daily_risk_<stem>.json.tmp.<pid>.<n>",
// a temporary of the ledger), so every such name stays within the 255 bytes a
// file name may have.
inline constexpr std::size_t kMaxProfileNameBytes = 200;

// A user name a profile may have: not blank after trimming white space, valid
// UTF-8, at most kMaxProfileNameBytes bytes, and free of path separators ("/",
// "\"), of ".." and of control characters (NUL, C0, DEL and C1). Letters of
// any script are welcome.
bool is_acceptable_profile_name(std::string_view name);

// The name as it enters a per-user file name: every run of characters other
// than ASCII letters, digits, ".", "_" and "-" removed, and "default" when
// nothing is left ("João" gives "Joo", "../x" gives "..x").
std::string profile_file_stem(std::string_view name);

}  // namespace kvaro
