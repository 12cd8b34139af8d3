#include "reduvuze_ved/table/detection_parts.hpp"

#include <algorithm>
#include <set>

#include "readers/provider_registry.hpp"
#include "reduvuze_ved/providers/locator_tables.hpp"
#include "reduvuze_ved/providers/value_errors.hpp"
#include "util/digest.hpp"

namespace kvaro::table {
namespace {

constexpr const char* RESULT_INVALID = "table_detection_result_invalid";

}  // namespace

bool is_capability_name(std::string_view name) {
  if (name.empty() || name.size() > 80 || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
  });
}

TableDetectionResult::TableDetectionResult(bool ok, std::optional<providers::SemanticCapabilityMap> capability_map,
                                           std::string reason_code, std::vector<std::string> missing_capabilities,
                                           std::vector<std::string> tables)
    : ok_(ok),
      capability_map_(std::move(capability_map)),
      reason_code_(std::move(reason_code)),
      missing_capabilities_(std::move(missing_capabilities)),
      tables_(std::move(tables)) {
  if (!is_detection_code(reason_code_)) throw providers::ValueError(RESULT_INVALID);
  if (ok_ != (reason_code_ == "ok")) throw providers::ValueError(RESULT_INVALID);
  if (ok_ != capability_map_.has_value()) throw providers::ValueError(RESULT_INVALID);
  for (const auto& name : missing_capabilities_) {
    if (!is_capability_name(name)) throw providers::ValueError(RESULT_INVALID);
  }
}

TableDetectionResult TableDetectionResult::failure(std::string reason_code, std::vector<std::string> missing,
                                                   std::vector<std::string> tables) {
  return TableDetectionResult(false, std::nullopt, std::move(reason_code), std::move(missing), std::move(tables));
}

std::vector<std::string> detection_provider_hints(const nlohmann::ordered_json& page) {
  if (!page.is_object()) return {};
  const auto it = page.find("provider_hints");
  if (it == page.end() || !it->is_array()) return {};
  std::set<std::string> keys;
  for (const auto& hint : *it) {
    if (const auto key = canonical_provider(hint)) keys.emplace(*key);
  }
  return {keys.begin(), keys.end()};
}

providers::AdapterProbeResult probe_with_hint(const nlohmann::ordered_json& frame, std::string_view provider_hint) {
  return providers::adapter_for_provider(provider_hint).probe(frame);
}

std::pair<std::vector<providers::AdapterProbeResult>, std::vector<providers::AdapterProbeResult>> probe_without_hint(
    const nlohmann::ordered_json& frame) {
  std::vector<providers::AdapterProbeResult> complete, recognized;
  for (const auto* adapter : providers::adapters_for_detection()) {
    auto result = adapter->probe(frame);
    if (result.ok()) complete.push_back(result);
    if (result.recognized()) recognized.push_back(std::move(result));
  }
  return {std::move(complete), std::move(recognized)};
}

std::vector<std::string> ordered_missing(const std::vector<std::string>& values) {
  const std::set<std::string, std::less<>> distinct(values.begin(), values.end());
  std::vector<std::string> out;
  for (const auto key : providers::REQUIRED_SEMANTIC_TARGETS) {
    if (distinct.contains(key)) out.emplace_back(key);
  }
  for (const auto& name : distinct) {
    const bool required =
        std::find(providers::REQUIRED_SEMANTIC_TARGETS.begin(), providers::REQUIRED_SEMANTIC_TARGETS.end(), name) !=
        providers::REQUIRED_SEMANTIC_TARGETS.end();
    if (!required) out.push_back(name);  // the set already walks in byte order
  }
  return out;
}

std::string detection_table_id(std::string_view page_id, std::string_view frame_id) {
  std::string key;
  key.reserve(page_id.size() + frame_id.size() + 1);
  key.append(page_id).append("|").append(frame_id);
  if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; }))
    throw providers::ValueError("invalid_table_id");
  return "table:" + sha256_hex(key).substr(0, 24);
}

}  // namespace kvaro::table
