// The left control rail: status card, strategy selection and the risk-limit box, and the
// strategy fine-tuning restore and reset.
#include <exception>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/strategy_tuning.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/button_motion.hpp"
#include "gui/gui_log.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

void KvaroApp::_create_left_panel() {
  const theme::Theme& t = theme::theme();
  auto scroll =
      tk::make<tk::ScrollableFrame>(*left_panel_frame, {{"fg_color", theme::C["bg_card"]}, {"corner_radius", 10}});
  scroll->pack({{"fill", "both"}, {"expand", true}});
  _create_one_click_panel(*scroll);

  auto status =
      tk::make<tk::Frame>(*scroll, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  status->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 6}}});
  auto_status_lbl = tk::make<tk::Label>(*status, {{"text", "Sistema em espera"},
                                                  {"font", t.FONT_SMALL},
                                                  {"text_color", theme::C["text2"]},
                                                  {"wraplength", RAIL_LABEL_WRAP},
                                                  {"justify", "left"},
                                                  {"height", 0}});
  auto_status_lbl->pack({{"pady", tk::Pad{6, 2}}, {"padx", 8}});
  perf_label = tk::make<tk::Label>(*status, {{"text", "Aguardando primeira aposta…"},
                                             {"font", t.FONT_TINY},
                                             {"text_color", theme::C["text3"]},
                                             {"wraplength", RAIL_LABEL_WRAP},
                                             {"justify", "left"},
                                             {"height", 0}});
  perf_label->pack({{"pady", tk::Pad{0, 6}}, {"padx", 8}});

  _sh(*scroll, "ESTRATÉGIAS ATIVAS");
  auto card = tk::make<tk::Frame>(*scroll, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  card->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 6}}});
  strat_vars.clear();
  strat_checks.clear();
  for (const std::string& key : STRAT_ORDER()) {
    const StrategyMeta& m = STRAT_META().at(key);
    auto var = tk::Variable::make(true);
    strat_vars.emplace_back(key, var);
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
    strat_checks[key] = check;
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

  _sh(*scroll, "LIMITES DE RISCO");
  auto risk = tk::make<tk::Frame>(*scroll, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  risk->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 6}}});
  _create_risk_limit_fields(*risk);
  apply_limits_btn = tk::make<tk::Button>(*risk, {{"text", "Aplicar limites"},
                                                  {"height", 30},
                                                  {"font", t.FONT_TINY_BOLD},
                                                  {"corner_radius", theme::RADIUS_PILL},
                                                  {"fg_color", "transparent"},
                                                  {"border_width", 1},
                                                  {"border_color", theme::C["brand"]},
                                                  {"text_color", theme::C["text"]},
                                                  {"hover_color", theme::C["wine"]},
                                                  {"command", std::function<void()>([this] { _apply_config(); })}});
  apply_limits_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{4, 8}}});
  _button_motion->attach(apply_limits_btn, "apply-limits");

  _create_sound_option(*scroll);
  rail_config_btn =
      tk::make<tk::Button>(*scroll, {{"text", "Avançado"},
                                     {"height", 30},
                                     {"font", t.FONT_SMALL_BOLD},
                                     {"fg_color", theme::C["bg_light"]},
                                     {"hover_color", theme::C["bg_medium"]},
                                     {"text_color", theme::C["text2"]},
                                     {"corner_radius", 8},
                                     {"command", std::function<void()>([this] { _toggle_config_sheet(true); })}});
  rail_config_btn->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{2, 10}}});
}

void KvaroApp::_on_strat_change() {
  std::vector<std::string> selected;
  for (const auto& [key, var] : strat_vars) {
    if (var->get().truth()) selected.push_back(key);
  }
  if (selected.empty()) {
    for (const auto& [key, var] : strat_vars) {
      if (key == "divu") var->set(true);
    }
    selected = {"divu"};
  }
  shared()->strategy_manager->set_active_strategies(StrategySet::of(selected));
  try {
    strategy_tuning::save_active(user_settings(), _chromium_bet_username(), selected);
  } catch (const std::exception& e) {
    gui::log(LogLevel::warning, "gui.main_app", std::string("Estratégias marcadas não foram salvas: ") + e.what());
  }
}

