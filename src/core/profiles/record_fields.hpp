#pragma once
// Field tables of the plain records that the profile store keeps in JSON files:
// one entry per field, in file order, that reads the field from a JSON value and
// writes it back. A value of the wrong JSON kind is refused (RecordFieldError),
// so a record never holds what its type cannot represent.
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro::record_fields {

class RecordFieldError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

template <class R>
struct Field {
  const char* name;
  std::function<void(R&, const nlohmann::ordered_json&)> read;
  std::function<nlohmann::ordered_json(const R&)> write;
};

[[noreturn]] inline void refuse(const char* name, const nlohmann::ordered_json& v) {
  throw RecordFieldError(std::string("campo '") + name + "' com valor de tipo inesperado: " + v.dump());
}

// An amount that is not finite (NaN, an infinity) is refused: it would poison
// every sum it enters, such as the day's loss.
inline double read_real(const char* name, const nlohmann::ordered_json& v) {
  if (v.is_number_float() || v.is_number_integer()) {
    const double d = v.get<double>();
    if (!std::isfinite(d))
      throw RecordFieldError(std::string("campo '") + name + "' com valor não finito: " + v.dump());
    return d;
  }
  refuse(name, v);
}

inline std::int64_t read_integer(const char* name, const nlohmann::ordered_json& v) {
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX))
    return v.get<std::int64_t>();
  refuse(name, v);
}

template <class R>
Field<R> real(const char* name, double R::*m) {
  return {name, [=](R& r, const nlohmann::ordered_json& v) { r.*m = read_real(name, v); },
          [=](const R& r) { return nlohmann::ordered_json(r.*m); }};
}

template <class R>
Field<R> optional_real(const char* name, std::optional<double> R::*m) {
  return {name,
          [=](R& r, const nlohmann::ordered_json& v) {
            r.*m = v.is_null() ? std::nullopt : std::optional<double>(read_real(name, v));
          },
          [=](const R& r) { return (r.*m) ? nlohmann::ordered_json(*(r.*m)) : nlohmann::ordered_json(nullptr); }};
}

template <class R>
Field<R> integer(const char* name, std::int64_t R::*m) {
  return {name, [=](R& r, const nlohmann::ordered_json& v) { r.*m = read_integer(name, v); },
          [=](const R& r) { return nlohmann::ordered_json(r.*m); }};
}

template <class R>
Field<R> text(const char* name, std::string R::*m) {
  return {name,
          [=](R& r, const nlohmann::ordered_json& v) {
            if (!v.is_string()) refuse(name, v);
            r.*m = v.get<std::string>();
          },
          [=](const R& r) { return nlohmann::ordered_json(r.*m); }};
}

template <class R>
Field<R> boolean(const char* name, bool R::*m) {
  return {name,
          [=](R& r, const nlohmann::ordered_json& v) {
            if (!v.is_boolean()) refuse(name, v);
            r.*m = v.get<bool>();
          },
          [=](const R& r) { return nlohmann::ordered_json(r.*m); }};
}

template <class R>
Field<R> integer_list(const char* name, std::vector<std::int64_t> R::*m) {
  return {name,
          [=](R& r, const nlohmann::ordered_json& v) {
            if (!v.is_array()) refuse(name, v);
            std::vector<std::int64_t> out;
            out.reserve(v.size());
            for (const auto& item : v) out.push_back(read_integer(name, item));
            r.*m = std::move(out);
          },
          [=](const R& r) { return nlohmann::ordered_json(r.*m); }};
}

// The object of all fields, in table order.
template <class R>
nlohmann::ordered_json to_object(const std::vector<Field<R>>& table, const R& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& f : table) out[f.name] = f.write(r);
  return out;
}

// Fills `r` (which holds the defaults) from a JSON object: every member must
// name a field, and every name of `required` must be present.
template <class R>
void from_object(const std::vector<Field<R>>& table, const std::vector<std::string>& required,
                 const nlohmann::ordered_json& obj, R& r) {
  if (!obj.is_object()) throw RecordFieldError("registro não é um objeto JSON");
  for (const auto& name : required)
    if (!obj.contains(name)) throw RecordFieldError("campo obrigatório ausente: '" + name + "'");
  for (const auto& [key, value] : obj.items()) {
    const Field<R>* field = nullptr;
    for (const auto& f : table)
      if (key == f.name) field = &f;
    if (!field) throw RecordFieldError("campo desconhecido: '" + key + "'");
    field->read(r, value);
  }
}

}  // namespace kvaro::record_fields
