#pragma once
// The active real-bet arm lookup: which durable arm this process may use now.
// It runs before every real attempt: it reads the arm pointer, runs the
// journal's restart recovery, checks that the pointer is this process's and
// not past its lifetime, and answers with the journal's own state of the arm,
// or with a blocked result. A pointer that is unusable, foreign, stale or names
// an arm that is no longer armed is removed; when that removal fails the path
// is latched and every later lookup answers "arm_latched".
//
// Thread contract: callable from any thread; holds real_bets_arm_lock() for its
// whole run (re-entrant: a holder may call it). The journal's write
// transactions are the only locks taken inside it.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"

namespace kvaro {

class RealBetJournal;

// The journal's restart recovery, run by the lookup on the folder's journal it
// opened, through the writer of attempt transitions its caller answers to (the
// bet executor's: a session's attempt book's, or its plain writer). Empty: the
// journal's own recovery, for callers that write no attempt (the
// configuration's arm check, the ticket's arm check).
using ArmRecovery = std::function<JournalResult(const std::shared_ptr<RealBetJournal>& journal)>;

// The arm of `storage_dir` (the default storage folder when empty). Answers,
// the first that applies: "arm_latched" (path latched; nothing touched);
// "storage_in_use" / "storage_lock_failed" (another program holds the folder;
// nothing touched); "arm_pointer_invalid" (no valid pointer); a journal access
// code ("journal_unavailable", "journal_marker_invalid",
// "journal_schema_unsupported", "journal_missing", "journal_busy") when the
// journal cannot be opened or recovered; "arm_pointer_invalid" (another
// session's pointer, or one whose "expires_at" is not later than now); the
// journal's own refusal of arm_state with its arm id and state;
// "arm_not_armed" with the journal's arm id and state; else the journal's
// arm_state answer (ok, state "armed"). `provider` and `table_id` do not
// narrow the lookup (the journal checks the scope when it admits an attempt).
// Throws only std::filesystem::filesystem_error when the folder cannot be made.
JournalResult get_active_real_bet_arm(const std::string& storage_dir, const std::string& provider = {},
                                      const std::string& table_id = {}, const ArmRecovery& recovery = {});
// The same without taking real_bets_arm_lock() (the caller holds it).
JournalResult _get_active_real_bet_arm(const std::string& storage_dir, const ArmRecovery& recovery = {})
    KVARO_REQUIRES(real_bets_arm_lock());

// Whether a valid pointer object is this process's real-bet session's and its
// "expires_at" is strictly later than now.
bool _pointer_matches_current_session(const nlohmann::ordered_json& payload);

// `code` when it is one of the five journal access failure codes, else
// "journal_unavailable".
std::string _journal_access_failure_code(const std::string& code);

// Whether `storage_dir` holds an arm this process may use now: the lookup's
// `ok`. Not a pure query: the lookup runs the journal's recovery, may remove a
// stale pointer, may latch the path and takes the folder's real-betting lock.
// Throws std::filesystem::filesystem_error when the folder cannot be made.
bool real_bets_armed_by_file(const std::string& storage_dir);

}  // namespace kvaro
