// The left control rail: status card, strategy selection and the risk-limit box, and the
// strategy fine-tuning restore and reset.
#include <exception>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/strategy_tuning.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/button_motion.hpp"
#include "gui/gui_log.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

void MainScreen::_create_left_panel() {
  const theme::Theme& t = theme::theme();
  auto scroll = tk::make<tk::ScrollableFrame>(*layout_.left_panel_frame,
                                              {{"fg_color", theme::C["bg_card"]}, {"corner_radius", 10}});
  scroll->pack({{"fill", "both"}, {"expand", true}});
  app_.one_click().create_panel(*scroll);
  _create_rail_status(*scroll);
  _create_strategy_selection(*scroll);
  _create_risk_box(*scroll);
  app_.reactions().create_sound_option(*scroll);
  rail_.rail_config_btn =
      tk::make<tk::Button>(*scroll, {{"text", "Avançado"},
                                     {"height", 30},
                                     {"font", t.FONT_SMALL_BOLD},
                                     {"fg_color", theme::C["bg_light"]},
                                     {"hover_color", theme::C["bg_medium"]},
                                     {"text_color", theme::C["text2"]},
                                     {"corner_radius", 8},
                                     {"command", std::function<void()>([this] { toggle_config_sheet(true); })}});
  rail_.rail_config_btn->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{2, 10}}});
}

void MainScreen::_create_rail_status(tk::Widget& scroll) {
  const theme::Theme& t = theme::theme();
  auto status = tk::make<tk::Frame>(scroll, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  status->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 6}}});
  rail_.auto_status_lbl = tk::make<tk::Label>(*status, {{"text", "Sistema em espera"},
                                                        {"font", t.FONT_SMALL},
                                                        {"text_color", theme::C["text2"]},
                                                        {"wraplength", RAIL_LABEL_WRAP},
                                                        {"justify", "left"},
                                                        {"height", 0}});
  rail_.auto_status_lbl->pack({{"pady", tk::Pad{6, 2}}, {"padx", 8}});
  rail_.perf_label = tk::make<tk::Label>(*status, {{"text", "Aguardando primeira aposta…"},
                                                   {"font", t.FONT_TINY},
                                                   {"text_color", theme::C["text3"]},
                                                   {"wraplength", RAIL_LABEL_WRAP},
                                                   {"justify", "left"},
                                                   {"height", 0}});
  rail_.perf_label->pack({{"pady", tk::Pad{0, 6}}, {"padx", 8}});
}

void MainScreen::_create_strategy_selection(tk::Widget& scroll) {
  const theme::Theme& t = theme::theme();
  _sh(scroll, "ESTRATÉGIAS ATIVAS");
  auto card = tk::make<tk::Frame>(scroll, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  card->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 6}}});
  rail_.strat_vars.clear();
  rail_.strat_checks.clear();
  for (const std::string& key : STRAT_ORDER()) {
    const StrategyMeta& m = STRAT_META().at(key);
    auto var = tk::Variable::make(true);
    rail_.strat_vars.emplace_back(key, var);
    auto row = tk::make<tk::Frame>(*card, {{"fg_color", "transparent"}, {"height", 24}});
    row->pack({{"fill", "x"}, {"padx", 4}, {"pady", 1}});
    tk::make<tk::Label>(*row,
                        {{"text", m.sub}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}, {"height", 20}})
        ->pack({{"side", "right"}, {"padx", tk::Pad{2, 4}}});
    auto check = tk::make<tk::CheckBox>(*row, {{"text", m.name},
                                               {"width", 0},
                                               {"variable", var},
                                               {"font", t.FONT_SMALL},
                                               {"text_color", m.color},
                                               {"fg_color", m.color},
                                               {"hover_color", m.color},
                                               {"border_color", theme::C["text3"]},
                                               {"checkbox_width", 16},
                                               {"checkbox_height", 16},
                                               {"command", std::function<void()>([this] { _on_strat_change(); })}});
    check->pack({{"side", "left"}, {"padx", tk::Pad{4, 0}}});
    rail_.strat_checks[key] = check;
  }
  auto buttons = tk::make<tk::Frame>(*card, {{"fg_color", "transparent"}, {"height", 30}});
  buttons->pack({{"fill", "x"}, {"padx", 6}, {"pady", tk::Pad{3, 6}}});
  for (const bool all : {true, false}) {
    tk::make<tk::Button>(*buttons, {{"text", all ? "Todas" : "Limpar"},
                                    {"width", 60},
                                    {"height", 26},
                                    {"font", t.FONT_TINY_BOLD},
                                    {"corner_radius", 13},
                                    {"fg_color", "transparent"},
                                    {"border_width", 1},
                                    {"border_color", theme::C["hairline"]},
                                    {"hover_color", theme::C["bg_medium"]},
                                    {"text_color", theme::C[all ? "text" : "text2"]},
                                    {"command", std::function<void()>([this, all] {
                                       if (all)
                                         _select_all_strategies();
                                       else
                                         _clear_all_strategies();
                                     })}})
        ->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", 2}});
  }
}

void MainScreen::_create_risk_box(tk::Widget& scroll) {
  const theme::Theme& t = theme::theme();
  _sh(scroll, "LIMITES DE RISCO");
  auto risk = tk::make<tk::Frame>(scroll, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  risk->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 6}}});
  _create_risk_limit_fields(*risk);
  rail_.apply_limits_btn =
      tk::make<tk::Button>(*risk, {{"text", "Aplicar limites"},
                                   {"height", 30},
                                   {"font", t.FONT_TINY_BOLD},
                                   {"corner_radius", theme::RADIUS_PILL},
                                   {"fg_color", "transparent"},
                                   {"border_width", 1},
                                   {"border_color", theme::C["brand"]},
                                   {"text_color", theme::C["text"]},
                                   {"hover_color", theme::C["wine"]},
                                   {"command", std::function<void()>([this] { _apply_config(); })}});
  rail_.apply_limits_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{4, 8}}});
  app_.button_motion()->attach(rail_.apply_limits_btn, "apply-limits");
}

