#pragma once
// AttemptWriter: the door through which the bet executor reports one
// attempt's admission and click events to the journal. The session's attempt
// book hands the executor its writer, so that every transition of a session's
// attempt is written by the book; an executor used on its own (its tests, the
// strategy bridge) writes through journal_attempt_writer.
//
// Each call is one journal operation (its own immediate transaction) and
// answers as the journal does: a JournalResult, never an exception for an
// expected refusal. Called on the submitting thread, with no lock held.
#include <cstdint>
#include <memory>
#include <string>

#include "reduvuze_ved/journal/real_bet_journal.hpp"

namespace kvaro::execution {

class AttemptWriter {
 public:
  virtual ~AttemptWriter() = default;
  // The one attempt of the armed arm `arm_id`.
  virtual JournalResult admit(const std::string& arm_id, const AttemptContext& context) = 0;
  virtual JournalResult start_click(const std::string& attempt_id, std::int64_t index, const std::string& kind,
                                    const std::string& locator) = 0;
  virtual JournalResult complete_click(const std::string& attempt_id, std::int64_t index) = 0;
  virtual JournalResult fail_click(const std::string& attempt_id, std::int64_t index, const std::string& reason) = 0;
  virtual JournalResult complete_clicks(const std::string& attempt_id) = 0;
  virtual JournalResult mark_uncertain(const std::string& attempt_id, const std::string& reason) = 0;
  // The journal's restart recovery that the arm lookup runs on `journal` (the
  // folder's journal it opened) before the admission: other runs' unfinished
  // attempts become uncertain, their live arms disarmed.
  virtual JournalResult recover(RealBetJournal& journal) = 0;
};

// The writer straight onto `journal`, for an executor outside a session.
std::shared_ptr<AttemptWriter> journal_attempt_writer(std::shared_ptr<RealBetJournal> journal);

}  // namespace kvaro::execution
