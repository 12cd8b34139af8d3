#pragma once
// Option values of the themed widgets: what configure() takes and cget() gives back.
// A value read back compares equal (==) to the value that was set; numbers compare by
// value across int and double (12 == 12.0), colours and texts exactly.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kvaro::tk {

class Image;
class Variable;

// A font: family, size in logical pixels (scaled with the widgets), weight "normal" or
// "bold". Tk gets the size as a negative number, meaning pixels.
struct Font {
  std::string family;
  int size = 13;
  std::string weight = "normal";
  bool operator==(const Font&) const = default;
};

// A colour for the light and the dark appearance.
struct ColorPair {
  std::string light;
  std::string dark;
  bool operator==(const ColorPair&) const = default;
};

// A padding given as (before, after).
struct Pad {
  int before = 0;
  int after = 0;
  bool operator==(const Pad&) const = default;
};

using Action = std::shared_ptr<std::function<void()>>;
using TextAction = std::shared_ptr<std::function<void(const std::string&)>>;
class Widget;

class Value {
 public:
  using Data =
      std::variant<std::monostate, bool, long long, double, std::string, ColorPair, Pad, std::vector<std::string>, Font,
                   std::shared_ptr<Image>, Action, TextAction, std::shared_ptr<Variable>, Widget*>;

  Value() = default;
  Value(bool v) : data_(v) {}
  Value(int v) : data_(static_cast<long long>(v)) {}
  Value(long v) : data_(static_cast<long long>(v)) {}
  Value(long long v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(ColorPair v) : data_(std::move(v)) {}
  Value(Pad v) : data_(v) {}
  Value(std::vector<std::string> v) : data_(std::move(v)) {}
  Value(Font v) : data_(std::move(v)) {}
  Value(std::shared_ptr<Image> v) : data_(std::move(v)) {}
  Value(std::nullptr_t) : data_(std::monostate{}) {}
  Value(Action v) : data_(std::move(v)) {}
  Value(TextAction v) : data_(std::move(v)) {}
  Value(std::function<void()> fn) : data_(std::make_shared<std::function<void()>>(std::move(fn))) {}
  Value(std::function<void(const std::string&)> fn)
      : data_(std::make_shared<std::function<void(const std::string&)>>(std::move(fn))) {}
  Value(std::shared_ptr<Variable> v) : data_(std::move(v)) {}
  Value(Widget* w) : data_(w) {}

  const Data& data() const { return data_; }
  bool is_none() const;
  bool is_number() const;
  bool is_text() const { return std::holds_alternative<std::string>(data_); }

  // Readers: throw std::invalid_argument when the value is of another kind.
  double number() const;
  long long integer() const;  // a number, truncated toward zero
  bool truth() const;         // Python's truth value
  const std::string& text() const;
  const ColorPair& color_pair() const;
  Pad pad() const;  // a Pad, or one number for both sides
  const Font& font() const;
  const std::vector<std::string>& texts() const;
  std::shared_ptr<Image> image() const;  // null for none
  Action action() const;                 // null for none
  TextAction text_action() const;        // null for none
  std::shared_ptr<Variable> variable() const;
  Widget* widget() const;

  // A short printable form for messages.
  std::string repr() const;

  bool operator==(const Value& other) const;

 private:
  Data data_;
};

using Options = std::vector<std::pair<std::string, Value>>;

// A shared value that check boxes and option menus show, like a Tk variable. Setting it
// from code updates every widget bound to it and never runs their commands.
class Variable {
 public:
  explicit Variable(Value initial = Value()) : value_(std::move(initial)) {}
  static std::shared_ptr<Variable> make(Value initial = Value()) {
    return std::make_shared<Variable>(std::move(initial));
  }
  const Value& get() const { return value_; }
  void set(Value v);
  int watch(std::function<void()> fn);
  void unwatch(int id);

 private:
  Value value_;
  int next_id_ = 0;
  std::vector<std::pair<int, std::function<void()>>> watchers_;
};

}  // namespace kvaro::tk
