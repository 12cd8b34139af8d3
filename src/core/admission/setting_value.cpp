#include "core/admission/setting_value.hpp"

#include <cmath>
#include <type_traits>

#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace {

std::optional<Decimal> checked_amount(const Decimal& d, bool positive) {
  if (!d.is_finite()) return std::nullopt;
  // Below zero: signed and not zero ("-0" is an amount, as -0 < 0 is false).
  if (d.is_signed() && !d.is_zero()) return std::nullopt;
  if (positive && d.is_zero()) return std::nullopt;
  return d;
}

constexpr unsigned __int128 kMaxCoefficient = [] {
  unsigned __int128 v = 1;
  for (int i = 0; i < Decimal::MAX_COEFFICIENT_DIGITS; ++i) v *= 10;
  return v - 1;
}();

// The exact value of a finite double as a decimal of at most 38 digits, or no
// value when its exact expansion is longer (no such decimal can equal it).
std::optional<Decimal> exact_double(double x) {
  if (std::isnan(x)) return std::nullopt;
  if (std::isinf(x)) return Decimal::infinity(x < 0);
  const bool negative = std::signbit(x);
  int exp2 = 0;
  const double fraction = std::frexp(std::fabs(x), &exp2);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  int k = exp2 - 53;  // |x| = mantissa * 2^k
  if (mantissa == 0) return Decimal::from_parts(negative, 0, 0);
  while (mantissa % 2 == 0) {
    mantissa /= 2;
    ++k;
  }
  unsigned __int128 c = mantissa;
  int exp10 = 0;
  if (k >= 0) {
    while (k > 0 && c % 5 == 0) {  // c * 2^k == (c / 5) * 2^(k-1) * 10
      c /= 5;
      --k;
      ++exp10;
    }
    for (; k > 0; --k) {
      if (c > kMaxCoefficient / 2) return std::nullopt;
      c <<= 1;
    }
  } else {
    for (int n = 0; n < -k; ++n) {  // c / 2^n == c * 5^n / 10^n
      if (c > kMaxCoefficient / 5) return std::nullopt;
      c *= 5;
    }
    exp10 = k;
  }
  return Decimal::from_parts(negative, c, exp10);
}

enum class Kind { none, text, number };

Kind kind_of(const SettingValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return Kind::none;
  if (std::holds_alternative<std::string>(v)) return Kind::text;
  return Kind::number;
}

// The exact value of a number (truth values count as 0 and 1).
std::optional<Decimal> exact_number(const SettingValue& v) {
  return std::visit(Overloaded{
                        [](std::monostate) -> std::optional<Decimal> { return std::nullopt; },
                        [](bool b) -> std::optional<Decimal> { return Decimal(b ? 1 : 0); },
                        [](std::int64_t i) -> std::optional<Decimal> { return Decimal(i); },
                        [](double d) { return exact_double(d); },
                        [](const Decimal& d) -> std::optional<Decimal> { return d; },
                        [](const std::string&) -> std::optional<Decimal> { return std::nullopt; },
                    },
                    v);
}

}  // namespace

std::optional<Decimal> money(const SettingValue& value, bool positive) {
  try {
    return std::visit(Overloaded{
                          [](std::monostate) -> std::optional<Decimal> { return std::nullopt; },
                          [](bool) -> std::optional<Decimal> { return std::nullopt; },
                          [](const std::string&) -> std::optional<Decimal> { return std::nullopt; },
                          [&](std::int64_t i) { return checked_amount(Decimal(i), positive); },
                          [&](double d) { return checked_amount(Decimal::from_double(d), positive); },
                          [&](const Decimal& d) { return checked_amount(d, positive); },
                      },
                      value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Decimal> money(const Decimal& value, bool positive) {
  try {
    return checked_amount(value, positive);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Decimal> money(const std::optional<Decimal>& value, bool positive) {
  return value ? money(*value, positive) : std::nullopt;
}

Decimal decimal_of_text(const SettingValue& value) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> Decimal { throw DecimalInvalidOperation("Decimal('None')"); },
          [](bool b) -> Decimal { throw DecimalInvalidOperation(b ? "Decimal('True')" : "Decimal('False')"); },
          [](std::int64_t i) { return Decimal(i); },
          [](double d) { return Decimal::from_double(d); },
          [](const Decimal& d) { return d; },
          [](const std::string& s) { return Decimal::from_text(s); },
      },
      value);
}

bool numeric_equal(const SettingValue& a, const SettingValue& b) {
  const Kind ka = kind_of(a);
  if (ka != kind_of(b)) return false;
  if (ka == Kind::none) return true;
  if (ka == Kind::text) return std::get<std::string>(a) == std::get<std::string>(b);
  if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b))
    return std::get<double>(a) == std::get<double>(b);
  const auto ea = exact_number(a);
  const auto eb = exact_number(b);
  if (!ea || !eb) return false;
  try {
    return *ea == *eb;
  } catch (const DecimalError&) {  // a signalling NaN equals nothing
    return false;
  }
}

CapEntry cap_pair(SettingValue first, SettingValue second) {
  return std::vector<SettingValue>{std::move(first), std::move(second)};
}

bool is_none(const CapEntry& entry) {
  const auto* single = std::get_if<SettingValue>(&entry);
  return single != nullptr && std::holds_alternative<std::monostate>(*single);
}

std::optional<std::vector<SettingValue>> sequence_of(const CapEntry& entry) {
  if (const auto* items = std::get_if<std::vector<SettingValue>>(&entry)) return *items;
  const auto* text = std::get_if<std::string>(&std::get<SettingValue>(entry));
  if (text == nullptr) return std::nullopt;
  std::vector<SettingValue> chars;
  for (const std::string_view c : utf8::lead_pieces(*text)) chars.emplace_back(std::string(c));
  return chars;
}

}  // namespace kvaro
