#pragma once
// FooterReader: the table footer of the detected table, read inside the page.
//
// - The Evolution-style footer (Evolution and Ezugi tables: balance and stake)
//   and the Playtech footer (balance, stake and win), each as one immutable
//   record carrying opaque page and frame tokens, so that a later reading can
//   prove it comes from the very same page and frame.
// - The Playtech round state (the dealer's message) and table balance.
// - The wait after a plan's clicks until the Playtech footer shows the plan's
//   stake and the reduced balance.
// - The balance proof of an Original mission without recovery levels: two
//   agreeing readings, a re-check before every real bet, every refusal logged
//   once and kept, and the user's confirmation of a refused balance.
//
// Thread and lifetime contract. One FooterReader per page controller; create it
// with that controller and the table probe whose ids the capability maps carry.
// The *_on_page functions run on the page thread inside page tasks; every
// other public function is called from a thread other than the page thread and
// waits for its page task (3.0 s or 10.0 s). A page task the caller stopped
// waiting for may still run later: everything it touches lives in a shared
// core that the task keeps alive.
//
// The balance-proof state (strict flag, absent-stake grant, admission proof,
// stable proof, refusal detail, last logged refusal, user balance proof,
// preflight drift record) is written by the session's threads and read, the
// user balance proof also cleared, on the page thread, where a page task that
// already timed out may still run. All eight fields sit behind one mutex, a
// leaf of the lock order: it is held only to read or write them, never across
// a page call, a log line or another lock.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime/round_state.hpp"
#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/providers/footer_records.hpp"
#include "util/decimal.hpp"

namespace kvaro {
class ReduvuzeVEDController;
namespace plan {
class PlanExecutionLease;
}
namespace providers {
class SemanticCapabilityMap;
}
namespace pw {
class Page;
class Frame;
}  // namespace pw
}  // namespace kvaro

