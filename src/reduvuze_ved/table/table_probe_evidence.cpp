#include "reduvuze_ved/table/table_probe_evidence.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "util/digest.hpp"
#include "util/pyjson.hpp"

namespace kvaro::table {
namespace {

constexpr std::array<std::string_view, 6> SENSITIVE_MARKERS = {"authorization", "password", "bearer",
                                                               "cookie",        "secret",   "token"};
constexpr double MAX_COORDINATE = 32768.0;

bool exactly_true(const pw::JsValue* value) { return value && value->is<bool>() && value->as_bool(); }

bool locator_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ':' || c == '-';
}

}  // namespace

nlohmann::ordered_json ProbeEvidence::to_json() const {
  return {{"locator", locator},
          {"box", {{"x", x}, {"y", y}, {"width", width}, {"height", height}}},
          {"visible", true},
          {"enabled", enabled},
          {"hit_test", hit_test}};
}

std::optional<double> table_probe_safe_number(const pw::JsValue& value, bool positive) {
  double number = 0;
  if (value.is<std::int64_t>()) {
    number = static_cast<double>(std::get<std::int64_t>(value.variant()));
  } else if (value.is<double>()) {
    number = std::get<double>(value.variant());
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number) || std::fabs(number) > MAX_COORDINATE) return std::nullopt;
  if (positive && !(number > 0)) return std::nullopt;
  return number;
}

bool table_probe_locator_admissible(std::string_view locator) {
  if (locator.empty() || locator.size() > 160) return false;
  if (!std::all_of(locator.begin(), locator.end(), locator_character)) return false;
  std::string lowered(locator);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::none_of(SENSITIVE_MARKERS.begin(), SENSITIVE_MARKERS.end(),
                      [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

std::vector<ProbeEvidence> sanitize_table_probe_evidence(const pw::JsValue& values, const PlacedTargets& placed) {
  std::vector<ProbeEvidence> kept;
  if (!values.is<pw::JsArray>()) return kept;
  const auto& items = values.as_array();
  const std::size_t count = std::min(items.size(), TABLE_PROBE_MAX_EVIDENCE_PER_FRAME);
  for (std::size_t i = 0; i < count; ++i) {
    const pw::JsValue& item = items[i];
    if (!item.is<pw::JsObject>()) continue;
    const pw::JsValue* locator = item.find("locator");
    if (!locator || !locator->is<std::string>() || !table_probe_locator_admissible(locator->as_string())) continue;
    const std::string& name = locator->as_string();
    const bool visible =
        exactly_true(item.find("visible")) || (placed.contains(name) && exactly_true(item.find("layout_visible")));
    if (!visible) continue;
    const pw::JsValue missing;
    auto number = [&](const char* key, bool positive) {
      const pw::JsValue* v = item.find(key);
      return table_probe_safe_number(v ? *v : missing, positive);
    };
    const auto x = number("x", false), y = number("y", false);
    const auto width = number("width", true), height = number("height", true);
    if (!x || !y || !width || !height) continue;
    kept.push_back(
        {name, *x, *y, *width, *height, exactly_true(item.find("enabled")), exactly_true(item.find("hit_test"))});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const ProbeEvidence& a, const ProbeEvidence& b) {
    return std::tie(a.locator, a.x, a.y, a.width, a.height, a.enabled, a.hit_test) <
           std::tie(b.locator, b.x, b.y, b.width, b.height, b.enabled, b.hit_test);
  });
  return kept;
}

std::vector<StructuralEntry> table_probe_structural(const std::vector<ProbeEvidence>& evidence,
                                                    const PlacedTargets& placed) {
  const auto adapters = providers::adapters_for_detection();
  std::vector<StructuralEntry> entries;
  entries.reserve(evidence.size());
  for (const auto& item : evidence) {
    const bool target = std::any_of(adapters.begin(), adapters.end(),
                                    [&](const auto* a) { return a->target_locator_set().contains(item.locator); });
    const bool chip = !target && std::any_of(adapters.begin(), adapters.end(),
                                             [&](const auto* a) { return a->chip_value(item.locator).has_value(); });
    if (!target && !chip) continue;
    // Playtech's chip panel is a carousel: choosing a chip scrolls the chips at
    // its ends in and out of view on an unchanged table, so its chips count by
    // presence, number and enabled state; a target under a placed chip is
    // covered by the plan's own stake.
    const bool hit_test =
        (chip && providers::is_playtech_chip_locator(item.locator)) || placed.contains(item.locator) || item.hit_test;
    entries.push_back({item.locator, item.enabled, hit_test});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const StructuralEntry& a, const StructuralEntry& b) {
    return std::tie(a.locator, a.enabled, a.hit_test) < std::tie(b.locator, b.enabled, b.hit_test);
  });
  return entries;
}

std::string table_probe_fingerprint_text(const std::optional<std::string>& provider_hint,
                                         const std::vector<StructuralEntry>& structural) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : structural) {
    list.push_back({{"enabled", e.enabled}, {"hit_test", e.hit_test}, {"locator", e.locator}});
  }
  return canonical_json(nlohmann::json{{"evidence", std::move(list)}, {"provider_hint", provider_hint.value_or("")}});
}

std::string table_probe_fingerprint_of(const std::optional<std::string>& provider_hint,
                                       const std::vector<StructuralEntry>& structural) {
  return sha256_hex(table_probe_fingerprint_text(provider_hint, structural));
}

std::string table_probe_fingerprint(const std::optional<std::string>& provider_hint,
                                    const std::vector<ProbeEvidence>& evidence, const PlacedTargets& placed) {
  return table_probe_fingerprint_of(provider_hint, table_probe_structural(evidence, placed));
}

}  // namespace kvaro::table
