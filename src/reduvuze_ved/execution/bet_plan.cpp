#include "reduvuze_ved/execution/bet_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/strategies/strategy_keys.hpp"
#include "readers/provider_registry.hpp"
#include "reduvuze_ved/providers/locator_resolution.hpp"
#include "reduvuze_ved/providers/locator_tables.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/providers/provider_kind.hpp"
#include "reduvuze_ved/providers/value_errors.hpp"
#include "util/overloaded.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"
#include "util/utf8.hpp"

namespace kvaro::execution {
namespace {

constexpr std::string_view PLAN_INVALID = "Execucao real bloqueada: plano invalido.";
constexpr std::string_view EVOLUTION_PLAN_INVALID = "Execucao real Evolution bloqueada: plano invalido.";

// The eleven default (Playtech) double streets.
constexpr std::array<providers::TextRow, 11> DOUBLE_STREET_LOCATORS = {{
    {"1-6", "betPlace.line-1-2-3-4-5-6"},
    {"4-9", "betPlace.line-4-5-6-7-8-9"},
    {"7-12", "betPlace.line-7-8-9-10-11-12"},
    {"10-15", "betPlace.line-10-11-12-13-14-15"},
    {"13-18", "betPlace.line-13-14-15-16-17-18"},
    {"16-21", "betPlace.line-16-17-18-19-20-21"},
    {"19-24", "betPlace.line-19-20-21-22-23-24"},
    {"22-27", "betPlace.line-22-23-24-25-26-27"},
    {"25-30", "betPlace.line-25-26-27-28-29-30"},
    {"28-33", "betPlace.line-28-29-30-31-32-33"},
    {"31-36", "betPlace.line-31-32-33-34-35-36"},
}};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trim_ascii(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// str(value) for the kinds a strategy or provider arrives as; none for no value.
std::optional<std::string> text_form(const PlanValue& value) {
  return std::visit(Overloaded{
                        [](const PlanValue::Null&) -> std::optional<std::string> { return std::nullopt; },
                        [](bool b) -> std::optional<std::string> { return std::string(b ? "True" : "False"); },
                        [](std::int64_t i) -> std::optional<std::string> { return std::to_string(i); },
                        [](double d) -> std::optional<std::string> { return py_float_repr(d); },
                        [](const Decimal& d) -> std::optional<std::string> { return d.to_string(); },
                        [](const std::string& s) -> std::optional<std::string> { return s; },
                        [](const auto&) -> std::optional<std::string> { return std::string("<valor>"); },
                    },
                    value.variant());
}

// A list or a set's items (the fixed sequence of the recommendation is a list
// here), or none.
const std::vector<PlanValue>* sequence_items(const PlanValue& value) {
  if (const auto* list = value.as<PlanValue::List>()) return list;
  return nullptr;
}

// The value as a double for the cents rule; none when it cannot be read.
std::optional<double> number_of(const PlanValue& value) {
  return std::visit(Overloaded{
                        [](bool b) -> std::optional<double> { return b ? 1.0 : 0.0; },
                        [](std::int64_t i) -> std::optional<double> { return static_cast<double>(i); },
                        [](double d) -> std::optional<double> { return d; },
                        [](const Decimal& d) -> std::optional<double> { return d.to_double(); },
                        [](const std::string& s) -> std::optional<double> { return py_float(s); },
                        [](const auto&) -> std::optional<double> { return std::nullopt; },
                    },
                    value.variant());
}

// round(float(value) * 100), ties to even; none for NaN. Throws
// std::overflow_error for an infinity or cents beyond 64 bits.
std::optional<std::int64_t> cents_of(double value) {
  if (std::isnan(value)) return std::nullopt;
  const double product = value * 100.0;
  if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) throw std::overflow_error("cannot convert to cents");
  return static_cast<std::int64_t>(std::nearbyint(product));
}

std::string chip_text_of(const PlanValue& value) { return text_form(value).value_or("None"); }

// The provider a plan names; none for no name or one this program does not know.
std::optional<providers::Provider> plan_provider(std::optional<std::string_view> provider) {
  return provider ? providers::provider_from_text(*provider) : std::nullopt;
}

const providers::StrategyTargetTable& target_table(std::optional<std::string_view> provider) {
  const std::optional<providers::Provider> known = plan_provider(provider);
  if (known == providers::Provider::evolution || known == providers::Provider::ezugi)
    return providers::EVOLUTION_TARGETS;
  if (known == providers::Provider::pragmatic) return providers::PRAGMATIC_DRY_TARGETS;
  if (known == providers::Provider::skywind) return providers::SKYWIND_TARGETS;
  return providers::PLAYTECH_STRATEGY_TARGETS;
}

std::span<const providers::TextRow> street_table(std::optional<std::string_view> provider) {
  const std::optional<providers::Provider> known = plan_provider(provider);
  if (known == providers::Provider::evolution || known == providers::Provider::ezugi)
    return providers::EVOLUTION_DOUBLE_STREET_LOCATORS;
  if (known == providers::Provider::pragmatic) return providers::PRAGMATIC_DRY_DOUBLE_STREET_LOCATORS;
  if (known == providers::Provider::skywind) return providers::SKYWIND_DOUBLE_STREET_LOCATORS;
  return DOUBLE_STREET_LOCATORS;
}

// int(item) for a dozen or column number.
std::int64_t whole_number_item(const PlanValue& item) {
  const auto refuse = [] { return std::invalid_argument("alvo numerico invalido"); };
  return std::visit(Overloaded{
                        [](bool b) -> std::int64_t { return b ? 1 : 0; },
                        [](std::int64_t i) -> std::int64_t { return i; },
                        [&](double d) -> std::int64_t {
                          if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) throw refuse();
                          return static_cast<std::int64_t>(std::trunc(d));
                        },
                        [&](const Decimal& d) -> std::int64_t {
                          if (!d.is_finite()) throw refuse();
                          return d.to_int64();
                        },
                        [&](const std::string& s) -> std::int64_t {
                          const auto parsed = py_int(s);
                          if (!parsed) throw refuse();
                          return *parsed;
                        },
                        [&](const auto&) -> std::int64_t { throw refuse(); },
                    },
                    item.variant());
}

// A text target read item by item: its characters.
std::vector<PlanValue> characters_of(const std::string& text) {
  std::vector<PlanValue> out;
  for (const std::string_view c : utf8::lead_pieces(text)) out.emplace_back(std::string(c));
  return out;
}

nlohmann::ordered_json box_json(const providers::TargetBox& box) {
  return {{"x", box.x()}, {"y", box.y()}, {"width", box.width()}, {"height", box.height()}};
}

nlohmann::ordered_json evidence_item(const providers::SemanticTarget& target) {
  return {{"locator", target.locator()},
          {"visible", target.visible()},
          {"enabled", true},
          {"hit_test", target.hit_test()},
          {"box", box_json(target.box())}};
}

bool locator_is_valid(std::string_view locator) {
  if (locator.empty() || locator.size() > 240) return false;
  return std::all_of(locator.begin(), locator.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':' || c == '-';
  });
}

}  // namespace

