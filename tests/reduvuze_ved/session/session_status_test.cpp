// The session status's typed fields and the texts the window, the log and the
// files are given for them: every value's text exactly as the status always
// wrote it, read back to the same value, and the lock-out the arm button reads.
#include "reduvuze_ved/session/session_status.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kvaro::session {
namespace {

TEST(SessionStatusTexts, EachStateAndCauseIsWrittenAsBefore) {
  const std::pair<SessionState, const char*> states[] = {{SessionState::stopped, "STOPPED"},
                                                         {SessionState::browser_open, "BROWSER_OPEN"},
                                                         {SessionState::table_ready, "TABLE_READY"},
                                                         {SessionState::mission_active, "MISSION_ACTIVE"},
                                                         {SessionState::real_enabled, "REAL_ENABLED"}};
  for (const auto& [state, text] : states) EXPECT_EQ(to_text(state), text);

  const std::pair<SessionCause, const char*> causes[] = {{SessionCause::startup_recovery, "startup_recovery"},
                                                         {SessionCause::browser_stopped, "browser_stopped"},
                                                         {SessionCause::table_detection, "table_detection"},
                                                         {SessionCause::settlement_uncertain, "settlement_uncertain"},
                                                         {SessionCause::manual_reconciliation, "manual_reconciliation"},
                                                         {SessionCause::real_enable_blocked, "real_enable_blocked"},
                                                         {SessionCause::storage_in_use, "storage_in_use"},
                                                         {SessionCause::storage_lock_failed, "storage_lock_failed"}};
  for (const auto& [cause, text] : causes) {
    SCOPED_TRACE(text);
    const SessionReason reason(cause);
    EXPECT_EQ(reason.text(), text);
    EXPECT_FALSE(reason.refusal());
    EXPECT_EQ(session_cause_from_text(text), cause);
    // No cause shares its text with a refusal code: a reason reads back one way.
    EXPECT_FALSE(refusal_code_from_text(text)) << text;
  }
  EXPECT_FALSE(session_cause_from_text("Browser_stopped"));
  EXPECT_FALSE(session_cause_from_text(""));

  for (const RefusalCode code : all_refusal_codes()) {
    const SessionReason reason(code);
    EXPECT_EQ(reason.text(), to_text(code));
    EXPECT_EQ(reason.refusal(), code);
    EXPECT_TRUE(reason == code);
  }
  // A new status is the session's start-up recovery, with nothing detected.
  const SessionStatus fresh;
  EXPECT_EQ(fresh.state, SessionState::stopped);
  EXPECT_EQ(fresh.reason_code.text(), "startup_recovery");
  EXPECT_EQ(detection_code_text(fresh), "");
  EXPECT_EQ(provider_text(fresh), "");
  EXPECT_EQ(fresh.reserve.to_string(), "0");
  EXPECT_EQ(fresh.plan_total.to_string(), "0");
}

TEST(SessionStatusTexts, EveryDetectionCodeReadsBackAndAFailedDetectionIsTheRefusal) {
  std::set<std::string_view> seen;
  for (const std::string_view text : table::DETECTION_CODES) {
    const std::optional<table::DetectionCode> code = table::detection_code_from_text(text);
    ASSERT_TRUE(code) << text;
    EXPECT_EQ(to_text(*code), text);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), table::DETECTION_CODES.size());
  EXPECT_FALSE(table::detection_code_from_text("frame_changed"));  // the revalidation's, not detection's
  EXPECT_FALSE(table::detection_code_from_text("table_detection_failed"));

  SessionStatus s;
  s.detection_reason_code = DetectionAnswer(RefusalCode::table_detection_failed);
  EXPECT_EQ(detection_code_text(s), "table_detection_failed");
  s.detection_reason_code = DetectionAnswer(table::DetectionCode::capabilities_missing);
  EXPECT_EQ(detection_code_text(s), "capabilities_missing");
  s.provider = providers::Provider::skywind;
  EXPECT_EQ(provider_text(s), "skywind");
}

TEST(SessionStatusTexts, OnlyAnUnavailableJournalOrAnUnconfirmedDisarmLocksTheSessionOut) {
  std::set<std::string_view> locking;
  SessionStatus s;
  for (const RefusalCode code : all_refusal_codes()) {
    s.reason_code = code;
    if (is_locked_out(s)) locking.insert(to_text(code));
  }
  for (const SessionCause cause : {SessionCause::startup_recovery, SessionCause::storage_in_use,
                                   SessionCause::storage_lock_failed, SessionCause::browser_stopped}) {
    s.reason_code = cause;
    EXPECT_FALSE(is_locked_out(s)) << s.reason_code.text();
  }
  EXPECT_EQ(locking, (std::set<std::string_view>{"disarm_failed", "journal_unavailable"}));
}

}  // namespace
}  // namespace kvaro::session
