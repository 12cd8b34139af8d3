// Start-time checks and the mission's daily risk, with their boxes: the automatic
// calibration from one screen grab, the browser strategy check (no plan compiler:
// fails closed) and the daily ledger's preparation for the runner.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/autocal/auto_calibrator.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/ledger/ledger_errors.hpp"
#include "core/ledger/profile_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/gui_log.hpp"
#include "gui/mission/mission_control.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/window.hpp"
#include "mission/screen_runtime.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "util/pytext.hpp"
#include "util/timefmt.hpp"

namespace kvaro::gui {

namespace {

// "1,234.50": two decimals, "," between thousands.
std::string cap_amount_text(double value) { return py_format_fixed(value, 2, true); }

}  // namespace

// Runs on the window thread and blocks it for the whole run: the window is minimised
// so that the grab sees the casino's table and not us, and no mission exists yet.
bool MissionControl::try_auto_calibrate() {
  if (!AUTO_CALIB_AVAILABLE) return false;
  try {
    AutoCalibrator calibrator;
    if (!calibrator.locator().is_available()) {
      app_._log_action("⚠️ Auto-calibração indisponível (instale libopencv-dev).");
      return false;
    }
    app_._log_action("🔍 Detectando mesa automaticamente...");
    app_.root().iconify();
    // The minimise is only a request: let the window manager act on it, then give the
    // desktop time to redraw what the window covered before the grab.
    app_.interp().update();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const ValidatorFn validator = make_ml_validator();
    const AutoCalibrateResult result = calibrator.run(true, validator);
    app_.root().deiconify();
    if (!result.success) {
      app_._log_action("⚠️ Não reconheci a mesa: " + result.message);
      return false;
    }
    ScreenCapture* capture = mission::screen_capture_of(app_.runner().screen_reader());
    if (capture) capture->load_config();
    std::string tag = "mesa";
    if (!result.casino.empty())
      tag = result.casino;
    else if (result.fingerprint && !result.fingerprint->empty())
      tag = *result.fingerprint;
    const std::string suffix = result.validated ? " (leitura confirmada)" : "";
    app_._log_action("✅ Mesa detectada: " + tag + " — calibrada automaticamente" + suffix);
    app_._update_display();
    // A written calibration can still lack points the strategies need.
    return capture && capture->is_calibrated();
  } catch (const std::exception& e) {
    try {
      app_.root().deiconify();
    } catch (const std::exception& restore_error) {
      gui::log(LogLevel::warning, "gui.main_app",
               std::string("janela não restaurada após a auto-calibração: ") + restore_error.what());
    }
    app_._log_action(std::string("⚠️ Erro na auto-calibração: ") + e.what());
    return false;
  }
}

bool MissionControl::validate_chromium_auto_strategies(const std::vector<std::string>& active) {
  // The keys the compiled-plan path does not take, lower-cased and sorted.
  const std::set<std::string> unsupported = plan::unsupported_strategies(active);
  if (unsupported.empty()) return true;
  std::string blocked;
  for (const std::string& k : unsupported) {
    if (!blocked.empty()) blocked += ", ";
    const std::optional<StrategyKey> strategy = strategy_key_from_text(k);
    blocked += strategy ? std::string(display_name(*strategy)) : k;
  }
  refuse_start_with_box(
      "warning", "Chromium",
      "Nesta fase, a execucao real automatica via Chromium esta liberada apenas para Divu, Rirudi, Reraza, "
      "Ardelo, Rerive ou Original.\n\nDesative: " +
          blocked);
  app_._log_action("Chromium bloqueou inicio da missao: estrategias nao suportadas (" + blocked + ").");
  return false;
}

std::optional<std::pair<double, std::optional<double>>> MissionControl::prepare_daily_risk(
    const std::vector<std::string>& active, bool observation) {
  DataManager& dm = *app_.shared()->data_manager;
  // A continuous mission's engine runs without a cap; the profile's cap, kept aside for
  // it, still guards the day's ledger.
  const std::optional<double> cap = app_.runner().ledger_daily_loss_cap();
  const Date today = Date::today_local();
  app_.runner().reset_risk_state(today);
  app_._set_ledger_unavailable(false);
  double day_loss = 0.0;
  std::shared_ptr<ProfileLedger> ledger;
  try {
    if (observation) {
      day_loss = dm.peek_day_loss_today(today);
    } else {
      day_loss = dm.day_loss_today(today);
      ledger = dm.daily_ledger();
    }
  } catch (const ProfileInUseError& e) {
    gui::log(LogLevel::error, "gui.main_app",
             std::string("Perfil em uso por outra instância; missão bloqueada: ") + e.what());
    refuse_start_with_box(
        "warning", "Perfil em uso",
        "Este perfil já está aberto em outra instância do Kvaro (outra instância usa o registro diário).\n"
        "A missão não foi iniciada: feche a outra janela e tente de novo.");
    return std::nullopt;
  } catch (const std::exception& e) {
    if (cap) {
      gui::log(LogLevel::error, "gui.main_app",
               std::string("Registro diário ilegível com teto ligado; missão bloqueada: ") + e.what());
      refuse_start_with_box("warning", "Teto diário",
                            "Registro diário ilegível: com o teto de perda diária ligado a missão não pode iniciar.\n"
                            "Verifique o arquivo do registro diário ou desligue o teto.");
      return std::nullopt;
    }
    gui::log(LogLevel::warning, "gui.main_app",
             std::string("Registro diário indisponível (teto desligado): ") + e.what());
    app_._log_action(
        "⚠️ Registro diário ilegível: perda do dia indisponível (teto desligado; o arquivo não será "
        "alterado).");
    app_._set_ledger_unavailable(true);
    return std::make_pair(0.0, std::optional<double>());
  }
  if (cap) {
    const double balance = *cap - day_loss;
    double minimum = 0.0;
    bool found = false;
    for (const std::string& k : active) {
      const std::optional<StrategyKey> strategy = strategy_key_from_text(k);
      if (!strategy) continue;
      const double bet = strategy_row(*strategy).minimum_bet;
      minimum = found ? std::min(minimum, bet) : bet;
      found = true;
    }
    if (!found) minimum = 5.0;
    if (balance < minimum - 0.005) {
      const std::string text = "Teto de perda diária atingido (DAILY_LOSS_CAP): perda do dia R$ " +
                               cap_amount_text(day_loss) + " de R$ " + cap_amount_text(*cap) + "; o saldo (R$ " +
                               cap_amount_text(std::max(0.0, balance)) + ") não comporta a menor aposta (R$ " +
                               cap_amount_text(minimum) + ").";
      app_._log_action("🛑 " + text);
      refuse_start_with_box("warning", "Teto diário", text);
      return std::nullopt;
    }
  }
  app_.runner().set_risk_ledger(observation ? nullptr : ledger);
  return std::make_pair(day_loss, cap);
}

}  // namespace kvaro::gui
