#pragma once
// MissionStop: why a mission stops, as one value. An engine's terminal stop
// (kept in the spelling it came in: the engine's capitals or the session's
// stop code), a refusal code of the session or of the bet path, one of the
// play loop's own reasons, one of the window's, or, for a screen mission,
// whatever other text it was handed (a screen mission records its reason as
// given).
//
// From it the stop reads what each side needs: the session's stop code, and
// the reason the mission's end records (the reason itself when it is public,
// else the session's code). The window, the runner and the roads hand the stop
// on as this value; text becomes a stop only through from_text, where a reason
// arrives as text (the engine's status, a test's command). Pure; any thread.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/runtime/stop_reason.hpp"
#include "util/refusal_code.hpp"

namespace kvaro {
struct Recommendation;
}  // namespace kvaro

namespace kvaro::session {
class SessionReason;
}  // namespace kvaro::session

namespace kvaro::mission {

class MissionStop {
 public:
  // The play loop's reasons: the spin flow stalled, a settlement stayed uncertain.
  enum class Loop { spin_flow_stalled, settlement_uncertain };
  // The window's: the user's stop, the auto loop's end, an uncertain or a pending bet.
  enum class Window { manual, auto_loop_ended, uncertain, pending };
  // An engine's stop in one of its two spellings.
  struct Engine {
    StopReason reason;
    bool upper = true;  // the engine's capitals ("STOP_LOSS"); false: the session's code
    bool operator==(const Engine&) const = default;
  };

  // Implicit: each kind of stop is a stop wherever one is asked for.
  MissionStop(Engine engine) : value_(engine) {}
  MissionStop(StopReason reason) : value_(Engine{reason, true}) {}
  MissionStop(RefusalCode code) : value_(code) {}
  MissionStop(Loop loop) : value_(loop) {}
  MissionStop(Window window) : value_(window) {}

  // The stop a reason's text names, looked up exactly (case included): an
  // engine's stop in either spelling first, then a refusal code, the loop's
  // and the window's words; any other text is kept as it is.
  static MissionStop from_text(std::string_view text);
  // The stop a session's reason names: its refusal code, the loop's uncertain
  // settlement, or any other cause kept as its text (as from_text reads it).
  static MissionStop of(const session::SessionReason& reason);
  // The stop an engine's STOP names: the engine hands its reason over as text.
  static MissionStop of(const Recommendation& stop);

  // The reason as it was given.
  std::string_view text() const;
  // The code the browser session stops its mission with: the engine's limit
  // the session enforces, the session's own stop codes as they are, anything
  // else "mission_stopped".
  RefusalCode session_code() const;
  // Whether the mission's end records the reason unchanged: an engine's stop,
  // a reason the session has a stop code for, a refusal code of the play loop,
  // the loop's reasons and the window's but its user's stop.
  bool is_public() const;
  // The reason the end of a browser mission records: the reason itself when
  // public, else the session's code.
  MissionStop public_stop() const;
  // The refusal code whose text the stop is: a refusal code, or an engine's
  // stop in the session's spelling; none for the others (the window's words,
  // the loop's, the engine's capitals), which the session refuses as a stop.
  std::optional<RefusalCode> refusal() const;
  // The engine's stop, in the spelling it came in; none for the other kinds.
  std::optional<Engine> engine() const;

  bool operator==(const MissionStop&) const = default;

 private:
  explicit MissionStop(std::string other) : value_(std::move(other)) {}
  std::variant<Engine, RefusalCode, Loop, Window, std::string> value_;
};

// Test output and log streams print the reason as it was given.
std::ostream& operator<<(std::ostream& out, const MissionStop& stop);

}  // namespace kvaro::mission
