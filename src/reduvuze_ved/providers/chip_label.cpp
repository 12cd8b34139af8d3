#include "reduvuze_ved/providers/chip_label.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "readers/frame_text.hpp"
#include "reduvuze_ved/providers/locator_tables.hpp"
#include "util/pynum.hpp"
#include "util/utf8.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '.' || c == ','; }

// Position after the Unicode white space starting at i.
std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t next = i;
    const char32_t c = utf8::decode(s, next);
    if (c == utf8::kInvalid || !is_unicode_space(c)) break;
    i = next;
  }
  return i;
}

// True when the digits at `start` (not preceded by a digit) open a thousands
// grouping: one to three digits, then at least one "." or "," with exactly three
// digits after it and no digit after those.
bool opens_grouping(std::string_view s, std::size_t start, std::size_t lead_end) {
  if (lead_end - start > 3) return false;
  std::size_t i = lead_end;
  while (i + 3 < s.size() && is_separator(s[i]) && is_digit(s[i + 1]) && is_digit(s[i + 2]) && is_digit(s[i + 3])) {
    i += 4;
    if (i >= s.size() || !is_digit(s[i])) return true;
  }
  return false;
}

// The text form of a value as the label readers take it: falsy values are the
// empty text, texts as they are, other values as Python's str() writes them.
std::string value_text(const Json& value) {
  if (!py_truthy(value)) return {};
  if (value.is_string()) return value.get<std::string>();
  return py_str(value);
}

// The number text of a matched "-?\d+(\.\d+)?"; empty when it is beyond the
// double range (no chip is worth that).
std::string number_text(std::string_view matched) {
  double v = 0.0;
  const auto [end, ec] = std::from_chars(matched.data(), matched.data() + matched.size(), v);
  if (ec != std::errc() || end != matched.data() + matched.size() || !std::isfinite(v)) return {};
  if (v == std::trunc(v)) return fmt::format("{:.0f}", v + 0.0);
  std::string text = py_float_repr(v);
  if (text.find('e') == std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

bool chip_label_is_scaled_or_grouped(std::string_view label) {
  std::size_t i = 0;
  while (i < label.size()) {
    if (!is_digit(label[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::size_t lead_end = i;
    while (lead_end < label.size() && is_digit(label[lead_end])) ++lead_end;
    if (opens_grouping(label, start, lead_end)) return true;
    // The whole number: digits, and separators followed by digits.
    std::size_t end = lead_end;
    while (end + 1 < label.size() && is_separator(label[end]) && is_digit(label[end + 1])) {
      end += 1;
      while (end < label.size() && is_digit(label[end])) ++end;
    }
    const std::size_t after = skip_blanks(label, end);
    if (after < label.size()) {
      const char c = label[after];
      // "mil" begins with "m", so K and M cover all three multipliers.
      if (c == 'k' || c == 'K' || c == 'm' || c == 'M') return true;
    }
    i = end;
  }
  return false;
}

std::string normal_chip_label(std::string_view raw) {
  const std::string_view trimmed = strip_text(raw);
  if (chip_label_is_scaled_or_grouped(trimmed)) return {};
  std::string text(trimmed);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t start = i;
    if (text[i] == '-' && i + 1 < text.size() && is_digit(text[i + 1])) {
      ++i;
    } else if (!is_digit(text[i])) {
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
      end += 1;
      while (end < text.size() && is_digit(text[end])) ++end;
    }
    return number_text(std::string_view(text).substr(start, end - start));
  }
  return lower_text(text);
}

std::string normal_chip_label(const nlohmann::ordered_json& value) { return normal_chip_label(value_text(value)); }

std::set<std::string> evolution_candidate_locator_names(const nlohmann::ordered_json& candidates) {
  std::set<std::string> names;
  if (!candidates.is_array()) return names;
  auto field = [](const Json& record, std::string_view key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : value_text(*it);
  };
  for (const Json& record : candidates) {
    if (!record.is_object()) continue;
    const std::string spot(strip_text(field(record, "bet_spot_id")));
    if (!spot.empty()) {
      std::string key = spot;
      for (const TextRow& row : EVOLUTION_BET_SPOT_IDS) {
        if (row.value == spot) {
          key = std::string(row.key);
          break;
        }
      }
      names.insert("evolution.bet." + key);
    }
    const std::string category = lower_text(strip_text(field(record, "category")));
    if (lookup(EVOLUTION_BET_SPOT_IDS, category)) names.insert("evolution.bet." + category);
    const std::string role = lower_text(strip_text(field(record, "data_role")));
    if (role == "chip" || category == "chip") {
      const auto text = record.find("text");
      const std::string label = text == record.end() ? std::string() : normal_chip_label(*text);
      if (!label.empty()) names.insert("evolution.chip." + label);
    }
  }
  return names;
}

}  // namespace kvaro::providers
