#pragma once
// The commands the window gives the browser session, one struct each, in one variant.
// A command that is not one of these cannot be written: there is no text to misspell.
// Each carries the name the activity texts and the logs know it by, and whether it
// revokes work in flight (accepted while another command runs).
//
// run_command hands a command to the session method that carries it out, with the
// status the window saw as its expected status; the revoking commands take none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "reduvuze_ved/session/session_status.hpp"

namespace kvaro::session {

struct OpenBrowser {
  static constexpr std::string_view name = "open_browser";
  static constexpr bool revoking = false;
  bool operator==(const OpenBrowser&) const = default;
};
struct StopBrowser {
  static constexpr std::string_view name = "stop_browser";
  static constexpr bool revoking = true;
  bool operator==(const StopBrowser&) const = default;
};
struct DetectTable {
  static constexpr std::string_view name = "detect_table";
  static constexpr bool revoking = false;
  bool operator==(const DetectTable&) const = default;
};
struct EnableReal {
  static constexpr std::string_view name = "enable_real";
  static constexpr bool revoking = false;
  bool operator==(const EnableReal&) const = default;
};
struct DisableReal {
  static constexpr std::string_view name = "disable_real";
  static constexpr bool revoking = true;
  bool operator==(const DisableReal&) const = default;
};
// The operator's resolution of the pending attempt `attempt_id` (none is
// refused as an invalid reconciliation).
struct ReconcilePending {
  static constexpr std::string_view name = "reconcile_pending";
  static constexpr bool revoking = false;
  std::string attempt_id;
  std::optional<journal::Resolution> resolution;
  bool operator==(const ReconcilePending&) const = default;
};
// The hand settlement of the attempt `attempt_id` with the table's result, or none.
struct ReconcileSettlement {
  static constexpr std::string_view name = "reconcile_settlement";
  static constexpr bool revoking = false;
  std::string attempt_id;
  std::optional<std::int64_t> result_number;
  // The operator chose this number over another one the program holds for the bet's round.
  bool over_held_number = false;
  bool operator==(const ReconcileSettlement&) const = default;
};

using SessionCommand =
    std::variant<OpenBrowser, StopBrowser, DetectTable, EnableReal, DisableReal, ReconcilePending, ReconcileSettlement>;

inline std::string_view command_name(const SessionCommand& command) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::name; }, command);
}
inline bool is_revoking(const SessionCommand& command) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::revoking; }, command);
}
template <class Command>
bool is_command(const SessionCommand& command) {
  return std::holds_alternative<Command>(command);
}

// Hands `command` to the method of `target` that carries it out. The session is the
// program's target; the template lets a test see which handler each command reaches.
template <class Target>
void dispatch_command(Target& target, const SessionCommand& command, const SessionStatus& expected) {
  struct Visitor {
    Target& t;
    const SessionStatus& expected;
    void operator()(const OpenBrowser&) const { t.open_browser(&expected); }
    void operator()(const StopBrowser&) const { t.stop_browser(); }
    void operator()(const DetectTable&) const { t.detect_table(&expected); }
    void operator()(const EnableReal&) const { t.enable_real(&expected); }
    void operator()(const DisableReal&) const { t.disable_real(); }
    void operator()(const ReconcilePending& c) const { t.reconcile_pending(c.attempt_id, c.resolution, &expected); }
    void operator()(const ReconcileSettlement& c) const {
      t.reconcile_settlement(c.attempt_id, c.result_number, &expected, c.over_held_number);
    }
  };
  std::visit(Visitor{target, expected}, command);
}

class SingleTableSession;
// dispatch_command on the session; its refusals (SessionError) reach the caller.
void run_command(SingleTableSession& session, const SessionCommand& command, const SessionStatus& expected);

}  // namespace kvaro::session
