#include "reduvuze_ved/providers/capability_map.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "util/pyjson.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

void check_observed_time(std::int64_t observed) {
  if (observed < 0) throw ValueError("invalid_observed_time");
}

const SemanticTarget& validate_target(const SemanticTarget& target, const Viewport& viewport) {
  // Double sums against the integer sizes: an edge exactly on the viewport's
  // edge is inside, any fraction beyond it is not.
  const TargetBox& box = target.box();
  if (box.x() + box.width() > static_cast<double>(viewport.width()) ||
      box.y() + box.height() > static_cast<double>(viewport.height())) {
    throw ValueError("target_outside_viewport");
  }
  return target;
}

Json box_payload(const TargetBox& box) {
  Json out = Json::object();
  out["height"] = box.height();
  out["width"] = box.width();
  out["x"] = box.x();
  out["y"] = box.y();
  return out;
}

Json target_payload(const SemanticTarget& target) {
  Json out = Json::object();
  out["box"] = box_payload(target.box());
  out["hit_test"] = target.hit_test();
  out["locator"] = target.locator();
  out["visible"] = target.visible();
  return out;
}

}  // namespace

std::string money_text(const Decimal& value) { return value.to_fixed(2); }

std::vector<ChipEntry> SemanticCapabilityMap::canonical_chips(const std::vector<ChipEntry>& values,
                                                              const Viewport& viewport) {
  std::vector<ChipEntry> kept;
  kept.reserve(values.size());
  for (const auto& [amount, target] : values) {
    Decimal normalised = providers::money(amount);
    for (const auto& taken : kept) {
      if (taken.first == normalised) throw ValueError("duplicate_chip");
    }
    kept.emplace_back(normalised, validate_target(target, viewport));
  }
  std::sort(kept.begin(), kept.end(), [](const ChipEntry& a, const ChipEntry& b) { return a.first < b.first; });
  return kept;
}

std::vector<TargetEntry> SemanticCapabilityMap::canonical_targets(const std::vector<TargetEntry>& values,
                                                                  const Viewport& viewport) {
  std::vector<TargetEntry> kept;
  kept.reserve(values.size());
  std::set<std::string, std::less<>> keys;
  for (const auto& [key, target] : values) {
    std::string checked = safe_text(std::string_view(key), is_semantic_key, "invalid_target_key");
    if (!keys.insert(checked).second) throw ValueError("duplicate_target");
    kept.emplace_back(std::move(checked), validate_target(target, viewport));
  }
  std::sort(kept.begin(), kept.end(), [](const TargetEntry& a, const TargetEntry& b) { return a.first < b.first; });
  return kept;
}

std::vector<CapabilityFailure> SemanticCapabilityMap::canonical_failures(const std::vector<CapabilityFailure>& values) {
  std::vector<CapabilityFailure> kept = values;
  const auto order = [](const CapabilityFailure& a, const CapabilityFailure& b) {
    return std::tie(a.code(), a.capability()) < std::tie(b.code(), b.capability());
  };
  std::sort(kept.begin(), kept.end(), order);
  if (std::adjacent_find(kept.begin(), kept.end()) != kept.end()) throw ValueError("duplicate_failure");
  return kept;
}

Json SemanticCapabilityMap::payload_from_parts(const TableIdentity& identity, const Viewport& viewport,
                                               const std::vector<ChipEntry>& chips,
                                               const std::vector<TargetEntry>& targets,
                                               const std::vector<CapabilityFailure>& failures,
                                               std::int64_t observed_monotonic_ns) {
  Json chip_list = Json::array();
  for (const auto& [amount, target] : chips) {
    Json entry = Json::object();
    entry["target"] = target_payload(target);
    entry["value"] = money_text(amount);
    chip_list.push_back(std::move(entry));
  }
  Json failure_list = Json::array();
  for (const CapabilityFailure& failure : failures) {
    Json entry = Json::object();
    entry["capability"] = failure.capability();
    entry["code"] = failure.code();
    failure_list.push_back(std::move(entry));
  }
  Json identity_object = Json::object();
  identity_object["frame_id"] = identity.frame_id();
  identity_object["page_id"] = identity.page_id();
  identity_object["provider"] = identity.provider();
  identity_object["structural_fingerprint"] = identity.structural_fingerprint();
  identity_object["table_id"] = identity.table_id();
  Json target_list = Json::array();
  for (const auto& [key, target] : targets) {
    Json entry = Json::object();
    entry["key"] = key;
    entry["target"] = target_payload(target);
    target_list.push_back(std::move(entry));
  }
  Json viewport_object = Json::object();
  viewport_object["device_scale_factor"] = viewport.device_scale_factor();
  viewport_object["height"] = viewport.height();
  viewport_object["width"] = viewport.width();

  Json payload = Json::object();
  payload["chips"] = std::move(chip_list);
  payload["failures"] = std::move(failure_list);
  payload["identity"] = std::move(identity_object);
  payload["observed_monotonic_ns"] = observed_monotonic_ns;
  payload["targets"] = std::move(target_list);
  payload["viewport"] = std::move(viewport_object);
  return payload;
}