// ---------------------------------------------------------------- records

std::string to_string(const BetClick& click) {
  return fmt::format("BetClick(kind={}, locator={}, label={}, repeat={})", py_repr_text(click.kind),
                     py_repr_text(click.locator), py_repr_text(click.label), click.repeat);
}

std::string to_string(const ChromiumBetPlan& plan) {
  std::string chips;
  for (const auto& [chip, count] : plan.chip_sequence) {
    if (!chips.empty()) chips += ", ";
    chips += fmt::format("({}, {})", py_repr_text(chip), count);
  }
  std::string targets;
  for (const std::string& locator : plan.target_locators) {
    if (!targets.empty()) targets += ", ";
    targets += py_repr_text(locator);
  }
  std::string clicks;
  for (const BetClick& click : plan.clicks) {
    if (!clicks.empty()) clicks += ", ";
    clicks += to_string(click);
  }
  return fmt::format(
      "ChromiumBetPlan(strategy={}, amount={}, dry_run={}, chip_sequence=[{}], target_locators=[{}], clicks=[{}], "
      "target_contract={}, attempt_id={}, execution_state={})",
      py_repr_text(plan.strategy), py_float_repr(plan.amount), plan.dry_run ? "True" : "False", chips, targets, clicks,
      py_repr_text(plan.target_contract), py_repr_text(plan.attempt_id),
      py_repr_text(std::string(journal::state_text(plan.execution_state))));
}

