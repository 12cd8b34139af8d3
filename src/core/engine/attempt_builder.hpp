#pragma once
// The attempt builder: turns a due signal into BET, SKIP or STOP through the
// admission policy, and does the engine's other work that needs the admission
// records (the settings the engine judges by, table balances, dropping or
// downgrading a strategy's cycle).
//
// It works on the parts of the engine's state it is given at construction and
// on nothing else. The engine owns one behind its mutex, so every call runs
// with that mutex held; the builder itself takes no lock.
//
// Between attempts it keeps its admission records (the settings, the balance as
// an exact decimal, the context of the last attempt). Each is rebuilt only when
// one of the values it was built from changed (compared exactly: the same bits
// of a floating-point number, the same digits and exponent of a decimal), so a
// record in use is always the one a fresh build would give.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/admission/admission_context.hpp"
#include "core/admission/admission_settings.hpp"
#include "core/admission/plan_admission.hpp"
#include "core/engine/engine_state.hpp"
#include "core/engine/recommendation.hpp"
#include "util/decimal.hpp"

namespace kvaro {

// What the builder reads of the engine outside the state records: the active
// strategies and the Original-zero mission flag (both atomic in the engine).
struct AttemptScope {
  const std::atomic<std::uint8_t>& active_mask;
  const std::atomic<bool>& original_zero_mission;
  StrategySet active() const { return StrategySet::from_mask(active_mask.load()); }
};

class AttemptBuilder {
 public:
  AttemptBuilder(StrategyObjects& strategies, SessionBook& book, const StopSettings& stops, SignalIdentity& signals,
                 AttemptAdmission& admission, AttemptScope scope)
      : strategies_(strategies), book_(book), stops_(stops), signals_(signals), admission_(admission), scope_(scope) {}
  AttemptBuilder(const AttemptBuilder&) = delete;
  AttemptBuilder& operator=(const AttemptBuilder&) = delete;

  // The recommendation for the due signal of strategy `name`, written into
  // `out`, a default-constructed record.
  void build(std::string_view name, Recommendation& out);
  // The settings the engine's selection judges by: those the browser session
  // bound, else the engine's own; continuous when the engine is.
  const AdmissionSettings& settings();
  // The recovery levels the mission allows the Original (a field of settings()).
  std::int64_t original_recoveries();
  // A table balance reading (an exact decimal amount, or none) of an active
  // session without a bet in flight (the engine checks both).
  void apply_balance(const std::optional<Decimal>& balance);
  // Drops the future intent of the strategy's cycle; counters and losses stay.
  void discard_cycle(std::string_view name);
  // Turns a recovery without a placed bet into a base bet on the same target.
  bool downgrade_to_base(std::string_view name);

 private:
  struct BuiltBet;

  void build_once(std::string_view name, bool may_downgrade, Recommendation& out);
  // The BET of the strategy, written into the default record `r`.
  static BuiltBet original_bet(const OriginalStrategy& original, Recommendation& r);
  BuiltBet streak_bet(std::string_view key, bool continuous, Recommendation& r);
  bool original_zero_mission_enabled() const;
  // The smallest whole base bet among the active strategies.
  Decimal smallest_active_base() const;
  // Whether a short balance is confirmed by a reading of a later spin; a first
  // short reading records the suspicion and answers false.
  bool insufficient_balance_confirmed(bool tracked);
  void clear_insufficient_suspect_if_covered(const Decimal& amount);
  // Through the session's hook; anything but a confirmed retirement stops all admission.
  void retire_original_recovery();
  const std::shared_ptr<const AdmissionSettings>& cached_settings();
  const Decimal& cached_balance();
  // amount_cents(cached_balance()), from the bankroll itself.
  const std::optional<std::int64_t>& cached_balance_cents();
  const std::optional<Decimal>& cached_stop_loss(const AdmissionSettings& settings, const SettingValue& reference);
  const AdmissionContext& cached_context(const AdmissionSettings& settings, const Decimal& balance,
                                         const ContextInputs& inputs);
  // admit_attempt(plan, the context of the inputs), with the authority's
  // verdict kept per strategy; whole-cent amounts are judged without the
  // context's decimals.
  // The verdict stays valid until the next attempt.
  const AdmissionDecision& admit(const PlanView& plan, const std::shared_ptr<const AdmissionSettings>& settings,
                                 const ContextInputs& inputs);
  // The verdict kept from `made`: a decision, or a record that converts to
  // one and so builds it in place (its members are const: one moved there
  // would be copied).
  template <class Made>
  const AdmissionDecision& own_verdict(Made&& made) {
    own_verdict_.reset();
    return own_verdict_.emplace(std::forward<Made>(made));
  }
  // The kept verdict of the plan's strategy when nothing it read changed
  // (the context's fields it reads given one by one); null otherwise.
  const AdmissionDecision* kept_verdict(const PlanView& plan, const AdmissionSettings* settings, bool consent,
                                        bool recovery_verified, const std::optional<Decimal>& balance) const;
  const AdmissionDecision& kept_authority(const PlanView& plan, const AdmissionContext& context,
                                          const std::shared_ptr<const AdmissionSettings>& settings);

