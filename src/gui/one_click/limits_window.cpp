// The limits window that COMEÇAR opens before the first start of a profile whose
// limits were never saved, and the save behind its button: the four texts checked,
// applied to the engine, stored on the profile, marked saved for the user and copied
// into the settings sheet's risk fields. The window holds the input grab while it is
// open; closed by its title bar it stores nothing and never goes on with the start.
#include <array>
#include <exception>
#include <optional>
#include <variant>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/one_click/limits.hpp"
#include "gui/one_click/one_click.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "util/pynum.hpp"

namespace kvaro::gui {

namespace {

constexpr const char* LIMITS_TITLE = "Limites";

// The starting texts of the four rows: the profile's limits, or the defaults without one.
std::array<std::string, 4> starting_texts(const std::optional<UserProfile>& user) {
  if (!user) return {"10", "100", "", "0"};
  const bool cap_on = user->daily_loss_cap && *user->daily_loss_cap != 0.0;
  return {py_float_repr(user->stop_loss_pct), py_float_repr(user->stop_win_amount),
          cap_on ? py_float_repr(*user->daily_loss_cap) : std::string(), std::to_string(user->max_session_minutes)};
}

}  // namespace

bool OneClick::save_limits(const std::string& sl, const std::string& sw, const std::string& cap,
                           const std::string& minutes) {
  const auto parsed = one_click::parse_limits(sl, sw, cap, minutes);
  if (const std::string* problem = std::get_if<std::string>(&parsed)) {
    app_._message_box("error", LIMITS_TITLE, *problem);
    return false;
  }
  if (app_.shared()->is_running.load()) {
    app_._message_box("warning", LIMITS_TITLE, "Pare a missão para alterar os limites.");
    return false;
  }
  const one_click::Limits& limits = std::get<one_click::Limits>(parsed);
  const std::optional<UserProfile> user = app_.shared()->data_manager->get_current_user();
  StrategyManager& engine = *app_.shared()->strategy_manager;
  try {
    const double step = user ? user->profit_lock_step : engine.status_snapshot()->profit_lock_step;
    engine.configure(one_click::limits_engine_settings(limits, step));
    app_.shared()->data_manager->update_user_settings(
        nlohmann::ordered_json{{"stop_loss_pct", limits.stop_loss_pct},
                               {"stop_win_amount", limits.stop_win_amount},
                               {"daily_loss_cap", limits.daily_loss_cap ? nlohmann::ordered_json(*limits.daily_loss_cap)
                                                                        : nlohmann::ordered_json()},
                               {"max_session_minutes", limits.max_session_minutes}});
    mark_limits_saved(app_.user_settings(), app_._chromium_bet_username());
  } catch (const std::exception& e) {
    app_._message_box("error", LIMITS_TITLE, std::string("Não foi possível salvar os limites: ") + e.what());
    return false;
  }
  if (MainScreen* screen = app_.built_screen()) {
    const MainScreen::RiskEntries& risk = screen->risk_entries();
    const std::array<std::string, 4> texts = one_click::limit_field_texts(limits);
    const std::array<std::shared_ptr<tk::Entry>, 4> fields = {risk.sl_entry, risk.sw_entry, risk.daily_cap_entry,
                                                              risk.max_minutes_entry};
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i] || fields[i]->destroyed()) continue;
      fields[i]->delete_text(0);
      fields[i]->insert(0, texts[i]);
    }
  }
  return true;
}

void OneClick::open_limits_panel(std::function<void()> on_save) {
  const std::optional<UserProfile> user = app_.shared()->data_manager->get_current_user();
  // One limits window at a time: an earlier one and its continuation are let go.
  if (limits_.window && !limits_.window->destroyed()) limits_.window->destroy();
  limits_ = {};
  const theme::Theme& t = theme::theme();
  auto window = tk::make<tk::Window>(app_.root());
  window->title("Limites da sessão");
  window->configure("fg_color", theme::C["bg_card"]);
  window->transient(app_.root());
  tk::make<tk::Label>(*window, {{"text", "Defina seus limites (uma vez; ficam salvos)."},
                                {"font", t.FONT_SMALL_BOLD},
                                {"text_color", theme::C["ivory"]}})
      ->pack({{"padx", 16}, {"pady", tk::Pad{14, 8}}});

  const std::array<std::string, 4> starting = starting_texts(user);
  const std::array<const char*, 4> labels = {
      "Stop-loss (% da banca):", "Meta da sessão (R$):", "Teto de perda diária (R$, vazio = desligado):",
      "Duração máx. (min, 0 = livre):"};
  std::array<std::shared_ptr<tk::Entry>, 4> entries;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto row = tk::make<tk::Frame>(*window, {{"fg_color", "transparent"}});
    row->pack({{"fill", "x"}, {"padx", 16}, {"pady", 3}});
    tk::make<tk::Label>(*row, {{"text", labels[i]}, {"font", t.FONT_SMALL}, {"text_color", theme::C["text2"]}})
        ->pack({{"side", "left"}});
    entries[i] = tk::make<tk::Entry>(*row, {{"width", 80}, {"font", t.FONT_SMALL}});
    entries[i]->pack({{"side", "right"}});
    entries[i]->insert(0, starting[i]);
  }

  std::weak_ptr<tk::Window> weak = window;
  auto save = [this, weak, on_save = std::move(on_save)] {
    const std::shared_ptr<tk::Window> open = weak.lock();
    if (!open || open->destroyed() || limits_.window != open) return;
    const LimitsWindow w = limits_;
    if (!save_limits(w.sl_entry->get(), w.sw_entry->get(), w.cap_entry->get(), w.minutes_entry->get()))
      return;                                     // left open with the texts as typed
    const std::function<void()> go_on = on_save;  // the button's command dies with the window
    limits_ = {};
    open->destroy();
    if (go_on) go_on();
  };
  auto save_btn = tk::make<tk::Button>(*window, {{"text", "Salvar e continuar"},
                                                 {"corner_radius", theme::RADIUS_PILL},
                                                 {"height", 36},
                                                 {"font", t.FONT_SMALL_BOLD},
                                                 {"fg_color", theme::C["brand_btn"]},
                                                 {"text_color", theme::C["on_brand"]},
                                                 {"hover_color", theme::C["brand_hover"]},
                                                 {"command", std::function<void()>(save)}});
  save_btn->pack({{"fill", "x"}, {"padx", 16}, {"pady", tk::Pad{10, 14}}});
  // The title bar's close discards what was typed and never goes on with the start.
  window->protocol("WM_DELETE_WINDOW", [this, weak] {
    const std::shared_ptr<tk::Window> open = weak.lock();
    if (!open || open->destroyed()) return;
    if (limits_.window == open) limits_ = {};
    open->destroy();
  });
  limits_ = {window, entries[0], entries[1], entries[2], entries[3], save_btn};
  window->grab_set();  // a window that cannot take the grab still works, only not modal
}

std::shared_ptr<tk::Widget> OneClick::limits_control(const std::string& name) const {
  const LimitsWindow& w = limits_;
  if (!w.window || w.window->destroyed()) return nullptr;
  if (name == "limits_window") return w.window;
  if (name == "limits_sl_entry") return w.sl_entry;
  if (name == "limits_sw_entry") return w.sw_entry;
  if (name == "limits_cap_entry") return w.cap_entry;
  if (name == "limits_minutes_entry") return w.minutes_entry;
  if (name == "limits_save_btn") return w.save_btn;
  return nullptr;
}

}  // namespace kvaro::gui
