#pragma once
// The frozen, hashed picture of one detected table: which table it is, the
// viewport its boxes were measured in, its bet targets by semantic key, its
// chips by amount, the capabilities its adapter could not establish, and the
// monotonic time of the observation. map_sha256 commits to all of it; every
// holder that must trust a map handed to it compares recompute_sha256() with it.
//
// Two doors: create() takes loose evidence in any order and puts it in
// canonical order; the constructor takes only a map that is already canonical
// and correctly hashed, and repairs nothing. Both refuse with TypeError or
// ValueError whose whole message is the reason code; no half-built map exists.
//
// Immutable and final; any number of threads may read one map at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/providers/capability_records.hpp"
#include "util/decimal.hpp"

namespace kvaro::providers {

using ChipEntry = std::pair<Decimal, SemanticTarget>;
using TargetEntry = std::pair<std::string, SemanticTarget>;

// The amount as the map's payload writes it: two decimals, no sign, no grouping.
std::string money_text(const Decimal& value);

class SemanticCapabilityMap final {
 public:
  // The constructor's door: the seven fields as a map holds them. Refusals, in
  // this order: "invalid_observed_time"; the canonicalisers' own codes, then
  // "invalid_chips", "invalid_targets", "invalid_failures" for valid entries out
  // of canonical order; "invalid_map_hash" for a hash of the wrong form or one
  // that is not the recomputed one.
  SemanticCapabilityMap(TableIdentity identity, Viewport viewport, const std::vector<ChipEntry>& chips,
                        const std::vector<TargetEntry>& targets, const std::vector<CapabilityFailure>& failures,
                        std::int64_t observed_monotonic_ns, std::string map_sha256);

  // The loose door: entries in any order (a mapping is given as its entries).
  // Refusals, first one wins: the identity's codes; "invalid_observed_time";
  // per chip entry in order "invalid_chip_value", "duplicate_chip",
  // "target_outside_viewport"; per target entry "invalid_target_key",
  // "duplicate_target", "target_outside_viewport"; "duplicate_failure".
  static SemanticCapabilityMap create(std::string provider, std::string table_id, std::string page_id,
                                      std::string frame_id, std::string structural_fingerprint,
                                      const Viewport& viewport, const std::vector<ChipEntry>& chips,
                                      const std::vector<TargetEntry>& targets, std::int64_t observed_monotonic_ns,
                                      const std::vector<CapabilityFailure>& failures = {});

  const TableIdentity& identity() const { return identity_; }
  const Viewport& viewport() const { return viewport_; }
  // Ascending by amount; every amount held with two decimals.
  const std::vector<ChipEntry>& chips() const { return chips_; }
  // Ascending by key in byte order.
  const std::vector<TargetEntry>& targets() const { return targets_; }
  // Ascending by code, then capability.
  const std::vector<CapabilityFailure>& failures() const { return failures_; }
  std::int64_t observed_monotonic_ns() const { return observed_monotonic_ns_; }
  const std::string& map_sha256() const { return map_sha256_; }
  const std::string& provider() const { return identity_.provider(); }
  const std::string& table_id() const { return identity_.table_id(); }

  // The target stored under a valid semantic key, or nullptr. Never throws.
  const SemanticTarget* target(std::string_view key) const;
  // The chip whose amount equals `amount` by value (5 finds 5.00), or nullptr
  // for no such chip or an amount that is no chip value. Never throws.
  const SemanticTarget* chip(const Decimal& amount) const;
  // True when the request is not empty and every key has a target.
  bool supports(const std::vector<std::string>& keys) const;

  // The canonical payload and its SHA-256, computed afresh at every call.
  nlohmann::ordered_json canonical_payload() const;
  std::string recompute_sha256() const;

  // The seven keys a log or a window may show: "provider", "table_id",
  // "map_sha256", "target_count", "chip_values", "failure_codes",
  // "failure_capabilities". No page, frame, fingerprint, viewport or locator.
  nlohmann::ordered_json sanitized_summary() const;

  // The payload of validated, canonically ordered parts, and the digest of a
  // payload (ValueError for a number that is not finite).
  static nlohmann::ordered_json payload_from_parts(const TableIdentity& identity, const Viewport& viewport,
                                                   const std::vector<ChipEntry>& chips,
                                                   const std::vector<TargetEntry>& targets,
                                                   const std::vector<CapabilityFailure>& failures,
                                                   std::int64_t observed_monotonic_ns);
  static std::string hash_payload(const nlohmann::ordered_json& payload);

  // The canonicalisers both doors share.
  static std::vector<ChipEntry> canonical_chips(const std::vector<ChipEntry>& values, const Viewport& viewport);
  static std::vector<TargetEntry> canonical_targets(const std::vector<TargetEntry>& values, const Viewport& viewport);
  static std::vector<CapabilityFailure> canonical_failures(const std::vector<CapabilityFailure>& values);

  bool operator==(const SemanticCapabilityMap&) const = default;

 private:
  TableIdentity identity_;
  Viewport viewport_;
  std::vector<ChipEntry> chips_;
  std::vector<TargetEntry> targets_;
  std::vector<CapabilityFailure> failures_;
  std::int64_t observed_monotonic_ns_;
  std::string map_sha256_;
};

}  // namespace kvaro::providers
