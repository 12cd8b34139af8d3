#include "gui/tk/value.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "gui/gui_log.hpp"

namespace kvaro::tk {
namespace {
[[noreturn]] void wrong_kind(const Value& v, const char* want) {
  throw std::invalid_argument(std::string("valor não é ") + want + ": " + v.repr());
}
}  // namespace

bool Value::is_none() const {
  if (std::holds_alternative<std::monostate>(data_)) return true;
  if (auto p = std::get_if<std::shared_ptr<Image>>(&data_)) return !*p;
  if (auto p = std::get_if<Action>(&data_)) return !*p;
  if (auto p = std::get_if<TextAction>(&data_)) return !*p;
  if (auto p = std::get_if<std::shared_ptr<Variable>>(&data_)) return !*p;
  if (auto p = std::get_if<Widget*>(&data_)) return *p == nullptr;
  return false;
}

bool Value::is_number() const {
  return std::holds_alternative<long long>(data_) || std::holds_alternative<double>(data_) ||
         std::holds_alternative<bool>(data_);
}

double Value::number() const {
  if (auto p = std::get_if<long long>(&data_)) return static_cast<double>(*p);
  if (auto p = std::get_if<double>(&data_)) return *p;
  if (auto p = std::get_if<bool>(&data_)) return *p ? 1.0 : 0.0;
  wrong_kind(*this, "um número");
}

long long Value::integer() const {
  if (auto p = std::get_if<long long>(&data_)) return *p;
  double d = number();
  if (!std::isfinite(d)) wrong_kind(*this, "um número finito");
  return static_cast<long long>(std::trunc(d));
}

bool Value::truth() const {
  if (is_none()) return false;
  if (is_number()) return number() != 0.0;
  if (auto p = std::get_if<std::string>(&data_)) return !p->empty();
  if (auto p = std::get_if<std::vector<std::string>>(&data_)) return !p->empty();
  return true;
}

const std::string& Value::text() const {
  if (auto p = std::get_if<std::string>(&data_)) return *p;
  wrong_kind(*this, "um texto");
}

const ColorPair& Value::color_pair() const {
  if (auto p = std::get_if<ColorPair>(&data_)) return *p;
  wrong_kind(*this, "um par de cores");
}

Pad Value::pad() const {
  if (auto p = std::get_if<Pad>(&data_)) return *p;
  int v = static_cast<int>(integer());
  return Pad{v, v};
}

const Font& Value::font() const {
  if (auto p = std::get_if<Font>(&data_)) return *p;
  wrong_kind(*this, "uma fonte");
}

const std::vector<std::string>& Value::texts() const {
  if (auto p = std::get_if<std::vector<std::string>>(&data_)) return *p;
  wrong_kind(*this, "uma lista de textos");
}

std::shared_ptr<Image> Value::image() const {
  if (std::holds_alternative<std::monostate>(data_)) return nullptr;
  if (auto p = std::get_if<std::shared_ptr<Image>>(&data_)) return *p;
  wrong_kind(*this, "uma imagem");
}

Action Value::action() const {
  if (std::holds_alternative<std::monostate>(data_)) return nullptr;
  if (auto p = std::get_if<Action>(&data_)) return *p;
  wrong_kind(*this, "um comando");
}

TextAction Value::text_action() const {
  if (std::holds_alternative<std::monostate>(data_)) return nullptr;
  if (auto p = std::get_if<TextAction>(&data_)) return *p;
  wrong_kind(*this, "um comando de texto");
}

std::shared_ptr<Variable> Value::variable() const {
  if (std::holds_alternative<std::monostate>(data_)) return nullptr;
  if (auto p = std::get_if<std::shared_ptr<Variable>>(&data_)) return *p;
  wrong_kind(*this, "uma variável");
}

Widget* Value::widget() const {
  if (std::holds_alternative<std::monostate>(data_)) return nullptr;
  if (auto p = std::get_if<Widget*>(&data_)) return *p;
  wrong_kind(*this, "um widget");
}

std::string Value::repr() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(long long v) const { return std::to_string(v); }
    std::string operator()(double v) const { return std::to_string(v); }
    std::string operator()(const std::string& s) const { return gui::py_repr(s); }
    std::string operator()(const ColorPair& c) const {
      return "(" + gui::py_repr(c.light) + ", " + gui::py_repr(c.dark) + ")";
    }
    std::string operator()(const Pad& p) const {
      return "(" + std::to_string(p.before) + ", " + std::to_string(p.after) + ")";
    }
    std::string operator()(const std::vector<std::string>& v) const {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + gui::py_repr(v[i]);
      return out + "]";
    }
    std::string operator()(const Font& f) const {
      return "(" + gui::py_repr(f.family) + ", " + std::to_string(f.size) + ", " + gui::py_repr(f.weight) + ")";
    }
    std::string operator()(const std::shared_ptr<Image>& p) const { return p ? "<imagem>" : "None"; }
    std::string operator()(const Action& p) const { return p ? "<comando>" : "None"; }
    std::string operator()(const TextAction& p) const { return p ? "<comando>" : "None"; }
    std::string operator()(const std::shared_ptr<Variable>& p) const { return p ? "<variável>" : "None"; }
    std::string operator()(Widget* p) const { return p ? "<widget>" : "None"; }
  };
  return std::visit(Visitor{}, data_);
}

bool Value::operator==(const Value& other) const {
  if (is_none() && other.is_none()) return true;
  if (is_number() && other.is_number()) return number() == other.number();
  return data_ == other.data_;
}

void Variable::set(Value v) {
  value_ = std::move(v);
  // A watcher may unwatch itself or others while we notify: look each one up anew.
  std::vector<int> ids;
  for (auto& w : watchers_) ids.push_back(w.first);
  for (int id : ids) {
    auto it = std::find_if(watchers_.begin(), watchers_.end(), [id](const auto& w) { return w.first == id; });
    if (it == watchers_.end()) continue;
    auto fn = it->second;
    fn();
  }
}

int Variable::watch(std::function<void()> fn) {
  watchers_.emplace_back(++next_id_, std::move(fn));
  return next_id_;
}

void Variable::unwatch(int id) {
  std::erase_if(watchers_, [id](const auto& w) { return w.first == id; });
}

}  // namespace kvaro::tk
