#pragma once
// SessionStatus: the immutable snapshot of one browser session, taken in one
// hold of the owner's condition. A command given a status as its expected
// status is refused with "session_changed" when the session id, generation,
// mission id or map hash no longer match.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reduvuze_ved/journal/journal_vocabulary.hpp"

namespace kvaro::session {

struct SessionStatus {
  std::string state;  // STOPPED, BROWSER_OPEN, TABLE_READY, MISSION_ACTIVE, REAL_ENABLED
  std::int64_t generation = 0;
  std::string session_id;
  std::string mission_id;
  std::string capability_map_sha256;
  bool real_enabled = false;
  bool closed = false;
  std::string reason_code;
  std::string attempt_id;
  std::optional<journal::AttemptState> attempt_state;
  std::string provider;
  std::string detection_reason_code;
  std::vector<std::string> missing_capabilities;
  bool observation = false;
  std::string reserve = "0";
  std::string plan_total = "0";
  bool auto_no_effect = false;
  bool previous_session_attempt = false;
  bool settlement_uncertain = false;

  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

}  // namespace kvaro::session