std::string ChromiumBetPlan::summary() const {
  std::string chips;
  for (const auto& [chip, count] : chip_sequence) {
    if (!chips.empty()) chips += ", ";
    chips += fmt::format("R${} x{}", chip, count);
  }
  std::string targets;
  for (const std::string& locator : target_locators) {
    if (!targets.empty()) targets += ", ";
    targets += locator;
  }
  return fmt::format("{} | {} | R${:.2f} | fichas: {} | alvos: {}", dry_run ? "dry-run" : "EXECUCAO REAL", strategy,
                     amount, chips.empty() ? "sem ficha" : chips, targets.empty() ? "sem alvo" : targets);
}

bool ChromiumBetPlan::operator==(const ChromiumBetPlan& other) const {
  const auto same_compiled = [&] {
    if (!_compiled_execution_plan || !other._compiled_execution_plan)
      return _compiled_execution_plan == other._compiled_execution_plan;
    return *_compiled_execution_plan == *other._compiled_execution_plan;
  };
  return strategy == other.strategy && amount == other.amount && dry_run == other.dry_run &&
         chip_sequence == other.chip_sequence && target_locators == other.target_locators && clicks == other.clicks &&
         target_contract == other.target_contract && attempt_id == other.attempt_id &&
         execution_state == other.execution_state && financial_confirmation == other.financial_confirmation &&
         first_target_click_at == other.first_target_click_at && same_compiled() &&
         _plan_authorization == other._plan_authorization && _plan_session_binding == other._plan_session_binding;
}

std::string_view provider_label(std::string_view provider) {
  const std::optional<providers::Provider> known = providers::provider_from_text(provider);
  if (known == providers::Provider::pragmatic) return "Pragmatic";
  if (known == providers::Provider::ezugi) return "Ezugi";
  if (known == providers::Provider::skywind) return "Skywind";
  return {};
}

std::string_view plan_preflight_refusal(std::string_view code) {
  if (code == "insufficient_balance") return "Saldo insuficiente para o total do plano.";
  if (code == "footer_not_ready") return "Rodape com aposta residual ou ilegivel; tente na proxima rodada.";
  return {};
}

std::optional<std::string> chosen_provider(const std::optional<std::optional<std::string>>& given) {
  if (!given) return std::string("playtech");
  if (!*given) return std::nullopt;
  if (const auto key = canonical_provider(**given)) return std::string(*key);
  return std::nullopt;
}

std::vector<std::string> default_chip_denominations() { return {"100", "50", "25", "10", "5"}; }
std::vector<std::string> evolution_chip_denominations() { return {"125", "25", "10", "5", "2.5", "1"}; }

// ---------------------------------------------------------------- chips and targets

std::optional<std::string_view> double_street_locator(std::string_view key) {
  return providers::lookup(DOUBLE_STREET_LOCATORS, key);
}

std::optional<double> original_level_per_line(std::int64_t level) {
  switch (level) {
    case 0:
      return 5.0;
    case 1:
      return 30.0;
    case 2:
      return 180.0;
    default:
      return std::nullopt;
  }
}

