#include "reduvuze_ved/providers/provider_adapters.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include "readers/frame_text.hpp"
#include "readers/provider_registry.hpp"
#include "reduvuze_ved/providers/ascii_chars.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kMaxChipCents = 100000000;  // R$ 1.000.000,00

struct NamedChipPrefix {
  std::string_view provider;
  std::string_view prefix;
};
// The providers whose chip locators carry the amount in reais; Ezugi tables use
// the Evolution names.
constexpr NamedChipPrefix kNamedChipPrefixes[] = {
    {"evolution", "evolution.chip."},
    {"ezugi", "evolution.chip."},
    {"skywind", "skywind.chip."},
    {"generic", "semantic.chip."},
};
constexpr std::string_view kPlaytechChipPrefix = "chipsPanel.chip";

struct SignalAttributes {
  std::string_view provider;
  std::vector<std::string_view> names;
};

const std::vector<SignalAttributes>& signal_attributes() {
  static const std::vector<SignalAttributes> table = {
      {"playtech", {"data-automation-locator", "data-automationLocator", "data-automationlocator"}},
      {"evolution", {"data-semantic-locator"}},
      {"pragmatic",
       {"data-automation-locator", "data-automationLocator", "data-automationlocator", "data-semantic-locator"}},
      {"skywind", {"data-semantic-locator"}},
      {"ezugi", {"data-semantic-locator"}},
      {"generic", {"data-semantic-locator"}},
  };
  return table;
}

bool is_true(const Json& record, std::string_view key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Cents of "digits" (1-9 of them), none above the maximum or at zero.
std::optional<std::int64_t> cents_in_range(std::int64_t cents) {
  if (cents <= 0 || cents > kMaxChipCents) return std::nullopt;
  return cents;
}

// Cents of "[0-9]+(\.[0-9]{1,2})?"; none when it does not match or is far
// beyond any chip.
std::optional<std::int64_t> named_amount_cents(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  if (i == 0) return std::nullopt;
  std::string_view whole = text.substr(0, i);
  std::string_view fraction;
  if (i < text.size()) {
    if (text[i] != '.') return std::nullopt;
    fraction = text.substr(i + 1);
    if (fraction.empty() || fraction.size() > 2 || !std::all_of(fraction.begin(), fraction.end(), is_ascii_digit)) {
      return std::nullopt;
    }
  }
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  if (whole.size() > 9) return std::nullopt;
  std::int64_t cents = 0;
  for (const char c : whole) cents = cents * 10 + (c - '0');
  cents *= 100;
  if (!fraction.empty()) cents += (fraction[0] - '0') * 10 + (fraction.size() == 2 ? fraction[1] - '0' : 0);
  return cents;
}

Decimal decimal_of_cents(std::int64_t cents) {
  return Decimal::from_parts(false, static_cast<unsigned __int128>(cents), -2);
}

const SemanticTargetMap& semantic_map_or_refuse(std::string_view provider) {
  const SemanticTargetMap* map = provider_semantic_targets(provider);
  if (map == nullptr) throw ValueError("provider_adapter_invalid");
  return *map;
}

class AdapterRegistry {
 public:
  AdapterRegistry() {
    for (std::string_view provider : KNOWN_TABLE_PROVIDERS) {
      adapters_.emplace_back(std::string(provider),
                             std::make_unique<ProviderExecutionAdapter>(provider, semantic_map_or_refuse(provider)));
    }
    for (auto& [key, adapter] : adapters_) {
      if (key == "playtech") adapter = std::make_unique<PlaytechAdapter>();
    }
    adapters_.emplace_back("generic", std::make_unique<GenericSemanticAdapter>());
  }

  const ProviderExecutionAdapter* find(std::string_view provider) const {
    for (const auto& [key, adapter] : adapters_) {
      if (key == provider) return adapter.get();
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<ProviderExecutionAdapter>>> adapters_;
};

const AdapterRegistry& registry() {
  static const AdapterRegistry instance;
  return instance;
}

}  // namespace

AdapterProbeResult::AdapterProbeResult(std::string provider, bool recognized, bool ok, std::string reason_code,
                                       std::vector<std::pair<std::string, SemanticTarget>> targets,
                                       std::vector<std::pair<Decimal, SemanticTarget>> chips,
                                       std::vector<CapabilityFailure> failures,
                                       std::vector<std::string> missing_capabilities,
                                       std::vector<int> available_original_levels)
    : provider_(std::move(provider)),
      recognized_(recognized),
      ok_(ok),
      reason_code_(std::move(reason_code)),
      targets_(std::move(targets)),
      chips_(std::move(chips)),
      failures_(std::move(failures)),
      missing_capabilities_(std::move(missing_capabilities)),
      available_original_levels_(std::move(available_original_levels)) {
  static const std::string kInvalid = "adapter_result_invalid";
  if (provider_.empty()) throw ValueError(kInvalid);
  const bool known = reason_code_ == OK || reason_code_ == PROVIDER_UNRECOGNIZED ||
                     reason_code_ == EVIDENCE_AMBIGUOUS || reason_code_ == CAPABILITIES_MISSING;
  if (!known) throw ValueError(kInvalid);
  if (ok_ != (reason_code_ == OK)) throw ValueError(kInvalid);
  // The Original strategy's levels come in order from 0: (), (0), (0, 1), (0, 1, 2).
  const auto& levels = available_original_levels_;
  if (levels.size() > 3) throw ValueError(kInvalid);
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] != static_cast<int>(i)) throw ValueError(kInvalid);
  }
}

