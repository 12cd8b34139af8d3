#include "gui/button_motion.hpp"

#include <cmath>
#include <exception>
#include <sstream>
#include <stdexcept>

#include "gui/gui_log.hpp"

namespace kvaro::gui {
namespace {

const char* kButtonLogger = "gui.button_motion";

int option_int(const std::string& text) {
  std::size_t used = 0;
  std::string t = text;
  t.erase(0, t.find_first_not_of(" \t\n"));
  t.erase(t.find_last_not_of(" \t\n") + 1);
  int v = std::stoi(t, &used, 10);
  if (used != t.size()) throw std::invalid_argument("inteiro inválido: " + text);
  return v;
}

bool is_hex_text(const tk::Value& v) { return v.is_text() && !v.text().empty() && v.text()[0] == '#'; }

void log_debug(const std::string& message) {
  std::string why;
  try {
    throw;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "erro desconhecido";
  }
  gui::log(LogLevel::debug, kButtonLogger, message + ": " + why);
}

// The per-button behaviour, sharing the button's record.
struct Mover {
  std::shared_ptr<ButtonMotion::State> s;
  std::string key;
  std::optional<std::string> press_fill;
  ButtonMotion::EngineSource engine;
  std::string neutral;

  std::shared_ptr<tk::Widget> button() const {
    auto b = s->button.lock();
    return (b && !b->destroyed()) ? b : nullptr;
  }
  bool enabled() const {
    try {
      auto b = button();
      if (!b) return false;
      tk::Value st = b->cget("state");
      return st.is_text() && st.text() == "normal";
    } catch (...) {
      return false;
    }
  }
  Motion* motion() const { return engine ? engine() : nullptr; }
  std::string current_rest() const {
    tk::Value v = (s->rest && !s->rest->empty()) ? tk::Value(*s->rest) : tk::Value();
    if (v.is_none()) {
      if (auto b = button()) v = b->cget("border_color");
    }
    return is_hex_text(v) ? v.text() : neutral;
  }
  void set_grow(double value) const {
    s->grow = value;
    try {
      auto b = button();
      if (!b) return;
      int g = static_cast<int>(std::nearbyint(value));
      b->pack({{"padx", tk::Pad{std::max(0, s->pad.before - g), std::max(0, s->pad.after - g)}}});
    } catch (...) {
      // The button is gone or not packed: the grow is only a look, nothing to restore.
    }
  }
  void apply_color(const std::string& color) const {
    if (!enabled()) return;
    if (auto b = button()) b->configure("border_color", color);
  }
  void animate(double target, const std::string& start_color, const std::string& end_color) const {
    Motion* m = motion();
    if (!m) {
      apply_color(end_color);
      set_grow(target);
      return;
    }
    Mover self = *this;
    m->color("btn-" + key + "-ring", start_color, end_color, HOVER_MS,
             [self](const std::string& c) { self.apply_color(c); });
    if (m->is_reduced()) {
      set_grow(0);
      return;
    }
    m->number("btn-" + key + "-size", s->grow, target, HOVER_MS, [self](double v) { self.set_grow(v); });
  }

