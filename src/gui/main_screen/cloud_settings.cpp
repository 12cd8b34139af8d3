// The server-stored settings: loading and applying a stored record, and pushing the
// current settings after Apply. The feature is switched off (ENABLE_CLOUD_SETTINGS_SYNC):
// the load and the push return at once; applying is built and tested for its rules.
#include "gui/main_screen/cloud_settings.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/engine/strategy_manager.hpp"
#include "core/screen/screen_capture.hpp"
#include "core/update/server_client.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "mission/screen_runtime.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

namespace {

using Json = nlohmann::ordered_json;

// A whole number: an integer as it is, a fraction cut toward zero, a boolean as 1 or 0,
// a text spelling a whole decimal number; anything else fails.
long long whole(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18) throw std::invalid_argument("número inteiro inválido");
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    if (auto n = py_int(v.get_ref<const std::string&>())) return *n;
  }
  throw std::invalid_argument("número inteiro inválido: " + py_repr(v));
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

}  // namespace

double _cloud_number(const Json& raw) {
  if (raw.is_boolean()) throw std::invalid_argument("booleano não é número: " + py_repr(raw));
  return _parse_br_number(py_str(raw));
}

std::pair<Json, std::vector<std::string>> _cloud_risk_kwargs(const Json& strat) {
  Json settings = Json::object();
  std::vector<std::string> invalid;
  // Only a refused value fails its key (std::invalid_argument); any other error ends
  // the whole call.
  const auto judge = [&](const char* key, const auto& read) {
    const auto it = strat.find(key);
    if (it == strat.end()) return;
    try {
      settings[key] = read(*it);
    } catch (const std::invalid_argument&) {
      settings.erase(key);
      invalid.emplace_back(key);
    }
  };
  judge("daily_loss_cap", [](const Json& v) -> Json {
    if (v.is_null() || py_strip(py_str(v)).empty()) return nullptr;
    const double n = _cloud_number(v);
    if (std::fabs(n) < 0.005) return nullptr;
    if (n < 0) throw std::invalid_argument("teto negativo");
    return n;
  });
  judge("max_session_minutes", [](const Json& v) -> Json {
    const double n = _cloud_number(v);
    if (n != std::trunc(n) || n < 0 || n > 1440) throw std::invalid_argument("minutos fora de 0–1440");
    return static_cast<int>(n);
  });
  judge("profit_lock_step", [](const Json& v) -> Json {
    const double n = _cloud_number(v);
    if (n < 0.009999999) throw std::invalid_argument("degrau abaixo de R$ 0,01");
    return n;
  });
  return {std::move(settings), std::move(invalid)};
}

CalibrationConfig _merge_cloud_calibration(const CalibrationConfig& local_config, const Json& cloud_calibration) {
  CalibrationConfig merged =
      CalibrationConfig::from_dict(py_truthy(cloud_calibration) ? cloud_calibration : Json::object());
  const double local = local_config.delay_after_result;
  const double cloud = merged.delay_after_result;
  if (local > 0 && cloud > local) merged.delay_after_result = local;
  return merged;
}

// ---------------------------------------------------------------- the main screen's part

