#pragma once
// The table probe's evidence of one frame, made safe to keep and compare: the
// sanitiser turns the resolver's raw list into fixed-shape items (a bounded
// number, well-formed locators without credential words, visible or placed
// and laid out, finite boxes within 32768 CSS pixels) in one canonical order;
// the structural view keeps only bet targets and chips (locator, enabled,
// hit-test, with the hit-test neutralised where it flickers on an unchanged
// table); the fingerprint hashes that view with the provider hint.
//
// Pure functions of their arguments and of the constant adapter registry: any
// thread, no lock, no log.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/playwright/js_value.hpp"

namespace kvaro::table {

inline constexpr std::size_t TABLE_PROBE_MAX_EVIDENCE_PER_FRAME = 2000;

// Locators of the targets the running plan has already clicked.
using PlacedTargets = std::set<std::string, std::less<>>;

struct ProbeEvidence {
  std::string locator;
  double x = 0, y = 0, width = 0, height = 0;
  bool enabled = false;
  bool hit_test = false;

  bool operator==(const ProbeEvidence&) const = default;
  // {"locator", "box": {"x", "y", "width", "height"}, "visible": true, "enabled", "hit_test"}
  nlohmann::ordered_json to_json() const;
};

struct StructuralEntry {
  std::string locator;
  bool enabled = false;
  bool hit_test = false;
  bool operator==(const StructuralEntry&) const = default;
};

// An integer or a float (never a boolean or a text) as a float when finite and
// within ±32768 (and above 0 with `positive`); none otherwise.
std::optional<double> table_probe_safe_number(const pw::JsValue& value, bool positive = false);

// "^[A-Za-z0-9_.:-]{1,160}$" and none of the six credential words in any case.
bool table_probe_locator_admissible(std::string_view locator);

// Never fails: anything but a list gives nothing; the first 2000 items are
// looked at, the rest ignored; the result sorted by (locator, x, y, width,
// height, enabled, hit_test), duplicates kept.
std::vector<ProbeEvidence> sanitize_table_probe_evidence(const pw::JsValue& values, const PlacedTargets& placed = {});

// Targets and chips of the detection adapters only, sorted by (locator,
// enabled, hit_test), duplicates kept.
std::vector<StructuralEntry> table_probe_structural(const std::vector<ProbeEvidence>& evidence,
                                                    const PlacedTargets& placed = {});

// The canonical text that is hashed: {"evidence":[...],"provider_hint":"..."}.
std::string table_probe_fingerprint_text(const std::optional<std::string>& provider_hint,
                                         const std::vector<StructuralEntry>& structural);
// Its SHA-256, 64 lower-case hex digits. No hint and the empty hint are alike.
std::string table_probe_fingerprint_of(const std::optional<std::string>& provider_hint,
                                       const std::vector<StructuralEntry>& structural);
std::string table_probe_fingerprint(const std::optional<std::string>& provider_hint,
                                    const std::vector<ProbeEvidence>& evidence, const PlacedTargets& placed = {});

}  // namespace kvaro::table