std::vector<ChipStep> chip_sequence_for_amount(const PlanValue& amount,
                                               const std::optional<std::vector<PlanValue>>& denominations) {
  std::vector<PlanValue> chips;
  if (denominations) {
    chips = *denominations;
  } else {
    for (const std::string& chip : default_chip_denominations()) chips.emplace_back(chip);
  }
  std::vector<std::pair<std::string, std::int64_t>> kept;  // (text, cents)
  for (const PlanValue& chip : chips) {
    const auto number = number_of(chip);
    if (!number) continue;
    const auto cents = cents_of(*number);
    if (!cents || *cents <= 0) continue;
    kept.emplace_back(chip_text_of(chip), *cents);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const auto amount_number = number_of(amount);
  if (!amount_number) throw std::invalid_argument("valor de aposta ilegivel");
  if (std::isnan(*amount_number)) throw std::invalid_argument("valor de aposta NaN");
  const std::int64_t wanted = *cents_of(*amount_number);
  if (wanted <= 0 || kept.empty()) return {};
  std::vector<ChipStep> out;
  std::int64_t remaining = wanted;
  for (const auto& [text, cents] : kept) {
    if (remaining <= 0) break;
    const std::int64_t count = remaining / cents;
    if (count > 0) {
      out.emplace_back(text, count);
      remaining -= count * cents;
    }
  }
  if (out.empty()) return {};
  if (remaining > 0) {
    const std::string& smallest = kept.back().first;
    const auto found = std::find_if(out.begin(), out.end(), [&](const ChipStep& s) { return s.first == smallest; });
    if (found != out.end())
      ++found->second;
    else
      out.emplace_back(smallest, 1);
  }
  return out;
}

std::vector<ChipStep> single_chip_sequence(const PlanValue& amount, const PlanValue& base_chip) {
  const auto read = [](const PlanValue& v) {
    const auto number = number_of(v);
    if (!number || std::isnan(*number)) throw std::invalid_argument("valor ilegivel");
    return *cents_of(*number);
  };
  const std::int64_t amount_cents = read(amount);
  const std::int64_t chip_cents = read(base_chip);
  if (amount_cents <= 0 || chip_cents <= 0) return {};
  const double ratio = static_cast<double>(amount_cents) / static_cast<double>(chip_cents);
  const auto count = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::nearbyint(ratio)));
  return {{chip_text_of(base_chip), count}};
}

void _validate_original_level(const PlanValue& level, const PlanValue& amount) {
  std::vector<double> allowed;
  if (level.is_null()) {
    allowed = {5.0, 30.0, 180.0};
  } else if (const auto* l = level.as<std::int64_t>()) {
    if (const auto stake = original_level_per_line(*l)) allowed = {*stake};
  }
  const auto fits = [&]() -> bool {
    try {
      const std::optional<Decimal> exact =
          std::visit(Overloaded{
                         [](std::int64_t i) -> std::optional<Decimal> { return Decimal(i); },
                         [](double d) -> std::optional<Decimal> { return Decimal::from_double(d); },
                         [](const Decimal& d) -> std::optional<Decimal> { return d; },
                         [](const std::string& s) -> std::optional<Decimal> { return Decimal::parse(s); },
                         [](const auto&) -> std::optional<Decimal> { return std::nullopt; },
                     },
                     amount.variant());
      if (!exact || !exact->is_finite()) return false;
      const Decimal cents = *exact * Decimal(100);
      if (!cents.is_integral()) return false;
      return std::any_of(allowed.begin(), allowed.end(),
                         [&](double stake) { return cents == Decimal::from_double(stake) * Decimal(100); });
    } catch (const DecimalError&) {
      return false;
    }
  }();
  if (!fits) throw ChromiumBetError("Plano Original fora dos niveis 0-2.");
}

