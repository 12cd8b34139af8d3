#pragma once
// The money texts of a browser mission: the settings a mission started now would
// freeze, the plan and envelope lines of its strategies, its largest stake, its
// stop-loss figure and texts, and the one confirmation the user reads before
// real bets are switched on. Every amount comes from the same frozen admission
// settings that judge each bet; nothing here computes a limit of its own.
//
// Money is exact decimal arithmetic: a floating-point value enters through its
// shortest decimal text. The stop-loss is rounded up to the cent. Plain
// functions without state, called on the window thread.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/admission/admission_settings.hpp"
#include "core/admission/admission_sources.hpp"
#include "core/admission/setting_value.hpp"
#include "core/engine/strategy_set.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "util/decimal.hpp"
#include "util/refusal_code.hpp"

namespace kvaro {
class StrategyManager;
}

// Its own namespace: `brl` here is not the theme's money formatter.
namespace kvaro::gui::mission_texts {

// What the mission texts read of the strategy engine, taken at one moment.
// Also the engine as the admission settings see it, so the preview without a
// session is the engine's own standalone settings.
struct MissionEngine final : AdmissionEngine {
  StrategySet active;
  // Base units of the five streak strategies, in the order of STREAK_STRATEGIES.
  std::array<double, 5> units{5.0, 5.0, 5.0, 5.0, 5.0};
  std::int64_t original_level = 2;  // the Original's max_level (0 to 2)
  bool continuous = false;          // continuous_live
  double stop_loss_fraction = 0.1;  // stop_loss_pct: 0.1 is 10 %
  bool original_zero = false;       // has_original_zero
  double bankroll = 1500.0;
  std::optional<double> initial_bankroll = 1500.0;
  bool bankroll_proven = false;
  double stop_win_amount = 0.0;
  double profit_lock_step = 5.0;

