// The daily risk ledger bridge: every bet's whole stake is reserved in the profile's
// daily ledger before its first click, released when its clicks certainly did not
// start, and replaced by the real result when a number settles it. A ledger that cannot
// be written ends the mission while the daily loss cap is on (fail closed) and is only
// reported while it is off.
#include <exception>
#include <stdexcept>
#include <string>

#include "core/engine/strategy_manager.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/ledger/ledger_errors.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/gui_log.hpp"
#include "util/random_hex.hpp"

namespace kvaro::gui {

namespace {
constexpr const char* kRiskBridgeLogger = "gui.main_app";
constexpr const char* kDailyCapStop = "DAILY_LOSS_CAP";
}  // namespace

std::optional<double> KvaroApp::_engine_daily_loss_cap() const {
  return shared_->strategy_manager->status_snapshot()->daily_loss_cap;
}

bool KvaroApp::_risk_add_pending(const std::string& strategy, double bet_size) {
  const std::shared_ptr<DailyRiskLedger> ledger = _risk_ledger;
  if (!ledger) return true;
  const std::optional<std::string> fresh = uuid4_hex();
  if (!fresh) throw std::runtime_error("gerador aleatório indisponível para a chave da reserva");
  const std::string key = _risk_session_uid + ":" + *fresh + ":" + strategy;
  const std::optional<double> cap = _engine_daily_loss_cap();
  try {
    ledger->add_pending(key, _risk_session_date, bet_size, cap, _risk_session_uid);
  } catch (const DailyRiskCapExceeded& e) {
    log(LogLevel::warning, kRiskBridgeLogger, std::string("Reserva recusada pelo teto diário: ") + e.what());
    shared_->post(
        "error", {std::string("Teto de perda diária atingido no registro diário; missão encerrada (DAILY_LOSS_CAP).")});
    shared_->strategy_manager->latch_external_stop(kDailyCapStop);
    _stop_auto(kDailyCapStop);
    return false;
  } catch (const std::exception& e) {
    _risk_ledger_failed(e.what());
    return !_engine_daily_loss_cap().has_value();
  }
  std::lock_guard lock(_risk_pending_mutex);
  _risk_pending[strategy] = key;
  return true;
}

void KvaroApp::_risk_release_unclicked(const Recommendation& rec) {
  const std::string strategy(rec.strategy);
  std::optional<std::string> key;
  {
    std::lock_guard lock(_risk_pending_mutex);
    if (auto it = _risk_pending.find(strategy); it != _risk_pending.end()) key = it->second;
  }
  const std::shared_ptr<DailyRiskLedger> ledger = _risk_ledger;
  if (!ledger || !key) return;
  try {
    ledger->clear_pending(*key);
  } catch (const std::exception& e) {
    // The stake stays counted as the day's loss; the mission goes on.
    log(LogLevel::warning, kRiskBridgeLogger,
        std::string("Reserva não clicada mantida como perda (falha ao liberar): ") + e.what());
    return;
  }
  std::lock_guard lock(_risk_pending_mutex);
  if (auto it = _risk_pending.find(strategy); it != _risk_pending.end() && it->second == *key) _risk_pending.erase(it);
}

bool KvaroApp::_risk_record_settled(const std::string& strategy, double profit) {
  const std::shared_ptr<DailyRiskLedger> ledger = _risk_ledger;
  if (!ledger) return true;
  try {
    std::optional<std::string> key;
    {
      std::lock_guard lock(_risk_pending_mutex);
      if (auto it = _risk_pending.find(strategy); it != _risk_pending.end()) key = it->second;
    }
    if (key) {
      ledger->settle_pending(*key, _risk_session_date, profit, _risk_session_uid);
    } else {
      // Not reserved (it went out while the ledger had failed with the cap off).
      ledger->record_settled(_risk_session_date, profit, _risk_session_uid);
    }
    std::lock_guard lock(_risk_pending_mutex);
    if (auto it = _risk_pending.find(strategy); it != _risk_pending.end() && (!key || it->second == *key))
      _risk_pending.erase(it);
    return true;
  } catch (const std::exception& e) {
    _risk_ledger_failed(e.what());
    return false;
  }
}

void KvaroApp::_risk_ledger_failed(const std::string& error) {
  if (_engine_daily_loss_cap().has_value()) {
    log(LogLevel::error, kRiskBridgeLogger, "Falha ao gravar o registro diário com teto ligado; encerrando: " + error);
    shared_->post("error", {std::string("Registro diário indisponível; missão encerrada (teto diário).")});
    shared_->strategy_manager->latch_external_stop(kDailyCapStop);
    _stop_auto(kDailyCapStop);
    return;
  }
  log(LogLevel::warning, kRiskBridgeLogger, "Falha ao gravar o registro diário (teto desligado): " + error);
  // The indicator is the window thread's: the flag is set there.
  _call_on_ui([this] { _risk_ledger_unavailable = true; });
}

}  // namespace kvaro::gui