  void enter() const {
    if (!s->hover) {
      if (auto b = button()) {
        tk::Value border = b->cget("border_color");
        s->rest = border.is_text() ? std::optional<std::string>(border.text()) : std::nullopt;
      }
    }
    s->hover = true;
    if (enabled()) animate(GROW_PX, current_rest(), s->ring);
  }
  void leave() const {
    s->hover = false;
    if (s->pressed) release();
    if (enabled()) animate(0, s->ring, current_rest());
  }
  void press() const {
    if (!enabled()) return;
    auto b = button();
    s->pressed = true;
    s->fill = b->cget("fg_color");
    if (press_fill && !press_fill->empty()) b->configure("fg_color", *press_fill);
    Motion* m = motion();
    if (m && m->is_reduced()) return;
    if (m) m->cancel("btn-" + key + "-size", false);
    set_grow(-PRESS_PX);
  }
  void release() const {
    if (!s->pressed) return;
    s->pressed = false;
    try {
      auto b = button();
      if (b && press_fill && !press_fill->empty() && b->cget("fg_color") == tk::Value(*press_fill)) {
        b->configure("fg_color", (s->fill && !s->fill->is_none()) ? *s->fill : b->cget("fg_color"));
      }
    } catch (...) {
      // The button was destroyed while pressed: there is no fill left to restore.
    }
    Motion* m = motion();
    double target = (s->hover && enabled()) ? GROW_PX : 0;
    if (!m)
      set_grow(target);
    else if (m->is_reduced())
      set_grow(0);
    else {
      Mover self = *this;
      m->number("btn-" + key + "-size", s->grow, target, HOVER_MS, [self](double v) { self.set_grow(v); });
    }
  }
};

}  // namespace

tk::Pad pad_pair(const tk::Value& value) {
  if (auto p = std::get_if<tk::Pad>(&value.data())) return *p;
  if (value.is_text()) {
    std::istringstream in(value.text());
    std::vector<std::string> parts;
    for (std::string w; in >> w;) parts.push_back(w);
    if (parts.size() == 2) return tk::Pad{option_int(parts[0]), option_int(parts[1])};
    int v = option_int(value.text());
    return tk::Pad{v, v};
  }
  int v = static_cast<int>(value.integer());
  return tk::Pad{v, v};
}

ButtonMotion::ButtonMotion(EngineSource engine, std::string neutral)
    : engine_(std::move(engine)), neutral_(std::move(neutral)) {}

void ButtonMotion::attach(const std::shared_ptr<tk::Widget>& button, const std::string& key, const std::string& ring,
                          const std::optional<std::string>& press_fill) {
  tk::Pad pad;
  try {
    tk::Value padx = tk::Value(0);
    for (const auto& [name, value] : button->pack_info()) {
      if (name == "padx") padx = value;
    }
    pad = pad_pair(padx);
    tk::Value bw = button->cget("border_width");
    int width = bw.is_none() || (bw.is_text() && bw.text().empty()) ? 0 : static_cast<int>(bw.integer());
    if (width < 2) button->configure("border_width", 2);
    if (width < 1) {
      tk::Value fg = button->cget("fg_color");
      if (is_hex_text(fg)) button->configure("border_color", fg);
    }
  } catch (...) {
    log_debug("movimento do botão " + key + " indisponível");
    return;
  }
  auto state = std::make_shared<State>();
  state->button = button;
  state->ring = ring;
  state->pad = pad;
  states_[key] = state;
  Mover mover{state, key, press_fill, engine_, neutral_};
  try {
    button->bind(
        "<Enter>", [mover](const tk::Event&) { mover.enter(); }, true);
    button->bind(
        "<Leave>", [mover](const tk::Event&) { mover.leave(); }, true);
    button->bind(
        "<ButtonPress-1>", [mover](const tk::Event&) { mover.press(); }, true);
    button->bind(
        "<ButtonRelease-1>", [mover](const tk::Event&) { mover.release(); }, true);
  } catch (...) {
    log_debug("movimento do botão " + key + " sem bind");
  }
}

std::string ButtonMotion::button_border(const std::string& key, const std::string& fallback) const {
  auto it = states_.find(key);
  if (it == states_.end() || !it->second->hover) return fallback;
  try {
    auto b = it->second->button.lock();
    if (!b || b->destroyed()) return fallback;
    tk::Value st = b->cget("state");
    if (!st.is_text() || st.text() != "normal") return fallback;
  } catch (...) {
    return fallback;
  }
  return it->second->ring;
}

const ButtonMotion::State* ButtonMotion::state(const std::string& key) const {
  auto it = states_.find(key);
  return it == states_.end() ? nullptr : it->second.get();
}

}  // namespace kvaro::gui
