#pragma once
// The attempt builder's admission records, kept between attempts: the settings
// the engine judges by, the balance as an exact decimal and the context of the
// last attempt. Each is rebuilt only when one of the values it was built from
// changed (compared exactly: the same bits of a floating-point number, the same
// digits and exponent of a decimal), so a record in use is always the one a
// fresh build would give. Used only with the engine's mutex held.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/admission/admission_settings.hpp"
#include "core/admission/plan_admission.hpp"
#include "core/engine/strategy_manager.hpp"

namespace kvaro {

struct StrategyManager::AdmissionCache {
  // ---- settings: the bound record, or the engine's own from its settings.
  struct SettingsKey {
    const AdmissionSettings* bound = nullptr;
    std::array<std::uint64_t, 5> units{};  // bits of the streak strategies' base units
    std::int64_t original_max_level = 0;
    std::uint64_t stop_loss_pct = 0;
    bool continuous = false;
    friend bool operator==(const SettingsKey&, const SettingsKey&) = default;
  };
  std::optional<SettingsKey> settings_key;
  std::shared_ptr<const AdmissionSettings> bound;  // keeps `settings_key->bound` alive
  std::shared_ptr<const AdmissionSettings> settings;
  std::optional<Decimal> reserve;  // money(settings->reserve)

  // ---- the bankroll as an exact decimal.
  std::optional<std::uint64_t> balance_bits;
  Decimal balance;

  // ---- the context of the last attempt.
  struct ContextKey {
    const AdmissionSettings* settings = nullptr;
    std::uint64_t balance = 0;
    std::size_t reference_kind = 0;
    std::uint64_t reference_bits = 0;   // a floating-point reference
    std::optional<Decimal> reference;   // a decimal reference (compared by representation)
    std::uint64_t profit = 0;
    bool recovery_verified = false;
    bool same(const ContextKey& o) const {
      return settings == o.settings && balance == o.balance && reference_kind == o.reference_kind &&
             reference_bits == o.reference_bits && profit == o.profit && recovery_verified == o.recovery_verified &&
             reference.has_value() == o.reference.has_value() &&
             (!reference || reference->same_representation(*o.reference));
    }
  };
  std::optional<ContextKey> context_key;
  std::optional<AdmissionContext> context;
};

inline std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }

}  // namespace kvaro
