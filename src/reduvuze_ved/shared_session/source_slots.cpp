#include "reduvuze_ved/shared_session/source_slots.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "util/json_text.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro {

std::int64_t _source_index(std::string_view source_id) {
  std::vector<char32_t> cps;
  for (std::size_t pos = 0; pos < source_id.size();) cps.push_back(utf8::decode(source_id, pos));
  if (!cps.empty() && cps.back() == U'\n') cps.pop_back();
  std::size_t start = cps.size();
  while (start > 0 && cps[start - 1] != utf8::kInvalid &&
         u_charType(static_cast<UChar32>(cps[start - 1])) == U_DECIMAL_DIGIT_NUMBER)
    --start;
  if (start == cps.size()) return 0;
  std::int64_t value = 0;
  for (std::size_t i = start; i < cps.size(); ++i) {
    const std::int64_t digit = u_charDigitValue(static_cast<UChar32>(cps[i]));
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value > 0 ? value - 1 : 0;
}

std::string _source_tag_script(std::string_view source_id, std::int64_t version) {
  const std::int64_t ver = std::max<std::int64_t>(1, version);
  // dump(-1, ' ', true): a JSON literal with every non-ASCII character escaped,
  // U+2028 and U+2029 included, so it is also a safe JavaScript literal.
  const std::string sid = nlohmann::json(std::string(source_id)).dump(-1, ' ', true);
  return "(() => { const sid = " + sid + "; const ver = " + std::to_string(ver) +
         "; const num = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };"
         " let cur = 0;"
         " try { cur = Math.max(cur, num(window.__kvaro_source_ver)); } catch (e) {}"
         " try { const st = window.sessionStorage; let v = st.getItem(\"__kvaro_source_ver\");"
         " if (v === null || v === undefined) v = st.__kvaro_source_ver; cur = Math.max(cur, num(v)); } catch (e) {}"
         " if (ver < cur) return;"
         " try { window.__kvaro_source_id = sid; window.__kvaro_source_ver = ver; } catch (e) {}"
         " try { const st = window.sessionStorage; st.setItem(\"__kvaro_source_id\", sid);"
         " st.__kvaro_source_id = sid; st.setItem(\"__kvaro_source_ver\", String(ver));"
         " st.__kvaro_source_ver = String(ver); } catch (e) {}"
         " })()";
}

std::optional<double> valid_check_timeout(const nlohmann::json& timeout) {
  double t = 0;
  if (timeout.is_number_integer()) {
    t = static_cast<double>(timeout.get<std::int64_t>());
  } else if (timeout.is_number_unsigned()) {
    t = static_cast<double>(timeout.get<std::uint64_t>());
  } else if (timeout.is_number_float()) {
    t = timeout.get<double>();
  } else {
    return std::nullopt;
  }
  if (!(t > 0 && t <= 60.0)) return std::nullopt;
  return t;
}

double lobby_wait_seconds(std::optional<double> configured) {
  double w = configured.value_or(0.0);
  if (w == 0.0 || std::isnan(w)) w = 8.0;
  return std::min(3600.0, std::max(1.0, w));
}

std::string first_code_points(std::string_view text, std::size_t n) {
  return py_slice(text, 0, static_cast<std::int64_t>(n));
}

nlohmann::ordered_json _sanitize_open_detail(const nlohmann::ordered_json& detail) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!detail.is_object()) return out;
  for (const char* key : {"provider", "text", "href", "selector"}) {
    if (detail.contains(key)) out[key] = first_code_points(py_str_if_truthy(detail[key]), 500);
  }
  for (const char* key : {"index", "score"}) {
    if (!detail.contains(key)) continue;
    const auto& v = detail[key];
    if (v.is_number()) {
      out[key] = v.get<double>();
    } else if (v.is_string()) {
      if (const auto f = py_float(v.get<std::string>())) out[key] = *f;
    } else if (v.is_boolean()) {
      out[key] = v.get<bool>() ? 1.0 : 0.0;
    }
  }
  return out;
}

std::string address_without_secrets(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return std::string(cut == std::string_view::npos ? url : url.substr(0, cut));
}

std::string lobby_candidate_provider_text(const nlohmann::ordered_json& candidate) {
  const auto part = [&](const char* key) {
    if (!candidate.is_object() || !candidate.contains(key) || candidate[key].is_null()) return std::string();
    const auto& v = candidate[key];
    return v.is_string() ? v.get<std::string>() : py_str(v);
  };
  return part("text") + " " + part("href");
}

}  // namespace kvaro