std::vector<std::string> resolve_strategy_targets(const PlanValue& strategy, const PlanValue& target,
                                                  const PlanValue& /*level*/, const PlanValue& provider) {
  const std::string key = lower_ascii(text_form(strategy).value_or(""));
  const auto provider_text = text_form(provider);
  const std::optional<std::string_view> provider_key =
      provider_text ? canonical_provider(*provider_text) : std::optional<std::string_view>{};
  const providers::StrategyTargetTable& targets = target_table(provider_key);
  const std::optional<StrategyKey> which = strategy_key_from_text(key);
  std::vector<std::string> out;
  if (which && is_even_money(*which)) {
    if (target.is<PlanValue::List>() || target.is<PlanValue::Set>() || target.is<PlanValue::Map>())
      throw std::invalid_argument("alvo de aposta nao hashable");
    if (const auto* text = target.as<std::string>()) {
      if (const auto found = targets.find(*which, providers::BetKey{std::string_view(*text)})) out.emplace_back(*found);
    }
    return out;
  }
  const auto items_of = [&](const PlanValue& value) -> std::vector<PlanValue> {
    if (const auto* text = value.as<std::string>()) return characters_of(*text);
    if (const auto* list = sequence_items(value)) return *list;
    if (const auto* set = value.as<PlanValue::Set>()) return set->items;
    if (const auto* map = value.as<PlanValue::Map>()) {
      std::vector<PlanValue> keys;
      for (const auto& [k, v] : *map) keys.emplace_back(k);
      return keys;
    }
    throw std::invalid_argument("alvo de aposta nao iteravel");
  };
  const auto is_empty = [](const PlanValue& value) {
    if (value.is_null()) return true;
    if (const auto* text = value.as<std::string>()) return text->empty();
    if (const auto* list = value.as<PlanValue::List>()) return list->empty();
    if (const auto* set = value.as<PlanValue::Set>()) return set->items.empty();
    if (const auto* map = value.as<PlanValue::Map>()) return map->empty();
    if (const auto* b = value.as<bool>()) return !*b;
    if (const auto* i = value.as<std::int64_t>()) return *i == 0;
    return false;
  };
  if (which && is_two_target(*which)) {
    if (is_empty(target)) return out;
    for (const PlanValue& item : items_of(target)) {
      const std::int64_t number = whole_number_item(item);
      if (number >= 1 && number <= 3) out.emplace_back(targets.at(*which, providers::BetKey{static_cast<int>(number)}));
    }
    return out;
  }
  if (which == StrategyKey::original) {
    const std::span<const providers::TextRow> streets = street_table(provider_key);
    std::vector<PlanValue> items;
    if (is_empty(target)) {
      for (std::string_view street : DEFAULT_ORIGINAL_STREETS) items.emplace_back(std::string(street));
    } else {
      items = items_of(target);
    }
    for (const PlanValue& item : items) {
      const auto* text = item.as<std::string>();
      if (!text) continue;
      if (const auto found = providers::lookup(streets, *text)) out.emplace_back(*found);
    }
    return out;
  }
  return out;
}

std::string _chip_locator_for_provider(const std::optional<std::string>& provider, const std::string& chip) {
  const std::optional<providers::Provider> known =
      provider ? providers::provider_from_text(*provider) : std::optional<providers::Provider>{};
  if (known == providers::Provider::evolution || known == providers::Provider::ezugi)
    return providers::evolution_chip_locator_for_value(chip);
  if (known == providers::Provider::skywind) return providers::skywind_chip_locator_for_value(chip);
  return providers::chip_locator_for_value(chip);
}

// ---------------------------------------------------------------- target contract

std::string _canonical_strategy_for_target(const PlanValue& strategy) {
  const auto text = text_form(strategy);
  if (!text) throw ChromiumBetError("Plano de aposta Chromium invalido.");
  std::string key = lower_ascii(trim_ascii(*text));
  if (!is_strategy_key(key)) throw ChromiumBetError("Plano de aposta Chromium invalido.");
  return key;
}

