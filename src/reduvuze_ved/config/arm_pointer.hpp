#pragma once
// The real-bet arm pointer "real_bets_armed.flag": one compact JSON line in the
// browser storage folder naming the arm this process armed last. The journal is
// the authority on the arm; the pointer only names it.
//
//   {"enabled":true,"session_id":"<32 hex>","arm_id":"<uuid4>",
//    "journal_filename":"real_bet_journal.sqlite3","armed_at":1718000000.123456,
//    "expires_at":1718000030.123456}
//
// Free functions without locks: callers that change the pointer hold
// real_bets_arm_lock() (the bet executor's removal of a consumed arm excepted).
// The reader and the removal never throw for the file's state.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro {

// The journal database's file name as the pointer records it; equal to the
// real-bet journal's own JOURNAL_FILENAME.
inline constexpr std::string_view ARM_POINTER_JOURNAL_FILENAME = "real_bet_journal.sqlite3";

// What the pointer takes of the journal's creation receipt.
struct ArmPointerReceipt {
  std::string arm_id;
  double armed_at = 0.0;    // seconds since the Unix epoch
  double expires_at = 0.0;  // seconds since the Unix epoch
};

// The pointer's bytes for `session_id` and `receipt`: the six keys in their
// fixed order, no blanks, ASCII only, floats in Python's shortest repr, then
// "\n". Throws std::invalid_argument for a non-finite time or non-UTF-8 text.
std::string _arm_pointer_line(std::string_view session_id, const ArmPointerReceipt& receipt);

// Publishes the pointer for this process's session through
// atomic_write_file_nosync: a temporary file beside `path`, closed and renamed
// over `path` in one step (no sync to disk). On failure the temporary file is
// removed and the error (FileError, std::invalid_argument) propagates; `path`
// then holds what it held before.
void _write_arm_pointer_atomically(const std::string& path, const ArmPointerReceipt& receipt);

// The pointer object when the file at `path` is a valid pointer: one UTF-8 JSON
// object (no byte-order mark) with exactly the six keys, "enabled" the literal
// true, "session_id" a string, "arm_id" a non-empty string, "journal_filename"
// equal to ARM_POINTER_JOURNAL_FILENAME, "armed_at" and "expires_at" finite
// numbers (not truth values). Anything else, and a file that cannot be read or
// is a symbolic link, gives no value. Never changes anything.
std::optional<nlohmann::ordered_json> _read_arm_pointer(const std::string& path);

// Deletes the pointer; true when nothing is at `path` afterwards (also when
// nothing was there), false when the system refuses (a folder of that name,
// no permission).
bool _remove_arm_pointer(const std::string& path);

// --- a seam for the tests: runs just before the publication's rename ---
namespace testing {
struct ArmPointerSeamGrant;  // defined only by the tests' support library
}
class ArmPointerSeamKey {
  ArmPointerSeamKey() = default;
  friend struct testing::ArmPointerSeamGrant;
};
// `hook(temporary_path, pointer_path)` runs after the temporary file is closed
// and before it is renamed; an empty function removes it.
void set_arm_pointer_before_rename(ArmPointerSeamKey key,
                                   std::function<void(const std::string&, const std::string&)> hook);

}  // namespace kvaro
