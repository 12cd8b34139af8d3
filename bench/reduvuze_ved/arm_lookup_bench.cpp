// The active-arm lookup that runs before every real attempt (the journal's
// restart recovery included) on a journal of 10,000 arms and 200,000 events:
// through the journal object that arming keeps per storage folder, and, for
// comparison, with a new journal object opened for every lookup.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "../journal/long_journal.hpp"
#include "reduvuze_ved/config/arm_lookup.hpp"
#include "reduvuze_ved/config/arm_pointer.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"

namespace {

using kvaro::JournalResult;
using kvaro::bench::LongJournal;

// The long journal with one live arm of this process, armed once.
const std::string& armed_long_journal() {
  static const std::string dir = [] {
    const std::string d = LongJournal::get().dir.string();
    const JournalResult r = kvaro::create_plan_real_bet_arm(d, std::string("playtech"), std::string("single"),
                                                            std::string("5.00"), std::string("25.00"), 300.0);
    if (!r.ok) throw std::runtime_error("arming failed: " + r.status + " " + r.reason_code);
    return d;
  }();
  return dir;
}

void BM_ActiveArmLookupKeptJournal(benchmark::State& state) {
  const std::string& dir = armed_long_journal();
  (void)kvaro::get_active_real_bet_arm(dir);  // the first lookup learns which rows are finished
  for (auto _ : state) {
    const JournalResult r = kvaro::get_active_real_bet_arm(dir, "playtech", "single");
    if (!r.ok) state.SkipWithError(("lookup refused: " + r.status).c_str());
  }
}
BENCHMARK(BM_ActiveArmLookupKeptJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lookup's journal steps with a journal object opened for each lookup.
void BM_ActiveArmLookupNewJournalEachTime(benchmark::State& state) {
  const std::string& dir = armed_long_journal();
  for (auto _ : state) {
    const auto pointer = kvaro::_read_arm_pointer(dir + "/real_bets_armed.flag");
    kvaro::JournalOpenOptions options;
    options.require_existing = true;
    kvaro::RealBetJournal journal(dir, kvaro::real_bets_session_id(), kvaro::real_bets_run_id(), options);
    const JournalResult recovered = journal.recover();
    const bool mine = pointer && kvaro::_pointer_matches_current_session(*pointer);
    const JournalResult r = journal.arm_state((*pointer)["arm_id"].get<std::string>());
    if (!recovered.ok || !mine || !r.ok || r.state != "armed") state.SkipWithError("lookup refused");
  }
}
BENCHMARK(BM_ActiveArmLookupNewJournalEachTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
