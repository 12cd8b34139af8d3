#include "reduvuze_ved/session/attempt_book.hpp"

#include <utility>

#include "reduvuze_ved/journal/journal_rules.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::session {

class AttemptBook::Writer final : public execution::AttemptWriter {
 public:
  explicit Writer(AttemptBook& book) : book_(book) {}

  JournalResult admit(const std::string& arm_id, const AttemptContext& context) override {
    return book_.learn(book_.journal().admit_attempt(arm_id, context));
  }
  JournalResult start_click(const std::string& attempt_id, std::int64_t index, const std::string& kind,
                            const std::string& locator) override {
    return book_.learn(book_.journal().start_click(attempt_id, index, kind, locator));
  }
  JournalResult complete_click(const std::string& attempt_id, std::int64_t index) override {
    return book_.learn(book_.journal().complete_click(attempt_id, index));
  }
  JournalResult fail_click(const std::string& attempt_id, std::int64_t index, const std::string& reason) override {
    return book_.learn(book_.journal().fail_click(attempt_id, index, reason));
  }
  JournalResult complete_clicks(const std::string& attempt_id) override {
    return book_.learn(book_.journal().complete_clicks(attempt_id));
  }
  JournalResult mark_uncertain(const std::string& attempt_id, const std::string& reason) override {
    return book_.mark_uncertain(attempt_id, reason);
  }
  JournalResult recover(RealBetJournal& journal) override { return book_.recover(journal); }

 private:
  AttemptBook& book_;
};

std::optional<journal::AttemptState> AttemptBook::step(journal::AttemptState state, journal::EventKind kind) {
  if (!journal::event_allowed_in_state(state, kind)) return std::nullopt;
  return journal::attempt_state_step(state, kind);
}

BookedAttempt AttemptBook::current() const {
  AnnotatedRecursiveLock lock(owner_);
  return current_;
}

void AttemptBook::show(const std::string& id, std::optional<journal::AttemptState> state) {
  AnnotatedRecursiveLock lock(owner_);
  if (id != current_.id) current_ = BookedAttempt{};
  current_.id = id;
  current_.state = state;
}

void AttemptBook::show_submitted(const std::string& id, std::optional<journal::AttemptState> state,
                                 std::shared_ptr<const plan::StrategyExecutionPlan> plan) {
  AnnotatedRecursiveLock lock(owner_);
  current_ = BookedAttempt{};
  current_.id = id;
  current_.state = state;
  if (plan) {
    current_.stake = plan->total_amount;
    current_.exposure = plan->total_amount;
  }
  current_.plan = std::move(plan);
}

void AttemptBook::keep_receipt(const SubmissionReceipt& receipt) {
  AnnotatedRecursiveLock lock(owner_);
  if (receipt.attempt_id == current_.id) current_.receipt = std::make_shared<const SubmissionReceipt>(receipt);
}

std::optional<journal::AttemptState> AttemptBook::learned(const std::string& id) const {
  AnnotatedRecursiveLock lock(owner_);
  const auto it = learned_.find(id);
  if (it == learned_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<execution::AttemptWriter> AttemptBook::writer() { return std::make_shared<Writer>(*this); }

RealBetJournal& AttemptBook::journal() const {
  if (!journal_) throw JournalError(RefusalCode::journal_unavailable);
  return *journal_;
}

JournalResult AttemptBook::learn(const JournalResult& answer) {
  const std::optional<journal::AttemptState> state = answer.state.attempt();
  if (answer.ok && state && !answer.attempt_id.empty()) {
    AnnotatedRecursiveLock lock(owner_);
    learned_[answer.attempt_id] = *state;
  }
  return answer;
}

JournalResult AttemptBook::recover() { return recover(journal()); }

JournalResult AttemptBook::recover(RealBetJournal& journal) { return journal.recover(); }

JournalResult AttemptBook::mark_uncertain(const std::string& attempt_id, const std::string& reason) {
  return learn(journal().mark_uncertain(attempt_id, reason));
}

JournalResult AttemptBook::confirm(const std::string& attempt_id, const JournalValue& stake,
                                   const JournalValue& balance) {
  return learn(journal().confirm_attempt(attempt_id, stake, balance));
}

JournalResult AttemptBook::reconcile(const std::string& attempt_id, journal::Resolution resolution) {
  // The journal takes the resolution's text, which names its event and state.
  return learn(journal().reconcile_attempt(attempt_id, std::string(journal::to_text(resolution))));
}

JournalResult AttemptBook::reconcile_pre_target(const std::string& attempt_id) {
  return learn(journal().reconcile_pre_target_attempt(attempt_id));
}

JournalResult AttemptBook::reconcile_confirmed_settlement(const std::string& attempt_id, const std::string& result_id,
                                                          const JournalValue& number) {
  return learn(journal().reconcile_confirmed_settlement(attempt_id, result_id, number));
}

JournalResult AttemptBook::reconcile_round_settlement(const std::string& attempt_id, const std::string& result_id,
                                                      int number) {
  return learn(journal().reconcile_round_settlement(attempt_id, result_id, static_cast<std::int64_t>(number)));
}

JournalResult AttemptBook::record_settlement(const std::string& attempt_id, const std::string& result_id,
                                             const JournalValue& number, const std::optional<std::string>& mission_id) {
  return learn(journal().record_attempt_settlement(attempt_id, result_id, number, mission_id));
}

}  // namespace kvaro::session
