// The goal and stop moments: the display in the compact view, the once-per-mission
// trigger with its taskbar flash and optional sound, and the sound option.
#include <cmath>
#include <exception>
#include <memory>

#include "core/platform/platform.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/runtime/stop_reason.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/motion.hpp"
#include "gui/reactions/reactions.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "util/utf8.hpp"

namespace kvaro::gui {

namespace rx = reactions;

namespace reactions {

const MomentStyle& moment_style(const std::string& kind) {
  static const MomentStyle goal{"#12402a", "#2bd96b", "META BATIDA", "#2bd96b",
                                "Lucro de + {value} na sessão. As apostas foram paradas."};
  static const MomentStyle stop{"#4a0a1c", "#ff0a44", "STOP ACIONADO", "#ff6b8a",
                                "Perda de \u2212 {value} na sessão. As apostas foram paradas para proteger sua banca."};
  if (kind == "goal") return goal;
  if (kind == "stop") return stop;
  throw std::out_of_range("tipo de momento desconhecido: " + kind);
}

std::string spaced(std::string_view text) {
  std::string out;
  bool first = true;
  for (const std::string_view c : utf8::lead_pieces(text)) {
    if (!first) out += "\u200A";
    out.append(c);
    first = false;
  }
  return out;
}

std::string moment_text(const std::string& kind, std::optional<double> session_profit) {
  std::string t = moment_style(kind).text;
  const double v = session_profit ? std::fabs(*session_profit) : 0.0;
  const std::size_t at = t.find("{value}");
  t.replace(at, 7, brl(v));
  return t;
}

std::optional<std::string> moment_kind(std::string_view reason) {
  const std::optional<StopReason> stop = stop_reason_from_any_text(reason);
  if (stop == StopReason::stop_win) return "goal";
  if (stop == StopReason::stop_loss) return "stop";
  return std::nullopt;
}

bool sound_enabled(const UserSettingsFile& store, std::string_view username) {
  const nlohmann::ordered_json s = store.load_user_poc_settings(username);
  auto it = s.find(SOUND_PREF);
  return it != s.end() && it->is_boolean() && it->get<bool>();
}

void set_sound_enabled(const UserSettingsFile& store, std::string_view username, bool value) {
  nlohmann::ordered_json s = store.load_user_poc_settings(username);
  if (!s.is_object()) s = nlohmann::ordered_json::object();
  s[SOUND_PREF] = value;
  store.save_user_poc_settings(username, s);
}

bool window_unfocused(tk::Window& window) {
  try {
    if (window.state() == "iconic") return true;
  } catch (const std::exception&) {
    // Go on with the next test.
  }
  try {
    const unsigned long ours = window.wrapper_id();
    const std::optional<unsigned long> active = platform().foreground_window_id();
    if (ours == 0 || !active) throw std::runtime_error("janela ativa desconhecida");
    return *active != ours;
  } catch (const std::exception&) {
    try {
      return window.interp().call({tk::Obj("focus"), tk::Obj("-displayof"), tk::Obj(window.path())}).str().empty();
    } catch (const std::exception&) {
      return false;
    }
  }
}

}  // namespace reactions

// ---- display ----

void Reactions::_moment_show(const std::string& kind, std::optional<double> session_profit) {
  const CompactWidgets& w = rx::compact_widgets(app_);
  Motion* engine = app_.motion();
  moment_.active = kind;
  _moment_led_off();
  if (std::shared_ptr<tk::ProgressBar> bar = w.goal_bar) {
    if (kind == "goal") {
      double from = 0.0;
      try {
        from = bar->get();
      } catch (const std::exception&) {
        from = 0.0;
      }
      if (engine)
        engine->number("moment-bar", from, 1.0, rx::BAR_MS, [bar](double v) { bar->set(v); });
      else
        bar->set(1.0);
    } else {
      const std::string progress = bar->cget("progress_color").text();
      const std::string track = bar->cget("fg_color").text();
      const std::string background = theme::C["bg_dark"];
      auto dim = [bar, progress, track, background](double p) {
        bar->configure({{"progress_color", lerp_color(progress, background, (1 - rx::BAR_DIM) * p)},
                        {"fg_color", lerp_color(track, background, (1 - rx::BAR_DIM) * p)}});
      };
      if (engine)
        engine->number("moment-bar", 0.0, 1.0, rx::BAR_DIM_MS, dim);
      else
        dim(1.0);
    }
  }
  if (w.status) w.status->configure({{"text", rx::STOPPED_STATUS_TEXT}, {"text_color", rx::STOPPED_STATUS_COLOR}});
  if (w.dot) app_.compact_view()->draw_dot(rx::STOPPED_STATUS_COLOR);
  if (engine) {
    engine->number("moment-wait", 0.0, 1.0, rx::BADGE_DELAY_MS, [](double) {},
                   {.on_done = [this, kind, session_profit] { _moment_badge_in(kind, session_profit); }});
  } else {
    _moment_badge_in(kind, session_profit);
  }
}

void Reactions::_moment_led_off() {
  Motion* engine = app_.motion();
  std::shared_ptr<tk::Canvas> canvas = rx::compact_widgets(app_).leds;
  if (!canvas) return;
  if (engine) engine->cancel("leds", true);
  const std::vector<std::string> start = app_.compact_view()->lit_colors();
  const double total = static_cast<double>(start.size() - 1) * rx::LED_OFF_STEP_MS + rx::LED_OFF_MS;
  if (!engine) {
    if (CompactView* compact = app_.compact_view()) compact->draw_leds();
    return;
  }
  engine->number("leds", 0.0, total, total,
                 [canvas, start](double e) {
                   for (std::size_t i = 0; i < start.size(); ++i) {
                     const double local = std::min(
                         1.0, std::max(0.0, (e - static_cast<double>(i) * rx::LED_OFF_STEP_MS) / rx::LED_OFF_MS));
                     const std::string c = lerp_color(start[i], rx::LED_OFF, local);
                     canvas->itemconfigure("led" + std::to_string(i), {{"fill", c}, {"outline", c}});
                   }
                 },
                 {.easing = linear, .on_done = [this] {
                    if (CompactView* compact = app_.compact_view()) compact->draw_leds();
                  }});
}

void Reactions::_moment_badge_in(const std::string& kind, std::optional<double> session_profit) {
  const CompactWidgets& w = rx::compact_widgets(app_);
  if (!w.moment) return;
  if (moment_.active != kind) return;
  const rx::MomentStyle& style = rx::moment_style(kind);
  w.moment_title->configure("text", rx::spaced(style.title));
  w.moment_text->configure("text", rx::moment_text(kind, session_profit));
  const std::string background = theme::C["bg_dark"];
  // The colour targets, in order: the card's fill and border, the title, the message and
  // the "×"; each widget is configured once per frame with all of its colours.
  struct Target {
    std::shared_ptr<tk::Widget> widget;
    std::vector<std::pair<std::string, std::string>> colors;  // option, final colour
  };
  const std::vector<Target> targets = {{w.moment, {{"fg_color", style.fill}, {"border_color", style.border}}},
                                       {w.moment_title, {{"text_color", style.title_color}}},
                                       {w.moment_text, {{"text_color", theme::C["text"]}}},
                                       {w.moment_close, {{"text_color", theme::C["text2"]}}}};
  const auto [top, bottom] = w.moment_pady;
  tk::Options pack{{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{top, bottom}}};
  if (w.controls_box) pack.emplace_back("before", tk::Value(static_cast<tk::Widget*>(w.controls_box.get())));
  w.moment->pack(pack);
  std::shared_ptr<tk::Frame> card = w.moment;
  const int top_pad = top, bottom_pad = bottom;
  auto last_shift = std::make_shared<int>(-1);
  auto step = [targets, background, card, top_pad, bottom_pad, last_shift](double t) {
    for (const Target& target : targets) {
      if (!target.widget) continue;
      tk::Options opts;
      for (const auto& [option, final_color] : target.colors)
        opts.emplace_back(option, lerp_color(background, final_color, t));
      target.widget->configure(opts);
    }
    const int shift = static_cast<int>(std::nearbyint(rx::BADGE_SHIFT * (1 - t)));
    if (shift == *last_shift) return;  // the padding moves in whole pixels
    *last_shift = shift;
    card->pack({{"pady", tk::Pad{top_pad >= shift ? top_pad - shift : 0, bottom_pad + shift}}});
  };
  if (Motion* engine = app_.motion())
    engine->number("moment-badge", 0.0, 1.0, rx::BADGE_IN_MS, step);
  else
    step(1.0);
}

void Reactions::moment_clear() {
  if (seams_.moment_clear) return seams_.moment_clear();
  if (!moment_.active) return;
  moment_.active.reset();
  if (Motion* engine = app_.motion()) {
    engine->cancel("moment-wait", false);
    engine->cancel("moment-badge", false);
    engine->cancel("moment-bar", false);
  }
  if (rx::compact_widgets(app_).moment) rx::compact_widgets(app_).moment->pack_forget();
  if (rx::compact_widgets(app_).goal_bar)
    rx::compact_widgets(app_).goal_bar->configure("fg_color", theme::C["hairline"]);
  app_._compact_refresh(nullptr);
  if (CompactView* compact = app_.compact_view()) compact->sync_controls();
}

// ---- trigger ----

void Reactions::moment_mission_end(const std::string& reason, double session_profit) {
  const std::optional<std::string> kind = rx::moment_kind(reason);
  if (!kind) return;
  const std::optional<std::uint64_t> mission_token = app_.runner().mission_token();
  if (mission_token && moment_.token && *mission_token == *moment_.token) return;
  moment_.token = mission_token;
  try {
    if (rx::window_unfocused(app_.root())) flash_taskbar(&app_.root());
  } catch (const std::exception& e) {
    log(LogLevel::debug, "gui.moments", std::string("pisca da barra indisponível: ") + e.what());
  }
  if (_moment_sound_on()) rx::play_sound(*kind);
  _moment_show(*kind, session_profit);
}

bool Reactions::_moment_sound_on() {
  try {
    return rx::sound_enabled(app_.user_settings(), app_._chromium_bet_username());
  } catch (...) {
    return false;
  }
}

void Reactions::create_sound_option(tk::Widget& parent) {
  const theme::Theme& t = theme::theme();
  sound_.var = tk::Variable::make(_moment_sound_on());
  sound_.check = tk::make<tk::CheckBox>(parent, {{"text", "Som na meta e no stop"},
                                                 {"font", t.FONT_SMALL},
                                                 {"text_color", theme::C["text2"]},
                                                 {"fg_color", theme::C["brand_btn"]},
                                                 {"hover_color", theme::C["brand_hover"]},
                                                 {"border_color", theme::C["text3"]},
                                                 {"checkbox_width", 16},
                                                 {"checkbox_height", 16},
                                                 {"variable", sound_.var},
                                                 {"command", std::function<void()>([this] { _on_sound_option(); })}});
  sound_.check->pack({{"anchor", "w"}, {"padx", 14}, {"pady", tk::Pad{0, 6}}});
}

void Reactions::_on_sound_option() {
  const bool enabled = sound_.var && sound_.var->get().truth();
  try {
    rx::set_sound_enabled(app_.user_settings(), app_._chromium_bet_username(), enabled);
  } catch (const std::exception& e) {
    log(LogLevel::warning, "gui.moments", std::string("não foi possível salvar a opção de som: ") + e.what());
  }
  if (enabled) rx::play_sound("goal");
}

}  // namespace kvaro::gui