std::string _canonical_target_contract(const PlanValue& strategy, const PlanValue& target) {
  const std::string key = _canonical_strategy_for_target(strategy);
  const StrategyKey which = *strategy_key_from_text(key);
  nlohmann::ordered_json member;
  if (is_even_money(which)) {
    const auto* text = target.as<std::string>();
    if (!text) throw ChromiumBetError("Alvo de aposta Chromium invalido.");
    member = *text;
  } else {
    std::vector<PlanValue> values;
    if (which == StrategyKey::original && target.is_null()) {
      for (std::string_view street : DEFAULT_ORIGINAL_STREETS) values.emplace_back(std::string(street));
    } else if (const auto* list = sequence_items(target)) {
      values = *list;
    } else {
      throw ChromiumBetError("Alvos de aposta Chromium invalidos.");
    }
    if (values.empty()) throw ChromiumBetError("Alvos de aposta Chromium invalidos.");
    const bool texts = which == StrategyKey::original;
    for (const PlanValue& value : values) {
      if (texts ? !value.is<std::string>() : !value.is<std::int64_t>())
        throw ChromiumBetError("Alvos de aposta Chromium invalidos.");
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      for (std::size_t j = i + 1; j < values.size(); ++j) {
        if (values[i] == values[j]) throw ChromiumBetError("Alvos de aposta Chromium duplicados.");
      }
    }
    member = nlohmann::ordered_json::array();
    if (texts) {
      std::vector<std::string> sorted;
      sorted.reserve(values.size());
      for (const PlanValue& value : values) sorted.push_back(*value.as<std::string>());
      std::sort(sorted.begin(), sorted.end());
      for (const std::string& s : sorted) member.push_back(s);
    } else {
      std::vector<std::int64_t> sorted;
      sorted.reserve(values.size());
      for (const PlanValue& value : values) sorted.push_back(*value.as<std::int64_t>());
      std::sort(sorted.begin(), sorted.end());
      for (std::int64_t n : sorted) member.push_back(n);
    }
  }
  try {
    return canonical_json(nlohmann::ordered_json{{"target", member}});
  } catch (const std::exception&) {
    throw ChromiumBetError("Alvo de aposta Chromium invalido.");
  }
}

std::string _validated_target_contract(const PlanValue& strategy, const PlanValue& contract) {
  const auto* text = contract.as<std::string>();
  if (!text) throw ChromiumBetError("Contrato de alvo Chromium invalido.");
  if (json_text_nests_deeper_than(*text, 900)) throw ChromiumBetError("Contrato de alvo Chromium invalido.");
  PlanValue target;
  try {
    // A member named twice keeps its last value.
    const nlohmann::json parsed = nlohmann::json::parse(*text);
    if (!parsed.is_object() || parsed.size() != 1 || !parsed.contains("target"))
      throw ChromiumBetError("Contrato de alvo Chromium invalido.");
    target = plan::from_json(nlohmann::ordered_json(parsed.at("target")));
  } catch (const ChromiumBetError&) {
    throw;
  } catch (const std::exception&) {
    throw ChromiumBetError("Contrato de alvo Chromium invalido.");
  }
  std::string canonical = _canonical_target_contract(strategy, target);
  if (canonical != *text) throw ChromiumBetError("Contrato de alvo Chromium nao canonico.");
  return canonical;
}

// ---------------------------------------------------------------- provider proof

std::string unsupported_real_bet_provider_reason(const std::optional<std::string>& provider,
                                                 const providers::SemanticCapabilityMap* capability_map) {
  const std::optional<std::string_view> key =
      provider ? canonical_provider(*provider) : std::optional<std::string_view>{};
  if (!key) return "Execucao real bloqueada: provedor ativo ausente ou desconhecido.";
  if (contains(PROVIDERS_WITHOUT_REAL_CLICK_MAP, *key)) {
    if (_verified_provider_map(std::string(*key), capability_map)) return {};
    return fmt::format("Execucao real bloqueada: {} ainda sem mapa de clique validado.", provider_label(*key));
  }
  const std::optional<providers::Provider> known = providers::provider_from_text(*key);
  if (known == providers::Provider::playtech || known == providers::Provider::evolution) return {};
  return fmt::format("Execucao real bloqueada: provedor {} sem mapa de clique autorizado.", *key);
}

bool _verified_provider_map(const std::string& provider, const providers::SemanticCapabilityMap* capability_map) {
  if (capability_map == nullptr) return false;
  try {
    if (capability_map->identity().provider() != provider) return false;
    if (capability_map->recompute_sha256() != capability_map->map_sha256()) return false;
    const providers::ProviderExecutionAdapter& adapter = providers::adapter_for_provider(provider);
    nlohmann::ordered_json evidence = nlohmann::ordered_json::array();
    for (const auto& [key, target] : capability_map->targets()) evidence.push_back(evidence_item(target));
    for (const auto& [value, target] : capability_map->chips()) evidence.push_back(evidence_item(target));
    const providers::AdapterProbeResult proof = adapter.probe(nlohmann::ordered_json{{"evidence", evidence}});
    if (!proof.ok()) return false;
    const auto as_map = [](const auto& entries) {
      std::map<std::decay_t<decltype(entries.front().first)>, providers::SemanticTarget> out;
      for (const auto& [key, target] : entries) out.insert_or_assign(key, target);
      return out;
    };
    return as_map(proof.targets()) == as_map(capability_map->targets()) &&
           as_map(proof.chips()) == as_map(capability_map->chips());
  } catch (const std::invalid_argument&) {  // the records' TypeError and ValueError
    return false;
  } catch (const std::out_of_range&) {
    return false;
  }
}

