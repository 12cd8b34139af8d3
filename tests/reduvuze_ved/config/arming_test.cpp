// Arming one real bet, taking it back and looking the arm up, each through a
// real journal in a temporary storage folder, with the arming clock moved by
// hand.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "arming_fixture.hpp"
#include "reduvuze_ved/config/real_bets_switch.hpp"
#include "util/timefmt.hpp"

extern char** environ;

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using testing::ArmingTest;
using testing::ArmPointerSeamGrant;

const std::string kUnknownArm = "0f8fad5b-d9cb-469f-a165-70867728950e";

AttemptContext red_bet() {
  AttemptContext c;
  c.provider = "playtech";
  c.table_id = "single";
  c.strategy = "divu";
  c.round_id = "R-1";
  c.target_contract = R"({"target":"red"})";
  c.plan_sha256 = std::string(64, 'a');
  c.amount_per_target = std::string("5.00");
  c.total_amount = std::string("5.00");
  c.click_count = 1;
  return c;
}

// The lines another program prints after running `commands` on `store`.
std::vector<std::string> run_second_program(const std::string& store, const std::vector<std::string>& commands) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> args = {ARMING_CHILD, store};
  args.insert(args.end(), commands.begin(), commands.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, ARMING_CHILD, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) throw std::runtime_error("spawn");
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  return lines;
}

// ------------------------------------------------------------------ arming

TEST_F(ArmingTest, plan_arm_publishes_its_receipt_and_the_lookup_answers_the_journal) {
  make_journal();
  const JournalResult first = arm();
  ASSERT_TRUE(first.ok) << first.status;
  EXPECT_EQ(first.status, "created");
  EXPECT_EQ(first.state, "armed");
  EXPECT_EQ(first.armed_at, now.load());
  EXPECT_EQ(first.expires_at, now.load() + 30.0);
  EXPECT_EQ(read_pointer_file(),
            _arm_pointer_line(real_bets_session_id(), {first.arm_id, first.armed_at, first.expires_at}));

  const JournalResult found = get_active_real_bet_arm(store, "playtech", "single");
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.status, "ok");
  EXPECT_EQ(found.state, "armed");
  EXPECT_EQ(found.arm_id, first.arm_id);
  EXPECT_EQ(found.expires_at, first.expires_at);
  EXPECT_EQ(found.armed_at, 0.0);
  EXPECT_EQ(get_active_real_bet_arm(store, "evolution", "other"), found) << "scope inputs do not narrow the lookup";
  EXPECT_TRUE(real_bets_armed_by_file(store));
  EXPECT_TRUE(fs::exists(pointer));

  // Arming again retires the first arm and never reuses it.
  now = now + 1.0;
  const JournalResult second = arm();
  ASSERT_TRUE(second.ok) << second.status;
  EXPECT_NE(second.arm_id, first.arm_id);
  EXPECT_EQ(arm_state(first.arm_id), "disarmed");
  EXPECT_EQ(reasons(first.arm_id).back(), "arm_disarmed:operator_rearmed");
  EXPECT_EQ(get_active_real_bet_arm(store).arm_id, second.arm_id);
}

TEST_F(ArmingTest, arming_refusals_write_no_pointer_and_set_no_latch) {
  // Arming never creates the journal.
  EXPECT_EQ(arm().status, "journal_unavailable");
  EXPECT_FALSE(fs::exists(store + "/real_bet_journal.sqlite3"));

  make_journal();
  struct Case {
    JournalValue ttl;
    std::string status;
  } cases[] = {
      {300.01, "invalid_ttl"}, {0.0, "invalid_ttl"}, {-5.0, "invalid_ttl"}, {std::string("abc"), "invalid_ttl"}};
  for (const auto& c : cases) {
    const JournalResult r = arm(c.ttl);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, c.status);
  }
  // An arm of the scope that no pointer names: the journal's own refusal.
  const JournalResult other =
      journal()->create_arm(std::string("playtech"), std::string("single"), std::string("5"), std::string("5"), 30.0);
  ASSERT_TRUE(other.ok);
  const JournalResult refused = arm();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, "blocked");
  EXPECT_EQ(refused.reason_code, "arm_already_active");
  EXPECT_EQ(refused.arm_id, other.arm_id);

  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_FALSE(real_bets_latched(pointer));
}