namespace kvaro::table {

class TableProbe;
class TableProbeState;

using providers::EvolutionFinancialSnapshot;
using providers::FinancialSnapshot;
using providers::PlaytechFinancialSnapshot;

// No pre-taken footer reading was handed in: the reader evaluates its script.
// A handed-in null or empty list is a reading (and refused as one).
using RawReading = std::optional<pw::JsValue>;
inline constexpr std::nullopt_t UNREAD = std::nullopt;

// The footer page scripts: one self-invoking expression each, so that the
// plan click snapshot can embed them.
// The Evolution footer: [{kind, text, signal_id}, ...] of the shown elements.
extern const char* const EVOLUTION_FINANCIAL_SNAPSHOT_JS;
// The Playtech footer: {"balance": [...], "stake": [...], "win": [...]}.
extern const char* const PLAYTECH_FINANCIAL_SNAPSHOT_JS;

inline constexpr double EVOLUTION_FINANCIAL_TIMEOUT_SECONDS = 10.0;
inline constexpr double FOOTER_READ_TIMEOUT_SECONDS = 3.0;
inline constexpr double PLAN_FINANCIAL_EFFECT_TIMEOUT_SECONDS = 10.0;
inline constexpr double PLAYTECH_AFTER_WIN_STABLE_GAP_SECONDS = 1.2;
inline constexpr double PLAYTECH_AFTER_WIN_STABLE_DEADLINE_SECONDS = 1.5;
inline constexpr double PLAYTECH_FINANCIAL_REREAD_SECONDS = 2.0;
inline constexpr double BALANCE_PROOF_READ_GAP_SECONDS = 0.05;

// A stable after-win footer proven at admission: the map and run it was read
// in, the reading, and the monotonic time (s) taken just before the first read.
struct StableProof {
  std::string map_sha256;
  std::string generation;
  PlaytechFinancialSnapshot snapshot;
  double started = 0;
};

// The session's grant to count an absent Playtech stake field as 0: no bet of
// this session is on the table.
struct AbsentStakeGrant {
  std::string map_sha256;
  std::optional<std::string> signal_id;
  std::optional<Decimal> payout;            // the last settled payout, above 0
  std::optional<Decimal> expected_balance;  // the footer balance the journal expects
};

// The admission proof: three items after an accepted reading, five once the
// re-check before a real bet has bound it to a signal and a session generation.
struct AdmissionProof {
  std::string map_sha256;
  std::string generation;
  FinancialSnapshot reading;
  std::optional<std::string> signal_id;
  std::optional<std::int64_t> session_generation;
  bool rebound() const { return signal_id.has_value(); }
};

struct UserBalanceProof {
  std::string map_sha256;
  std::string generation;
  PlaytechFinancialSnapshot reading;
  bool operator==(const UserBalanceProof&) const = default;
};

struct PreflightDrift {
  std::string map_sha256;
  std::string generation;
  std::string signal_id;
  bool operator==(const PreflightDrift&) const = default;
};

// The last refused balance reading.
struct BalanceRefusalDetail {
  std::optional<Decimal> balance;
  std::optional<Decimal> expected;
  std::string map;
  std::string generation;
  std::optional<FinancialSnapshot> snapshot;  // the second reading
  bool confirmable = false;
};

// What the window may show of the last refusal ("balance", "expected",
// "confirmable").
struct BalanceRefusalView {
  std::optional<Decimal> balance;
  std::optional<Decimal> expected;
  bool confirmable = false;
};

// The age (s) of a stable proof for the footer read now, when it holds: same
// map and run, the same reading in every field, and at least the 1.2 s gap
// since it began; none otherwise. Any thread.
std::optional<double> stable_proof_age(const std::optional<StableProof>& proof, const std::string& map_sha256,
                                       const std::string& generation, const std::optional<FinancialSnapshot>& current);

// A stable, Python-style name of an error's type for the log
// ("_PageTaskTimeout", "_PlanDomTimeout", "RuntimeError", "TimeoutError", ...).
std::string error_type_name(const std::exception_ptr& error);

// The plan whose financial effect is awaited after its last click.
struct AwaitedEffect {
  Decimal stake;                  // the plan's total
  std::vector<Decimal> previous;  // the lagging stakes: sums of the first k effects, k < n
  Decimal balance;                // the baseline balance minus the total
};

class FooterReader {
 public:
  FooterReader(std::shared_ptr<ReduvuzeVEDController> controller, const TableProbe& probe);
  FooterReader(const FooterReader&) = delete;
  FooterReader& operator=(const FooterReader&) = delete;

  // ---- footer readings ----
  // The whole current page's Evolution footer as a page task of 10.0 s.
  // Throws FinancialSnapshotInvalid ("evolution_financial_snapshot_invalid")
  // or FinancialSnapshotUnavailable when the read failed to run.
  EvolutionFinancialSnapshot evolution_financial_snapshot();

  // Page thread only. Errors of the script evaluation pass unchanged.
  EvolutionFinancialSnapshot evolution_financial_snapshot_on_page(
      const std::shared_ptr<pw::Page>& page, const std::string& generation,
      const std::shared_ptr<pw::Frame>& only_frame = nullptr, const RawReading& raw = UNREAD);
  PlaytechFinancialSnapshot playtech_financial_snapshot_on_page(const std::shared_ptr<pw::Page>& page,
                                                                const std::string& generation,
                                                                const std::shared_ptr<pw::Frame>& frame,
                                                                const RawReading& raw = UNREAD);
  // A second reading equal to `first` 1.2 s later and finished within 1.5 s of
  // the start, or none. The pause ends at once on a stop. Page thread only.
  std::optional<PlaytechFinancialSnapshot> stable_playtech_after_win_snapshot(const std::shared_ptr<pw::Page>& page,
                                                                              const std::string& generation,
                                                                              const std::shared_ptr<pw::Frame>& frame,
                                                                              const PlaytechFinancialSnapshot& first);

