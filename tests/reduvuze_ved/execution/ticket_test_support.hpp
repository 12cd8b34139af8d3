#pragma once
// What the click executor's tests share beside the plan rig: a ticket record,
// the journal arm and attempt of one ticketed Evolution bet, and a page thread
// kept busy to make page tasks wait or time out. Header-only.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/execution_ticket_lease.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"

namespace kvaro::execution::testing {

// A ticket record for the state tests (no footer fields).
inline TicketRef make_ticket(const std::string& id) {
  auto t = std::make_shared<EvolutionExecutionTicket>();
  t->ticket_id = id;
  t->generation = "run-a";
  t->provider = "evolution";
  t->table_id = "single";
  t->page_token = "page:1";
  t->frame_token = "frame:1";
  t->balance_text = "R$ 10,00";
  t->stake_text = "R$ 0,00";
  t->allowed_locators = {"evolution.chip.5", "evolution.bet.red"};
  return t;
}

// A new arm for ("evolution", "single") in `journal` and the ticketed bet's
// attempt admitted under it (two clicks of R$ 5,00): the arm id and the
// attempt id.
inline std::pair<std::string, std::string> admit_ticket_attempt(RealBetJournal& journal) {
  const JournalResult arm =
      journal.create_arm(std::string("evolution"), std::string("single"), std::string("5"), std::string("5"), 300.0);
  if (!arm.ok) throw std::runtime_error("arm refused: " + arm.status + " " + arm.reason_code);
  AttemptContext c;
  c.provider = "evolution";
  c.table_id = "single";
  c.strategy = "divu";
  c.target_contract = R"({"target":"red"})";
  c.plan_sha256 = std::string(64, 'a');
  c.amount_per_target = std::string("5.00");
  c.total_amount = std::string("5.00");
  c.click_count = 2;
  const JournalResult admitted = journal.admit_attempt(arm.arm_id, c);
  if (!admitted.ok) throw std::runtime_error("attempt refused: " + admitted.reason_code);
  return {arm.arm_id, admitted.attempt_id};
}

// Keeps the controller's page thread busy for `seconds` from a thread of its
// own; the constructor returns once the page thread has begun.
class BusyPage {
 public:
  BusyPage(ReduvuzeVEDController& controller, double seconds)
      : thread_([&controller, seconds, this] {
          controller.run_on_page<int>(
              [&](const std::shared_ptr<pw::Page>&) {
                started_.set();
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                return 0;
              },
              seconds + 10);
        }) {
    started_.wait_for(10);
  }
  ~BusyPage() { thread_.join(); }
  BusyPage(const BusyPage&) = delete;
  BusyPage& operator=(const BusyPage&) = delete;

 private:
  Event started_;
  std::thread thread_;
};

}  // namespace kvaro::execution::testing