TEST_F(ArmingTest, failed_publication_takes_the_new_arm_back) {
  make_journal();
  const auto leftovers = [&] {
    int n = 0;
    // util/files names a publication's temporary file ".<file>.tmp.<pid>.<n>".
    for (const auto& e : fs::directory_iterator(store))
      n += e.path().filename().string().find(".tmp") != std::string::npos;
    return n;
  };
  const auto publication_failures = [&] {
    return count(
        "SELECT COUNT(*) FROM audit_events WHERE event_type = 'arm_disarmed' "
        "AND reason_code = 'pointer_publication_failed'");
  };

  // The rename fails and nothing is left at the pointer path: the arm is
  // disarmed, the folder stays usable.
  ArmPointerSeamGrant::set([](const std::string& tmp, const std::string&) { fs::remove(tmp); });
  EXPECT_EQ(arm().status, "pointer_publication_failed");
  EXPECT_EQ(publication_failures(), 1);
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_FALSE(real_bets_latched(pointer));
  ArmPointerSeamGrant::set({});
  now = now + 1.0;
  ASSERT_TRUE(arm().ok) << "the taken-back arm does not block the scope";
  ASSERT_TRUE(disarm_real_bets_arm_file(store));

  // The rename fails because a folder took the pointer's place: the arm is
  // disarmed but the path cannot be cleared, so it is latched with the arm.
  ArmPointerSeamGrant::set([](const std::string&, const std::string& path) { fs::create_directory(path); });
  EXPECT_EQ(arm().status, "pointer_publication_failed");
  EXPECT_EQ(publication_failures(), 2);
  EXPECT_EQ(leftovers(), 0);
  EXPECT_TRUE(real_bets_latched(pointer));
  const std::string latched = _latched_arm_id(pointer);
  EXPECT_EQ(arm_state(latched), "disarmed");
  EXPECT_EQ(get_active_real_bet_arm(store).status, "arm_latched");
}

TEST_F(ArmingTest, two_threads_arming_one_folder_arm_one_after_the_other) {
  make_journal();
  JournalResult results[2];
  std::thread a([&] { results[0] = arm(); });
  std::thread b([&] { results[1] = arm(); });
  a.join();
  b.join();
  ASSERT_TRUE(results[0].ok && results[1].ok) << results[0].status << " " << results[1].status;
  const std::string current = get_active_real_bet_arm(store).arm_id;
  const std::string earlier = current == results[0].arm_id ? results[1].arm_id : results[0].arm_id;
  EXPECT_TRUE(current == results[0].arm_id || current == results[1].arm_id);
  EXPECT_EQ(reasons(earlier).back(), "arm_disarmed:operator_rearmed");
}

// ------------------------------------------------------------------ lookup

TEST_F(ArmingTest, lookup_refuses_a_latched_path_without_touching_the_pointer) {
  make_journal();
  ASSERT_TRUE(arm().ok);
  const std::string bytes = read_pointer_file();
  _latch_real_bets(pointer);  // latched without an arm id is latched too
  EXPECT_EQ(get_active_real_bet_arm(store), _blocked_real_bet_arm("arm_latched"));
  EXPECT_EQ(read_pointer_file(), bytes);
  EXPECT_FALSE(real_bets_armed_by_file(store));
}

