// The window's commands to the session as one variant: every command reaches the
// method that carries it out, with the expected status where it takes one; a command
// that is none of them cannot be built; and the session itself is the program's target.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "reduvuze_ved/session/session_commands.hpp"
#include "reduvuze_ved/session/session_error.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

using session::SessionCommand;
using session::SessionStatus;

// No text, number or other value becomes a command: a misspelt name does not compile.
static_assert(!std::is_constructible_v<SessionCommand, std::string>);
static_assert(!std::is_constructible_v<SessionCommand, const char*>);
static_assert(!std::is_constructible_v<SessionCommand, std::string_view>);
static_assert(!std::is_constructible_v<SessionCommand, int>);
static_assert(!std::is_convertible_v<std::string, SessionCommand>);
static_assert(std::variant_size_v<SessionCommand> == 7);

// Which handler a command reached, with what.
struct Call {
  std::string method;
  const SessionStatus* expected = nullptr;
  std::string attempt_id;
  std::string resolution;
  std::optional<std::int64_t> number;
  bool operator==(const Call&) const = default;
};

struct RecordingTarget {
  std::vector<Call> calls;
  void open_browser(const SessionStatus* e) { calls.push_back({"open_browser", e}); }
  void stop_browser() { calls.push_back({"stop_browser"}); }
  void detect_table(const SessionStatus* e) { calls.push_back({"detect_table", e}); }
  void enable_real(const SessionStatus* e) { calls.push_back({"enable_real", e}); }
  void disable_real() { calls.push_back({"disable_real"}); }
  void reconcile_pending(const std::string& id, std::optional<journal::Resolution> resolution, const SessionStatus* e) {
    calls.push_back({"reconcile_pending", e, id, resolution ? std::string(journal::to_text(*resolution)) : ""});
  }
  void reconcile_settlement(const std::string& id, const std::optional<std::int64_t>& number, const SessionStatus* e,
                            bool over_held_number) {
    calls.push_back({"reconcile_settlement", e, id, over_held_number ? "over_held_number" : "", number});
  }
};

TEST(SessionCommands, EachCommandReachesItsOwnHandlerWithItsArguments) {
  const SessionStatus expected;
  const SessionStatus* const e = &expected;
  const std::string id = "00000000-0000-4000-8000-000000000001";
  struct Case {
    SessionCommand command;
    Call call;
    bool revoking;
  };
  const std::vector<Case> cases{
      {session::OpenBrowser{}, {"open_browser", e}, false},
      {session::StopBrowser{}, {"stop_browser", nullptr}, true},
      {session::DetectTable{}, {"detect_table", e}, false},
      {session::EnableReal{}, {"enable_real", e}, false},
      {session::DisableReal{}, {"disable_real", nullptr}, true},
      {session::ReconcilePending{id, journal::Resolution::no_effect},
       {"reconcile_pending", e, id, "reconciled_no_effect"},
       false},
      {session::ReconcileSettlement{id, 17}, {"reconcile_settlement", e, id, "", 17}, false},
      {session::ReconcileSettlement{id, std::nullopt}, {"reconcile_settlement", e, id, "", std::nullopt}, false},
      {session::ReconcileSettlement{id, 17, true}, {"reconcile_settlement", e, id, "over_held_number", 17}, false},
  };
  std::set<std::string_view> names;
  for (const Case& c : cases) {
    RecordingTarget target;
    session::dispatch_command(target, c.command, expected);
    ASSERT_EQ(target.calls.size(), 1u) << session::command_name(c.command);
    EXPECT_EQ(target.calls.front(), c.call) << session::command_name(c.command);
    // The name is the handler's; the revoking commands are sent without an expected status.
    EXPECT_EQ(session::command_name(c.command), c.call.method);
    EXPECT_EQ(session::is_revoking(c.command), c.revoking) << c.call.method;
    names.insert(session::command_name(c.command));
  }
  EXPECT_EQ(names.size(), std::variant_size_v<SessionCommand>);
}

TEST(SessionCommands, TheSessionCarriesThemOutWithItsOwnRefusals) {
  TempDir tmp;
  auto browser = std::make_shared<ScriptedBrowser>();
  browser->detections.push_back([] { return detected(); });
  const auto s = make_session(tmp.path(), browser);
  // Before the browser is open the table cannot be detected.
  try {
    session::run_command(*s, session::DetectTable{}, s->snapshot_status());
    ADD_FAILURE() << "detect_table ran without a browser";
  } catch (const session::SessionError& e) {
    EXPECT_EQ(e.reason_code(), "browser_not_open");
  }
  // A stale expected status is refused; the revoking stop needs none.
  SessionStatus stale = s->snapshot_status();
  stale.generation += 3;
  EXPECT_THROW(session::run_command(*s, session::OpenBrowser{}, stale), session::SessionError);
  session::run_command(*s, session::OpenBrowser{}, s->snapshot_status());
  session::run_command(*s, session::DetectTable{}, s->snapshot_status());
  EXPECT_FALSE(s->snapshot_status().capability_map_sha256.empty());
  session::run_command(*s, session::StopBrowser{}, stale);
  EXPECT_EQ(s->snapshot_status().state, session::SessionState::stopped);
}

}  // namespace
}  // namespace kvaro::test
