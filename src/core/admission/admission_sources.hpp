#pragma once
// What admission reads of its neighbours, as small interfaces that they fill.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/admission/attempt_policy.hpp"
#include "core/admission/setting_value.hpp"

namespace kvaro {

// The four fields of the browser configuration (ReduvuzeVEDConfig) that the
// admission settings read, as they stand at the moment of the call; admission
// never writes them. The configuration hands over a copy; std::nullopt states
// that the configuration has no such field (then the documented fallbacks
// apply), which is distinct from a field present with no value.
struct AdmissionConfig {
  // (strategy, level) -> configured cap pair; starts as the default table.
  CapsTable strategy_level_caps = default_strategy_level_caps();
  // (strategy, level) -> fraction of the balance; starts as a copy of PERCENT_CAPS.
  std::optional<PercentCaps> strategy_percent_caps = *PERCENT_CAPS();
  // The explicit (per target, total) ceiling pair, each element possibly no
  // value, or no value as a whole (the default).
  std::optional<CapEntry> real_bet_caps_override = CapEntry{};
  // The part of the bankroll stakes may not use.
  std::optional<SettingValue> bankroll_reserve = SettingValue{0.0};
};

// What the admission settings read of the strategy engine when no browser
// session exists. The engine implements it; it is read without the engine's
// lock by the confirmation preview and under it by the attempt builder.
class AdmissionEngine {
 public:
  virtual ~AdmissionEngine() = default;
  // `base_unit` of the streak strategy of that key ("divu", "rirudi", "reraza",
  // "ardelo", "rerive"): its base stake per target in reais.
  virtual double base_unit(std::string_view key) const = 0;
  // The Original strategy's `max_level` (0 to 2).
  virtual std::int64_t original_max_level() const = 0;
  // The engine's continuous-mode preference `continuous_live`.
  virtual bool continuous_live() const = 0;
  // The engine's stop-loss as a fraction of the reference bankroll (0.1 is 10 %).
  virtual double stop_loss_pct() const = 0;
};

}  // namespace kvaro
