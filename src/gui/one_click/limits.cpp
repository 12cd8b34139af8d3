#include "gui/one_click/limits.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "reduvuze_ved/config/env_readers.hpp"
#include "util/overloaded.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui::one_click {

namespace {

constexpr const char* STOP_LOSS_UNREADABLE = "Stop-loss: informe uma porcentagem.";
constexpr const char* STOP_LOSS_RANGE = "Stop-loss: entre 0 e 100 %.";
constexpr const char* GOAL_RULE = "Meta da sessão: informe um valor em R$ maior que zero.";
constexpr const char* CAP_UNREADABLE = "Teto diário: informe um valor em R$ ou deixe vazio.";
constexpr const char* CAP_NEGATIVE = "Teto diário não pode ser negativo (vazio ou 0 = desligado).";
constexpr const char* MINUTES_RULE = "Duração: minutos inteiros de 0 a 1440 (0 = livre).";

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, the whole text.
bool number_grammar(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

// Whether a text of the grammar above (no leading "+") is below 1 in magnitude,
// from the place of its first significant digit and its exponent.
bool below_one(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  const std::size_t e = s.find_first_of("eE");
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    for (; i < s.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
    s = s.substr(0, e);
  }
  const std::size_t point = std::min(s.find('.'), s.size());
  std::int64_t index = 0;  // among the digits, the point left out
  for (char c : s) {
    if (c == '.') continue;
    if (c != '0') break;
    ++index;
  }
  return exponent + static_cast<std::int64_t>(point) - 1 - index < 0;
}

// Python's str() of a field.
std::string field_text(const LimitField& field) {
  return std::visit(
      Overloaded{[](std::monostate) { return std::string("None"); }, [](const std::string& s) { return s; },
                 [](double x) { return py_float_repr(x); }, [](std::int64_t n) { return std::to_string(n); }},
      field);
}

std::optional<double> read(const LimitField& field) {
  try {
    return _number(field_text(field));
  } catch (const NumberError&) {
    return std::nullopt;  // the caller's rule says what an unreadable field means
  }
}

}  // namespace

double _number(std::string_view text) {
  std::string s(py_strip(text));
  std::replace(s.begin(), s.end(), ',', '.');
  if (!number_grammar(s)) throw NumberError("número inválido: '" + std::string(text) + "'");
  // from_chars takes no leading "+"; the grammar allowed one sign only.
  const std::size_t start = s[0] == '+' ? 1 : 0;
  double value = 0.0;
  const auto [end, error] = std::from_chars(s.data() + start, s.data() + s.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small for a double reads as zero, as Python's float() reads it; too
    // large is infinite and refused below.
    if (!below_one(std::string_view(s).substr(start)))
      throw NumberError("número não finito: '" + std::string(text) + "'");
    value = s[0] == '-' ? -0.0 : 0.0;
  } else if (error != std::errc() || end != s.data() + s.size()) {
    throw NumberError("número inválido: '" + std::string(text) + "'");
  }
  if (!std::isfinite(value)) throw NumberError("número não finito: '" + std::string(text) + "'");
  return value;
}

std::optional<double> parse_bankroll(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::optional<double> value = read(*text);
  if (!value || !(*value > 0.0)) return std::nullopt;
  return value;
}

std::variant<Limits, std::string> parse_limits(const LimitField& sl, const LimitField& sw, const LimitField& cap,
                                               const LimitField& minutes) {
  Limits limits;
  const std::optional<double> stop_loss = read(sl);
  if (!stop_loss) return std::string(STOP_LOSS_UNREADABLE);
  if (!(*stop_loss > 0.0 && *stop_loss <= 100.0)) return std::string(STOP_LOSS_RANGE);
  limits.stop_loss_pct = *stop_loss;

  const double goal = read(sw).value_or(0.0);
  if (!(goal > 0.0)) return std::string(GOAL_RULE);
  limits.stop_win_amount = goal;

  const std::string cap_text = field_text(cap);
  if (!std::holds_alternative<std::monostate>(cap) && !py_strip(cap_text).empty()) {
    const std::optional<double> value = read(cap);
    if (!value) return std::string(CAP_UNREADABLE);
    if (*value < 0.0) return std::string(CAP_NEGATIVE);
    if (*value >= 0.005) limits.daily_loss_cap = *value;
  }

  // Whole decimal digits with an optional sign, 0 to 1440.
  const std::string minutes_text(py_strip(field_text(minutes)));
  std::size_t i = minutes_text.empty() || (minutes_text[0] != '+' && minutes_text[0] != '-') ? 0 : 1;
  if (i == minutes_text.size()) return std::string(MINUTES_RULE);
  std::int64_t value = 0;
  for (; i < minutes_text.size(); ++i) {
    if (!is_ascii_digit(minutes_text[i])) return std::string(MINUTES_RULE);
    value = std::min<std::int64_t>(value * 10 + (minutes_text[i] - '0'), 100000);  // beyond the range either way
  }
  if (minutes_text[0] == '-') value = -value;
  if (value < 0 || value > 1440) return std::string(MINUTES_RULE);
  limits.max_session_minutes = value;
  return limits;
}

std::array<std::string, 4> limit_field_texts(const Limits& limits) {
  return {py_float_repr(limits.stop_loss_pct), py_float_repr(limits.stop_win_amount),
          limits.daily_loss_cap ? py_float_repr(*limits.daily_loss_cap) : std::string(),
          std::to_string(limits.max_session_minutes)};
}

nlohmann::json limits_engine_settings(const Limits& limits, double profit_lock_step) {
  return nlohmann::json{
      {"stop_loss_pct", limits.stop_loss_pct},
      {"stop_win_amount", limits.stop_win_amount},
      {"daily_loss_cap", limits.daily_loss_cap ? nlohmann::json(*limits.daily_loss_cap) : nlohmann::json()},
      {"max_session_minutes", limits.max_session_minutes},
      {"profit_lock_step", profit_lock_step}};
}

}  // namespace kvaro::gui::one_click