ProviderExecutionAdapter::ProviderExecutionAdapter(std::string_view provider, std::span<const TextRow> target_locators)
    : ProviderExecutionAdapter(provider, target_locators, false) {}

ProviderExecutionAdapter::ProviderExecutionAdapter(std::string_view provider, std::span<const TextRow> target_locators,
                                                   bool supports_repeat_target_click)
    : provider_(provider), supports_repeat_target_click_(supports_repeat_target_click) {
  static const std::string kInvalid = "provider_adapter_invalid";
  if (provider_semantic_targets(provider) == nullptr) throw ValueError(kInvalid);
  const auto chip = lookup(PROVIDER_REQUIRED_CHIP_LOCATORS, provider);
  if (!chip) throw ValueError(kInvalid);
  if (target_locators.size() != REQUIRED_SEMANTIC_TARGETS.size()) throw ValueError(kInvalid);
  for (std::size_t i = 0; i < target_locators.size(); ++i) {
    if (target_locators[i].key != REQUIRED_SEMANTIC_TARGETS[i]) throw ValueError(kInvalid);
  }
  required_chip_locator_ = std::string(*chip);
  for (const TextRow& row : target_locators) {
    target_locators_.emplace_back(std::string(row.key), std::string(row.value));
    target_locator_set_.emplace(row.value);
  }
  for (const std::string& locator : target_locator_set_) target_lookup_.insert(locator);
}

PlaytechAdapter::PlaytechAdapter() : ProviderExecutionAdapter("playtech", semantic_map_or_refuse("playtech"), true) {}

GenericSemanticAdapter::GenericSemanticAdapter()
    : ProviderExecutionAdapter("generic", semantic_map_or_refuse("generic"), false) {}

bool is_playtech_chip_locator(std::string_view locator) {
  if (!locator.starts_with(kPlaytechChipPrefix)) return false;
  const std::string_view digits = locator.substr(kPlaytechChipPrefix.size());
  return !digits.empty() && digits.size() <= 9 && std::all_of(digits.begin(), digits.end(), is_ascii_digit);
}

