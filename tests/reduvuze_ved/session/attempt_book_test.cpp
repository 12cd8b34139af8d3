// The attempt book: its step table against every state and event kind, and
// its writes through a real journal, which stays the authority on each state.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "../journal/journal_fixtures.hpp"
#include "reduvuze_ved/session/attempt_book.hpp"

namespace kvaro::test {
namespace {

using journal::AttemptState;
using journal::EventKind;

// Every step the journal allows, with the state it leads to; every other
// (state, event) pair is refused, the terminal states refusing all.
const std::map<std::pair<AttemptState, EventKind>, AttemptState>& allowed_steps() {
  static const std::map<std::pair<AttemptState, EventKind>, AttemptState> steps = {
      {{AttemptState::admitted, EventKind::click_started}, AttemptState::click_started},
      {{AttemptState::admitted, EventKind::attempt_uncertain}, AttemptState::uncertain},
      {{AttemptState::click_started, EventKind::click_completed}, AttemptState::click_completed},
      {{AttemptState::click_started, EventKind::click_failed}, AttemptState::click_started},
      {{AttemptState::click_started, EventKind::attempt_uncertain}, AttemptState::uncertain},
      {{AttemptState::click_completed, EventKind::click_started}, AttemptState::click_started},
      {{AttemptState::click_completed, EventKind::clicks_completed}, AttemptState::clicks_completed},
      {{AttemptState::click_completed, EventKind::attempt_uncertain}, AttemptState::uncertain},
      {{AttemptState::clicks_completed, EventKind::balance_before_observed}, AttemptState::clicks_completed},
      {{AttemptState::clicks_completed, EventKind::acceptance_observed}, AttemptState::clicks_completed},
      {{AttemptState::clicks_completed, EventKind::result_observed}, AttemptState::clicks_completed},
      {{AttemptState::clicks_completed, EventKind::balance_after_observed}, AttemptState::clicks_completed},
      {{AttemptState::clicks_completed, EventKind::attempt_settled}, AttemptState::settled},
      {{AttemptState::clicks_completed, EventKind::attempt_confirmed}, AttemptState::confirmed},
      {{AttemptState::clicks_completed, EventKind::attempt_uncertain}, AttemptState::uncertain},
      {{AttemptState::uncertain, EventKind::reconciled_effect}, AttemptState::reconciled_effect},
      {{AttemptState::uncertain, EventKind::reconciled_no_effect}, AttemptState::reconciled_no_effect},
      {{AttemptState::uncertain, EventKind::reconciled_unresolved}, AttemptState::reconciled_unresolved},
  };
  return steps;
}

TEST(AttemptBook, StepsEveryStateAndEventByTheJournalsTable) {
  int allowed = 0;
  for (const AttemptState state : journal::ALL_ATTEMPT_STATES) {
    for (const EventKind kind : journal::ALL_EVENT_KINDS) {
      const auto it = allowed_steps().find({state, kind});
      const std::optional<AttemptState> expected =
          it == allowed_steps().end() ? std::nullopt : std::optional<AttemptState>(it->second);
      EXPECT_EQ(session::AttemptBook::step(state, kind), expected) << state << " + " << journal::to_text(kind);
      if (expected) ++allowed;
    }
    // Pending and terminal split the states with uncertain in the first only.
    EXPECT_NE(journal::is_pending(state), journal::is_terminal(state)) << state;
    if (journal::is_terminal(state)) {
      for (const EventKind kind : journal::ALL_EVENT_KINDS) EXPECT_FALSE(session::AttemptBook::step(state, kind));
    }
  }
  EXPECT_EQ(allowed, static_cast<int>(allowed_steps().size()));
}

class AttemptBookJournal : public ::testing::Test {
 protected:
  TempDir tmp;
  ManualClock clock;
  std::shared_ptr<RealBetJournal> journal =
      std::make_shared<RealBetJournal>(tmp.path(), std::string("S1"), std::string("R1"), creating(clock));
  AnnotatedRecursiveMutex owner;
  session::AttemptBook book{owner};
  std::shared_ptr<execution::AttemptWriter> writer;

  void SetUp() override {
    book.attach(journal);
    writer = book.writer();
  }

  std::string admitted(const AttemptContext& context = divu_context("10.00", 1)) {
    const JournalResult arm =
        journal->create_arm(context.provider, context.table_id, std::string("900.00"), std::string("900.00"), 300.0);
    EXPECT_TRUE(arm.ok) << arm.status;
    const JournalResult answer = writer->admit(arm.arm_id, context);
    EXPECT_TRUE(answer.ok) << answer.reason_code;
    return answer.attempt_id;
  }

