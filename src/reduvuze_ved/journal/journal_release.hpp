#pragma once
// The gate in front of the one release the journal's silence allows: a browser bet's
// daily-ledger reservation whose signal no attempt of the journal carries costs nothing
// (the executor clicks nothing before the journal holds the admitted attempt with its
// signal). That silence proves something only of the journal the bet would have been
// written to, as it stands from the reservation on. So the reservation carries the
// identity of the journal in place when it was made and a write mark that journal took
// for it (a mark that only grows), and the release is allowed only when that same
// journal, its marker intact, no write under way and not behind the mark, still carries
// no attempt of the signal. A copy of the journal taken before the reservation and put
// back after the click (copied over the file or renamed into place) is behind the mark.
//
// Thread contract: free functions, safe on any thread; each opens its own SQLite
// connection and closes it before it returns. They never throw.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvaro::journal {

// The identity of the journal in `storage_dir` for a reservation made now, as text
// without ":" (to be kept with the reservation and given back to
// journal_release_verdict): the database's application id (random, written when the
// store was made; 0 for a store made before), the device and inode of its file, its
// newest event (its sequence and a digest of the row; 0 for an empty journal), and its
// write mark: the highest event sequence it ever handed out, advanced by one in the
// same write, so that no state of the journal before this call reaches it. None when
// there is no database or it cannot be read or written.
std::optional<std::string> journal_identity(const std::filesystem::path& storage_dir);

// Whether the reservation may be released at 0.
struct ReleaseVerdict {
  bool release = false;
  // Why it stays reserved, in Portuguese for the log and the user; empty when released.
  std::string kept_because;
  // Kept because the journal stands behind the write mark the reservation took: put
  // back from a copy older than the bet. A later write moves the journal past that mark
  // again, so the reservation's own entry has to remember it.
  bool put_back = false;
};

// The release at 0 of a reservation made while `identity` (journal_identity's text)
// was the journal's, for the signal whose SHA-256 begins with `signal_digest` (16
// lower-case hexadecimal digits). Allowed only when, all read under the journal's
// write lock (waited for at most `lock_wait_ms`; a write under way keeps it):
// - the marker file holds exactly its bytes;
// - the database is the one of `identity`: the same application id and file, its write
//   mark not behind the identity's (an identity without a mark keeps it), and the event
//   that was its newest then is still there, unchanged;
// - every attempt is traced to its signal, and none carries this one.
// Every other case, an unreadable journal included, keeps the reservation.
ReleaseVerdict journal_release_verdict(const std::filesystem::path& storage_dir, std::string_view identity,
                                       std::string_view signal_digest, int lock_wait_ms = 250);

}  // namespace kvaro::journal