void MainScreen::_on_strat_change() {
  std::vector<std::string> selected;
  for (const auto& [key, var] : rail_.strat_vars) {
    if (var->get().truth()) selected.push_back(key);
  }
  if (selected.empty()) {
    for (const auto& [key, var] : rail_.strat_vars) {
      if (names_strategy(key, StrategyKey::divu)) var->set(true);
    }
    selected = {std::string(to_text(StrategyKey::divu))};
  }
  app_.shared()->strategy_manager->set_active_strategies(StrategySet::of(selected));
  try {
    strategy_tuning::save_active(app_.user_settings(), app_._chromium_bet_username(), selected);
  } catch (const std::exception& e) {
    gui::log(LogLevel::warning, "gui.main_app", std::string("Estratégias marcadas não foram salvas: ") + e.what());
  }
}

void MainScreen::_select_all_strategies() {
  for (const auto& [key, var] : rail_.strat_vars) var->set(true);
  _on_strat_change();
}

void MainScreen::_clear_all_strategies() {
  for (const auto& [key, var] : rail_.strat_vars) var->set(names_strategy(key, StrategyKey::divu));
  _on_strat_change();
}

// ---- strategy fine-tuning on the screen ----

std::vector<std::pair<std::string, std::shared_ptr<tk::Entry>>> MainScreen::_tuning_entries() const {
  return {{"divu_consecutive", sheet_.divu_consecutive_entry},     {"divu_base_unit", sheet_.divu_unit_entry},
          {"rirudi_consecutive", sheet_.rirudi_consecutive_entry}, {"rirudi_base_unit", sheet_.rirudi_unit_entry},
          {"reraza_consecutive", sheet_.reraza_consecutive_entry}, {"reraza_base_unit", sheet_.reraza_unit_entry},
          {"ardelo_consecutive", sheet_.ardelo_consecutive_entry}, {"ardelo_base_unit", sheet_.ardelo_unit_entry},
          {"rerive_consecutive", sheet_.rerive_consecutive_entry}, {"rerive_base_unit", sheet_.rerive_unit_entry},
          {"recovery_level", sheet_.recovery_level_entry},         {"recovery_wait", sheet_.recovery_wait_entry}};
}

void MainScreen::_show_strategy_tuning(const nlohmann::ordered_json& values,
                                       const std::optional<std::set<std::string>>& active) {
  for (const auto& [key, entry] : _tuning_entries()) {
    entry->delete_text(0);
    entry->insert(0, strategy_tuning::format_value(values.at(key)));
  }
  app_.shared()->strategy_manager->configure(strategy_tuning::engine_kwargs(values));
  if (!active) return;
  for (const auto& [key, var] : rail_.strat_vars) var->set(active->count(key) != 0);
  app_.shared()->strategy_manager->set_active_strategies(StrategySet::of(*active));
}

void MainScreen::_load_strategy_tuning() {
  if (app_.shared()->is_running.load()) return;
  std::optional<strategy_tuning::Loaded> loaded;
  try {
    loaded = strategy_tuning::load(app_.user_settings(), app_._chromium_bet_username());
  } catch (const std::exception& e) {
    gui::log(LogLevel::warning, "gui.main_app", std::string("Ajuste fino salvo indisponível: ") + e.what());
    return;
  }
  if (!loaded) return;
  try {
    _show_strategy_tuning(loaded->values, loaded->active);
  } catch (const std::exception& e) {
    gui::log(LogLevel::warning, "gui.main_app", std::string("Ajuste fino salvo não aplicado: ") + e.what());
    _show_strategy_tuning(strategy_tuning::defaults(), std::nullopt);
    app_._log_action("⚠ Ajuste fino salvo não pôde ser aplicado; valores de fábrica em uso");
    return;
  }
  if (!loaded->invalid.empty()) {
    std::string names;
    for (const std::string& n : loaded->invalid) names += (names.empty() ? "" : ", ") + n;
    app_._log_action("⚠ Ajuste fino: valores inválidos voltaram ao padrão (" + names + ")");
  }
  std::set<std::string> active;
  const StrategySet engine_active = app_.shared()->strategy_manager->active_strategies();
  for (std::string_view k : STRATEGY_PRIORITY) {
    if (engine_active.contains(k)) active.insert(std::string(k));
  }
  app_._log_action("⚙ Ajustes restaurados: " + strategy_tuning::summary(loaded->values, active));
}

void MainScreen::_reset_strategy_tuning() {
  if (app_.shared()->is_running.load()) {
    app_._message_box("warning", "Ajuste fino", "Pare a missão para restaurar o padrão.");
    return;
  }
  if (app_._message_box("question", "Ajuste fino",
                        "Voltar o ajuste fino e as estratégias marcadas para os valores de fábrica?",
                        "yesno") != "yes") {
    return;
  }
  std::set<std::string> all;
  for (std::string_view k : STRATEGY_PRIORITY) all.insert(std::string(k));
  _show_strategy_tuning(strategy_tuning::defaults(), all);
  try {
    strategy_tuning::clear(app_.user_settings(), app_._chromium_bet_username());
  } catch (const std::exception& e) {
    app_._message_box("error", "Erro",
                      std::string("Padrão aplicado, mas não foi possível apagar o ajuste salvo: ") + e.what());
    return;
  }
  app_._update_display();
  app_._log_action("⚙ Ajuste fino de fábrica restaurado");
}

}  // namespace kvaro::gui