void KvaroApp::_select_all_strategies() {
  for (const auto& [key, var] : strat_vars) var->set(true);
  _on_strat_change();
}

void KvaroApp::_clear_all_strategies() {
  for (const auto& [key, var] : strat_vars) var->set(key == "divu");
  _on_strat_change();
}

// ---- strategy fine-tuning on the screen ----

std::vector<std::pair<std::string, std::shared_ptr<tk::Entry>>> KvaroApp::_tuning_entries() const {
  return {{"divu_consecutive", divu_consecutive_entry},     {"divu_base_unit", divu_unit_entry},
          {"rirudi_consecutive", rirudi_consecutive_entry}, {"rirudi_base_unit", rirudi_unit_entry},
          {"reraza_consecutive", reraza_consecutive_entry}, {"reraza_base_unit", reraza_unit_entry},
          {"ardelo_consecutive", ardelo_consecutive_entry}, {"ardelo_base_unit", ardelo_unit_entry},
          {"rerive_consecutive", rerive_consecutive_entry}, {"rerive_base_unit", rerive_unit_entry},
          {"recovery_level", recovery_level_entry},         {"recovery_wait", recovery_wait_entry}};
}

void KvaroApp::_show_strategy_tuning(const nlohmann::ordered_json& values,
                                     const std::optional<std::set<std::string>>& active) {
  for (const auto& [key, entry] : _tuning_entries()) {
    entry->delete_text(0);
    entry->insert(0, strategy_tuning::format_value(values.at(key)));
  }
  shared()->strategy_manager->configure(strategy_tuning::engine_kwargs(values));
  if (!active) return;
  for (const auto& [key, var] : strat_vars) var->set(active->count(key) != 0);
  shared()->strategy_manager->set_active_strategies(StrategySet::of(*active));
}

void KvaroApp::_load_strategy_tuning() {
  if (shared()->is_running.load()) return;
  std::optional<strategy_tuning::Loaded> loaded;
  try {
    loaded = strategy_tuning::load(user_settings(), _chromium_bet_username());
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
    _log_action("⚠ Ajuste fino salvo não pôde ser aplicado; valores de fábrica em uso");
    return;
  }
  if (!loaded->invalid.empty()) {
    std::string names;
    for (const std::string& n : loaded->invalid) names += (names.empty() ? "" : ", ") + n;
    _log_action("⚠ Ajuste fino: valores inválidos voltaram ao padrão (" + names + ")");
  }
  std::set<std::string> active;
  const StrategySet engine_active = shared()->strategy_manager->active_strategies();
  for (std::string_view k : strategy_tuning::STRATEGY_KEYS) {
    if (engine_active.contains(k)) active.insert(std::string(k));
  }
  _log_action("⚙ Ajustes restaurados: " + strategy_tuning::summary(loaded->values, active));
}

void KvaroApp::_reset_strategy_tuning() {
  if (shared()->is_running.load()) {
    _message_box("warning", "Ajuste fino", "Pare a missão para restaurar o padrão.");
    return;
  }
  if (_message_box("question", "Ajuste fino",
                   "Voltar o ajuste fino e as estratégias marcadas para os valores de fábrica?", "yesno") != "yes") {
    return;
  }
  std::set<std::string> all;
  for (std::string_view k : strategy_tuning::STRATEGY_KEYS) all.insert(std::string(k));
  _show_strategy_tuning(strategy_tuning::defaults(), all);
  try {
    strategy_tuning::clear(user_settings(), _chromium_bet_username());
  } catch (const std::exception& e) {
    _message_box("error", "Erro",
                 std::string("Padrão aplicado, mas não foi possível apagar o ajuste salvo: ") + e.what());
    return;
  }
  _update_display();
  _log_action("⚙ Ajuste fino de fábrica restaurado");
}

}  // namespace kvaro::gui