TEST_F(ArmingTest, lookup_without_a_valid_pointer_removes_what_is_there) {
  make_journal();
  for (const std::string& bytes : {std::string("{}"), std::string("not json"), std::string()}) {
    write_pointer_file(bytes);
    EXPECT_EQ(get_active_real_bet_arm(store), _blocked_real_bet_arm("arm_pointer_invalid")) << bytes;
    EXPECT_FALSE(fs::exists(pointer));
  }
  EXPECT_EQ(get_active_real_bet_arm(store).status, "arm_pointer_invalid") << "no file at all";
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_FALSE(real_bets_latched(pointer));

  // What cannot be removed latches the path without an arm id.
  fs::create_directory(pointer);
  EXPECT_EQ(get_active_real_bet_arm(store).status, "arm_pointer_invalid");
  EXPECT_TRUE(real_bets_latched(pointer));
  EXPECT_EQ(_latched_arm_id(pointer), "");
  EXPECT_EQ(get_active_real_bet_arm(store).status, "arm_latched");
}

TEST_F(ArmingTest, lookup_passes_journal_access_failures_on_and_removes_the_pointer) {
  const ArmPointerReceipt receipt{kUnknownArm, now.load(), now.load() + 30.0};
  // No journal in the folder.
  _write_arm_pointer_atomically(pointer, receipt);
  EXPECT_EQ(get_active_real_bet_arm(store), _blocked_real_bet_arm("journal_unavailable"));
  EXPECT_FALSE(fs::exists(pointer));

  // The marker without its database.
  make_journal();
  fs::remove(store + "/real_bet_journal.sqlite3");
  _write_arm_pointer_atomically(pointer, receipt);
  EXPECT_EQ(get_active_real_bet_arm(store).status, "journal_missing");
  EXPECT_FALSE(fs::exists(pointer));

  // A damaged marker (written anew in place of the old one).
  fs::remove_all(store);
  fs::create_directories(store);
  make_journal();
  fs::remove(store + "/real_bet_journal.initialized.json");
  std::ofstream(store + "/real_bet_journal.initialized.json") << "{}";
  _write_arm_pointer_atomically(pointer, receipt);
  EXPECT_EQ(get_active_real_bet_arm(store).status, "journal_marker_invalid");
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_FALSE(real_bets_latched(pointer));

  const std::pair<std::string, std::string> codes[] = {{"journal_unavailable", "journal_unavailable"},
                                                       {"journal_marker_invalid", "journal_marker_invalid"},
                                                       {"journal_schema_unsupported", "journal_schema_unsupported"},
                                                       {"journal_missing", "journal_missing"},
                                                       {"journal_busy", "journal_busy"},
                                                       {"invalid_session_id", "journal_unavailable"},
                                                       {"Journal_busy", "journal_unavailable"},
                                                       {"", "journal_unavailable"}};
  for (const auto& [code, expected] : codes) EXPECT_EQ(_journal_access_failure_code(code), expected) << code;
}

TEST_F(ArmingTest, lookup_turns_a_failing_clock_or_recovery_into_a_refusal) {
  make_journal();
  const JournalResult armed = arm();
  ASSERT_TRUE(armed.ok);
  const std::string bytes = read_pointer_file();

  // Any other failure on the way: "journal_unavailable".
  testing::RealBetsClockGrant::set([]() -> double { throw std::runtime_error("clock"); });
  EXPECT_EQ(get_active_real_bet_arm(store), _blocked_real_bet_arm("journal_unavailable"));
  EXPECT_FALSE(fs::exists(pointer));
  testing::RealBetsClockGrant::set([this] { return now.load(); });

  // The recovery itself refuses: an earlier run's arm must be disarmed, and
  // the database will not take the event.
  RealBetJournal earlier(store, std::string("e0000000000000000000000000000001"),
                         std::string("e0000000000000000000000000000002"), [&] {
                           JournalOpenOptions o;
                           o.clock = [this] { return now.load(); };
                           o.require_existing = true;
                           return o;
                         }());
  const JournalResult left =
      earlier.create_arm(std::string("playtech"), std::string("other"), std::string("5"), std::string("5"), 30.0);
  ASSERT_TRUE(left.ok);
  sql("CREATE TRIGGER refuse_events BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'refused'); END");
  write_pointer_file(bytes);
  const JournalResult refused = get_active_real_bet_arm(store);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, "journal_unavailable");
  EXPECT_FALSE(fs::exists(pointer));
  sql("DROP TRIGGER refuse_events");
  EXPECT_EQ(arm_state(left.arm_id), "armed") << "the refused recovery changed nothing";
}

