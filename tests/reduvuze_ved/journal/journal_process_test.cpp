// The journal across processes: a database held by another process, two
// processes racing for one operation, and a writer killed with SIGKILL at
// every point of a whole bet.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "journal_fixtures.hpp"
#include "util/timefmt.hpp"

extern char** environ;

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output

  static Child spawn(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    std::string program = JOURNAL_CHILD;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    if (posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    c.out = fds[0];
    return c;
  }
  std::string read_line() {
    std::string line;
    char ch;
    while (::read(out, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
  }
  // The wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    return status;
  }
};

TEST(JournalProcesses, DatabaseHeldByAnotherProcessAnswersBusyAndWritesNothing) {
  TempDir tmp;
  ManualClock clock;
  { RealBetJournal creator(tmp.path(), "session-1", "run-1", creating(clock)); }
  auto o = existing(clock);
  o.sqlite_timeout_seconds = 0.2;
  RealBetJournal j(tmp.path(), "session-1", "run-1", o);
  const auto arm =
      j.create_arm(std::string("playtech"), std::string("single"), std::string("10"), std::string("10"), 300.0);
  const std::string attempt = j.admit_attempt(arm.arm_id, divu_context()).attempt_id;
  const auto before = j.events().size();

  Child holder = Child::spawn({"hold", tmp.path().string(), "4"});
  ASSERT_EQ(holder.read_line(), "locked");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      j.create_arm(std::string("playtech"), std::string("other"), std::string("1"), std::string("1"), 30.0).status,
      "journal_busy");
  EXPECT_EQ(j.start_click(attempt, std::int64_t{0}, std::string("chip"), std::string("chipsPanel.c")).reason_code,
            "journal_busy");
  EXPECT_EQ(j.mark_uncertain(attempt, std::string("execution_failed")).reason_code, "journal_busy");
  EXPECT_EQ(j.pending_attempt().reason_code, "journal_busy");
  try {
    RealBetJournal blocked(tmp.path(), "session-1", "run-1", o);
    ADD_FAILURE() << "opened while locked";
  } catch (const JournalError& e) {
    EXPECT_EQ(e.code(), "journal_busy");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(j.events().size(), before);
  EXPECT_TRUE(j.start_click(attempt, std::int64_t{0}, std::string("chip"), std::string("chipsPanel.c")).ok);
}

// Two processes wait on one go file and then run the same operation.
std::vector<std::string> race(const fs::path& dir, const std::string& op, const std::string& id) {
  const fs::path go = dir / ("go-" + op);
  Child a = Child::spawn({"race", dir.string(), op, id, go.string()});
  Child b = Child::spawn({"race", dir.string(), op, id, go.string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // both are open and polling
  std::ofstream(go) << "go";
  std::vector<std::string> answers = {a.read_line(), b.read_line()};
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  fs::remove(go);
  std::sort(answers.begin(), answers.end());
  return answers;
}

TEST(JournalProcesses, TwoProcessesRacingForOneOperationLetExactlyOneWin) {
  for (int round = 0; round < 2; ++round) {
    TempDir tmp;
    ManualClock clock;
    clock.now->store(time_now());
    RealBetJournal j(tmp.path(), "session-1", "run-1", creating(clock));
    EXPECT_EQ(race(tmp.path(), "create_arm", "-"),
              (std::vector<std::string>{"0 blocked arm_already_active", "1 created "}));
    const std::string arm_id = RawDb(db_file(tmp.path())).column("SELECT arm_id FROM arms").at(0);
    EXPECT_EQ(race(tmp.path(), "admit", arm_id),
              (std::vector<std::string>{"0 blocked arm_already_consumed", "1 admitted "}));
    const std::string attempt = RawDb(db_file(tmp.path())).column("SELECT attempt_id FROM attempts").at(0);
    for (std::int64_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(j.start_click(attempt, i, std::string("target"), std::string("playtech.bet.red")).ok);
      ASSERT_TRUE(j.complete_click(attempt, i).ok);
    }
    ASSERT_TRUE(j.complete_clicks(attempt).ok);
    if (round == 0) {
      EXPECT_EQ(race(tmp.path(), "confirm", attempt),
                (std::vector<std::string>{"0 blocked invalid_attempt_transition", "1 confirmed "}));
    } else {
      ASSERT_TRUE(j.record_balance_before(attempt, std::string("100")).ok);
      ASSERT_TRUE(j.record_acceptance(attempt, std::string("R-1"), std::string("10")).ok);
      ASSERT_TRUE(
          j.record_result(attempt, std::string("R-1"), std::int64_t{32}, std::string("red"), std::string("20")).ok);
      ASSERT_TRUE(j.record_balance_after(attempt, std::string("110")).ok);
      EXPECT_EQ(race(tmp.path(), "settle", attempt),
                (std::vector<std::string>{"0 blocked attempt_already_terminal", "1 settled "}));
    }
    RawDb db(db_file(tmp.path()));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM arms"), 1);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempts"), 1);
    EXPECT_EQ(
        db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type IN ('attempt_confirmed','attempt_settled')"), 1);
  }
}

// The event types of one whole bet, in order; the settlement is a row.
const std::vector<std::string> kBetEvents = {"arm_created",      "attempt_admitted", "click_started", "click_completed",
                                             "click_started",    "click_completed",  "click_started", "click_completed",
                                             "click_started",    "click_completed",  "click_started", "click_completed",
                                             "clicks_completed", "attempt_confirmed"};

// Checks one storage folder after its writer was killed; returns the number of
// journal writes that survived.
std::size_t verify_after_kill(const fs::path& dir, std::string* failure) {
  ManualClock clock;
  clock.now->store(time_now());
  auto fail = [&](const std::string& why) {
    *failure = why;
    return std::size_t{0};
  };
  RealBetJournal j(dir, "session-2", "verifier", existing(clock));
  const auto types = event_types(j.events());
  if (types.size() > kBetEvents.size() || !std::equal(types.begin(), types.end(), kBetEvents.begin())) {
    return fail("events are not a prefix of the bet");
  }
  RawDb db(db_file(dir));
  const long long attempts = db.scalar("SELECT COUNT(*) FROM attempts");
  const long long settlements = db.scalar("SELECT COUNT(*) FROM attempt_settlements");
  if (db.scalar("SELECT COUNT(*) FROM arms") > 1 || attempts > 1 || settlements > 1) return fail("duplicate rows");
  if ((types.size() >= 2) != (attempts == 1)) return fail("attempt row and admission event disagree");
  if ((db.scalar("SELECT COUNT(*) FROM attempt_lineage") == 1) != (attempts == 1)) return fail("lineage row lost");
  if (settlements == 1 && types.size() != kBetEvents.size()) return fail("settled before confirmation");
  if (!j.recover().ok) return fail("recovery failed");
  const auto pending = j.pending_attempt();
  if (attempts == 0) {
    if (pending.status != "none") return fail("pending without attempt");
    if (types.size() == 1) {
      const auto arm_events = j.events();
      if (arm_events.back().event_type != "arm_disarmed" || arm_events.back().reason_code != "process_restarted") {
        return fail("armed arm of the dead run not disarmed");
      }
    }
  } else {
    const std::string id = db.column("SELECT attempt_id FROM attempts").at(0);
    const std::string state(j.attempt_state(id).state.stored_text());
    const std::string expected = types.size() == kBetEvents.size() ? "confirmed" : "uncertain";
    if (state != expected) return fail("attempt state " + state);
    if (settlements == 0 && (pending.status != "pending" || pending.attempt_id != id)) {
      return fail("unsettled attempt not pending: " + pending.status);
    }
    if (settlements == 1 && pending.status != "none") return fail("settled attempt still pending");
    // Every started click is known completed, or the attempt is uncertain.
    std::set<std::int64_t> started, completed;
    for (const auto& e : j.events("", id)) {
      if (e.event_type == "click_started") started.insert(*e.click_index);
      if (e.event_type == "click_completed") completed.insert(*e.click_index);
    }
    if (started != completed && state != "uncertain") return fail("open click on a certain attempt");
  }
  return types.size() + static_cast<std::size_t>(settlements);
}

TEST(JournalProcesses, WriterKilledAtAnyPointOfABetLeavesAStateTheJournalAllows) {
  TempDir tmp;
  ManualClock clock;
  const fs::path templ = tmp.path() / "template";
  { RealBetJournal creator(templ, "session-1", "creator", creating(clock)); }
  struct Run {
    int kill_after;
    long kill_at_clock;
  };
  std::vector<Run> runs;
  for (int round = 0; round < 6; ++round) {
    for (int k = 0; k <= 15; ++k) runs.push_back({k, -1});  // killed right after the k-th write
  }
  for (int round = 0; round < 2; ++round) {
    for (long n = 1; n <= 52; ++n) runs.push_back({-1, n});  // killed inside a write, at a clock reading
  }
  ASSERT_GE(runs.size(), 200u);
  std::mutex mutex;
  std::vector<std::string> failures;
  std::map<std::size_t, int> survived_by_count;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < runs.size(); i = next++) {
      const fs::path dir = tmp.path() / ("run-" + std::to_string(i));
      fs::copy(templ, dir, fs::copy_options::recursive);
      Child child = Child::spawn(
          {"bet", dir.string(), std::to_string(runs[i].kill_after), std::to_string(runs[i].kill_at_clock)});
      const int status = child.wait();
      std::string failure;
      const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (!finished && !killed) failure = "child ended with status " + std::to_string(status);
      std::size_t survived = 0;
      if (failure.empty()) survived = verify_after_kill(dir, &failure);
      if (failure.empty() && runs[i].kill_after >= 0 && killed &&
          survived != static_cast<std::size_t>(runs[i].kill_after)) {
        failure = "expected " + std::to_string(runs[i].kill_after) + " writes, found " + std::to_string(survived);
      }
      if (failure.empty() && finished && survived != 15) failure = "finished bet lost a write";
      std::lock_guard lock(mutex);
      if (!failure.empty()) failures.push_back("run " + std::to_string(i) + ": " + failure);
      ++survived_by_count[survived];
      fs::remove_all(dir);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // Every point of the bet was reached: nothing written, every prefix, the whole bet.
  for (std::size_t k = 0; k <= 15; ++k) EXPECT_GT(survived_by_count[k], 0) << k;
}

}  // namespace
}  // namespace kvaro::test
