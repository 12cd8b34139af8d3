#pragma once
// AttemptBook: the session's attempts, typed, and the one writer of their
// transitions in the journal.
//
// The session owner holds one book. Every journal write that moves an attempt
// (the startup recovery, the executor's admission and clicks, uncertainty,
// confirmation, reconciliation and settlement) goes through it; the executor
// gets the book's writer for the bet it runs. The book learns each attempt's
// state from the journal's answers (the journal stays the authority) and keeps
// the session's current attempt: id, state, stake, compiled plan, receipt and
// exposure.
//
// Thread contract: the records are guarded by the session's own recursive
// mutex, which the book takes for each read or change, also when the session
// already holds it (the book adds no lock to the session's order). The writes
// hold no lock around the journal:
// each is one journal operation, the innermost lock, made with the session's
// mutex not held, as the session always called the journal.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/execution/attempt_writer.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "reduvuze_ved/session/submission_receipt.hpp"
#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro::session {

// One attempt as the session knows it.
struct BookedAttempt {
  std::string id;
  std::optional<journal::AttemptState> state;
  Decimal stake;
  std::shared_ptr<const plan::StrategyExecutionPlan> plan;
  std::shared_ptr<const SubmissionReceipt> receipt;
  Decimal exposure;
};

class AttemptBook {
 public:
  // `owner` is the session's mutex, which guards the current attempt.
  explicit AttemptBook(AnnotatedRecursiveMutex& owner) : owner_(owner) {}
  AttemptBook(const AttemptBook&) = delete;
  AttemptBook& operator=(const AttemptBook&) = delete;

  // The journal the book writes to, set once while the session is built.
  void attach(std::shared_ptr<RealBetJournal> journal) { journal_ = std::move(journal); }

  // One step of an attempt: the state after an event of `kind`, or none when
  // the journal refuses that event in `state`.
  static std::optional<journal::AttemptState> step(journal::AttemptState state, journal::EventKind kind);

  // ------------------------------------------------------------ the current attempt
  BookedAttempt current() const;
  // The attempt the session now shows (a new id starts a new record).
  void show(const std::string& id, std::optional<journal::AttemptState> state);
  // The submitted attempt: its plan, stake and exposure join the record.
  void show_submitted(const std::string& id, std::optional<journal::AttemptState> state,
                      std::shared_ptr<const plan::StrategyExecutionPlan> plan);
  // The receipt of the current attempt (another attempt's is not kept).
  void keep_receipt(const SubmissionReceipt& receipt);
  // The state last learned from the journal for `id` (none when unknown).
  std::optional<journal::AttemptState> learned(const std::string& id) const;

  // ------------------------------------------------------------ transitions
  // The writer the executor reports its admission and clicks through.
  std::shared_ptr<execution::AttemptWriter> writer();
  // The startup recovery on the book's journal; the other form runs it on the
  // journal an arm lookup opened for the same folder.
  JournalResult recover();
  JournalResult recover(RealBetJournal& journal);
  JournalResult mark_uncertain(const std::string& attempt_id, const std::string& reason);
  JournalResult confirm(const std::string& attempt_id, const JournalValue& stake, const JournalValue& balance);
  JournalResult reconcile(const std::string& attempt_id, journal::Resolution resolution);
  JournalResult reconcile_pre_target(const std::string& attempt_id);
  JournalResult reconcile_confirmed_settlement(const std::string& attempt_id, const std::string& result_id,
                                               const JournalValue& number);
  JournalResult reconcile_round_settlement(const std::string& attempt_id, const std::string& result_id, int number);
  JournalResult record_settlement(const std::string& attempt_id, const std::string& result_id,
                                  const JournalValue& number, const std::optional<std::string>& mission_id);

 private:
  class Writer;
  // Notes the state the journal answered for an accepted write.
  JournalResult learn(const JournalResult& answer);
  RealBetJournal& journal() const;

  AnnotatedRecursiveMutex& owner_;
  std::shared_ptr<RealBetJournal> journal_;
  BookedAttempt current_ KVARO_GUARDED_BY(owner_);
  std::map<std::string, journal::AttemptState> learned_ KVARO_GUARDED_BY(owner_);
};

}  // namespace kvaro::session