  // The book learned what the journal now holds, and it is `state`.
  void expect_state(const std::string& id, AttemptState state) {
    EXPECT_EQ(journal->attempt_state(id).state, state);
    EXPECT_EQ(book.learned(id), state);
  }
};

// Each write the book makes moves the attempt as its step table says; a write
// the table refuses is refused by the journal and changes nothing.
TEST_F(AttemptBookJournal, WritesFollowTheStepTableAndRefusalsChangeNothing) {
  const std::string id = admitted();
  expect_state(id, AttemptState::admitted);
  EXPECT_FALSE(writer->complete_clicks(id).ok);  // not in the table from admitted
  expect_state(id, AttemptState::admitted);

  ASSERT_TRUE(writer->start_click(id, 0, "target", "playtech.bet.red").ok);
  expect_state(id, *session::AttemptBook::step(AttemptState::admitted, EventKind::click_started));
  ASSERT_TRUE(writer->complete_click(id, 0).ok);
  expect_state(id, AttemptState::click_completed);
  ASSERT_TRUE(writer->complete_clicks(id).ok);
  expect_state(id, AttemptState::clicks_completed);
  ASSERT_TRUE(book.confirm(id, std::string("10.00"), std::string("90.00")).ok);
  expect_state(id, AttemptState::confirmed);

  // Terminal: every further write is refused and the state stays.
  EXPECT_FALSE(writer->start_click(id, 1, "target", "playtech.bet.red").ok);
  EXPECT_FALSE(book.mark_uncertain(id, "execution_failed").ok);
  EXPECT_FALSE(book.reconcile(id, journal::Resolution::effect).ok);
  expect_state(id, AttemptState::confirmed);
}

TEST_F(AttemptBookJournal, AnUncertainAttemptEndsOnlyByReconciliation) {
  // A failed click: the journal itself leaves the attempt uncertain, and the
  // book learns that from its answer.
  const std::string failed = admitted();
  ASSERT_TRUE(writer->start_click(failed, 0, "target", "playtech.bet.red").ok);
  ASSERT_TRUE(writer->fail_click(failed, 0, "click_rejected_not_executed").ok);
  expect_state(failed, AttemptState::uncertain);
  EXPECT_FALSE(book.confirm(failed, std::string("10.00"), std::string("90.00")).ok);
  EXPECT_FALSE(writer->complete_click(failed, 0).ok);
  EXPECT_FALSE(writer->complete_clicks(failed).ok);
  expect_state(failed, AttemptState::uncertain);
  ASSERT_TRUE(book.reconcile(failed, journal::Resolution::unresolved).ok);
  expect_state(failed, AttemptState::reconciled_unresolved);

  // Marked uncertain before any click, then reconciled without effect.
  const std::string marked = admitted();
  ASSERT_TRUE(book.mark_uncertain(marked, "execution_failed").ok);
  expect_state(marked, AttemptState::uncertain);
  ASSERT_TRUE(book.reconcile(marked, journal::Resolution::no_effect).ok);
  expect_state(marked, AttemptState::reconciled_no_effect);
  EXPECT_FALSE(book.reconcile(marked, journal::Resolution::effect).ok);
  expect_state(marked, AttemptState::reconciled_no_effect);
}

// The current attempt the session shows keeps its typed record; a new id
// starts a new one.
TEST_F(AttemptBookJournal, TheCurrentAttemptIsOneTypedRecord) {
  auto plan = std::make_shared<plan::StrategyExecutionPlan>();
  plan->total_amount = Decimal::from_text("12.50");
  book.show_submitted("a1", AttemptState::clicks_completed, plan);
  session::BookedAttempt shown = book.current();
  EXPECT_EQ(shown.id, "a1");
  EXPECT_EQ(shown.state, AttemptState::clicks_completed);
  EXPECT_EQ(shown.stake, Decimal::from_text("12.50"));
  EXPECT_EQ(shown.exposure, Decimal::from_text("12.50"));
  EXPECT_EQ(shown.plan, plan);

  book.show("a1", AttemptState::confirmed);
  shown = book.current();
  EXPECT_EQ(shown.state, AttemptState::confirmed);
  EXPECT_EQ(shown.stake, Decimal::from_text("12.50"));  // same attempt, same record

  book.show("a2", AttemptState::uncertain);
  shown = book.current();
  EXPECT_EQ(shown.id, "a2");
  EXPECT_FALSE(shown.plan);
  EXPECT_EQ(shown.stake, Decimal());
}

}  // namespace
}  // namespace kvaro::test