bool MainScreen::_apply_cloud_strategies(const Json& strat) {
  struct EntryKey {
    const char* key;
    std::shared_ptr<tk::Entry> entry;
    const char* keyword;
  };
  try {
    const auto [risk, invalid] = _cloud_risk_kwargs(strat);
    if (!invalid.empty()) app_._log_action("⚠ Nuvem: limites de risco inválidos ignorados: " + join(invalid, ", "));
    StrategyManager& engine = *app_.shared()->strategy_manager;
    if (const auto it = strat.find("active_strategies"); it != strat.end()) {
      if (!it->is_array() && !it->is_string()) throw std::invalid_argument("estratégias ativas inválidas");
      std::vector<std::string> keys;
      if (it->is_array())
        for (const Json& k : *it)
          if (k.is_string()) keys.push_back(k.get<std::string>());
      engine.set_active_strategies(StrategySet::of(keys));
      for (const auto& [key, var] : rail_.strat_vars) var->set(std::find(keys.begin(), keys.end(), key) != keys.end());
    }
    const std::vector<EntryKey> entries{
        {"stop_loss_pct", risk_.sl_entry, "stop_loss_pct"},
        {"stop_win_amount", risk_.sw_entry, "stop_win_amount"},
        {"divu_consecutive", sheet_.divu_consecutive_entry, "divu_consecutive"},
        {"divu_base_unit", sheet_.divu_unit_entry, "divu_base_unit"},
        {"rirudi_consecutive", sheet_.rirudi_consecutive_entry, "rirudi_consecutive"},
        {"rirudi_base_unit", sheet_.rirudi_unit_entry, "rirudi_base_unit"},
        {"reraza_consecutive", sheet_.reraza_consecutive_entry, "reraza_consecutive"},
        {"reraza_base_unit", sheet_.reraza_unit_entry, "reraza_base_unit"},
        {"ardelo_consecutive", sheet_.ardelo_consecutive_entry, "ardelo_consecutive"},
        {"ardelo_base_unit", sheet_.ardelo_unit_entry, "ardelo_base_unit"},
        {"rerive_consecutive", sheet_.rerive_consecutive_entry, "rerive_consecutive"},
        {"rerive_base_unit", sheet_.rerive_unit_entry, "rerive_base_unit"},
        {"recovery_level", sheet_.recovery_level_entry, "original_max_level"},
        {"recovery_wait", sheet_.recovery_wait_entry, "original_recovery_wait"},
    };
    // The texts first, as the record holds them, before any conversion.
    for (const EntryKey& e : entries) {
      if (const auto it = strat.find(e.key); it != strat.end()) {
        e.entry->delete_text(0);
        e.entry->insert(0, py_str(*it));
      }
    }
    nlohmann::json kwargs = nlohmann::json::object();
    for (const EntryKey& e : entries) {
      const auto it = strat.find(e.key);
      if (it == strat.end()) continue;
      const std::string name = e.key;
      const bool decimal = name.find("unit") != std::string::npos || name.find("amount") != std::string::npos ||
                           name.find("pct") != std::string::npos;
      if (decimal)
        kwargs[e.keyword] = _parse_br_number(py_str(*it));
      else
        kwargs[e.keyword] = whole(*it);
    }
    for (const auto& [k, v] : risk.items()) kwargs[k] = v;
    if (!kwargs.empty()) engine.configure(kwargs);
    if (const auto it = risk.find("daily_loss_cap"); it != risk.end()) {
      risk_.daily_cap_entry->delete_text(0);
      if (!it->is_null()) risk_.daily_cap_entry->insert(0, _format_risk_number(it->get<double>()));
    }
    if (const auto it = risk.find("max_session_minutes"); it != risk.end()) {
      risk_.max_minutes_entry->delete_text(0);
      risk_.max_minutes_entry->insert(0, std::to_string(it->get<int>()));
    }
    return true;
  } catch (const std::exception&) {
    // A value that does not convert, or one the engine refuses, ends the strategies
    // part silently; what was done stays.
    return false;
  }
}

// ---------------------------------------------------------------- the window's part

std::unique_ptr<CloudSettingsPart> make_cloud_settings(KvaroApp& app) { return std::make_unique<CloudSettings>(app); }

void CloudSettings::load() {
  if constexpr (!ENABLE_CLOUD_SETTINGS_SYNC) return;
  auto shared = app_.shared();
  std::weak_ptr<bool> alive = app_._alive();
  KvaroApp* app = &app_;
  BackgroundThread::start("CloudSettingsLoad", [shared, alive, app] {
    try {
      auto [ok, data] = update::get_server_client()->load_cloud_settings();
      if (!ok) return;
      shared->call_on_ui([alive, app, data = std::move(data)] {
        if (!alive.expired()) app->_apply_cloud_settings(data);
      });
    } catch (...) {
      // A failed load changes nothing and shows nothing.
    }
  });
}

void CloudSettings::apply(const nlohmann::ordered_json& data) {
  if (!data.is_object()) throw std::invalid_argument("registro de configurações da nuvem inválido");
  const Json none;
  const Json& cal = data.contains("calibration") ? data["calibration"] : none;
  Json strat = data.contains("strategies") ? data["strategies"] : none;
  std::vector<std::string> applied;
  if (strat.is_object() && !strat.empty() && app_.shared()->is_running.load()) {
    app_._deferred_cloud_strategies = strat;
    app_._log_action("☁️ Nuvem: estratégias e limites serão aplicados quando a missão parar.");
    strat = none;
  }
  if (cal.is_object() && !cal.empty()) {
    if (ScreenCapture* capture = mission::screen_capture_of(app_.runner().screen_reader())) {
      bool replaced = false;
      try {
        capture->set_config(_merge_cloud_calibration(*capture->config(), cal));
        replaced = true;
      } catch (const std::exception&) {
        // A calibration the reader cannot take is skipped; nothing replaced or written.
      }
      if (replaced) {
        capture->save_config();
        applied.emplace_back("calibração");
      }
    }
  }
  if (strat.is_object() && !strat.empty() && app_.built_screen() && app_.built_screen()->_apply_cloud_strategies(strat))
    applied.emplace_back("estratégias");
  if (applied.empty()) return;
  app_._update_display();
  app_._log_action("☁️ Configurações restauradas da nuvem: " + join(applied, ", "));
}

void CloudSettings::push() {
  if constexpr (!ENABLE_CLOUD_SETTINGS_SYNC) return;
  ScreenCapture* capture = mission::screen_capture_of(app_.runner().screen_reader());
  if (!capture || !app_.built_screen()) return;
  Json calibration = capture->config()->to_dict();
  Json strategies = app_.built_screen()->_collect_strategy_config();
  BackgroundThread::start("CloudSettingsPush",
                          [calibration = std::move(calibration), strategies = std::move(strategies)] {
                            try {
                              update::get_server_client()->save_cloud_settings(calibration, strategies);
                            } catch (...) {
                              // A failed push is silent; there is no retry.
                            }
                          });
}

}  // namespace kvaro::gui