std::string SemanticCapabilityMap::hash_payload(const Json& payload) {
  try {
    return canonical_sha256(payload);
  } catch (const std::invalid_argument&) {
    // Valid records hold no NaN or infinity; a payload that does is no map.
    throw ValueError("invalid_map_hash");
  }
}

SemanticCapabilityMap::SemanticCapabilityMap(TableIdentity identity, Viewport viewport,
                                             const std::vector<ChipEntry>& chips,
                                             const std::vector<TargetEntry>& targets,
                                             const std::vector<CapabilityFailure>& failures,
                                             std::int64_t observed_monotonic_ns, std::string map_sha256)
    : identity_(std::move(identity)),
      viewport_(viewport),
      observed_monotonic_ns_(observed_monotonic_ns),
      map_sha256_(std::move(map_sha256)) {
  check_observed_time(observed_monotonic_ns_);
  // Canonical lists compare by value (5 equals 5.00); the stored amounts are
  // the canonical ones, always with two decimals.
  std::vector<ChipEntry> canonical_chip_list = canonical_chips(chips, viewport_);
  if (canonical_chip_list != chips) throw ValueError("invalid_chips");
  std::vector<TargetEntry> canonical_target_list = canonical_targets(targets, viewport_);
  if (canonical_target_list != targets) throw ValueError("invalid_targets");
  std::vector<CapabilityFailure> canonical_failure_list = canonical_failures(failures);
  if (canonical_failure_list != failures) throw ValueError("invalid_failures");
  chips_ = std::move(canonical_chip_list);
  targets_ = std::move(canonical_target_list);
  failures_ = std::move(canonical_failure_list);
  if (!is_sha256_hex(map_sha256_) || recompute_sha256() != map_sha256_) throw ValueError("invalid_map_hash");
}

SemanticCapabilityMap SemanticCapabilityMap::create(std::string provider, std::string table_id, std::string page_id,
                                                    std::string frame_id, std::string structural_fingerprint,
                                                    const Viewport& viewport, const std::vector<ChipEntry>& chips,
                                                    const std::vector<TargetEntry>& targets,
                                                    std::int64_t observed_monotonic_ns,
                                                    const std::vector<CapabilityFailure>& failures) {
  TableIdentity identity(std::move(provider), std::move(table_id), std::move(page_id), std::move(frame_id),
                         std::move(structural_fingerprint));
  check_observed_time(observed_monotonic_ns);
  std::vector<ChipEntry> canonical_chip_list = canonical_chips(chips, viewport);
  std::vector<TargetEntry> canonical_target_list = canonical_targets(targets, viewport);
  std::vector<CapabilityFailure> canonical_failure_list = canonical_failures(failures);
  std::string digest = hash_payload(payload_from_parts(identity, viewport, canonical_chip_list, canonical_target_list,
                                                       canonical_failure_list, observed_monotonic_ns));
  return SemanticCapabilityMap(std::move(identity), viewport, canonical_chip_list, canonical_target_list,
                               canonical_failure_list, observed_monotonic_ns, std::move(digest));
}

const SemanticTarget* SemanticCapabilityMap::target(std::string_view key) const {
  if (!is_semantic_key(key)) return nullptr;
  for (const auto& [stored_key, stored] : targets_) {
    if (stored_key == key) return &stored;
  }
  return nullptr;
}

const SemanticTarget* SemanticCapabilityMap::chip(const Decimal& amount) const {
  Decimal normalised;
  try {
    normalised = providers::money(amount);
  } catch (const std::invalid_argument&) {
    return nullptr;  // not a chip value: no chip has it
  }
  for (const auto& [stored_amount, stored] : chips_) {
    if (stored_amount == normalised) return &stored;
  }
  return nullptr;
}

bool SemanticCapabilityMap::supports(const std::vector<std::string>& keys) const {
  if (keys.empty()) return false;
  return std::all_of(keys.begin(), keys.end(), [this](const std::string& key) { return target(key) != nullptr; });
}

Json SemanticCapabilityMap::canonical_payload() const {
  return payload_from_parts(identity_, viewport_, chips_, targets_, failures_, observed_monotonic_ns_);
}

std::string SemanticCapabilityMap::recompute_sha256() const { return hash_payload(canonical_payload()); }

Json SemanticCapabilityMap::sanitized_summary() const {
  Json chip_values = Json::array();
  for (const auto& entry : chips_) chip_values.push_back(money_text(entry.first));
  Json codes = Json::array();
  Json capabilities = Json::array();
  for (const CapabilityFailure& failure : failures_) {
    codes.push_back(failure.code());
    capabilities.push_back(failure.capability());
  }
  Json summary = Json::object();
  summary["provider"] = identity_.provider();
  summary["table_id"] = identity_.table_id();
  summary["map_sha256"] = map_sha256_;
  summary["target_count"] = targets_.size();
  summary["chip_values"] = std::move(chip_values);
  summary["failure_codes"] = std::move(codes);
  summary["failure_capabilities"] = std::move(capabilities);
  return summary;
}

}  // namespace kvaro::providers
