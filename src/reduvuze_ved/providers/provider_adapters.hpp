#pragma once
// Provider execution adapters: read-only translators from the locator evidence
// of one page frame into a table's semantic capabilities. Each adapter knows one
// provider's vocabulary (the locator of each of the 17 semantic targets, the
// syntax of its chip locators, the DOM attributes that carry locators) and
// judges evidence other components collected; none touches a page.
//
// The registry's six adapters are built once, on first use, and never change;
// every thread may use them at the same time without a lock.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/providers/capability_records.hpp"
#include "reduvuze_ved/providers/locator_tables.hpp"

namespace kvaro::providers {

// The outcome of one probe. Construction refuses an inconsistent record with
// ValueError("adapter_result_invalid"): an empty provider, a reason code outside
// the four, ok disagreeing with "ok", or Original levels other than (), (0),
// (0, 1), (0, 1, 2).
class AdapterProbeResult {
 public:
  // The four codes, in the order the probe decides them.
  static constexpr std::string_view OK = "ok";
  static constexpr std::string_view PROVIDER_UNRECOGNIZED = "provider_unrecognized";
  static constexpr std::string_view EVIDENCE_AMBIGUOUS = "evidence_ambiguous";
  static constexpr std::string_view CAPABILITIES_MISSING = "capabilities_missing";

  AdapterProbeResult(std::string provider, bool recognized, bool ok, std::string reason_code,
                     std::vector<std::pair<std::string, SemanticTarget>> targets,
                     std::vector<std::pair<Decimal, SemanticTarget>> chips, std::vector<CapabilityFailure> failures,
                     std::vector<std::string> missing_capabilities, std::vector<int> available_original_levels);

  const std::string& provider() const { return provider_; }
  // At least one evidence record carries a locator of the adapter.
  bool recognized() const { return recognized_; }
  bool ok() const { return ok_; }
  const std::string& reason_code() const { return reason_code_; }
  // (semantic key, target), in the order of REQUIRED_SEMANTIC_TARGETS.
  const std::vector<std::pair<std::string, SemanticTarget>>& targets() const { return targets_; }
  // (chip value with two places, target), ascending by value.
  const std::vector<std::pair<Decimal, SemanticTarget>>& chips() const { return chips_; }
  const std::vector<CapabilityFailure>& failures() const { return failures_; }
  // Semantic keys not established, then "chip.<value>" of ambiguous chips.
  const std::vector<std::string>& missing_capabilities() const { return missing_capabilities_; }
  const std::vector<int>& available_original_levels() const { return available_original_levels_; }
  bool operator==(const AdapterProbeResult&) const = default;

 private:
  std::string provider_;
  bool recognized_;
  bool ok_;
  std::string reason_code_;
  std::vector<std::pair<std::string, SemanticTarget>> targets_;
  std::vector<std::pair<Decimal, SemanticTarget>> chips_;
  std::vector<CapabilityFailure> failures_;
  std::vector<std::string> missing_capabilities_;
  std::vector<int> available_original_levels_;
};

class ProviderExecutionAdapter {
 public:
  // `provider` must have a semantic map and a required chip in the locator
  // tables, and target_locators must hold exactly the keys of
  // REQUIRED_SEMANTIC_TARGETS in that order; otherwise
  // ValueError("provider_adapter_invalid").
  ProviderExecutionAdapter(std::string_view provider, std::span<const TextRow> target_locators);
  virtual ~ProviderExecutionAdapter() = default;
  ProviderExecutionAdapter(const ProviderExecutionAdapter&) = delete;
  ProviderExecutionAdapter& operator=(const ProviderExecutionAdapter&) = delete;

  const std::string& provider() const { return provider_; }
  const std::string& required_chip_locator() const { return required_chip_locator_; }
  // (semantic key, locator) in target order.
  const std::vector<std::pair<std::string, std::string>>& target_locators() const { return target_locators_; }
  const std::set<std::string, std::less<>>& target_locator_set() const { return target_locator_set_; }
  // A plan may click one bet target more than once (Playtech only).
  bool supports_repeat_target_click() const { return supports_repeat_target_click_; }
  // A target its own placed chip covers may be clicked by its coordinates (none).
  bool supports_covered_target_click() const { return supports_covered_target_click_; }

