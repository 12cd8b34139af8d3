#pragma once
// SessionError: every refusal of a session command. It carries the refusal's
// code (util/refusal_code.hpp); its message is the code's text. The attempt id
// and state are set only when the refusal concerns one attempt
// (RefusalCode::attempt_reconciliation_required).
#include <stdexcept>
#include <string>

#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::session {

class SessionError : public std::runtime_error {
 public:
  explicit SessionError(RefusalCode code, std::string attempt_id = {}, journal::AnswerState state = {})
      : std::runtime_error(std::string(to_text(code))),
        code_(code),
        reason_code_(to_text(code)),
        attempt_id_(std::move(attempt_id)),
        state_(state) {}
  RefusalCode code() const { return code_; }
  // The code's text, for the session's text doors (status files, logs).
  const std::string& reason_code() const { return reason_code_; }
  const std::string& attempt_id() const { return attempt_id_; }
  const journal::AnswerState& state() const { return state_; }
  // What the code alone does not tell the operator (the numbers of a settlement that
  // did not go through, the journal's own reason), in a sentence; empty when the
  // code says it all.
  SessionError& detailed(std::string text) {
    detail_ = std::move(text);
    return *this;
  }
  const std::string& detail() const { return detail_; }

 private:
  RefusalCode code_;
  std::string reason_code_;
  std::string attempt_id_;
  journal::AnswerState state_;
  std::string detail_;
};

}  // namespace kvaro::session