std::optional<std::int64_t> ProviderExecutionAdapter::chip_cents(std::string_view locator) const {
  if (provider_ == "playtech" || provider_ == "pragmatic") {
    if (!is_playtech_chip_locator(locator)) return std::nullopt;
    const std::string_view digits = locator.substr(kPlaytechChipPrefix.size());
    std::int64_t cents = 0;
    for (const char c : digits) cents = cents * 10 + (c - '0');
    return cents_in_range(cents);
  }
  for (const NamedChipPrefix& row : kNamedChipPrefixes) {
    if (row.provider != provider_) continue;
    if (!locator.starts_with(row.prefix)) return std::nullopt;
    const auto cents = named_amount_cents(locator.substr(row.prefix.size()));
    return cents ? cents_in_range(*cents) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<Decimal> ProviderExecutionAdapter::chip_value(std::string_view locator) const {
  const auto cents = chip_cents(locator);
  if (!cents) return std::nullopt;
  return decimal_of_cents(*cents);
}

bool ProviderExecutionAdapter::recognizes_locator(std::string_view locator) const {
  return target_lookup_.contains(locator) || chip_cents(locator).has_value();
}

bool ProviderExecutionAdapter::recognizes_locator(const Json& locator) const {
  return locator.is_string() && recognizes_locator(std::string_view(locator.get_ref<const std::string&>()));
}

bool ProviderExecutionAdapter::recognizes_signal(const Json& attribute_name, const Json& attribute_value) const {
  if (!attribute_name.is_string()) return false;
  const std::string& name = attribute_name.get_ref<const std::string&>();
  for (const SignalAttributes& row : signal_attributes()) {
    if (row.provider != provider_) continue;
    if (std::find(row.names.begin(), row.names.end(), name) == row.names.end()) return false;
    return recognizes_locator(attribute_value);
  }
  return false;
}

std::vector<const Json*> ProviderExecutionAdapter::visible_matches(const Json& evidence, std::string_view locator) {
  std::vector<const Json*> matches;
  if (!evidence.is_array()) return matches;
  for (const Json& record : evidence) {
    if (!record.is_object()) continue;
    const auto it = record.find("locator");
    if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>() != locator) continue;
    if (is_true(record, "visible")) matches.push_back(&record);
  }
  return matches;
}

std::optional<SemanticTarget> ProviderExecutionAdapter::semantic_target(const Json& raw) {
  if (!raw.is_object()) return std::nullopt;
  if (!is_true(raw, "visible") || !is_true(raw, "enabled") || !is_true(raw, "hit_test")) return std::nullopt;
  const auto box = raw.find("box");
  if (box == raw.end() || !box->is_object()) return std::nullopt;
  static const Json kAbsent;
  auto coordinate = [&](std::string_view key) -> const Json& {
    const auto it = box->find(key);
    return it == box->end() ? kAbsent : *it;
  };
  const auto locator = raw.find("locator");
  try {
    const TargetBox target_box =
        TargetBox::from_values(coordinate("x"), coordinate("y"), coordinate("width"), coordinate("height"));
    return SemanticTarget::from_values(locator == raw.end() ? kAbsent : *locator, target_box, true, true);
  } catch (const std::invalid_argument&) {
    // An unusable record is simply no target: the probe reports the key missing.
    return std::nullopt;
  }
}

AdapterProbeResult ProviderExecutionAdapter::probe(const Json& frame_snapshot) const {
  static const Json kEmpty = Json::array();
  const Json* evidence = &kEmpty;
  if (frame_snapshot.is_object()) {
    const auto it = frame_snapshot.find("evidence");
    if (it != frame_snapshot.end() && it->is_array()) evidence = &*it;
  }

  // One pass over the evidence: recognition, the visible records of each target
  // locator, and the visible records of each chip value (values in order of
  // first appearance). The result is what a scan per target would give.
  bool recognized = false;
  std::map<std::string_view, std::vector<const Json*>, std::less<>> target_matches;
  std::vector<std::pair<std::int64_t, std::vector<const Json*>>> chip_matches;
  std::map<std::int64_t, std::size_t> chip_index;
  for (const Json& record : *evidence) {
    if (!record.is_object()) continue;
    const auto it = record.find("locator");
    if (it == record.end() || !it->is_string()) continue;
    const std::string& locator = it->get_ref<const std::string&>();
    const bool is_target = target_lookup_.contains(std::string_view(locator));
    const auto cents = chip_cents(locator);
    if (is_target || cents) recognized = true;
    if (!is_true(record, "visible")) continue;
    if (is_target) target_matches[locator].push_back(&record);
    if (cents) {
      const auto [slot, added] = chip_index.try_emplace(*cents, chip_matches.size());
      if (added) chip_matches.emplace_back(*cents, std::vector<const Json*>{});
      chip_matches[slot->second].second.push_back(&record);
    }
  }

  std::vector<std::pair<std::string, SemanticTarget>> targets;
  std::vector<std::string> missing;
  bool ambiguous = false;
  static const std::vector<const Json*> kNone;
  for (const auto& [key, locator] : target_locators_) {
    const auto found = target_matches.find(locator);
    const std::vector<const Json*>& matches = found == target_matches.end() ? kNone : found->second;
    if (matches.size() != 1) {
      missing.push_back(key);
      if (matches.size() >= 2) ambiguous = true;
      continue;
    }
    auto target = semantic_target(*matches.front());
    if (!target) {
      missing.push_back(key);
      continue;
    }
    targets.emplace_back(key, std::move(*target));
  }

  std::vector<std::pair<std::int64_t, SemanticTarget>> found_chips;
  for (const auto& [cents, records] : chip_matches) {
    if (records.size() >= 2) {
      missing.push_back(chip_capability_name(decimal_of_cents(cents)));
      ambiguous = true;
      continue;
    }
    if (auto target = semantic_target(*records.front())) found_chips.emplace_back(cents, std::move(*target));
  }
  std::stable_sort(found_chips.begin(), found_chips.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<Decimal, SemanticTarget>> chips;
  chips.reserve(found_chips.size());
  for (auto& [cents, target] : found_chips) chips.emplace_back(decimal_of_cents(cents), std::move(target));

  std::string_view reason = AdapterProbeResult::OK;
  if (!recognized) {
    reason = AdapterProbeResult::PROVIDER_UNRECOGNIZED;
  } else if (ambiguous) {
    reason = AdapterProbeResult::EVIDENCE_AMBIGUOUS;
  } else if (!missing.empty()) {
    reason = AdapterProbeResult::CAPABILITIES_MISSING;
  }
  return AdapterProbeResult(provider_, recognized, reason == AdapterProbeResult::OK, std::string(reason),
                            std::move(targets), std::move(chips), {}, std::move(missing), {});
}

std::string chip_capability_name(const Decimal& value) { return "chip." + value.to_fixed(2); }

const ProviderExecutionAdapter& adapter_for_provider(std::optional<std::string_view> provider) {
  std::string key = lower_text(strip_text(provider.value_or(std::string_view())));
  if (key != "generic") {
    const auto canonical = canonical_provider(std::string_view(key));
    key = canonical ? std::string(*canonical) : std::string();
  }
  const ProviderExecutionAdapter* adapter = registry().find(key);
  if (adapter == nullptr) throw ValueError("provider_adapter_unavailable");
  return *adapter;
}

std::vector<const ProviderExecutionAdapter*> adapters_for_detection() {
  std::vector<const ProviderExecutionAdapter*> adapters;
  adapters.reserve(KNOWN_TABLE_PROVIDERS.size());
  for (std::string_view provider : KNOWN_TABLE_PROVIDERS) adapters.push_back(registry().find(provider));
  return adapters;
}

bool repeat_target_click_supported(std::optional<std::string_view> provider) {
  try {
    return adapter_for_provider(provider).supports_repeat_target_click();
  } catch (const ValueError&) {
    // A provider without an adapter has no capability; the answer is no.
    return false;
  }
}

bool covered_target_click_supported(std::optional<std::string_view> provider) {
  try {
    return adapter_for_provider(provider).supports_covered_target_click();
  } catch (const ValueError&) {
    // As above: no adapter, no capability.
    return false;
  }
}

}  // namespace kvaro::providers
