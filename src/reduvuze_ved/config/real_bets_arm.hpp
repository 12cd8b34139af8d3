#pragma once
// Arming one real bet and taking an arm back.
//
// A real-money click needs a durable arm in the real-bet journal of the browser
// storage folder, published by the pointer "real_bets_armed.flag" beside it
// (arm_pointer.hpp). Arming retires whatever arm the pointer (or the folder's
// fail-closed latch) names, creates a new arm in the journal and publishes its
// pointer; disarming retires the pointer and its arm. Every operation here
// fails closed: when it cannot prove that an old pointer or arm is gone it
// latches the pointer path (latch_table.hpp), and no arm of that folder is
// accepted until a later retirement succeeds or the process ends.
//
// Thread contract: callable from any thread. Each operation holds
// real_bets_arm_lock() for its whole run (the journal's own write transaction
// is taken inside it, never around it). The folder must be held by this
// program (real_bets_storage.hpp): arming and disarming refuse, touching
// nothing, while another program bets through it.
#include <string>

#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/journal/journal_types.hpp"

namespace kvaro {

// A refusal of an arm operation: ok false, `status` the code, `arm_id` and
// `state` as given, every other field at its default.
JournalResult _blocked_real_bet_arm(const std::string& status = "journal_unavailable", const std::string& arm_id = {},
                                    journal::AnswerState state = {});

// The retirement; the caller holds real_bets_arm_lock() and the folder.
// Disarms in the journal (never creating it) the arm named by the valid pointer
// at `path`, else by the path's latch, with `reason_code`, then removes the
// pointer and clears the latch: true. An arm the journal already holds as
// expired or disarmed counts as retired. With no arm to name, only a file at
// `path` is removed (an existing latch stays). Whenever the arm cannot be
// proven retired (journal error or refusal, an admitted or unknown arm) or the
// file stays, the path is latched with that arm id and the answer is false.
// Never throws for journal or file failures.
bool _disarm_pointer_arm_if_valid(const std::string& storage_dir, const std::string& path,
                                  const std::string& reason_code) KVARO_REQUIRES(real_bets_arm_lock());

// Retires the storage folder's pointer and arm (the default storage folder when
// `storage_dir` is empty): true when no arm of the pointer or latch is left
// armed and no pointer is left, false when the path is now latched or another
// program holds the folder. Creates the folder first and throws
// std::filesystem::filesystem_error when it cannot.
bool disarm_real_bets_arm_file(const std::string& storage_dir, const std::string& reason_code = "operator_disarmed");

// Arms one admitted plan: retires the previous pointer ("operator_rearmed"),
// creates an arm of (provider, table_id) with the two caps and the lifetime in
// the existing journal, and publishes its pointer. Answers the journal's
// creation receipt, the journal's own refusal, or a blocked result:
// "arm_latched" (the previous arm could not be retired), "storage_in_use" /
// "storage_lock_failed" (the folder is not this program's),
// "pointer_publication_failed" (the new arm was taken back), or
// "journal_unavailable" for every other failure (also a journal that does not
// exist yet). Never throws.
JournalResult create_plan_real_bet_arm(const std::string& storage_dir, const JournalValue& provider,
                                       const JournalValue& table_id, const JournalValue& max_amount,
                                       const JournalValue& max_total_amount, const JournalValue& ttl_seconds = 30.0);

}  // namespace kvaro