  double base_unit(std::string_view key) const override;
  std::int64_t original_max_level() const override { return original_level; }
  bool continuous_live() const override { return continuous; }
  double stop_loss_pct() const override { return stop_loss_fraction; }
};

// The engine's fields as they stand now (takes the engine's lock for the base units).
MissionEngine read_mission_engine(StrategyManager& manager);

// The inputs of a browser session's settings preview.
struct PreviewRequest {
  BaseUnits base_units;
  std::int64_t original_recoveries = 0;
  double stop_loss_pct = 0.0;
  bool continuous = false;
};

// What the mission texts read of the single-table browser session. A caller with
// a session fills every member; no session is a null pointer. A member that
// throws passes its error on, except where a text says otherwise.
struct MissionSessionView {
  // The mission id of the session's status snapshot; empty while no mission runs.
  std::function<std::string()> mission_id;
  // The settings the running mission's admission applies.
  std::function<AdmissionSettings()> admission_settings;
  // The settings a mission started now with these inputs would freeze.
  std::function<AdmissionSettings(const PreviewRequest&)> preview_mission_settings;
  // The detected table's provider key of the status snapshot; empty before detection.
  std::function<std::string()> provider;
  // The bound table as the user is shown it (its tab's title and address); empty (or
  // unset) when none is bound or it could not be named.
  std::function<std::string()> table_name;
};

// ---- stake and envelope lines ---------------------------------------------------

// The settings a mission started now would freeze: without a session the
// engine's standalone settings (`continuous` unused), else the session's preview
// of the engine's units, Original level and stop-loss fraction.
AdmissionSettings preview_settings(const MissionEngine& engine, const MissionSessionView* session,
                                   bool continuous = false);

// "R$" and the amount: no thousands separator, no decimals for a whole amount,
// else two decimals rounded half to even with a comma (2.675 gives "R$2,68");
// "saldo não comprovado" for a value that is no amount.
std::string brl(const SettingValue& value);
std::string brl(const std::optional<Decimal>& value);
std::string brl(const Decimal& value);

// The levels of the strategy in this mission, ascending: the Original's 0 to
// `original_recoveries`, any other key's 0 and 1.
std::vector<std::int64_t> _levels(const AdmissionSettings& settings, std::string_view name);

// What the strategy stakes at its base and at each recovery level of this
// mission. The Original without recovery gives two lines. Throws
// std::out_of_range for a missing plan and std::invalid_argument for a base plan
// that is no pair.
std::string _plan_line(const AdmissionSettings& settings, std::string_view name);

// One line per active strategy level (strategies by key): the envelope the
// admission applies at that level, or that the level is refused. Settings not
// given: the running mission's when the session has one, else the preview.
std::vector<std::string> envelope_lines(const MissionEngine& engine, const MissionSessionView* session,
                                        const std::optional<Decimal>& balance,
                                        const std::optional<AdmissionSettings>& settings = std::nullopt);

// The largest stake one attempt of the active strategies can place at this
// mission's levels, with its label; (0, "") with no active strategy.
std::pair<Decimal, std::string> _largest_stake(const MissionEngine& engine, const AdmissionSettings& settings);

// ---- stop-loss ------------------------------------------------------------------

// The engine's stop-loss fraction of the bankroll, rounded up to the cent; no
// value without a bankroll or for the Original without recovery (the session
// fixes that stop itself). Throws DecimalInvalidOperation for a bankroll that is
// no number.
std::optional<Decimal> mission_stop_loss(const MissionEngine& engine, const SettingValue& bankroll);

// The confirmation's stop-loss heading and amount text.
std::pair<std::string, std::string> _stop_loss_text(const MissionEngine& engine, const std::optional<Decimal>& balance,
                                                    bool proven, bool current);

// The confirmation's stop-loss bullet, with the overshoot warning of the
// largest stake when there is one.
std::string _stop_loss_line(const MissionEngine& engine, const AdmissionSettings& settings,
                            const std::optional<Decimal>& balance, bool proven, bool current);

// ---- the confirmation -------------------------------------------------------------

// The balance source that proves a balance.
inline constexpr std::string_view TABLE_BALANCE_SOURCE = "lida da mesa";
inline constexpr std::string_view WATCH_ONLY_TEXT = "Mesa Pragmatic/Skywind: Kvaro só acompanha (sem leitura de saldo)";

// Whether the detected table's provider has a balance reader; true in doubt (no
// session, no provider yet, a status that cannot be read).
bool provider_reads_balance(const MissionSessionView* session);

// The short financial status line of a session's reason code, "(<code>)" at its
// end; no value for a code without a text. On a Pragmatic or Skywind table an
// unknown balance is the watch-only sentence.
std::optional<std::string> financial_status(std::optional<RefusalCode> reason, std::string_view provider = {});

// The fields of a session status that say whether its latest attempt settles.
struct AttemptSettlement {
  std::optional<journal::AttemptState> attempt_state;
  bool settlement_uncertain = false;
  bool previous_session_attempt = false;
  bool auto_no_effect = false;
};

// Whether the latest attempt waits for the user's bet check: a confirmed bet
// whose settlement is uncertain, or a settlement state that is not a plain
// confirmation of this run (and was not resolved automatically as no effect).
bool needs_settlement(const AttemptSettlement& status);

struct ConfirmationInputs {
  SettingValue balance{};               // the bankroll offered; no value: none
  std::optional<std::string> source{};  // its source text
  bool current = false;                 // for the mission already running
  SettingValue daily_loss_cap{};        // the profile's kept daily cap; no value: off
};

struct MissionConfirmation {
  std::string text;
  // The settings the text was built from (the window keeps them as its preview).
  AdmissionSettings settings;
};

// The confirmation text from given settings. Throws MissionPolicyError when the
// configuration is outside the mission policy (validated with at most one
// Original recovery).
std::string confirmation_text(const MissionEngine& engine, const AdmissionSettings& settings,
                              const MissionSessionView* session, const ConfirmationInputs& inputs);

// The confirmation of a start (a continuous preview) or, with `current` and a
// running mission, of that mission's settings.
MissionConfirmation mission_confirmation(const MissionEngine& engine, const MissionSessionView* session,
                                         const ConfirmationInputs& inputs);

}  // namespace kvaro::gui::mission_texts