TEST_F(ArmingTest, lookup_refuses_a_foreign_or_expired_pointer) {
  make_journal();
  const JournalResult armed = arm();
  ASSERT_TRUE(armed.ok);

  // Another session's pointer naming this very arm.
  const std::string own = read_pointer_file();
  write_pointer_file(_arm_pointer_line(std::string(32, 'f'), {armed.arm_id, armed.armed_at, armed.expires_at}));
  EXPECT_EQ(get_active_real_bet_arm(store), _blocked_real_bet_arm("arm_pointer_invalid"));
  EXPECT_FALSE(fs::exists(pointer));

  // One instant before its expiry the arm is usable; at exactly its expiry it is not.
  write_pointer_file(own);
  now = armed.expires_at - 0.001;
  EXPECT_TRUE(get_active_real_bet_arm(store).ok);
  now = armed.expires_at;
  EXPECT_EQ(get_active_real_bet_arm(store), _blocked_real_bet_arm("arm_pointer_invalid"));
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_EQ(arm_state(armed.arm_id), "expired");
  EXPECT_FALSE(real_bets_latched(pointer));
}

TEST_F(ArmingTest, lookup_removes_an_earlier_programs_pointer_after_its_recovery) {
  make_journal();
  RealBetJournal earlier(store, std::string("e0000000000000000000000000000001"),
                         std::string("e0000000000000000000000000000002"), [&] {
                           JournalOpenOptions o;
                           o.clock = [this] { return now.load(); };
                           o.require_existing = true;
                           return o;
                         }());
  const JournalResult left =
      earlier.create_arm(std::string("playtech"), std::string("single"), std::string("5"), std::string("5"), 300.0);
  ASSERT_TRUE(left.ok);
  write_pointer_file(_arm_pointer_line(earlier.session_id(), {left.arm_id, left.armed_at, left.expires_at}));
  EXPECT_EQ(get_active_real_bet_arm(store), _blocked_real_bet_arm("arm_pointer_invalid"));
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_EQ(reasons(left.arm_id).back(), "arm_disarmed:process_restarted");
  EXPECT_TRUE(arm().ok);
}

TEST_F(ArmingTest, lookup_refuses_an_arm_the_journal_no_longer_holds_armed) {
  make_journal();
  const auto armed_then = [&](const std::function<bool(const std::string&)>& change) {
    const JournalResult r = arm();
    EXPECT_TRUE(r.ok) << r.status;
    EXPECT_TRUE(change(r.arm_id));
    return r.arm_id;
  };
  struct Case {
    std::string name;
    std::function<JournalResult()> prepare;  // the answer the lookup must give
  };
  const Case cases[] = {
      {"unknown arm",
       [&] {
         _write_arm_pointer_atomically(pointer, {kUnknownArm, now.load(), now.load() + 30.0});
         return _blocked_real_bet_arm("arm_not_found", kUnknownArm);
       }},
      {"not an arm id",
       [&] {
         _write_arm_pointer_atomically(pointer, {"x", now.load(), now.load() + 30.0});
         return _blocked_real_bet_arm("invalid_arm_id");
       }},
      {"disarmed",
       [&] {
         const std::string id = armed_then(
             [&](const std::string& a) { return journal()->disarm_arm(a, std::string("operator_disarmed")).ok; });
         return _blocked_real_bet_arm("arm_not_armed", id, journal::AnswerState::from_text("disarmed"));
       }},
      // Last: its attempt keeps the scope from arming again.
      {"admitted",
       [&] {
         const std::string id =
             armed_then([&](const std::string& a) { return journal()->admit_attempt(a, red_bet()).ok; });
         return _blocked_real_bet_arm("arm_not_armed", id, journal::AnswerState::from_text("admitted"));
       }},
  };
  for (const auto& c : cases) {
    const JournalResult expected = c.prepare();
    EXPECT_EQ(get_active_real_bet_arm(store), expected) << c.name;
    EXPECT_FALSE(fs::exists(pointer)) << c.name;
    EXPECT_FALSE(real_bets_latched(pointer)) << c.name;
  }
}

