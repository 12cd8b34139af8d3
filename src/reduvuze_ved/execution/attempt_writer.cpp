#include "reduvuze_ved/execution/attempt_writer.hpp"

#include <utility>

namespace kvaro::execution {

namespace {

class JournalAttemptWriter final : public AttemptWriter {
 public:
  explicit JournalAttemptWriter(std::shared_ptr<RealBetJournal> journal) : journal_(std::move(journal)) {}

  JournalResult admit(const std::string& arm_id, const AttemptContext& context) override {
    return journal_->admit_attempt(arm_id, context);
  }
  JournalResult start_click(const std::string& attempt_id, std::int64_t index, const std::string& kind,
                            const std::string& locator) override {
    return journal_->start_click(attempt_id, index, kind, locator);
  }
  JournalResult complete_click(const std::string& attempt_id, std::int64_t index) override {
    return journal_->complete_click(attempt_id, index);
  }
  JournalResult fail_click(const std::string& attempt_id, std::int64_t index, const std::string& reason) override {
    return journal_->fail_click(attempt_id, index, reason);
  }
  JournalResult complete_clicks(const std::string& attempt_id) override {
    return journal_->complete_clicks(attempt_id);
  }
  JournalResult mark_uncertain(const std::string& attempt_id, const std::string& reason) override {
    return journal_->mark_uncertain(attempt_id, reason);
  }
  JournalResult recover(RealBetJournal& journal) override { return journal.recover(); }

 private:
  std::shared_ptr<RealBetJournal> journal_;
};

}  // namespace

std::shared_ptr<AttemptWriter> journal_attempt_writer(std::shared_ptr<RealBetJournal> journal) {
  return std::make_shared<JournalAttemptWriter>(std::move(journal));
}

}  // namespace kvaro::execution