  // The wait after a plan's last clicks, page thread only: re-reads the footer
  // every 0.1 s for up to 2.0 s until it shows `effect.stake` and
  // `effect.balance` from the baseline's page and frame; none when the time
  // runs out, a stake out of sequence or from another page or frame shows, the
  // table is no longer the bound one (`table_is_current`, tested before and
  // after each reading) or a stop is asked for.
  std::optional<PlaytechFinancialSnapshot> await_playtech_financial(const std::shared_ptr<pw::Page>& page,
                                                                    const std::shared_ptr<pw::Frame>& frame,
                                                                    const std::string& generation,
                                                                    const PlaytechFinancialSnapshot& baseline,
                                                                    const AwaitedEffect& effect,
                                                                    const std::function<bool()>& table_is_current);
  // After a plan's last click on a Playtech table: the footer snapshot that
  // shows the plan's stake and the baseline balance minus it, or none (not
  // confirmed: the attempt is left to manual reconciliation). The baseline is
  // the snapshot the preflight bound to the lease; one page task of 10.0 s.
  // Never throws.
  std::optional<PlaytechFinancialSnapshot> confirm_plan_financial_effect(const plan::PlanExecutionLease& execution);

  // The lagging stakes and expected values of a plan with these click effects
  // over `baseline`; none when the effects do not add up to `total` or the
  // baseline shows a stake other than 0 (and is no after-win footer).
  static std::optional<AwaitedEffect> awaited_effect(const PlaytechFinancialSnapshot& baseline,
                                                     const std::vector<Decimal>& effects, const Decimal& total);

  // ---- round state and table balance (Playtech only; 3.0 s page task) ----
  // "open", "last", "closed", or none (another provider, or the table's page
  // or frame is gone). Throws PlanDomTimeout (script over 1.5 s),
  // PageTaskTimeout, LifecycleStoppedError or the browser's error.
  std::optional<RoundState> read_round_state(const providers::SemanticCapabilityMap& map);
  // The footer balance above 0, or none. Errors as read_round_state.
  std::optional<Decimal> read_table_balance(const providers::SemanticCapabilityMap& map);

  // ---- the Original-zero balance proof (session threads) ----
  std::optional<Decimal> read_original_zero_balance(const providers::SemanticCapabilityMap& map);
  bool validate_original_zero_admission(const providers::SemanticCapabilityMap& map, const std::string& signal_id,
                                        std::int64_t session_generation);
  bool take_original_zero_preflight_drift(const providers::SemanticCapabilityMap& map, const std::string& signal_id);
  std::optional<BalanceRefusalView> balance_refusal_detail() const;
  // Only a Decimal is a confirmed balance: a float or a text is refused at
  // compile time.
  bool confirm_user_balance(const providers::SemanticCapabilityMap& map, const Decimal& value);
  template <class T>
  bool confirm_user_balance(const providers::SemanticCapabilityMap&, const T&) = delete;

  // The proof rules (any thread; they read the state under its lock).
  FinancialSnapshot absent_stake_as_zero(const FinancialSnapshot& financial, const std::string& map_sha256,
                                         const std::optional<std::string>& signal_id = std::nullopt);
  bool absent_stake_proven(const PlaytechFinancialSnapshot& financial, const AbsentStakeGrant& grant);
  bool win_is_settled_payout(const PlaytechFinancialSnapshot& financial, const AbsentStakeGrant& grant) const;
  bool user_balance_proof_matches(const PlaytechFinancialSnapshot& financial, const AbsentStakeGrant& grant);

  // ---- the state the session and the click executor write ----
  void set_original_zero_financial_required(bool required);
  bool original_zero_financial_required() const;
  void set_playtech_absent_stake_grant(std::optional<AbsentStakeGrant> grant);
  std::optional<AbsentStakeGrant> playtech_absent_stake_grant() const;
  void set_playtech_user_balance_proof(std::optional<UserBalanceProof> proof);
  std::optional<UserBalanceProof> playtech_user_balance_proof() const;
  void set_playtech_stable_proof(std::optional<StableProof> proof);
  std::optional<StableProof> playtech_stable_proof() const;
  std::optional<AdmissionProof> original_zero_proof() const;
  void set_original_zero_preflight_drift(std::optional<PreflightDrift> drift);

  ReduvuzeVEDController& controller();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace kvaro::table