// ------------------------------------------------------------------ retirement

// A plan armed and then refused before its clicks leaves its pointer behind;
// the next plan, armed after that arm's lifetime, must still be possible.
TEST_F(ArmingTest, routine_sequence_keeps_real_betting_possible) {
  make_journal();
  const JournalResult first = arm();
  ASSERT_TRUE(first.ok);
  now = now + 31.0;  // the plan was refused; its arm ran out
  const JournalResult second = arm();
  ASSERT_TRUE(second.ok) << second.status;
  EXPECT_FALSE(real_bets_latched(pointer));
  EXPECT_EQ(arm_state(first.arm_id), "expired");
  EXPECT_EQ(get_active_real_bet_arm(store).arm_id, second.arm_id);

  // Taken back by the operator, then armed again after the lifetime.
  ASSERT_TRUE(disarm_real_bets_arm_file(store));
  now = now + 31.0;
  EXPECT_TRUE(arm().ok);
}

TEST_F(ArmingTest, startup_recovery_of_a_left_over_pointer_keeps_real_betting_possible) {
  make_journal();
  RealBetJournal earlier(store, std::string("e0000000000000000000000000000001"),
                         std::string("e0000000000000000000000000000002"), [&] {
                           JournalOpenOptions o;
                           o.clock = [this] { return now.load(); };
                           o.require_existing = true;
                           return o;
                         }());
  struct Case {
    std::string name;
    double age;  // seconds since the left-over arm was made
    std::string final_state;
  } cases[] = {{"expired", 31.0, "expired"}, {"still armed", 1.0, "disarmed"}};
  for (const auto& c : cases) {
    const JournalResult left =
        earlier.create_arm(std::string("playtech"), std::string("single"), std::string("5"), std::string("5"), 30.0);
    ASSERT_TRUE(left.ok) << c.name << " " << left.reason_code;
    write_pointer_file(_arm_pointer_line(earlier.session_id(), {left.arm_id, left.armed_at, left.expires_at}));
    now = now + c.age;
    EXPECT_TRUE(disarm_real_bets_arm_file(store, "startup_recovery")) << c.name;
    EXPECT_FALSE(fs::exists(pointer)) << c.name;
    EXPECT_FALSE(real_bets_latched(pointer)) << c.name;
    EXPECT_EQ(arm_state(left.arm_id), c.final_state) << c.name;
    const JournalResult mine = arm();
    ASSERT_TRUE(mine.ok) << c.name << " " << mine.status;
    EXPECT_TRUE(real_bets_armed_by_file(store)) << c.name;
    ASSERT_TRUE(disarm_real_bets_arm_file(store)) << c.name;
    now = now + 40.0;
  }
}

