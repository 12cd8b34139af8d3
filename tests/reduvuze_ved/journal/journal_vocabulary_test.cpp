// The journal's typed vocabulary: every state and event kind to the text the
// store holds and back, and the refusal of any other text, in the table and
// when a store holds an event type this journal does not know.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "journal_fixtures.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/journal/sqlite_db.hpp"

namespace kvaro::test {
namespace {

namespace jr = journal;
using jr::ArmState;
using jr::AttemptState;
using jr::EventKind;

// Each value with its stored text. The texts are those of every store ever
// written: changing one loses the meaning of the events already journaled.
template <class Enum>
struct Spelling {
  Enum value;
  std::string_view text;
};

const std::vector<Spelling<ArmState>> kArmStates = {
    {ArmState::armed, "armed"},
    {ArmState::admitted, "admitted"},
    {ArmState::disarmed, "disarmed"},
    {ArmState::expired, "expired"},
};
const std::vector<Spelling<AttemptState>> kAttemptStates = {
    {AttemptState::admitted, "admitted"},
    {AttemptState::click_started, "click_started"},
    {AttemptState::click_completed, "click_completed"},
    {AttemptState::clicks_completed, "clicks_completed"},
    {AttemptState::settled, "settled"},
    {AttemptState::confirmed, "confirmed"},
    {AttemptState::uncertain, "uncertain"},
    {AttemptState::reconciled_effect, "reconciled_effect"},
    {AttemptState::reconciled_no_effect, "reconciled_no_effect"},
    {AttemptState::reconciled_unresolved, "reconciled_unresolved"},
};
const std::vector<Spelling<EventKind>> kEventKinds = {
    {EventKind::arm_created, "arm_created"},
    {EventKind::arm_disarmed, "arm_disarmed"},
    {EventKind::arm_expired, "arm_expired"},
    {EventKind::attempt_admitted, "attempt_admitted"},
    {EventKind::click_started, "click_started"},
    {EventKind::click_completed, "click_completed"},
    {EventKind::click_failed, "click_failed"},
    {EventKind::clicks_completed, "clicks_completed"},
    {EventKind::balance_before_observed, "balance_before_observed"},
    {EventKind::acceptance_observed, "acceptance_observed"},
    {EventKind::result_observed, "result_observed"},
    {EventKind::balance_after_observed, "balance_after_observed"},
    {EventKind::attempt_confirmed, "attempt_confirmed"},
    {EventKind::attempt_settled, "attempt_settled"},
    {EventKind::attempt_uncertain, "attempt_uncertain"},
    {EventKind::reconciled_effect, "reconciled_effect"},
    {EventKind::reconciled_no_effect, "reconciled_no_effect"},
    {EventKind::reconciled_unresolved, "reconciled_unresolved"},
    {EventKind::settlement_uncertain, "settlement_uncertain"},
    {EventKind::balance_user_confirmed, "balance_user_confirmed"},
    {EventKind::round_result_booked, "round_result_booked"},
};

template <class Enum, std::size_t N, class FromText>
void expect_spelled(const std::vector<Spelling<Enum>>& table, const std::array<Enum, N>& all, FromText from_text) {
  ASSERT_EQ(table.size(), N) << "every value of the enum has a row";
  std::set<std::string_view> texts;
  for (std::size_t i = 0; i < N; ++i) {
    const auto& [value, text] = table[i];
    EXPECT_EQ(all[i], value);
    EXPECT_EQ(jr::to_text(value), text);
    EXPECT_EQ(from_text(text), value) << text;
    EXPECT_TRUE(texts.insert(text).second) << text << " names two values";
  }
}

TEST(JournalVocabulary, EveryValueToItsStoredTextAndBack) {
  expect_spelled(kArmStates, jr::ALL_ARM_STATES, jr::arm_state_from_text);
  expect_spelled(kAttemptStates, jr::ALL_ATTEMPT_STATES, jr::attempt_state_from_text);
  expect_spelled(kEventKinds, jr::ALL_EVENT_KINDS, jr::event_kind_from_text);
  for (const auto& [kind, text] : kEventKinds) EXPECT_EQ(jr::stored_event_kind(text), kind);
}

TEST(JournalVocabulary, AnyOtherTextIsRefused) {
  using namespace std::string_view_literals;
  for (std::string_view text : {""sv, "Armed"sv, " armed"sv, "armed "sv, "ARM_CREATED"sv, "arm_created\n"sv,
                                "click_start"sv, "pending"sv, "attempt_paused"sv, "armed\0x"sv}) {
    EXPECT_FALSE(jr::arm_state_from_text(text)) << text;
    EXPECT_FALSE(jr::attempt_state_from_text(text)) << text;
    EXPECT_FALSE(jr::event_kind_from_text(text)) << text;
    try {
      jr::stored_event_kind(text);
      ADD_FAILURE() << text;
    } catch (const JournalError& e) {
      EXPECT_EQ(e.code(), "journal_unavailable");
    }
  }
  // A state is not an event kind, nor the other way round.
  EXPECT_FALSE(jr::event_kind_from_text("armed"));
  EXPECT_FALSE(jr::arm_state_from_text("arm_expired"));
  EXPECT_FALSE(jr::attempt_state_from_text("attempt_uncertain"));
}

// The operator's resolution is spelled as the reconciled state it ends the
// attempt in; no other text, another state's included, names one.
TEST(JournalVocabulary, EachResolutionIsItsReconciledStatesText) {
  using jr::Resolution;
  const std::vector<std::pair<Resolution, AttemptState>> rows = {
      {Resolution::effect, AttemptState::reconciled_effect},
      {Resolution::no_effect, AttemptState::reconciled_no_effect},
      {Resolution::unresolved, AttemptState::reconciled_unresolved}};
  for (const auto& [resolution, state] : rows) {
    EXPECT_EQ(jr::reconciled_state(resolution), state);
    EXPECT_EQ(jr::to_text(resolution), jr::to_text(state));
    EXPECT_EQ(jr::resolution_from_text(jr::to_text(state)), resolution);
  }
  for (const char* text :
       {"", "reconciled", "Reconciled_effect", "reconciled_effect ", "uncertain", "confirmed", "EFEITO", "effect"})
    EXPECT_FALSE(jr::resolution_from_text(text)) << text;
}

// A store that holds an event type this journal does not know answers no
// state at all for what it touches: the journal never folds past it.
// Each reason vocabulary's texts as the journal's string sets listed them,
// word for word and in their order, before each became an enum: a store
// written by any earlier journal holds exactly these words.
template <class Enum>
void expect_texts(const std::vector<std::string_view>& listed, std::size_t count,
                  std::optional<Enum> (*from_text)(std::string_view)) {
  ASSERT_EQ(listed.size(), count);
  std::set<std::string_view> seen;
  for (std::size_t k = 0; k < listed.size(); ++k) {
    const auto value = static_cast<Enum>(k);
    EXPECT_EQ(jr::to_text(value), listed[k]);
    EXPECT_EQ(from_text(listed[k]), value) << listed[k];
    seen.insert(jr::to_text(value));
  }
  EXPECT_EQ(seen.size(), count);
  EXPECT_EQ(from_text("Operator_disarmed"), std::nullopt);
  EXPECT_EQ(from_text(" execution_failed"), std::nullopt);
  EXPECT_EQ(from_text(""), std::nullopt);
}

TEST(JournalVocabulary, EachReasonVocabularyHoldsTheWordsStoresHold) {
  expect_texts<jr::DisarmReason>({"attempt_reconciliation_required",
                                  "browser_stopped",
                                  "execution_failed",
                                  "expected_invalid",
                                  "fingerprint_changed",
                                  "frame_changed",
                                  "frame_missing",
                                  "manual_reconciliation",
                                  "mission_stopped",
                                  "navigation",
                                  "operator_disarmed",
                                  "operator_rearmed",
                                  "page_missing",
                                  "pointer_publication_failed",
                                  "process_restarted",
                                  "real_enable_blocked",
                                  "revalidation_failed",
                                  "session_closed",
                                  "startup_recovery",
                                  "table_detection",
                                  "viewport_changed"},
                                 jr::kDisarmReasonCount, jr::disarm_reason_from_text);
  expect_texts<jr::UncertaintyReason>(
      {"process_restarted", "settlement_timeout", "controller_click_rejected", "controller_exception",
       "execution_exception", "execution_failed", "execution_interrupted", "journal_write_ambiguous",
       "click_audit_failed", "click_failure_unspecified"},
      jr::kUncertaintyReasonCount, jr::uncertainty_reason_from_text);
  expect_texts<jr::ClickFailure>(
      {"controller_click_rejected", "controller_exception", "execution_interrupted", "click_failure_unspecified"},
      jr::kClickFailureCount, jr::click_failure_from_text);
  expect_texts<jr::ClickRejection>(
      {"click_rejected_audit_mismatch",        "click_rejected_chip_not_visible",  "click_rejected_claim_none",
       "click_rejected_commit_refused",        "click_rejected_dom_timeout",       "click_rejected_element_not_found",
       "click_rejected_financial_context",     "click_rejected_frame_fingerprint", "click_rejected_frame_gone",
       "click_rejected_frame_lifecycle",       "click_rejected_frame_page_gone",   "click_rejected_frame_rebound",
       "click_rejected_frame_viewport",        "click_rejected_not_executed",      "click_rejected_plan_not_current",
       "click_rejected_plan_wont_fit",         "click_rejected_round_closed",      "click_rejected_round_closing",
       "click_rejected_snapshot_invalid",      "click_rejected_snapshot_stale",    "click_rejected_table_changed",
       "click_rejected_table_identity_unknown"},
      jr::kClickRejectionCount, jr::click_rejection_from_text);
  // The journal's own words, as its answers and rows have always spelled them.
  expect_texts<jr::JournalWord>({"amount_exceeds_arm_limit",
                                 "arm_already_active",
                                 "arm_already_consumed",
                                 "arm_expired",
                                 "arm_not_armed",
                                 "arm_not_found",
                                 "arm_scope_mismatch",
                                 "attempt_already_settled",
                                 "attempt_already_terminal",
                                 "attempt_not_found",
                                 "attempt_not_uncertain",
                                 "attempt_terminal",
                                 "attempt_uncertain",
                                 "auto_pre_target",
                                 "click_count_exceeded",
                                 "click_count_incomplete",
                                 "click_index_mismatch",
                                 "click_index_out_of_order",
                                 "invalid_acceptance",
                                 "invalid_amount",
                                 "invalid_arm",
                                 "invalid_arm_id",
                                 "invalid_attempt_context",
                                 "invalid_attempt_id",
                                 "invalid_attempt_scope",
                                 "invalid_attempt_transition",
                                 "invalid_balance",
                                 "invalid_click",
                                 "invalid_click_count",
                                 "invalid_click_index",
                                 "invalid_click_kind",
                                 "invalid_clock",
                                 "invalid_confirmation",
                                 "invalid_disarm_reason",
                                 "invalid_failure_reason",
                                 "invalid_locator_key",
                                 "invalid_payout_amount",
                                 "invalid_plan_sha256",
                                 "invalid_provider",
                                 "invalid_result",
                                 "invalid_result_color",
                                 "invalid_result_id",
                                 "invalid_result_number",
                                 "invalid_round_id",
                                 "invalid_run_id",
                                 "invalid_session_id",
                                 "invalid_strategy",
                                 "invalid_table_id",
                                 "invalid_target_contract",
                                 "invalid_timeout",
                                 "invalid_ttl",
                                 "journal_busy",
                                 "journal_marker_invalid",
                                 "journal_missing",
                                 "journal_schema_unsupported",
                                 "observation_type_invalid",
                                 "settlement_amount_incoherent",
                                 "settlement_balance_incoherent",
                                 "settlement_evidence_duplicate",
                                 "settlement_evidence_incomplete",
                                 "settlement_evidence_out_of_order",
                                 "settlement_result_incoherent",
                                 "settlement_round_incoherent",
                                 "target_click_started",
                                 "total_exceeds_arm_limit"},
                                jr::kJournalWordCount, jr::journal_word_from_text);
  // A click's failure leaves its own uncertainty; a detailed rejection leaves controller_click_rejected.
  for (std::size_t k = 0; k < jr::kClickFailureCount; ++k) {
    const auto failure = static_cast<jr::ClickFailure>(k);
    EXPECT_EQ(jr::to_text(jr::uncertainty_of(failure)), jr::to_text(failure));
  }
  EXPECT_EQ(jr::to_text(jr::uncertainty_of(jr::ClickRejection::click_rejected_frame_gone)),
            "controller_click_rejected");
  EXPECT_EQ(jr::to_text(jr::CLICK_FAILURE_FALLBACK), "click_failure_unspecified");
}

// An answer's reason is the value its word names, whichever vocabulary it came
// from: the refusal code it is spelled by, the uncertainty of the same word, and
// the journal's own words kept as written.
TEST(JournalVocabulary, AnAnswersReasonIsTheValueItsWordNames) {
  struct Case {
    jr::AnswerReason reason;
    std::string_view text;
    std::optional<RefusalCode> code;
    std::optional<jr::UncertaintyReason> uncertainty;
  };
  const Case cases[] = {
      {RefusalCode::journal_unavailable, "journal_unavailable", RefusalCode::journal_unavailable, std::nullopt},
      {jr::DisarmReason::execution_failed, "execution_failed", RefusalCode::execution_failed,
       jr::UncertaintyReason::execution_failed},
      {jr::DisarmReason::process_restarted, "process_restarted", std::nullopt,
       jr::UncertaintyReason::process_restarted},
      {jr::UncertaintyReason::journal_write_ambiguous, "journal_write_ambiguous", RefusalCode::journal_write_ambiguous,
       jr::UncertaintyReason::journal_write_ambiguous},
      {jr::ClickFailure::click_failure_unspecified, "click_failure_unspecified", std::nullopt,
       jr::UncertaintyReason::click_failure_unspecified},
      {jr::ClickRejection::click_rejected_frame_gone, "click_rejected_frame_gone", std::nullopt, std::nullopt},
      {jr::JournalWord::arm_scope_mismatch, "arm_scope_mismatch", std::nullopt, std::nullopt},
      {jr::JournalWord::auto_pre_target, "auto_pre_target", std::nullopt, std::nullopt},
      {jr::JournalWord::journal_busy, "journal_busy", std::nullopt, std::nullopt},
      {{}, "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.reason.text(), c.text);
    EXPECT_EQ(std::string_view(c.reason.c_str()), c.text);
    EXPECT_EQ(c.reason.refusal(), c.code);
    EXPECT_EQ(c.reason.uncertainty(), c.uncertainty);
    EXPECT_EQ(c.reason.empty(), c.text.empty());
    // Read back from its word it is the same reason, with the same code.
    const jr::AnswerReason read = jr::AnswerReason::from_text(c.text);
    EXPECT_EQ(read, c.reason);
    EXPECT_EQ(read.refusal(), c.code);
    EXPECT_EQ(read.uncertainty(), c.uncertainty);
  }
  // Every word of every reason vocabulary reads back as a reason of the same text and code.
  for (std::size_t k = 0; k < jr::kDisarmReasonCount; ++k) {
    const jr::AnswerReason reason = static_cast<jr::DisarmReason>(k);
    EXPECT_EQ(jr::AnswerReason::from_text(reason.text()).refusal(), reason.refusal()) << reason;
  }
  for (std::size_t k = 0; k < jr::kClickRejectionCount; ++k) {
    const jr::AnswerReason reason = static_cast<jr::ClickRejection>(k);
    EXPECT_EQ(jr::AnswerReason::from_text(reason.text()), reason);
  }
  for (std::size_t k = 0; k < jr::kJournalWordCount; ++k) {
    const jr::AnswerReason reason = static_cast<jr::JournalWord>(k);
    EXPECT_EQ(jr::AnswerReason::from_text(reason.text()).word(), static_cast<jr::JournalWord>(k)) << reason;
  }
  // A word that names no reason is none, and matches no reason, the empty one included.
  for (const char* unknown : {"Journal_unavailable", "arm_scope_mismatch ", "bridge_recommendation_blocked"}) {
    EXPECT_FALSE(jr::AnswerReason::named(unknown)) << unknown;
    EXPECT_TRUE(jr::AnswerReason::from_text(unknown).empty()) << unknown;
    EXPECT_NE(jr::AnswerReason(), unknown);
  }
  EXPECT_NE(jr::AnswerReason::from_text("Journal_unavailable"), RefusalCode::journal_unavailable);
}

// Two reasons are the same exactly when they are spelled by the same word,
// whichever vocabulary each came as: every pair of every vocabulary's values.
TEST(JournalVocabulary, TwoReasonsAreTheSameExactlyWhenTheirWordsAre) {
  std::vector<jr::AnswerReason> all = {{}};
  for (RefusalCode code : all_refusal_codes()) all.emplace_back(code);
  for (std::size_t k = 0; k < jr::kDisarmReasonCount; ++k) all.emplace_back(static_cast<jr::DisarmReason>(k));
  for (std::size_t k = 0; k < jr::kUncertaintyReasonCount; ++k) all.emplace_back(static_cast<jr::UncertaintyReason>(k));
  for (std::size_t k = 0; k < jr::kClickFailureCount; ++k) all.emplace_back(static_cast<jr::ClickFailure>(k));
  for (std::size_t k = 0; k < jr::kClickRejectionCount; ++k) all.emplace_back(static_cast<jr::ClickRejection>(k));
  for (std::size_t k = 0; k < jr::kJournalWordCount; ++k) all.emplace_back(static_cast<jr::JournalWord>(k));
  for (const jr::AnswerReason& a : all) {
    for (const jr::AnswerReason& b : all) EXPECT_EQ(a == b, a.text() == b.text()) << a << " / " << b;
    EXPECT_EQ(a, a.text()) << a;
  }
}

TEST(JournalVocabulary, AnUnknownStoredEventTypeFailsClosed) {
  TempDir tmp;
  ManualClock clock;
  RealBetJournal j(tmp.path(), "session-1", "run-1", creating(clock));
  const std::string attempt = clicked_attempt(j, divu_context());
  const std::string arm = j.attempt_state(attempt).arm_id;
  ASSERT_EQ(j.attempt_state(attempt).state, "clicks_completed");
  {
    RawDb db(db_file(tmp.path()));
    ASSERT_EQ(db.exec("INSERT INTO audit_events(event_type, event_at, arm_id, attempt_id, run_id) VALUES("
                      "'attempt_paused','" +
                      jr::rfc3339(clock.get()) + "','" + arm + "','" + attempt + "','run-1')"),
              SQLITE_OK)
        << db.message;
  }
  const JournalResult state = j.attempt_state(attempt);
  EXPECT_FALSE(state.ok);
  EXPECT_EQ(state.reason_code, "journal_unavailable");
  EXPECT_EQ(state.state, "");
  EXPECT_EQ(j.arm_state(arm).status, "journal_unavailable");
  EXPECT_TRUE(j.events(arm, "").empty());
  const JournalResult settled = j.settle_attempt(attempt);
  EXPECT_FALSE(settled.ok);
  EXPECT_EQ(settled.reason_code, "journal_unavailable");
  const JournalResult pending =
      j.pending_attempt(JournalValue(std::string("playtech")), JournalValue(std::string("single")));
  EXPECT_FALSE(pending.ok);
  EXPECT_EQ(pending.reason_code, "journal_unavailable");
  RawDb db(db_file(tmp.path()));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type = 'attempt_settled'"), 0);
}

// The journal's condition for a reconciliation's events takes exactly what the
// pattern it stands for takes, and what the program's own reading of one event type
// takes: every letter case, nothing shorter, nothing that only sorts near it.
TEST(JournalVocabulary, AReconciliationsEventsAreThoseThePatternTakes) {
  journal::SqliteConnection c(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  c.exec("CREATE TABLE audit_events (event_type TEXT)");
  const std::vector<std::string> types = {"reconciled_effect",
                                          "reconciled_no_effect",
                                          "reconciled_unresolved",
                                          "RECONCILED_NO_EFFECT",
                                          "Reconciled_effect",
                                          "reconciledX",
                                          "reconciled\xc3\xa9",
                                          "reconciled",
                                          "RECONCILED",
                                          "reconcile",
                                          "reconcilee",
                                          "reconcileE_x",
                                          "reconcilef",
                                          "reconcilec_x",
                                          "reconciled ",
                                          "reconciled\x7f",
                                          "xreconciled_a",
                                          "",
                                          "click_started",
                                          "round_result_booked",
                                          "reconci",
                                          "reconciledreconciled"};
  for (const std::string& type : types) {
    SCOPED_TRACE(type);
    c.exec("DELETE FROM audit_events");
    (void)c.query("INSERT INTO audit_events (event_type) VALUES (?)", {type});
    const auto count = [&](const std::string& where) {
      return c.query_one("SELECT COUNT(*) AS n FROM audit_events WHERE " + where)->integer("n");
    };
    const std::int64_t by_pattern = count("event_type LIKE 'reconciled_%'");
    EXPECT_EQ(count(std::string(journal::RECONCILIATION_TYPE_SQL)), by_pattern);
    EXPECT_EQ(journal::is_reconciliation_type(type), by_pattern == 1);
  }
  c.exec("DELETE FROM audit_events; INSERT INTO audit_events VALUES (NULL)");
  EXPECT_EQ(c.query_one("SELECT COUNT(*) AS n FROM audit_events WHERE " + std::string(journal::RECONCILIATION_TYPE_SQL))
                ->integer("n"),
            0);
}
}  // namespace
}  // namespace kvaro::test
