#pragma once
// SessionError: every refusal of a session command. Its message is the reason
// code itself; the attempt id and state are set only when the refusal concerns
// one attempt ("attempt_reconciliation_required").
#include <stdexcept>
#include <string>

#include "reduvuze_ved/journal/journal_vocabulary.hpp"

namespace kvaro::session {

class SessionError : public std::runtime_error {
 public:
  explicit SessionError(const std::string& reason_code, std::string attempt_id = {}, journal::AnswerState state = {})
      : std::runtime_error(reason_code), reason_code_(reason_code), attempt_id_(std::move(attempt_id)), state_(state) {}
  const std::string& reason_code() const { return reason_code_; }
  const std::string& attempt_id() const { return attempt_id_; }
  const journal::AnswerState& state() const { return state_; }

 private:
  std::string reason_code_;
  std::string attempt_id_;
  journal::AnswerState state_;
};

}  // namespace kvaro::session