TEST_F(ArmingTest, retirement_latches_what_it_cannot_prove_retired) {
  make_journal();
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string reason;
    std::string next_arming;  // arming retires with a reason of its own
  } cases[] = {
      {"unknown arm",
       [&] {
         _write_arm_pointer_atomically(pointer, {kUnknownArm, 1.0, 2.0});
       },
       "operator_disarmed", "arm_latched"},
      {"refused reason", [&] { ASSERT_TRUE(arm().ok); }, "no_such_reason", "created"},
      // An admitted arm: its attempt may be running.
      {"admitted",
       [&] {
         const JournalResult r = arm();
         ASSERT_TRUE(r.ok);
         ASSERT_TRUE(journal()->admit_attempt(r.arm_id, red_bet()).ok);
       },
       "operator_disarmed", "arm_latched"},
      {"no journal",
       [&] {
         _write_arm_pointer_atomically(pointer, {kUnknownArm, 1.0, 2.0});
         fs::remove(store + "/real_bet_journal.sqlite3");
       },
       "operator_disarmed", "arm_latched"},
  };
  for (const auto& c : cases) {
    _clear_real_bets_latch(pointer);
    fs::remove(pointer);
    now = now + 40.0;  // earlier cases' arms have run out
    c.prepare();
    const std::string named = (*_read_arm_pointer(pointer))["arm_id"];
    EXPECT_FALSE(disarm_real_bets_arm_file(store, c.reason)) << c.name;
    EXPECT_EQ(_latched_arm_id(pointer), named) << c.name;
    EXPECT_TRUE(fs::exists(pointer)) << c.name;
    EXPECT_EQ(get_active_real_bet_arm(store).status, "arm_latched") << c.name;
    EXPECT_EQ(arm().status, c.next_arming) << c.name;
  }
}

TEST_F(ArmingTest, disarm_retires_the_latched_arm_or_nothing) {
  make_journal();
  const std::int64_t events_before = count("SELECT COUNT(*) FROM audit_events");
  EXPECT_TRUE(disarm_real_bets_arm_file(store));
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_EQ(count("SELECT COUNT(*) FROM audit_events"), events_before) << "nothing to retire writes nothing";

  // A latch naming an armed arm, with no pointer left: the disarm finds the
  // arm through the latch.
  const JournalResult armed = arm();
  ASSERT_TRUE(armed.ok);
  fs::remove(pointer);
  _latch_real_bets(pointer, armed.arm_id);
  EXPECT_TRUE(disarm_real_bets_arm_file(store, "execution_failed"));
  EXPECT_FALSE(real_bets_latched(pointer));
  EXPECT_EQ(reasons(armed.arm_id).back(), "arm_disarmed:execution_failed");

  // A latch without an arm id stays after the disarm; the next arming clears it.
  _latch_real_bets(pointer);
  EXPECT_TRUE(disarm_real_bets_arm_file(store));
  EXPECT_TRUE(real_bets_latched(pointer));
  EXPECT_TRUE(arm().ok);
  EXPECT_FALSE(real_bets_latched(pointer));
}

// ------------------------------------------------------------------ the operator's switch (no caller in the program)

TEST_F(ArmingTest, switch_arms_with_operator_defaults_and_keeps_a_live_arm) {
  // A pristine folder: the switch may create the journal.
  EXPECT_EQ(set_real_bets_arm_file(true, store), pointer);
  const JournalResult first = get_active_real_bet_arm(store);
  ASSERT_TRUE(first.ok) << first.status;
  EXPECT_EQ(first.expires_at, now.load() + 300.0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM arms WHERE provider = 'playtech' AND table_id = 'single' "
                  "AND max_amount = '5.00' AND max_total_amount = '5.00'"),
            1);

  // On again while armed: the first arm stays with its caps and expiry.
  now = now + 10.0;
  set_real_bets_arm_file(true, store, 30.0, "playtech", "single", JournalValue(std::string("1")),
                         JournalValue(std::string("1")));
  EXPECT_EQ(get_active_real_bet_arm(store), first);

  // Off retires it, also on a latched path, and the retirement clears the
  // latch; on does nothing while latched.
  _latch_real_bets(pointer);
  set_real_bets_arm_file(false, store);
  EXPECT_EQ(arm_state(first.arm_id), "disarmed");
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_FALSE(real_bets_latched(pointer));
  _latch_real_bets(pointer);
  set_real_bets_arm_file(true, store);
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_EQ(count("SELECT COUNT(*) FROM arms"), 1);

  _clear_real_bets_latch(pointer);
  set_real_bets_arm_file(true, store);
  const JournalResult second = get_active_real_bet_arm(store);
  EXPECT_TRUE(second.ok);
  EXPECT_NE(second.arm_id, first.arm_id);
}