  // The chip value a chip locator of this provider encodes, with two places,
  // above 0 and at most 1000000.00; none for anything else. Playtech and
  // Pragmatic: "chipsPanel.chip" + 1-9 digits of cents; Evolution and Ezugi
  // "evolution.chip.", Skywind "skywind.chip.", generic "semantic.chip." + an
  // amount with at most two decimals.
  std::optional<Decimal> chip_value(std::string_view locator) const;
  // A text that is one of the adapter's target locators or a chip locator.
  bool recognizes_locator(const nlohmann::ordered_json& locator) const;
  bool recognizes_locator(std::string_view locator) const;
  bool recognizes_locator(const std::string& locator) const { return recognizes_locator(std::string_view(locator)); }
  bool recognizes_locator(const char* locator) const { return recognizes_locator(std::string_view(locator)); }
  // A DOM attribute (exact, case-sensitive name from the provider's list) whose
  // value the adapter recognizes.
  bool recognizes_signal(const nlohmann::ordered_json& attribute_name,
                         const nlohmann::ordered_json& attribute_value) const;

  // The evidence records (objects) whose "locator" equals `locator` and whose
  // "visible" is the boolean true, in evidence order.
  static std::vector<const nlohmann::ordered_json*> visible_matches(const nlohmann::ordered_json& evidence,
                                                                    std::string_view locator);
  // The target of one evidence record that is visible, enabled and
  // hit-testable (each the boolean true) with a valid box; none otherwise.
  static std::optional<SemanticTarget> semantic_target(const nlohmann::ordered_json& raw);

  // The capabilities the frame's "evidence" shows. Fails closed: a target counts
  // only with exactly one visible record, and that record usable; two visible
  // records of one target or one chip value make the frame ambiguous. Never
  // throws on malformed evidence.
  AdapterProbeResult probe(const nlohmann::ordered_json& frame_snapshot) const;

 protected:
  ProviderExecutionAdapter(std::string_view provider, std::span<const TextRow> target_locators,
                           bool supports_repeat_target_click);

 private:
  std::optional<std::int64_t> chip_cents(std::string_view locator) const;

  std::string provider_;
  std::string required_chip_locator_;
  std::vector<std::pair<std::string, std::string>> target_locators_;
  std::set<std::string, std::less<>> target_locator_set_;
  // The same locators, hashed: the probe asks for every evidence record.
  std::unordered_set<std::string_view> target_lookup_;
  bool supports_repeat_target_click_ = false;
  bool supports_covered_target_click_ = false;
};

// The Playtech adapter: the Playtech map, and a target may be clicked repeatedly.
class PlaytechAdapter : public ProviderExecutionAdapter {
 public:
  PlaytechAdapter();
};

// The provider-neutral adapter over "semantic." locators; never offered for detection.
class GenericSemanticAdapter : public ProviderExecutionAdapter {
 public:
  GenericSemanticAdapter();
};

// "^chipsPanel\.chip([0-9]{1,9})$": a Playtech-style chip locator (Playtech and
// Pragmatic tables), whatever its value.
bool is_playtech_chip_locator(std::string_view locator);

// "chip." + the value with two decimals ("chip.5.00").
std::string chip_capability_name(const Decimal& value);

// The shared adapter of a provider: "generic" (trimmed, any case) gives the
// generic adapter, any other text goes through canonical_provider (so an address
// naming a provider finds it). ValueError("provider_adapter_unavailable") when
// nothing registered answers (no text, no provider, or a provider without an
// adapter such as "authentic").
const ProviderExecutionAdapter& adapter_for_provider(std::optional<std::string_view> provider);

// The registered adapters of KNOWN_TABLE_PROVIDERS in that order (no generic).
std::vector<const ProviderExecutionAdapter*> adapters_for_detection();

// The adapter's flags; false for a provider without an adapter.
bool repeat_target_click_supported(std::optional<std::string_view> provider);
bool covered_target_click_supported(std::optional<std::string_view> provider);

}  // namespace kvaro::providers
