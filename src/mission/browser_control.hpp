#pragma once
// The browser mission as the window drives it: the window holds its browser table
// session only as a handle and reaches it through these calls, below the window and
// without Tk. The session's typed snapshot (session::SessionStatus) and its typed
// commands (session::SessionCommand) are what the window reads and sends; the one-click
// stages that wait on the session run here on their own threads and come back as the
// mission's events. The mission's start is built in mission/browser_start.hpp.
//
// Thread contract: every call may run on any thread unless it says otherwise; each
// takes the session's own lock for as long as the session method it calls.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/admission/admission_settings.hpp"
#include "core/admission/balance_evidence.hpp"
#include "core/admission/setting_value.hpp"
#include "mission/mission_events.hpp"
#include "mission/mission_stop.hpp"
#include "mission/observation_mission.hpp"
#include "reduvuze_ved/session/session_commands.hpp"
#include "reduvuze_ved/session/session_status.hpp"
#include "util/decimal.hpp"

namespace kvaro {
struct ReduvuzeVEDConfig;
class DataManager;
class LiveNumberSource;
class StrategyManager;
}  // namespace kvaro

namespace kvaro::session {
class SingleTableSession;
}  // namespace kvaro::session

namespace kvaro::mission {

struct AppShared;
class MissionRunner;

// The window's handle on its browser table session (null: none).
using BrowserSessionPtr = std::shared_ptr<session::SingleTableSession>;

// ---- the session and its snapshot ----

// A new session for `config`, with `live_source` as its collector and
// `money_click_noted` as the book it asks before it closes an attempt as never placed
// (session::SessionOptions::money_click_noted).
BrowserSessionPtr make_browser_session(const ReduvuzeVEDConfig& config, std::shared_ptr<LiveNumberSource> live_source,
                                       std::function<bool(const std::string& attempt_id)> money_click_noted = {});
// The session's status snapshot; `session` must not be null.
session::SessionStatus status_of(const BrowserSessionPtr& session);
// The same, none without a session.
std::optional<session::SessionStatus> status_if(const BrowserSessionPtr& session);
// Closes the session for good (its browser stopped).
void close_browser_session(const BrowserSessionPtr& session);
// Ends the session's mission ("mission_stopped"); throws when it cannot.
session::SessionStatus end_browser_mission(const BrowserSessionPtr& session);
// Switches real bets off after a command that could not start; throws when it cannot.
void disarm_browser_session(const BrowserSessionPtr& session, const session::SessionStatus& expected);
// The process id of the driver that started the session's browser; none while closed.
std::optional<int> browser_driver_pid(const BrowserSessionPtr& session);
// The session's browser went away by itself (killed, crashed) while the session still
// holds it open. Does not block.
bool browser_gone(const BrowserSessionPtr& session);
// The address the session's browser tab shows now (location.href), asked of its page
// (blocks up to 10 s: not on the Tk thread); none while closed or when it cannot be read.
std::optional<std::string> browser_page_address(const BrowserSessionPtr& session);
// Throws the session's refusal "table_not_ready" without a session.
void require_browser_session(const BrowserSessionPtr& session);
// The reason code of a session refusal; none for any other failure.
std::optional<std::string> session_refusal_code(const std::exception& e);

// The bound table as the user is shown it (SingleTableSession::bound_table_name);
// empty without a session.
std::string bound_table_name(const BrowserSessionPtr& session);
// The tables the session's last detection named (SingleTableSession::detection_tables);
// empty without a session.
std::vector<std::string> detection_tables(const BrowserSessionPtr& session);

// ---- what the mission texts read ----

AdmissionSettings browser_admission_settings(const BrowserSessionPtr& session);
// What a new mission would freeze, read from the session's configuration.
AdmissionSettings preview_browser_mission(const BrowserSessionPtr& session, const BaseUnits& base_units,
                                          std::int64_t original_recoveries, double stop_loss_pct, bool continuous);
BalanceEvidence browser_balance_evidence(const BrowserSessionPtr& session);

// ---- the one-click stages ----

// The user's proof of the refused footer's amount: true when the session accepted and
// recorded it; false without a session. Throws when the session cannot take a proof.
bool confirm_user_balance(const BrowserSessionPtr& session, const Decimal& amount);
// The stake and payout of the bet whose settlement is uncertain, or none (also without
// a session).
std::optional<std::pair<Decimal, std::optional<double>>> missed_spin_detail(const BrowserSessionPtr& session);
// Reads the table balance off the footer on the thread "OneClickBalance" and posts a
// OneClickBalance event of run `token` (no value when it cannot read a positive one,
// also when the thread cannot start). With `confirm_table`, the bound table is read
// only while it is still the one the user is looking at
// (SingleTableSession::bound_table_in_front); otherwise the event says so.
void read_table_balance_async(const BrowserSessionPtr& session, const std::shared_ptr<AppShared>& shared,
                              std::uint64_t token, bool confirm_table);
// Books a hand-settled attempt in every book (MissionRunner::book_attempt_settlement),
// against the reservation its signal names; a summary the session cannot give books
// nothing (and is logged). Answers the attempt's signal when its settlement was read.
std::optional<std::string> book_hand_settlement(MissionRunner& runner, const BrowserSessionPtr& session,
                                                const std::string& attempt_id);
// The profit of the session record that lists the bet of `signal_id` (or keeps its mark,
// the bet un-counted as having had no effect), or none.
std::optional<double> record_profit_of_signal(const DataManager& books, const std::string& signal_id);
// The number the program holds for the round of an attempt its footer never proved (by
// which the other books were settled), or none; none as well without a session.
std::optional<int> held_round_number(const BrowserSessionPtr& session, const std::string& attempt_id);
// In one read of the journal: the differing numbers it keeps for the round of such an
// attempt (it is then uncertain), empty when they agree; and the number held for that
// round where the program doubted it (a round may have been lost before it). Nothing
// without a session.
session::RoundDoubt round_doubt(const BrowserSessionPtr& session, const std::string& attempt_id);
// The refusals of the clicks of the attempt the session holds for the bet check, as its
// journal recorded them in the run that made them (journal::click_refusals), so that a
// new session, a restart of the program included, tells them as that run did. Only that
// attempt's events are read, through a read-only connection of its own (a busy journal
// waits up to 2 s); empty without a session, without such an attempt, and when the
// journal cannot be read (logged): the check is then asked plainly.
std::vector<BetClicksRefused> recorded_bet_refusals(const BrowserSessionPtr& session);
// Writes again the settlements the session keeps queued (the journal could not write
// them); true when none is left. Throws what the session's drain throws.
bool drain_browser_settlements(const BrowserSessionPtr& session);
// The session's dry run of a recommendation for an observation mission: the table
// checked and the plan compiled and run without a click.
ObservationMission::DryRun observation_dry_run(BrowserSessionPtr session, std::shared_ptr<StrategyManager> engine);

}  // namespace kvaro::mission