  StrategyObjects& strategies_;
  SessionBook& book_;
  const StopSettings& stops_;
  SignalIdentity& signals_;
  AttemptAdmission& admission_;
  const AttemptScope scope_;

  // ---- settings: the bound record, or the engine's own from its settings.
  struct SettingsKey {
    const AdmissionSettings* bound = nullptr;
    std::array<std::uint64_t, 5> units{};  // bits of the streak strategies' base units
    std::int64_t original_max_level = 0;
    std::uint64_t stop_loss_pct = 0;
    bool continuous = false;
    friend bool operator==(const SettingsKey&, const SettingsKey&) = default;
  };
  std::optional<SettingsKey> settings_key_;
  std::shared_ptr<const AdmissionSettings> bound_;  // keeps `settings_key_->bound` alive
  std::shared_ptr<const AdmissionSettings> settings_;
  std::optional<Decimal> reserve_;             // money(settings_->reserve)
  std::optional<CentSettings> cent_settings_;  // cent_settings(*settings_)

  // ---- the bankroll as an exact decimal.
  std::optional<std::uint64_t> balance_bits_;
  Decimal balance_;
  std::optional<std::uint64_t> balance_cents_bits_;
  std::optional<std::int64_t> balance_cents_;

  // ---- the context of the last attempt, and the stop-loss of the last
  // reference (it changes far less often than the profit).
  struct ReferenceKey {
    const AdmissionSettings* settings = nullptr;
    std::size_t reference_kind = 0;
    std::uint64_t reference_bits = 0;  // a floating-point reference
    std::optional<Decimal> reference;  // a decimal reference (compared by representation)
    bool same(const ReferenceKey& o) const {
      return settings == o.settings && reference_kind == o.reference_kind && reference_bits == o.reference_bits &&
             reference.has_value() == o.reference.has_value() &&
             (!reference || reference->same_representation(*o.reference));
    }
  };
  struct ContextKey {
    ReferenceKey reference;
    std::uint64_t balance = 0;
    std::uint64_t profit = 0;
    bool recovery_verified = false;
    bool same(const ContextKey& o) const {
      return reference.same(o.reference) && balance == o.balance && profit == o.profit &&
             recovery_verified == o.recovery_verified;
    }
  };
  static ReferenceKey reference_key(const AdmissionSettings& settings, const SettingValue& reference);
  std::optional<ContextKey> context_key_;
  std::optional<AdmissionContext> context_;
  std::optional<ReferenceKey> stop_loss_key_;
  std::optional<Decimal> stop_loss_;
  bool stop_loss_whole_ = false;                 // no stop-loss, or one of whole cents:
  std::optional<std::int64_t> stop_loss_cents_;  // its amount_cents

  // ---- the authority's last verdicts per strategy (by position in
  // STRATEGY_PRIORITY), with all it read: the plan, the context's fields that
  // come from the settings (the settings are kept, so their address stays
  // theirs), consent, the recovery verification and, for the strategies
  // whose ceiling is a fraction of it, the balance.
  struct AuthorityKey {
    const AdmissionSettings* settings = nullptr;
    std::int64_t level = 0;
    Decimal per_target;
    Decimal total;
    std::int64_t target_count = 0;
    bool consent = true;
    bool recovery_verified = false;
    std::optional<Decimal> balance;
  };
  struct KeptAuthority {
    std::shared_ptr<const AdmissionSettings> settings;  // keeps `key.settings` alive
    AuthorityKey key;
    std::optional<AdmissionDecision> verdict;
  };
  // A strategy's stakes go back and forth between a few amounts (a base, its
  // recoveries): the last verdicts of each are kept, the oldest replaced.
  static constexpr std::size_t KEPT_PER_STRATEGY = 4;
  std::array<std::array<KeptAuthority, KEPT_PER_STRATEGY>, 6> authority_;
  std::array<std::uint8_t, 6> next_kept_{};  // the slot each strategy's next verdict replaces
  KeptAuthority unplaced_;
  // The last verdict admit gave that is not a kept one.
  std::optional<AdmissionDecision> own_verdict_;
};

}  // namespace kvaro
