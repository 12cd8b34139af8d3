#include "core/profiles/strategy_tuning.hpp"
#include "core/strategies/strategy_keys.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kvaro::strategy_tuning {

namespace {

std::string_view strip_tuning_blanks(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// [sign] digits — nothing else.
std::optional<long long> parse_tuning_whole(std::string_view text) {
  std::string_view s = strip_tuning_blanks(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

// [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits], or the words Python's
// float() knows for infinity and not-a-number (refused later as not finite).
std::optional<double> parse_tuning_decimal(std::string_view text) {
  std::string_view s = strip_tuning_blanks(text);
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  for (char c : body) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range)
    v = std::numeric_limits<double>::infinity();
  else if (ec != std::errc())
    return std::nullopt;
  return negative ? -v : v;
}

[[noreturn]] void refuse_tuning(std::string_view field) { throw InvalidTuningValue(std::string(field)); }

void check_tuning_bounds(const Field& f, double v) {
  if (v < f.lower || (f.upper && v > *f.upper)) refuse_tuning(f.name);
}

// Read, change and rewrite the user's record.
template <class Update>
void store_tuning(const UserSettingsFile& store, std::string_view user, Update update) {
  nlohmann::ordered_json settings = store.load_user_poc_settings(user);
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  auto it = settings.find(KEY);
  if (it != settings.end() && it->is_object()) record = *it;
  record["version"] = VERSION;
  update(record);
  settings[std::string(KEY)] = std::move(record);
  store.save_user_poc_settings(user, settings);
}

}  // namespace

const Field* find_field(std::string_view name) {
  for (const Field& f : FIELDS) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

Values defaults() {
  Values v = Values::object();
  for (const Field& f : FIELDS) {
    if (f.whole)
      v[std::string(f.name)] = static_cast<long long>(f.default_value);
    else
      v[std::string(f.name)] = f.default_value;
  }
  return v;
}

std::string format_value(const nlohmann::ordered_json& value) {
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    char buf[400];
    auto [end, ec] = std::isfinite(d) ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed)
                                      : std::to_chars(buf, buf + sizeof buf, d);
    if (ec != std::errc()) return value.dump();
    return std::string(buf, end);
  }
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

nlohmann::ordered_json clean(std::string_view field, const nlohmann::ordered_json& raw) {
  const Field* f = find_field(field);
  if (!f) throw InvalidTuningValue("campo desconhecido: " + std::string(field));
  if (raw.is_boolean()) refuse_tuning(f->name);
  if (f->whole) {
    long long v = 0;
    if (raw.is_number_unsigned()) {
      const auto u = raw.get<unsigned long long>();
      if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) refuse_tuning(f->name);
      v = static_cast<long long>(u);
    } else if (raw.is_number_integer()) {
      v = raw.get<long long>();
    } else if (raw.is_number_float()) {
      const double d = raw.get<double>();
      if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e18) refuse_tuning(f->name);
      v = static_cast<long long>(d);
    } else if (raw.is_string()) {
      auto parsed = parse_tuning_whole(raw.get<std::string>());
      if (!parsed) throw InvalidTuningValue(std::string(f->name) + ": número inteiro inválido");
      v = *parsed;
    } else {
      throw InvalidTuningValue(std::string(f->name) + ": tipo inválido");
    }
    check_tuning_bounds(*f, static_cast<double>(v));
    return v;
  }
  double d = 0;
  if (raw.is_number()) {
    d = raw.get<double>();
  } else if (raw.is_string()) {
    auto parsed = parse_tuning_decimal(raw.get<std::string>());
    if (!parsed) throw InvalidTuningValue(std::string(f->name) + ": número inválido");
    d = *parsed;
  } else {
    throw InvalidTuningValue(std::string(f->name) + ": tipo inválido");
  }
  if (!std::isfinite(d)) refuse_tuning(f->name);
  check_tuning_bounds(*f, d);
  return d;
}

Values validate(const nlohmann::ordered_json& raw) {
  Values out = Values::object();
  for (const Field& f : FIELDS) {
    const std::string name(f.name);
    if (!raw.is_object() || !raw.contains(name)) throw InvalidTuningValue("campo ausente: " + name);
    out[name] = clean(f.name, raw.at(name));
  }
  return out;
}

nlohmann::json engine_kwargs(const Values& values) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : values.items()) {
    std::string name = key;
    for (const auto& [from, to] : ENGINE_KWARGS) {
      if (from == key) name = std::string(to);
    }
    out[name] = value;
  }
  return out;
}

std::optional<Loaded> load(const UserSettingsFile& store, std::string_view user) {
  const nlohmann::ordered_json settings = store.load_user_poc_settings(user);
  auto it = settings.find(KEY);
  if (it == settings.end() || !it->is_object()) return std::nullopt;
  const nlohmann::ordered_json& record = *it;
  static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
  auto fit = record.find("fields");
  const nlohmann::ordered_json& fields = (fit != record.end() && fit->is_object()) ? *fit : empty;

  Loaded out;
  out.values = defaults();
  for (const Field& f : FIELDS) {
    const std::string name(f.name);
    auto v = fields.find(name);
    if (v == fields.end()) continue;
    try {
      out.values[name] = clean(f.name, *v);
    } catch (const InvalidTuningValue&) {
      out.invalid.push_back(name);
    }
  }
  auto ait = record.find("active_strategies");
  if (ait != record.end() && ait->is_array()) {
    std::set<std::string> active;
    for (const auto& item : *ait) {
      if (!item.is_string()) continue;
      const std::string key = item.get<std::string>();
      if (is_strategy_key(key)) active.insert(key);
    }
    if (!active.empty()) out.active = std::move(active);
  }
  return out;
}

void save_fields(const UserSettingsFile& store, std::string_view user, const nlohmann::ordered_json& raw) {
  Values values = validate(raw);
  store_tuning(store, user, [&](nlohmann::ordered_json& record) { record["fields"] = std::move(values); });
}

void save_active(const UserSettingsFile& store, std::string_view user, const std::vector<std::string>& keys) {
  std::set<std::string> known;
  for (const std::string& k : keys) {
    if (is_strategy_key(k)) known.insert(k);
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& k : known) list.push_back(k);  // std::set: ascending by text
  store_tuning(store, user, [&](nlohmann::ordered_json& record) { record["active_strategies"] = std::move(list); });
}

void clear(const UserSettingsFile& store, std::string_view user) {
  nlohmann::ordered_json settings = store.load_user_poc_settings(user);
  auto it = settings.find(KEY);
  if (it == settings.end() || it->is_null()) return;
  settings.erase(it);
  store.save_user_poc_settings(user, settings);
}

std::string summary(const Values& values, const ActiveSet& active) {
  auto included = [&](StrategyKey strategy) { return !active || active->count(std::string(to_text(strategy))) != 0; };
  std::vector<std::string> parts;
  for (StrategyKey strategy : STREAK_STRATEGIES) {
    if (!included(strategy)) continue;
    const std::string_view key = to_text(strategy), name = display_name(strategy);
    std::string unit = format_value(values.at(std::string(key) + "_base_unit"));
    std::replace(unit.begin(), unit.end(), '.', ',');
    parts.push_back(std::string(name) + " " + format_value(values.at(std::string(key) + "_consecutive")) +
                    "\u00d7 R$ " + unit);
  }
  if (included(StrategyKey::original)) parts.push_back("Original recup. " + format_value(values.at("recovery_level")));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace kvaro::strategy_tuning
