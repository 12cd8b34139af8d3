#pragma once
// The typed messages from the mission (and the workers beside it) to the window: one
// struct per kind, one std::variant of them all. The window reads them with std::visit
// and a handler per struct, so a kind it does not handle fails to compile.
//
// Every struct is a plain value: it is built on the posting thread, moved through the
// queue and read on the window thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "reduvuze_ved/session/session_commands.hpp"
#include "reduvuze_ved/session/session_status.hpp"
#include "util/overloaded.hpp"

namespace kvaro::mission {

// A number the play loop read from the table.
struct NumberShown {
  int number = 0;
};
// A bet the play loop placed.
struct BetPlaced {
  StrategyKey strategy = StrategyKey::divu;
  double amount = 0;
};
// A bet signal, with the play loop's timing record (detected_at, detect_ms, delay_cfg,
// total_ms, rec).
struct BetAlert {
  StrategyKey strategy = StrategyKey::divu;
  double amount = 0;
  nlohmann::ordered_json meta;
};
// The play loop's status line.
struct StatusText {
  std::string status;
};
// An error line for the activity log.
struct ErrorText {
  std::string text;
};
// An information line for the activity log.
struct InfoText {
  std::string text;
};
// The play loop paused itself for safety.
struct SafetyPause {
  std::string reason;
};
// A bet whose clicks finished and that the engine now holds open.
struct BetConfirmed {
  StrategyKey strategy = StrategyKey::divu;
  double stake = 0;
};
// A bet that a number settled, with the engine's session profit after it.
struct Settled {
  StrategyKey strategy = StrategyKey::divu;
  bool won = false;
  double profit = 0;
  double session_profit = 0;
};
// The mission thread of mission `token` ended (or the stop found it ended).
struct MissionStopped {
  std::uint64_t token = 0;
};
// The balance-proof prompt's detail: shown, changed, or removed (none).
struct BalanceProofPrompt {
  std::optional<nlohmann::ordered_json> detail;
};
// A browser session command ended: the worker's generation, the session's status
// snapshot, the error text (empty when none) and the command.
struct BrowserCommandDone {
  std::uint64_t token = 0;
  std::optional<session::SessionStatus> status;
  std::string error;
  session::SessionCommand command;
  std::string detail;  // the refusal's reason beyond its code (CommandOutcome::detail)
};
// The one-click flow's table balance read: the flow's generation and the balance, or none.
// `table_not_shown`: the bound table was not read, being no longer the one the user is
// looking at (its tab closed or behind another, or another table in it); the table must
// be detected again.
struct OneClickBalance {
  std::uint64_t token = 0;
  std::optional<double> value;
  bool table_not_shown = false;
};
// The browser mission's session status, with the code to show when one came with it
// (a refusal's public or display code).
struct BrowserMissionStatus {
  std::optional<session::SessionStatus> status;
  std::optional<std::string> error;
};
// A bet whose clicks ended because the page controller would not make one of them,
// left to the bet check: its attempt and why (none: the controller gave no reason).
// The window tells it beside the check while that attempt waits for it.
struct BetClicksRefused {
  std::string attempt_id;
  std::optional<journal::ClickRejection> rejection;
};
// A bet whose first click the page controller would not make, why (none: it gave no
// reason): no target was clicked, the bet was closed without effect by itself and the
// mission goes on. The window tells it on the panel's line until the next bet goes out
// or the mission ends.
struct FirstClickRefused {
  std::optional<journal::ClickRejection> rejection;
};
// A release newer than this version.
struct UpdateAvailable {
  nlohmann::ordered_json release;
};
// The update download's progress, in bytes.
struct UpdateProgress {
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
};
// A verified update download.
struct UpdateDownloaded {
  std::string filepath;
  std::string version;
};
// The update download failed.
struct UpdateError {
  std::string error_msg;
};

using MissionEvent =
    std::variant<NumberShown, BetPlaced, BetAlert, StatusText, ErrorText, InfoText, SafetyPause, BetConfirmed, Settled,
                 MissionStopped, BalanceProofPrompt, BrowserCommandDone, OneClickBalance, BrowserMissionStatus,
                 BetClicksRefused, FirstClickRefused, UpdateAvailable, UpdateProgress, UpdateDownloaded, UpdateError>;

// A visitor of one lambda per kind: std::visit(Overloaded{[](const NumberShown&) {...}, ...}, event).
using kvaro::Overloaded;

}  // namespace kvaro::mission
