#include "core/strategies/chips/chip_composition.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/runtime/logging.hpp"
#include "util/pynum.hpp"

namespace kvaro {

namespace {

// The bet paths report a composition's refusals on the screen capture's logger.
Logger* chip_log() {
  static Logger* log = get_logger("core.screen_capture");
  return log;
}

std::string strip_chip_name(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(first, last - first + 1);
}

// round(a / b) of two cent counts: true division, then half to even.
std::int64_t rounded_quotient(std::int64_t a, std::int64_t b) {
  return py_round(static_cast<double>(a) / static_cast<double>(b));
}

std::vector<ChipDenomination> ascending_chips(const ChipSet& chips) {
  std::vector<ChipDenomination> out = chip_denoms_cents(chips);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

}  // namespace

std::int64_t amount_to_cents(double amount) { return py_round(amount * 100.0); }

std::optional<std::int64_t> chip_name_cents(const std::string& name) {
  const std::optional<double> v = py_float(name);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  try {
    return amount_to_cents(*v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<ChipDenomination> chip_denoms_cents(const ChipSet& chips) {
  std::vector<ChipDenomination> out;
  for (const std::string& name : chips.values) {
    const std::optional<std::int64_t> cents = chip_name_cents(name);
    if (!cents || *cents <= 0) continue;
    out.emplace_back(name, *cents);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::optional<ChipSequence> single_chip_sequence(const ChipSet& chips, std::int64_t target_cents) {
  const std::string base = strip_chip_name(chips.base_chip);
  if (base.empty() || target_cents <= 0) return std::nullopt;
  const std::vector<ChipDenomination> valid = ascending_chips(chips);
  if (valid.empty()) return std::nullopt;
  const std::int64_t limit = chips.max_clicks;

  std::int64_t floor_cents = 0;
  const auto base_it = std::find_if(valid.begin(), valid.end(), [&](const auto& c) { return c.first == base; });
  if (base_it != valid.end()) {
    const std::int64_t count = std::max<std::int64_t>(1, rounded_quotient(target_cents, base_it->second));
    if (limit <= 0 || count <= limit) return ChipSequence{{base, count}};
    floor_cents = base_it->second;
  } else {
    chip_log()->warning("bet_chip '{}' não calibrado — tentando escalar", base);
  }

  std::vector<ChipDenomination> candidates;
  for (const auto& c : valid)
    if (c.second >= floor_cents) candidates.push_back(c);
  for (const auto& [name, value] : candidates) {
    if (target_cents % value == 0 && target_cents / value <= limit) return ChipSequence{{name, target_cents / value}};
  }
  for (const auto& [name, value] : candidates) {
    const std::int64_t rounded = rounded_quotient(target_cents, value);
    if (rounded <= limit) return ChipSequence{{name, std::max<std::int64_t>(1, rounded)}};
  }
  const auto& [name, value] = valid.back();
  return ChipSequence{{name, std::max<std::int64_t>(1, rounded_quotient(target_cents, value))}};
}

bool warn_chip_mismatch(const ChipSequence& sequence, std::int64_t target_cents) {
  std::int64_t placed = 0;
  for (const auto& [name, count] : sequence) placed += chip_name_cents(name).value_or(0) * count;
  if (!sequence.empty() && placed != target_cents) {
    chip_log()->error(
        "Valor da aposta R${:.2f} não é exato com as fichas calibradas; seriam colocados R${:.2f} — aposta "
        "bloqueada. Ajuste o valor/ficha base.",
        static_cast<double>(target_cents) / 100.0, static_cast<double>(placed) / 100.0);
    return false;
  }
  return true;
}

ChipSequence calculate_chip_sequence(const ChipSet& chips, double target_value) {
  const std::int64_t cents = amount_to_cents(target_value);
  if (cents <= 0) return {};
  if (std::optional<ChipSequence> single = single_chip_sequence(chips, cents)) {
    return warn_chip_mismatch(*single, cents) ? *single : ChipSequence{};
  }
  const std::vector<ChipDenomination> denoms = chip_denoms_cents(chips);
  if (denoms.empty()) return {};
  ChipSequence greedy;
  std::int64_t remaining = cents;
  for (const auto& [name, value] : denoms) {
    if (remaining <= 0) break;
    if (remaining >= value) {
      const std::int64_t count = remaining / value;
      greedy.emplace_back(name, count);
      remaining -= count * value;
    }
  }
  if (remaining > 0 && greedy.empty()) {
    chip_log()->warning(
        "Valor da aposta R${:.2f} é menor que a menor ficha calibrada R${:.2f}; nenhuma ficha será colocada. "
        "Ajuste o valor/ficha base.",
        static_cast<double>(cents) / 100.0, static_cast<double>(denoms.back().second) / 100.0);
  }
  return warn_chip_mismatch(greedy, cents) ? greedy : ChipSequence{};
}

std::pair<std::optional<std::string>, std::int64_t> calculate_chip_clicks(const ChipSet& chips, double target_value) {
  const std::int64_t cents = amount_to_cents(target_value);
  if (std::optional<ChipSequence> single = single_chip_sequence(chips, cents)) return single->front();
  const std::vector<ChipDenomination> denoms = chip_denoms_cents(chips);
  if (denoms.empty()) return {std::nullopt, 0};
  for (const auto& [name, value] : denoms)
    if (value <= cents) return {name, cents / value};
  return {denoms.back().first, 1};
}

bool total_is_coherent(const std::string& name, double per_target, std::int64_t count,
                       std::optional<double> expected_total) {
  const std::string expected_text = expected_total ? py_float_repr(*expected_total) : "None";
  if (!std::isfinite(per_target) || !(per_target > 0.0) ||
      (expected_total && (!std::isfinite(*expected_total) || !(*expected_total > 0.0)))) {
    chip_log()->error("{} recusada: valor não finito ou <= 0 (por alvo R${}, total R${})", name,
                      py_float_repr(per_target), expected_text);
    return false;
  }
  if (!expected_total) return true;
  if (std::fabs(*expected_total - per_target * static_cast<double>(count)) > 0.005) {
    chip_log()->error("{} recusada: total esperado R${} != R${} x {} alvos", name, expected_text,
                      py_float_repr(per_target), count);
    return false;
  }
  return true;
}

}  // namespace kvaro
