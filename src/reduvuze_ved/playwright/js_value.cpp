#include "reduvuze_ved/playwright/js_value.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/objects.hpp"

namespace kvaro::pw {

using nlohmann::json;

namespace {

[[noreturn]] void wrong_kind(const char* wanted) {
  throw ProtocolError(std::string("valor da página não é do tipo esperado: ") + wanted);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "2020-01-02T03:04:05.678Z" (or with a signed six-digit year) to epoch ms.
double parse_iso_date(const std::string& s) {
  long long year = 0;
  unsigned mon = 0, day = 0, h = 0, mi = 0, sec = 0, ms = 0;
  int used = 0;
  if (std::sscanf(s.c_str(), "%lld-%2u-%2uT%2u:%2u:%2u.%3uZ%n", &year, &mon, &day, &h, &mi, &sec, &ms, &used) != 7 ||
      static_cast<std::size_t>(used) != s.size() || mon < 1 || mon > 12 || day < 1 || day > 31)
    return std::numeric_limits<double>::quiet_NaN();
  const std::int64_t days = days_from_civil(year, mon, day);
  return static_cast<double>(((days * 24 + h) * 60 + mi) * 60 + sec) * 1000.0 + ms;
}

json serialize(const JsValue& value, std::vector<JsHandlePtr>& handles) {
  return std::visit(
      [&](const auto& x) -> json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, JsUndefined>) {
          return {{"v", "undefined"}};
        } else if constexpr (std::is_same_v<T, JsNull>) {
          return {{"v", "null"}};
        } else if constexpr (std::is_same_v<T, bool>) {
          return {{"b", x}};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return {{"n", x}};
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isnan(x)) return {{"v", "NaN"}};
          if (std::isinf(x)) return {{"v", x > 0 ? "Infinity" : "-Infinity"}};
          if (x == 0 && std::signbit(x)) return {{"v", "-0"}};
          return {{"n", x}};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return {{"s", x}};
        } else if constexpr (std::is_same_v<T, JsDate>) {
          return {{"d", x.iso}};
        } else if constexpr (std::is_same_v<T, JsBigInt>) {
          return {{"bi", x.digits}};
        } else if constexpr (std::is_same_v<T, JsRegExp>) {
          return {{"r", {{"p", x.pattern}, {"f", x.flags}}}};
        } else if constexpr (std::is_same_v<T, JsErrorValue>) {
          return {{"e", {{"n", x.name}, {"m", x.message}, {"s", x.stack}}}};
        } else if constexpr (std::is_same_v<T, JsArray>) {
          json a = json::array();
          for (const auto& item : x) a.push_back(serialize(item, handles));
          return {{"a", std::move(a)}};
        } else if constexpr (std::is_same_v<T, JsObject>) {
          json o = json::array();
          for (const auto& [k, v] : x) o.push_back({{"k", k}, {"v", serialize(v, handles)}});
          return {{"o", std::move(o)}};
        } else {
          if (!x) throw UsageError("argumento com JSHandle vazio");
          handles.push_back(x);
          return {{"h", handles.size() - 1}};
        }
      },
      value.variant());
}

struct Parser {
  std::map<std::int64_t, JsValue> refs;
  std::map<std::int64_t, bool> open;

  JsValue parse(const json& v) {
    if (!v.is_object()) throw ProtocolError("valor serializado inválido");
    if (auto it = v.find("ref"); it != v.end()) {
      const auto id = it->get<std::int64_t>();
      if (open.count(id)) throw ProtocolError("valor da página referencia a si mesmo");
      auto r = refs.find(id);
      if (r == refs.end()) throw ProtocolError("referência desconhecida em valor serializado");
      return r->second;
    }
    if (auto it = v.find("n"); it != v.end()) {
      if (it->is_number_integer()) return JsValue(it->get<std::int64_t>());
      if (it->is_number()) return JsValue(it->get<double>());
      throw ProtocolError("número serializado inválido");
    }
    if (auto it = v.find("b"); it != v.end()) return JsValue(it->get<bool>());
    if (auto it = v.find("s"); it != v.end()) return JsValue(it->get<std::string>());
    if (auto it = v.find("u"); it != v.end()) return JsValue(it->get<std::string>());
    if (auto it = v.find("v"); it != v.end()) {
      const auto s = it->get<std::string>();
      if (s == "null") return JsValue(JsNull{});
      if (s == "undefined") return JsValue(JsUndefined{});
      if (s == "NaN") return JsValue(std::numeric_limits<double>::quiet_NaN());
      if (s == "Infinity") return JsValue(std::numeric_limits<double>::infinity());
      if (s == "-Infinity") return JsValue(-std::numeric_limits<double>::infinity());
      if (s == "-0") return JsValue(-0.0);
      throw ProtocolError("valor especial desconhecido: " + s);
    }
    if (auto it = v.find("d"); it != v.end()) {
      const auto iso = it->get<std::string>();
      return JsValue(JsDate{iso, parse_iso_date(iso)});
    }
    if (auto it = v.find("bi"); it != v.end()) return JsValue(JsBigInt{it->get<std::string>()});
    if (auto it = v.find("r"); it != v.end()) return JsValue(JsRegExp{it->value("p", ""), it->value("f", "")});
    if (auto it = v.find("e"); it != v.end())
      return JsValue(JsErrorValue{it->value("n", ""), it->value("m", ""), it->value("s", "")});
    const std::int64_t id = v.value("id", std::int64_t{-1});
    if (auto it = v.find("a"); it != v.end()) {
      if (id >= 0) open[id] = true;
      JsArray arr;
      for (const auto& item : *it) arr.push_back(parse(item));
      return remember(id, JsValue(std::move(arr)));
    }
    if (auto it = v.find("o"); it != v.end()) {
      if (id >= 0) open[id] = true;
      JsObject obj;
      for (const auto& kv : *it) obj.emplace_back(kv.at("k").get<std::string>(), parse(kv.at("v")));
      return remember(id, JsValue(std::move(obj)));
    }
    throw ProtocolError("tipo de valor da página não suportado: " + v.dump().substr(0, 80));
  }

