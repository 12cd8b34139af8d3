// The table-read, bet-confirmed, new-number, settlement and strategy-state reactions and
// the pre-drawing of the number reactions' frames.
#include "gui/reactions/reactions.hpp"
#include "gui/main_screen/main_screen.hpp"

#include <cmath>
#include <exception>
#include <memory>

#include "gui/app/theme.hpp"
#include "gui/brand.hpp"
#include "gui/motion.hpp"
#include "gui/tk/image.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

namespace rx = reactions;

namespace reactions {

std::string led_color(int index, double elapsed_ms, const std::string& final_color, double step_ms) {
  const double local = (elapsed_ms - index * step_ms) / LED_WAVE_MS;
  if (local <= 0) return LED_START;
  if (local >= 1) return final_color;
  if (local < 0.4) return lerp_color(LED_START, LED_PEAK, local / 0.4);
  return lerp_color(LED_PEAK, final_color, (local - 0.4) / 0.6);
}

bool table_is_read(const nlohmann::ordered_json& live) {
  if (!live.is_object()) return false;
  auto truthy = [&](const char* key) {
    auto it = live.find(key);
    if (it == live.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return !it->empty();
  };
  return truthy("playtech_seen") || truthy("result_count");
}

ChipState chip_state(const StrategyCard* refs, const std::string& key) {
  std::string badge = "AGUARDANDO", progress;
  try {
    if (refs) {
      if (!refs->status_badge || !refs->progress_lbl) throw std::runtime_error("cartão incompleto");
      badge = refs->status_badge->cget("text").text();
      progress = refs->progress_lbl->cget("text").text();
    }
  } catch (const std::exception&) {
    return {"", theme::C["text3"], theme::C["hairline"]};
  }
  if (badge == "AGUARDANDO") return {"", theme::C["text3"], theme::C["hairline"]};
  if (badge == "OFF") return {"off", theme::C["text3"], theme::C["hairline"]};
  std::string p = progress;
  for (std::size_t at = p.find("Nível "); at != std::string::npos; at = p.find("Nível ", at + 1))
    p.replace(at, std::string("Nível ").size(), "N");
  std::string shorter;
  {
    std::size_t b = p.find_first_not_of(" \t\n");
    if (b != std::string::npos) shorter = p.substr(b, p.find_first_of(" \t\n", b) - b);
  }
  if (badge == "SINAL!") return {shorter.empty() ? "sinal" : shorter, theme::C["success"], theme::C["success"]};
  if (badge == "RECUP.") return {shorter, theme::C["warning"], theme::C["warning"]};
  const std::string c = theme::C.contains(key) ? theme::C[key] : theme::C["text3"];
  return {shorter, c, c};
}

const CompactWidgets& compact_widgets(const KvaroApp& app) {
  static const CompactWidgets none;
  return app.compact_view() ? app.compact_view()->widgets() : none;
}

std::shared_ptr<tk::Frame> compact_frame(const KvaroApp& app) {
  return app.compact_view() ? app.compact_view()->frame() : nullptr;
}

std::pair<int, int> compact_pop_sizes(const KvaroApp& app) {
  return app.compact_view() ? app.compact_view()->last_number_pop_sizes() : std::pair<int, int>{0, 0};
}

}  // namespace reactions

namespace {

std::string text_color_of(const tk::Widget& w) { return w.cget("text_color").text(); }

// The label's text colour when it reads as text; nullopt when it does not (or the
// label is gone).
std::optional<std::string> readable_text_color(const tk::Label& label) {
  try {
    const tk::Value v = label.cget("text_color");
    if (!v.is_text()) return std::nullopt;
    return v.text();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// ---- frame pre-drawing ----

std::unique_ptr<ReactionsPart> make_reactions(KvaroApp& app) { return std::make_unique<Reactions>(app); }

void Reactions::prewarm_frames() { _prewarm_frames_with(300, 80); }

std::size_t Reactions::_prewarm_frames_with(int delay_ms, int step_ms) {
  std::optional<double> scaling;
  try {
    scaling = tk::widget_scaling();
  } catch (const std::exception&) {
    scaling.reset();
  }
  auto jobs = std::make_shared<std::vector<std::function<void()>>>();
  tk::Interp* ip = &app_.interp();
  auto warm = [ip, scaling](const std::vector<ImagePtr>& frames) {
    if (!scaling) return;
    for (const auto& img : frames) {
      if (img) img->photo(*ip, *scaling, true);
    }
  };
  for (const char* name : {"pocket_red", "pocket_black", "pocket_green"}) {
    const std::string fill = theme::C[name];
    if (const MainScreen* screen = app_.built_screen(); screen && screen->last_number_pop_sizes().first > 0) {
      const auto sizes = screen->last_number_pop_sizes();
      jobs->push_back([=] { warm(pocket_pop_frames(fill, sizes.first, sizes.second)); });
    }
    if (rx::compact_pop_sizes(app_).first > 0) {
      const auto sizes = rx::compact_pop_sizes(app_);
      jobs->push_back([=] { warm(pocket_pop_frames(fill, sizes.first, sizes.second)); });
    }
    jobs->push_back([=] { warm(pocket_fade_frames(fill, rx::CHIP_SIZE)); });
  }
  try {
    std::weak_ptr<bool> alive = app_._alive();
    app_.interp().after(delay_ms, [this, alive, jobs, step_ms] {
      if (alive.lock()) _prewarm_step(jobs, 0, step_ms);
    });
  } catch (const std::exception&) {
    // No timer: the frames are drawn on first use.
  }
  return jobs->size();
}

void Reactions::_prewarm_step(const std::shared_ptr<std::vector<std::function<void()>>>& jobs, std::size_t i,
                              int step_ms) {
  if (i >= jobs->size() || app_.closing()) return;
  ++prewarm_.jobs_run;
  try {
    (*jobs)[i]();
  } catch (...) {
    // A failed job is drawn on first use instead.
  }
  std::weak_ptr<bool> alive = app_._alive();
  app_.interp().after(step_ms, [this, alive, jobs, i, step_ms] {
    if (alive.lock()) _prewarm_step(jobs, i + 1, step_ms);
  });
}

// ---- table read, bet confirmed ----

bool Reactions::_react_table_read(const nlohmann::ordered_json& live) {
  const bool read = rx::table_is_read(live);
  const bool was = table_.was_read;
  table_.was_read = read;
  if (read && !was) {
    react_table_shown();
    return true;
  }
  return false;
}

void Reactions::react_table_shown() {
  _react_led_wave(rx::LED_STEP_MS);
  _react_dot_pulse();
  _react_status_pulse();
}

void Reactions::_react_status_pulse() {
  Motion* engine = app_.motion();
  std::shared_ptr<tk::Label> label = app_.built_screen() ? app_.built_screen()->status_label() : nullptr;
  if (!engine || !label) return;
  const std::optional<std::string> read = readable_text_color(*label);
  if (!read || read->empty() || (*read)[0] != '#') return;
  const std::string& rest = *read;
  auto last = std::make_shared<std::string>(rest);
  engine->number("status-pulse", 0.0, 1.0, rx::STATUS_PULSE_MS,
                 [label, rest, last](double t) {
                   if (readable_text_color(*label) != *last) return;
                   const double s = t < 1 ? std::sin(2 * M_PI * t) : 0.0;
                   const double glow = s * s;
                   const std::string color = glow != 0 ? lerp_color(rest, rx::STATUS_PULSE_COLOR, glow) : rest;
                   *last = color;
                   label->configure("text_color", color);
                 },
                 {.easing = linear});
}

void Reactions::react_bet_confirmed() {
  if (seams_.react_bet_confirmed) return seams_.react_bet_confirmed();
  _react_led_wave(rx::BET_LED_STEP_MS);
}

void Reactions::_react_led_wave(int step_ms) {
  Motion* engine = app_.motion();
  std::shared_ptr<tk::Canvas> canvas = rx::compact_widgets(app_).leds;
  if (!engine || !canvas) return;
  const std::vector<std::string> finals = app_.compact_view()->led_colors();
  if (finals.empty()) return;
  const double total = static_cast<double>(finals.size() - 1) * step_ms + rx::LED_WAVE_MS;
  engine->number("leds", 0.0, total, total,
                 [canvas, finals, step_ms](double elapsed) {
                   for (std::size_t i = 0; i < finals.size(); ++i) {
                     const std::string c = rx::led_color(static_cast<int>(i), elapsed, finals[i], step_ms);
                     canvas->itemconfigure("led" + std::to_string(i), {{"fill", c}, {"outline", c}});
                   }
                 },
                 {.easing = linear, .on_done = [this] {
                    if (CompactView* compact = app_.compact_view()) compact->draw_leds();
                  }});
}

void Reactions::_react_dot_pulse() {
  Motion* engine = app_.motion();
  std::shared_ptr<tk::Canvas> canvas = rx::compact_widgets(app_).dot;
  if (!engine || !canvas) return;
  const std::string background = theme::C["bg_card"];
  const std::string first = lerp_color(background, rx::DOT_RING_COLOR, rx::DOT_RING_ALPHA);
  double scale = 1.0;
  try {
    scale = tk::widget_scaling();
  } catch (const std::exception&) {
    scale = 1.0;
  }
  engine->number("dot-pulse", 0.0, 1.0, rx::DOT_PULSE_MS, [this, canvas, background, first, scale](double t) {
    canvas->delete_items("ring");
    if (t >= 1) return;
    const double radius = rx::DOT_RING_MAX * scale * t;
    const std::string color = lerp_color(first, background, t);
    const auto [cx, cy] = app_.compact_view()->dot_center();
    const long width = std::max(1L, static_cast<long>(round_half_even(2 * scale)));
    canvas->create("oval", {cx - radius, cy - radius, cx + radius, cy + radius},
                   {{"outline", color}, {"width", static_cast<int>(width)}, {"tags", "ring"}});
    canvas->lower_items("ring");
  });
}

// ---- new number ----

void Reactions::append_number(int number) {
  numbers_.last.push_back(number);
  ++numbers_.appended;
  if (numbers_.last.size() > LAST_NUMBERS_MAX) numbers_.last.erase(numbers_.last.begin());
}

void Reactions::react_number() {
  if (seams_.react_number) return seams_.react_number();
  Motion* engine = app_.motion();
  if (!engine || numbers_.last.empty()) return;
  const int n = numbers_.last.back();
  const std::string fill = theme::number_bg(n);
  struct Target {
    const char* key;
    std::shared_ptr<tk::Label> label;
    std::pair<int, int> sizes;
  };
  const MainScreen* screen = app_.built_screen();
  for (const Target& t : {Target{"pop-exp", screen ? screen->last_number_label() : nullptr,
                                 screen ? screen->last_number_pop_sizes() : std::pair<int, int>{0, 0}},
                          Target{"pop-cmp", rx::compact_widgets(app_).last, rx::compact_pop_sizes(app_)}}) {
    if (!t.label || t.sizes.first <= 0) continue;
    std::vector<ImagePtr> frames = pocket_pop_frames(fill, t.sizes.first, t.sizes.second);
    std::shared_ptr<tk::Label> label = t.label;
    engine->frames(t.key, std::move(frames), rx::POP_MS,
                   [label](const ImagePtr& img) { label->configure("image", tk::Value(img)); });
  }
  _react_history_fade(n);
}

void Reactions::_react_history_fade(int n) {
  Motion* engine = app_.motion();
  const auto& history = rx::compact_widgets(app_).history;
  if (engine && !history.empty() && history.front() && numbers_.last.size() >= 2) {
    const int p = numbers_.last[numbers_.last.size() - 2];
    std::shared_ptr<tk::Label> chip = history.front();
    engine->frames("hist-cmp", pocket_fade_frames(theme::number_bg(p), rx::CHIP_SIZE), rx::HISTORY_FADE_MS,
                   [chip](const ImagePtr& img) { chip->configure("image", tk::Value(img)); });
    engine->color("hist-cmp-text", theme::C["bg_card"], theme::C["text"], rx::HISTORY_FADE_MS,
                  [chip](const std::string& c) { chip->configure("text_color", c); });
  }
  const MainScreen* screen = app_.built_screen();
  if (!engine || !screen || screen->history_labels().empty() || !screen->history_labels().front()) return;
  std::shared_ptr<tk::Label> first = screen->history_labels().front();
  engine->color("hist-exp", theme::C["bg_dark"], theme::number_bg(n), rx::HISTORY_FADE_MS,
                [first](const std::string& c) { first->configure("fg_color", c); });
}

// ---- settled bet ----

void Reactions::react_settled(const mission::Settled& settled) {
  if (seams_.react_settled) return seams_.react_settled(settled);
  Motion* engine = app_.motion();
  if (!engine) return;
  // A settlement posted without its profit figures has nothing to count towards.
  if (!std::isfinite(settled.profit) || !std::isfinite(settled.session_profit)) return;
  const double now = settled.session_profit;
  const double old = now - settled.profit;
  if (std::shared_ptr<tk::Label> lbl = rx::compact_widgets(app_).profit) {
    lbl->configure("text_color", theme::C[now > 0 ? "success" : now < 0 ? "danger" : "text"]);
    engine->number("count-cmp", old, now, rx::COUNT_MS, [lbl](double v) { lbl->configure("text", brl(v, 2, true)); });
  }
  if (std::shared_ptr<tk::Label> lbl = app_.built_screen() ? app_.built_screen()->profit_label() : nullptr) {
    lbl->configure("text_color", theme::C[now >= 0 ? "success" : "danger"]);
    engine->number("count-exp", old, now, rx::COUNT_MS,
                   [lbl](double v) { lbl->configure("text", "Lucro: " + brl(v, 2, true)); });
  }
  const rx::FlashColors flash = rx::flash_colors(settled.won);
  struct Card {
    const char* key;
    std::shared_ptr<tk::Frame> frame;
    const char* fill;
    const char* border;
  };
  for (const Card& c : {Card{"flash-cmp", rx::compact_widgets(app_).profit_box, "bg_card", "hairline"},
                        Card{"flash-exp", app_.built_screen() ? app_.built_screen()->bankroll_card() : nullptr,
                             "bg_light", "bg_light"}}) {
    if (!c.frame) continue;
    std::shared_ptr<tk::Frame> frame = c.frame;
    engine->color(std::string(c.key) + "-fill", flash.fill, theme::C[c.fill], rx::FLASH_MS,
                  [frame](const std::string& col) { frame->configure("fg_color", col); });
    engine->color(std::string(c.key) + "-border", flash.border, theme::C[c.border], rx::FLASH_MS,
                  [frame](const std::string& col) { frame->configure("border_color", col); });
  }
}

bool Reactions::profit_counting() {
  Motion* engine = app_.motion();
  return engine && (engine->is_running("count-cmp") || engine->is_running("count-exp"));
}

// ---- strategy pill ----

std::optional<PillSnapshot> Reactions::pill_snapshot(const std::string& key, const StrategyCard& refs) {
  try {
    if (!refs.status_badge || !refs.stripe) return std::nullopt;
    PillSnapshot snap;
    snap.badge_text = refs.status_badge->cget("text").text();
    snap.badge_color = text_color_of(*refs.status_badge);
    snap.stripe_color = refs.stripe->cget("fg_color").text();
    snap.chip_state = rx::chip_state(&refs, key);
    return snap;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void Reactions::react_pill(const std::string& key, const StrategyCard& refs, const PillSnapshot& before) {
  Motion* engine = app_.motion();
  if (!engine) return;
  const std::string prefix = "pill-" + key;
  const std::string badge_now = text_color_of(*refs.status_badge);
  const std::string stripe_now = refs.stripe->cget("fg_color").text();
  if (before.badge_color != badge_now) {
    std::shared_ptr<tk::Label> badge = refs.status_badge;
    engine->color(prefix + "-badge", before.badge_color, badge_now, rx::PILL_MS,
                  [badge](const std::string& c) { badge->configure("text_color", c); });
  }
  if (before.stripe_color != stripe_now) {
    std::shared_ptr<tk::Frame> stripe = refs.stripe;
    engine->color(prefix + "-stripe", before.stripe_color, stripe_now, rx::PILL_MS,
                  [stripe](const std::string& c) { stripe->configure("fg_color", c); });
  }
  auto it = rx::compact_widgets(app_).chips.find(key);
  if (it == rx::compact_widgets(app_).chips.end() || !it->second.first || !it->second.second) return;
  const std::shared_ptr<tk::Frame> frame = it->second.first;
  const std::shared_ptr<tk::Label> status = it->second.second;
  const ChipState now = rx::chip_state(&refs, key);
  status->configure("text", now.text);
  engine->color(prefix + "-chip-text", before.chip_state.text_color, now.text_color, rx::PILL_MS,
                [status](const std::string& c) { status->configure("text_color", c); });
  engine->color(prefix + "-chip-border", before.chip_state.border_color, now.border_color, rx::PILL_MS,
                [frame](const std::string& c) { frame->configure("border_color", c); });
}

bool Reactions::pill_animating(const std::string& key) {
  Motion* engine = app_.motion();
  return engine &&
         (engine->is_running("pill-" + key + "-chip-text") || engine->is_running("pill-" + key + "-chip-border"));
}

}  // namespace kvaro::gui
