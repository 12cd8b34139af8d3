#pragma once
// Shared helpers of the admission tests.
#include <map>
#include <string>

#include "core/admission/admission_sources.hpp"
#include "core/admission/setting_value.hpp"
#include "util/decimal.hpp"

namespace kvaro::admission_test {

inline Decimal D(const char* text) { return Decimal::from_text(text); }

// "per,total" of a two-element entry as written by str(), "none" for no value.
inline std::string show(const SettingValue& v) {
  if (const auto* d = std::get_if<Decimal>(&v)) return d->to_string();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return "int:" + std::to_string(*i);
  if (std::holds_alternative<std::monostate>(v)) return "none";
  return "other";
}
inline std::string show(const CapEntry& entry) {
  if (is_none(entry)) return "none";
  const auto* items = std::get_if<std::vector<SettingValue>>(&entry);
  if (items == nullptr) return "scalar";
  std::string out;
  for (const auto& item : *items) out += (out.empty() ? "" : ",") + show(item);
  return out;
}
inline std::string show(const CapsTable& table) {
  std::string out;
  for (const auto& [key, entry] : table)
    out += key.strategy + "/" + std::to_string(key.level) + "=" + show(entry) + ";";
  return out;
}
inline std::string show(const std::optional<CapPair>& caps) {
  return caps ? caps->per_target.to_string() + "," + caps->total.to_string() : "none";
}

// The engine's admission fields as a freshly built engine holds them.
class FakeEngine : public AdmissionEngine {
 public:
  std::map<std::string, double, std::less<>> units{
      {"divu", 5.0}, {"rirudi", 5.0}, {"reraza", 5.0}, {"ardelo", 5.0}, {"rerive", 5.0}};
  std::int64_t max_level = 2;
  bool continuous = false;
  double stop_pct = 0.1;

  double base_unit(std::string_view key) const override { return units.find(key)->second; }
  std::int64_t original_max_level() const override { return max_level; }
  bool continuous_live() const override { return continuous; }
  double stop_loss_pct() const override { return stop_pct; }
};

}  // namespace kvaro::admission_test