  JsValue remember(std::int64_t id, JsValue value) {
    if (id >= 0) {
      open.erase(id);
      refs[id] = value;
    }
    return value;
  }
};

}  // namespace

JsValue JsValue::from_json(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return JsValue(JsNull{});
    case json::value_t::boolean:
      return JsValue(j.get<bool>());
    case json::value_t::number_integer:
      return JsValue(j.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return JsValue(static_cast<double>(u));
      return JsValue(static_cast<std::int64_t>(u));
    }
    case json::value_t::number_float:
      return JsValue(j.get<double>());
    case json::value_t::string:
      return JsValue(j.get<std::string>());
    case json::value_t::array: {
      JsArray a;
      for (const auto& x : j) a.push_back(from_json(x));
      return JsValue(std::move(a));
    }
    case json::value_t::object: {
      JsObject o;
      for (auto it = j.begin(); it != j.end(); ++it) o.emplace_back(it.key(), from_json(it.value()));
      return JsValue(std::move(o));
    }
    default:
      throw UsageError("JSON sem equivalente em valor da página");
  }
}

bool JsValue::as_bool() const {
  if (!is<bool>()) wrong_kind("boolean");
  return std::get<bool>(v_);
}
std::int64_t JsValue::as_int() const {
  if (!is<std::int64_t>()) wrong_kind("inteiro");
  return std::get<std::int64_t>(v_);
}
double JsValue::as_number() const {
  if (is<std::int64_t>()) return static_cast<double>(std::get<std::int64_t>(v_));
  if (!is<double>()) wrong_kind("número");
  return std::get<double>(v_);
}
const std::string& JsValue::as_string() const {
  if (!is<std::string>()) wrong_kind("texto");
  return std::get<std::string>(v_);
}
const JsArray& JsValue::as_array() const {
  if (!is<JsArray>()) wrong_kind("lista");
  return std::get<JsArray>(v_);
}
const JsObject& JsValue::as_object() const {
  if (!is<JsObject>()) wrong_kind("objeto");
  return std::get<JsObject>(v_);
}
const JsDate& JsValue::as_date() const {
  if (!is<JsDate>()) wrong_kind("data");
  return std::get<JsDate>(v_);
}
const JsValue* JsValue::find(const std::string& key) const {
  if (!is<JsObject>()) return nullptr;
  for (const auto& [k, v] : std::get<JsObject>(v_))
    if (k == key) return &v;
  return nullptr;
}
const JsValue& JsValue::at(const std::string& key) const {
  const JsValue* v = find(key);
  if (!v) throw ProtocolError("membro ausente no valor da página: " + key);
  return *v;
}
const JsValue& JsValue::at(std::size_t index) const {
  const auto& a = as_array();
  if (index >= a.size()) throw ProtocolError("índice fora da lista da página");
  return a[index];
}

namespace wire {

json serialize_argument(const JsValue& arg) {
  std::vector<JsHandlePtr> handles;
  json value = serialize(arg, handles);
  json hs = json::array();
  for (const auto& h : handles) hs.push_back({{"guid", h->guid()}});
  return {{"value", std::move(value)}, {"handles", std::move(hs)}};
}

JsValue parse_value(const json& v) {
  try {
    return Parser{}.parse(v);
  } catch (const json::exception& e) {
    throw ProtocolError(std::string("valor serializado malformado: ") + e.what());
  }
}

}  // namespace wire
}  // namespace kvaro::pw
