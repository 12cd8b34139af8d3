// The risk-limit fields with the saved risk preferences, and applying the configuration
// of the rail and the sheet to the engine, the profile and the per-user settings.
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/strategy_tuning.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

namespace {

std::string strip_setting_blanks(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

void set_entry_text(tk::Entry& entry, const std::string& text) {
  entry.delete_text(0);
  entry.insert(0, text);
}

// A whole decimal number as int() reads it; throws with the text otherwise.
long long parse_setting_whole(const std::string& text) {
  auto v = py_int(text);
  if (!v) throw std::invalid_argument("número inteiro inválido: '" + text + "'");
  return *v;
}

// A decimal number with "." as the point, as float() reads it (may be infinite or NaN).
double parse_setting_decimal(const std::string& text) {
  auto v = py_float(text);
  if (!v) throw std::invalid_argument("número inválido: '" + text + "'");
  return *v;
}

}  // namespace

double _parse_br_number(const std::string& text) {
  std::string s = strip_setting_blanks(text);
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  auto v = py_float(s);
  if (!v || s.empty()) throw std::invalid_argument("número inválido: '" + text + "'");
  if (!std::isfinite(*v)) throw std::invalid_argument("valor não finito: '" + text + "'");
  return *v;
}

std::string _format_risk_number(double value) {
  if (std::isfinite(value) && value == std::trunc(value)) return py_format_fixed(value, 0);
  std::string s = py_format_fixed(value, 2);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

void MainScreen::_create_risk_limit_fields(tk::Widget& parent) {
  risk_.sl_entry = _cr(parent, "Stop-Loss (%):", "10", true);
  risk_.sw_entry = _cr(parent, "Meta da sessão (R$):", "100", true);
  risk_.daily_cap_entry = _cr(parent, "Teto de perda diária (R$, vazio = desligado):", "", true);
  risk_.max_minutes_entry = _cr(parent, "Duração máx. (min, 0 = livre):", "0", true);
  _load_risk_preferences();
}

void MainScreen::_load_risk_preferences() {
  StrategyManager& engine = *app_.shared()->strategy_manager;
  engine.configure(nlohmann::json{{"profit_lock_pct", PROFIT_LOCK_PCT}});
  if (!app_.shared()->data_manager) return;
  auto user = app_.shared()->data_manager->get_current_user();
  if (!user) return;
  _load_day_loss_indicator();
  std::optional<double> cap;
  if (user->daily_loss_cap && *user->daily_loss_cap != 0) cap = user->daily_loss_cap;
  const long long minutes = user->max_session_minutes;
  try {
    engine.configure(nlohmann::json{{"stop_loss_pct", user->stop_loss_pct},
                                    {"stop_win_amount", user->stop_win_amount},
                                    {"profit_lock_step", user->profit_lock_step},
                                    {"daily_loss_cap", cap ? nlohmann::json(*cap) : nlohmann::json()},
                                    {"max_session_minutes", minutes}});
  } catch (const std::exception& e) {
    app_._log_action(std::string("⚠ Preferências de risco do perfil inválidas (") + e.what() +
                     "); revise e aplique os limites");
    return;
  }
  set_entry_text(*risk_.sl_entry, _format_risk_number(user->stop_loss_pct));
  set_entry_text(*risk_.sw_entry, _format_risk_number(user->stop_win_amount));
  set_entry_text(*risk_.daily_cap_entry, cap ? _format_risk_number(*cap) : std::string());
  set_entry_text(*risk_.max_minutes_entry, std::to_string(minutes));
}

MainScreen::ShownBooks MainScreen::shown_books() const {
  DataManager& books = *app_.shared()->data_manager;
  ShownBooks shown;
  if (const std::optional<UserProfile> user = books.get_current_user()) shown.bankroll = user->bankroll;
  // The session's profit shown is that of this run's last mission, whose record
  // carries its risk id.
  const std::string& mission = app_.runner().risk_session_uid();
  for (const SessionRecord& r : books.sessions_cache())
    if (!mission.empty() && r.risk_id == mission) shown.mission_profit = r.profit;
  return shown;
}

void MainScreen::follow_books(const ShownBooks& before) {
  if (app_.shared()->is_running.load()) return;
  const ShownBooks after = shown_books();
  if (!before.bankroll || !after.bankroll) return;
  // With no mission running the balance shown is the profile's; a result booked since
  // into this run's last mission (a bet a failed write left owed, a check cut short)
  // moves the session's profit shown as it moves its record.
  const double moved =
      after.mission_profit && before.mission_profit ? *after.mission_profit - *before.mission_profit : 0.0;
  if (*after.bankroll == *before.bankroll && moved == 0.0) return;
  StrategyManager& engine = *app_.shared()->strategy_manager;
  try {
    engine.book_checked_bet(*after.bankroll, engine.status_snapshot()->session_profit + moved);
  } catch (const std::exception& e) {
    gui::log(LogLevel::warning, "gui.main_app", std::string("Saldo do perfil não mostrado: ") + e.what());
  }
}

void MainScreen::_load_day_loss_indicator() {
  if (app_.shared()->is_running.load()) return;
  DataManager& books = *app_.shared()->data_manager;
  const ShownBooks before = shown_books();
  // The read may finish what a kill or a failed write cut (a check's rebooking, a bet
  // the journal settled since), which moves the profile's bankroll.
  double loss = 0;
  try {
    loss = books.day_loss_today();
  } catch (const std::exception& e) {
    follow_books(before);
    gui::log(LogLevel::warning, "gui.main_app", std::string("Registro diário indisponível ao abrir: ") + e.what());
    risk_.risk_ledger_unavailable = true;
    return;
  }
  follow_books(before);
  risk_.risk_ledger_unavailable = false;
  app_.runner().set_ledger_day_loss(loss);
  app_.shared()->strategy_manager->set_daily_context(loss);
}

std::optional<RiskFields> MainScreen::_read_risk_fields() {
  auto refuse = [this](const std::string& text) -> std::optional<RiskFields> {
    app_._message_box("error", "Erro", text);
    return std::nullopt;
  };
  RiskFields out;
  try {
    out.stop_win_amount = _parse_br_number(risk_.sw_entry->get());
  } catch (const std::invalid_argument&) {
    out.stop_win_amount = 0;
  }
  if (out.stop_win_amount <= 0) return refuse("Meta da sessão: informe um valor em R$ maior que zero.");

  const std::string cap_text = strip_setting_blanks(risk_.daily_cap_entry->get());
  if (!cap_text.empty()) {
    double cap = 0;
    try {
      cap = _parse_br_number(cap_text);
    } catch (const std::invalid_argument&) {
      return refuse("Teto de perda diária inválido: informe um valor em R$ ou deixe vazio para desligar.");
    }
    if (cap < 0) return refuse("Teto de perda diária não pode ser negativo (vazio ou 0 = desligado).");
    if (cap >= 0.005) out.daily_loss_cap = cap;
  }
  if (out.daily_loss_cap) {
    auto user = app_.shared()->data_manager->get_current_user();
    const double bankroll = user ? user->bankroll : app_.shared()->strategy_manager->status_snapshot()->bankroll;
    if (*out.daily_loss_cap > bankroll + 0.005) {
      return refuse("Teto de perda diária não pode passar da banca (R$ " + py_format_fixed(bankroll, 2, true) + ").");
    }
  }
  const std::optional<std::int64_t> minutes = py_int(strip_setting_blanks(risk_.max_minutes_entry->get()));
  const std::int64_t m = minutes.value_or(-1);
  if (m < 0 || m > 1440) return refuse("Duração máx.: informe minutos inteiros de 0 a 1440 (0 = livre).");
  out.max_session_minutes = static_cast<int>(m);
  return out;
}

int MainScreen::read_original_recovery_level() {
  std::string text = strip_setting_blanks(sheet_.recovery_level_entry->get());
  if (text.empty()) {
    set_entry_text(*sheet_.recovery_level_entry, "0");
    text = "0";
  }
  const long long level = parse_setting_whole(text);
  if (level < 0 || level > 2) throw std::invalid_argument("Recup. Original: 0-2");
  return static_cast<int>(level);
}

bool MainScreen::_risk_limits_changed(double sw, double step, std::optional<double> cap, int minutes,
                                      std::optional<double> sl) {
  const auto e = app_.shared()->strategy_manager->status_snapshot();
  if (std::fabs(sw - e->stop_win_amount) > 0.005) return true;
  if (sl && std::fabs(*sl / 100.0 - e->stop_loss_pct) > 1e-9) return true;
  if (e->profit_lock_pct != std::optional<double>(PROFIT_LOCK_PCT)) return true;
  if (std::fabs(step - e->profit_lock_step) > 0.005) return true;
  if (cap.has_value() != e->daily_loss_cap.has_value()) return true;
  if (cap && std::fabs(*cap - *e->daily_loss_cap) > 0.005) return true;
  return minutes != e->max_session_minutes;
}

std::pair<std::shared_ptr<tk::Entry>, std::shared_ptr<tk::Entry>> MainScreen::ConfigSheet::tuning_entries(
    StrategyKey key) const {
  const ConfigSheet& sheet = *this;
  switch (key) {
    case StrategyKey::divu:
      return {sheet.divu_consecutive_entry, sheet.divu_unit_entry};
    case StrategyKey::rirudi:
      return {sheet.rirudi_consecutive_entry, sheet.rirudi_unit_entry};
    case StrategyKey::reraza:
      return {sheet.reraza_consecutive_entry, sheet.reraza_unit_entry};
    case StrategyKey::ardelo:
      return {sheet.ardelo_consecutive_entry, sheet.ardelo_unit_entry};
    case StrategyKey::rerive:
    case StrategyKey::original:
      break;
  }
  return {sheet.rerive_consecutive_entry, sheet.rerive_unit_entry};
}

// The values of the rail and the sheet as applying the configuration read and checked them.
struct MainScreen::ConfigValues {
  // One strategy's streak length and base unit from the sheet.
  struct TunedStrategy {
    StrategyKey key;
    std::shared_ptr<tk::Entry> count_entry, unit_entry;
    long long count = 0;
    double unit = 0;
  };
  double sl = 0;
  RiskFields risk;
  int ml = 0;
  long long rw = 0;
  std::vector<TunedStrategy> tuned;

  const TunedStrategy& find(StrategyKey key) const {
    for (const TunedStrategy& t : tuned) {
      if (t.key == key) return t;
    }
    throw std::logic_error("estratégia desconhecida");
  }
};

std::optional<MainScreen::ConfigValues> MainScreen::_read_config() {
  ConfigValues v;
  // Stop-loss: a percentage above 0 and at most 100; anything else would silently
  // disable the stop or trigger it at once.
  v.sl = _parse_br_number(risk_.sl_entry->get());
  if (!(v.sl > 0 && v.sl <= 100)) {
    app_._message_box("error", "Erro", "Stop-loss: entre 0 e 100 %.");
    return std::nullopt;
  }
  std::optional<RiskFields> risk = _read_risk_fields();
  if (!risk) return std::nullopt;
  v.risk = *risk;
  v.ml = read_original_recovery_level();
  v.rw = parse_setting_whole(sheet_.recovery_wait_entry->get());
  // Read in the order of a number's result (Ardelo first): the first bad entry is the one quoted.
  for (StrategyKey key : RESULT_ORDER) {
    if (!is_streak(key)) continue;
    const auto [count_entry, unit_entry] = sheet_.tuning_entries(key);
    ConfigValues::TunedStrategy& t = v.tuned.emplace_back(ConfigValues::TunedStrategy{key, count_entry, unit_entry});
    t.count = parse_setting_whole(t.count_entry->get());
    t.unit = parse_setting_decimal(t.unit_entry->get());
  }
  auto refuse = [this](const std::string& text) -> std::optional<ConfigValues> {
    app_._message_box("error", "Erro", text);
    return std::nullopt;
  };
  if (v.rw < 0 || v.rw > 1440) return refuse("Espera Original: 0-1440 min");
  for (StrategyKey k : STREAK_STRATEGIES) {
    if (!is_even_money(k)) continue;
    const ConfigValues::TunedStrategy& t = v.find(k);
    if (t.count < 3 || t.count > 15) return refuse("Repet. " + std::string(display_name(k)) + ": 3-15");
  }
  for (StrategyKey k : STREAK_STRATEGIES) {
    if (!is_two_target(k)) continue;
    const ConfigValues::TunedStrategy& t = v.find(k);
    if (t.count < 3 || t.count > 10) return refuse("Repet. " + std::string(display_name(k)) + ": 3-10");
  }
  for (StrategyKey k : STREAK_STRATEGIES) {
    const ConfigValues::TunedStrategy& t = v.find(k);
    if (!std::isfinite(t.unit) || t.unit < 1) return refuse("Valor " + std::string(display_name(k)) + ": mín R$1");
  }
  return v;
}

void MainScreen::_save_config(const ConfigValues& v, bool to_profile) {
  const std::optional<double> cap = v.risk.daily_loss_cap;
  try {
    if (to_profile) {
      app_.shared()->data_manager->update_user_settings(
          nlohmann::ordered_json{{"stop_loss_pct", v.sl},
                                 {"stop_win_amount", v.risk.stop_win_amount},
                                 {"daily_loss_cap", cap ? nlohmann::ordered_json(*cap) : nlohmann::ordered_json()},
                                 {"max_session_minutes", v.risk.max_session_minutes}});
    }
    mark_limits_saved(app_.user_settings(), app_._chromium_bet_username());
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (StrategyKey k : STREAK_STRATEGIES) {
      values[std::string(to_text(k)) + "_consecutive"] = v.find(k).count;
      values[std::string(to_text(k)) + "_base_unit"] = v.find(k).unit;
    }
    values["recovery_level"] = v.ml;
    values["recovery_wait"] = v.rw;
    strategy_tuning::save_fields(app_.user_settings(), app_._chromium_bet_username(), values);
  } catch (const std::exception& e) {
    app_._message_box("error", "Erro",
                      std::string("Limites aplicados, mas não foi possível salvar no perfil: ") + e.what());
  }
}

void MainScreen::_apply_config() {
  try {
    const std::optional<ConfigValues> v = _read_config();
    if (!v) return;
    const double sw = v->risk.stop_win_amount;
    StrategyManager& engine = *app_.shared()->strategy_manager;
    auto user = app_.shared()->data_manager->get_current_user();
    const double step = user ? user->profit_lock_step : engine.status_snapshot()->profit_lock_step;
    const std::optional<double> cap = v->risk.daily_loss_cap;
    const int minutes = v->risk.max_session_minutes;
    // A running mission keeps the limits it started with; only the fine tuning may change.
    if (app_.shared()->is_running.load() && _risk_limits_changed(sw, step, cap, minutes, v->sl)) {
      app_._message_box("warning", "Limites", "Pare a missão para alterar os limites.");
      return;
    }
    nlohmann::json settings = {{"stop_loss_pct", v->sl},
                               {"stop_win_amount", sw},
                               {"profit_lock_pct", PROFIT_LOCK_PCT},
                               {"profit_lock_step", step},
                               {"daily_loss_cap", cap ? nlohmann::json(*cap) : nlohmann::json()},
                               {"max_session_minutes", minutes},
                               {"original_max_level", v->ml},
                               {"original_recovery_wait", v->rw}};
    for (const ConfigValues::TunedStrategy& t : v->tuned) {
      settings[std::string(to_text(t.key)) + "_consecutive"] = t.count;
      settings[std::string(to_text(t.key)) + "_base_unit"] = t.unit;
    }
    engine.configure(settings);
    // The engine runs with the new values even when saving them fails; the user is told.
    _save_config(*v, static_cast<bool>(user));
    app_._sync_settings_to_cloud();
    if (cap && engine.active_strategies().contains(StrategyKey::original) && *cap < ORIGINAL_FULL_PROGRESSION - 0.005) {
      app_._message_box(
          "warning", "Aviso",
          "Teto de perda diária (R$ " + py_format_fixed(*cap, 2, true) +
              ") abaixo de R$ 1.075: a progressão da Original (25 + 150 + 900) não completa dentro do teto.");
    }
    app_._message_box("info", "OK", "Configurações aplicadas!");
  } catch (const std::exception& e) {
    app_._message_box("error", "Erro", std::string("Valores inválidos: ") + e.what());
  }
}

nlohmann::ordered_json MainScreen::_collect_strategy_config() const {
  const auto e = app_.shared()->strategy_manager->status_snapshot();
  nlohmann::ordered_json active = nlohmann::ordered_json::array();
  for (std::string_view k : STRATEGY_PRIORITY) {
    if (e->active.contains(k)) active.push_back(std::string(k));
  }
  return {{"active_strategies", active},
          {"stop_loss_pct", risk_.sl_entry->get()},
          {"stop_win_amount", risk_.sw_entry->get()},
          {"divu_consecutive", sheet_.divu_consecutive_entry->get()},
          {"divu_base_unit", sheet_.divu_unit_entry->get()},
          {"rirudi_consecutive", sheet_.rirudi_consecutive_entry->get()},
          {"rirudi_base_unit", sheet_.rirudi_unit_entry->get()},
          {"reraza_consecutive", sheet_.reraza_consecutive_entry->get()},
          {"reraza_base_unit", sheet_.reraza_unit_entry->get()},
          {"ardelo_consecutive", sheet_.ardelo_consecutive_entry->get()},
          {"ardelo_base_unit", sheet_.ardelo_unit_entry->get()},
          {"rerive_consecutive", sheet_.rerive_consecutive_entry->get()},
          {"rerive_base_unit", sheet_.rerive_unit_entry->get()},
          {"recovery_level", sheet_.recovery_level_entry->get()},
          {"recovery_wait", sheet_.recovery_wait_entry->get()},
          {"profit_lock_step", e->profit_lock_step},
          {"daily_loss_cap", e->daily_loss_cap ? nlohmann::ordered_json(*e->daily_loss_cap) : nlohmann::ordered_json()},
          {"max_session_minutes", e->max_session_minutes}};
}

}  // namespace kvaro::gui