std::vector<std::string> _plan_locator_values(const ChromiumBetPlan& plan) {
  std::vector<std::string> values = plan.target_locators;
  for (const BetClick& click : plan.clicks) values.push_back(click.locator);
  return values;
}

bool _evolution_plan_requires_original_canary(const ChromiumBetPlan& plan) {
  for (const BetClick& click : plan.clicks) {
    if (click.repeat < 1) throw ChromiumBetError(std::string(EVOLUTION_PLAN_INVALID));
  }
  if (names_strategy(lower_ascii(plan.strategy), StrategyKey::original)) return true;
  std::set<std::string, std::less<>> original;
  for (std::string_view street : DEFAULT_ORIGINAL_STREETS) {
    original.emplace(*providers::lookup(providers::EVOLUTION_DOUBLE_STREET_LOCATORS, street));
  }
  for (const std::string& locator : plan.target_locators) {
    if (original.count(locator)) return true;
  }
  for (const BetClick& click : plan.clicks) {
    if (original.count(click.locator)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- expansion and money

std::vector<BetClick> _expanded_clicks(const std::vector<BetClick>& clicks) {
  std::vector<BetClick> out;
  for (const BetClick& click : clicks) {
    if ((click.kind != "chip" && click.kind != "target") || !locator_is_valid(click.locator) || click.repeat < 1)
      throw ChromiumBetError(std::string(PLAN_INVALID));
    for (std::int64_t i = 0; i < click.repeat; ++i) out.push_back(BetClick{click.kind, click.locator, click.label, 1});
  }
  if (out.empty()) throw ChromiumBetError("Execucao real bloqueada: plano sem cliques.");
  return out;
}

std::string _canonical_money(const PlanValue& value, const std::string& error_message) {
  const std::optional<Decimal> exact =
      std::visit(Overloaded{
                     [](std::int64_t i) -> std::optional<Decimal> { return Decimal(i); },
                     [](double d) -> std::optional<Decimal> { return Decimal::from_double(d); },
                     [](const Decimal& d) -> std::optional<Decimal> { return d; },
                     [](const auto&) -> std::optional<Decimal> { return std::nullopt; },  // booleans, texts, ...
                 },
                 value.variant());
  if (!exact || !exact->is_finite()) throw ChromiumBetError(error_message);
  Decimal quantized;
  try {
    quantized = exact->quantize_exponent(-2);
  } catch (const DecimalError&) {
    throw ChromiumBetError(error_message);
  }
  if (quantized <= Decimal(0) || quantized.is_signed() || !(quantized == *exact)) throw ChromiumBetError(error_message);
  return quantized.to_fixed(2);
}

std::string compiled_contract_text(const plan::StrategyExecutionPlan& compiled) {
  nlohmann::ordered_json targets = nlohmann::ordered_json::array();
  for (const std::string& target : compiled.semantic_targets) targets.push_back(target);
  return canonical_json(nlohmann::ordered_json{{"target", targets}});
}

std::vector<BetClick> plan_click_steps(const std::vector<ChipStep>& chips,
                                       const std::vector<std::string>& chip_locators,
                                       const std::vector<std::string>& target_locators) {
  std::vector<BetClick> steps;
  for (std::size_t i = 0; i < chips.size() && i < chip_locators.size(); ++i) {
    steps.push_back(BetClick{"chip", chip_locators[i], "Selecionar ficha R$" + chips[i].first, 1});
    for (const std::string& locator : target_locators) {
      steps.push_back(BetClick{"target", locator, "Clicar alvo " + locator, chips[i].second});
    }
  }
  return steps;
}

}  // namespace kvaro::execution