// ------------------------------------------------------------------ one program per folder

TEST_F(ArmingTest, a_second_program_on_the_folder_is_refused_and_the_first_keeps_its_arm) {
  make_journal();
  const JournalResult armed = arm();
  ASSERT_TRUE(armed.ok);
  const std::string bytes = read_pointer_file();

  EXPECT_EQ(run_second_program(store, {"lookup", "arm", "disarm"}),
            (std::vector<std::string>{"storage_in_use", "storage_in_use", "false"}));
  EXPECT_EQ(read_pointer_file(), bytes);
  EXPECT_EQ(arm_state(armed.arm_id), "armed");
  EXPECT_FALSE(real_bets_latched(pointer));
  EXPECT_EQ(get_active_real_bet_arm(store).arm_id, armed.arm_id);
}

// Deleting the lock file while the first program runs frees nothing: the second
// program still finds the folder taken, and the first keeps its arm.
TEST_F(ArmingTest, a_deleted_lock_file_still_keeps_a_second_program_out) {
  make_journal();
  const JournalResult armed = arm();
  ASSERT_TRUE(armed.ok);
  const std::string bytes = read_pointer_file();
  ASSERT_TRUE(fs::remove(store + "/real_bets.lock"));

  EXPECT_EQ(run_second_program(store, {"lookup", "arm", "disarm"}),
            (std::vector<std::string>{"storage_in_use", "storage_in_use", "false"}));
  EXPECT_EQ(read_pointer_file(), bytes);
  EXPECT_EQ(arm_state(armed.arm_id), "armed");
  EXPECT_EQ(get_active_real_bet_arm(store).arm_id, armed.arm_id);
  // And again after the first program's next look-up made a new lock file.
  EXPECT_TRUE(fs::exists(store + "/real_bets.lock"));
  ASSERT_TRUE(fs::remove(store + "/real_bets.lock"));
  EXPECT_EQ(run_second_program(store, {"arm"}), std::vector<std::string>{"storage_in_use"});
}

TEST_F(ArmingTest, a_link_in_place_of_the_folder_lock_refuses_real_betting) {
  make_journal();
  fs::create_symlink(root / "elsewhere.lock", store + "/real_bets.lock");
  EXPECT_EQ(arm().status, "storage_lock_failed");
  EXPECT_EQ(get_active_real_bet_arm(store).status, "storage_lock_failed");
  EXPECT_FALSE(disarm_real_bets_arm_file(store));
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_FALSE(fs::exists(root / "elsewhere.lock"));
}

TEST_F(ArmingTest, the_folder_is_free_again_once_its_program_ends) {
  make_journal();
  now = time_now();  // the other program runs on the wall clock
  const std::vector<std::string> other = run_second_program(store, {"arm"});
  ASSERT_EQ(other.size(), 1u);
  ASSERT_EQ(other[0].rfind("created ", 0), 0u) << other[0];
  const std::string left = other[0].substr(8);

  // Its pointer is foreign here; the recovery disarms its arm.
  EXPECT_EQ(get_active_real_bet_arm(store).status, "arm_pointer_invalid");
  EXPECT_EQ(reasons(left).back(), "arm_disarmed:process_restarted");
  EXPECT_TRUE(arm().ok);
  EXPECT_EQ(run_second_program(store, {"lookup"}), std::vector<std::string>{"storage_in_use"});
}

}  // namespace
}  // namespace kvaro
