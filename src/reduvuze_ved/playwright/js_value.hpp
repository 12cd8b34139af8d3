#pragma once
// Values that cross the page boundary: the argument of an evaluation and its
// result, in the driver's serialised form. Kinds stay apart as the page had
// them: booleans, whole numbers (integers), other numbers (doubles, including
// NaN, the infinities and -0), strings, null and undefined, dates, arrays and
// objects with their keys in page order. An argument may also carry JS handles.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kvaro::pw {

class JSHandle;
class JsValue;

struct JsUndefined {
  bool operator==(const JsUndefined&) const = default;
};
struct JsNull {
  bool operator==(const JsNull&) const = default;
};
// A Date: the page's ISO text and the milliseconds since 1970 it stands for
// (NaN when the text is not a valid date).
struct JsDate {
  std::string iso;
  double epoch_ms = 0;
  bool operator==(const JsDate& o) const { return iso == o.iso; }
};
struct JsBigInt {
  std::string digits;
  bool operator==(const JsBigInt&) const = default;
};
struct JsRegExp {
  std::string pattern, flags;
  bool operator==(const JsRegExp&) const = default;
};
// An Error object returned as a value (not thrown).
struct JsErrorValue {
  std::string name, message, stack;
  bool operator==(const JsErrorValue&) const = default;
};
using JsArray = std::vector<JsValue>;
using JsObject = std::vector<std::pair<std::string, JsValue>>;
using JsHandlePtr = std::shared_ptr<JSHandle>;

class JsValue {
 public:
  using Variant = std::variant<JsUndefined, JsNull, bool, std::int64_t, double, std::string, JsDate, JsBigInt, JsRegExp,
                               JsErrorValue, JsArray, JsObject, JsHandlePtr>;

  JsValue() : v_(JsUndefined{}) {}
  JsValue(JsUndefined u) : v_(u) {}
  JsValue(JsNull n) : v_(n) {}
  JsValue(std::nullptr_t) : v_(JsNull{}) {}
  JsValue(bool b) : v_(b) {}
  JsValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  JsValue(std::int64_t i) : v_(i) {}
  JsValue(double d) : v_(d) {}
  JsValue(const char* s) : v_(std::string(s)) {}
  JsValue(std::string s) : v_(std::move(s)) {}
  JsValue(JsDate d) : v_(std::move(d)) {}
  JsValue(JsBigInt b) : v_(std::move(b)) {}
  JsValue(JsRegExp r) : v_(std::move(r)) {}
  JsValue(JsErrorValue e) : v_(std::move(e)) {}
  JsValue(JsArray a) : v_(std::move(a)) {}
  JsValue(JsObject o) : v_(std::move(o)) {}
  JsValue(JsHandlePtr h) : v_(std::move(h)) {}

  // Plain JSON data (null, booleans, integers, floats, strings, arrays, objects).
  static JsValue from_json(const nlohmann::json& j);

  const Variant& variant() const { return v_; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  bool is_undefined() const { return is<JsUndefined>(); }
  bool is_null() const { return is<JsNull>(); }
  bool is_number() const { return is<std::int64_t>() || is<double>(); }

  // Typed reads; each throws ProtocolError when the value is of another kind.
  bool as_bool() const;
  std::int64_t as_int() const;
  double as_number() const;  // an integer or a double
  const std::string& as_string() const;
  const JsArray& as_array() const;
  const JsObject& as_object() const;
  const JsDate& as_date() const;

  // Object member by key, or nullptr when absent or not an object.
  const JsValue* find(const std::string& key) const;
  // Object member by key; throws ProtocolError when absent.
  const JsValue& at(const std::string& key) const;
  const JsValue& at(std::size_t index) const;

  bool operator==(const JsValue& o) const { return v_ == o.v_; }

 private:
  Variant v_;
};

namespace wire {
// The driver's SerializedArgument {value, handles} for an evaluation argument.
nlohmann::json serialize_argument(const JsValue& arg);
// A SerializedValue from the driver; throws ProtocolError on a shape it cannot
// hold (a self-referencing object, an unknown kind).
JsValue parse_value(const nlohmann::json& v);
}  // namespace wire

}  // namespace kvaro::pw
