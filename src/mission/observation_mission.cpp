#include "mission/observation_mission.hpp"

#include <fmt/format.h>
#include <array>
#include <exception>
#include <utility>

#include "core/engine/number_result.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "mission/mission_log.hpp"
#include "mission/spin_flow_monitor.hpp"
#include "reduvuze_ved/session/session_tables.hpp"

namespace kvaro::mission {

namespace {

constexpr const char* kLogger = "gui.observation_mission";

ObservationReceipt report_receipt(const session::SubmissionReceipt& receipt) {
  return ObservationReceipt{.semantic_targets = receipt.semantic_targets,
                            .amount_per_target = receipt.amount_per_target,
                            .total_amount = receipt.total_amount,
                            .chip_sequence = receipt.chip_sequence,
                            .plan_sha256 = receipt.plan_sha256};
}

}  // namespace

std::filesystem::path report_directory(const std::filesystem::path& data_dir) { return data_dir / "observation"; }

std::shared_ptr<ObservationReport> create_report(const std::filesystem::path& data_dir) {
  return std::make_shared<ObservationReport>(report_directory(data_dir));
}

ObservationMission::ObservationMission(DryRun dry_run, std::shared_ptr<StrategyManager> manager,
                                       std::shared_ptr<ObservationReport> report, std::function<bool()> flow_is_live,
                                       std::function<void(const std::string&)> on_stop, std::function<bool()> is_active)
    : dry_run_(std::move(dry_run)),
      manager_(std::move(manager)),
      report_(std::move(report)),
      flow_is_live_(std::move(flow_is_live)),
      on_stop_(std::move(on_stop)),
      is_active_(is_active ? std::move(is_active) : std::function<bool()>([] { return true; })) {}

std::string ObservationMission::stop_reason() const {
  AnnotatedLock lock(mutex_);
  return stop_reason_;
}

bool ObservationMission::ended() const {
  AnnotatedLock lock(mutex_);
  return summary_.has_value();
}

bool ObservationMission::execute(const Recommendation& rec) {
  planned_.reset();
  if (ended() || !stop_reason().empty() || !is_active_()) return false;
  if (!rec.is_bet() || !flow_is_live_()) return false;
  const Recommendation current = rec;
  StrategyManager& engine = *manager_;
  if (!engine.is_recommendation_current(current)) {
    const Recommendation now = engine.get_bet_recommendation();
    if (now.is_stop()) stop(now.reason.empty() ? std::string("mission_stopped") : std::string(now.reason));
    return false;
  }
  const std::shared_ptr<const EngineStatus> status = engine.status_snapshot();
  std::optional<session::SubmissionReceipt> receipt;
  try {
    if (dry_run_) {
      std::optional<session::SubmissionReceipt> got = dry_run_(current, status->bankroll, status->session_profit);
      if (got) receipt.emplace(std::move(*got));
    }
  } catch (const std::exception& e) {
    // No receipt: the refusal below says "execution_blocked".
    log(LogLevel::warning, kLogger, std::string("Simulação recusada sem recibo: ") + e.what());
  }
  const bool planned = receipt && receipt->ok && receipt->dry_run &&
                       receipt->outcome == session::ReceiptOutcome::dry_run && receipt->attempt_id.empty() &&
                       !receipt->state && receipt->signal_id == current.signal_id;
  if (!planned) {
    const RefusalCode code = receipt ? receipt->reason : RefusalCode::execution_blocked;
    const std::string reason(to_text(code));
    release();
    // A refusal after the window stopped the mission is neither recorded nor a stop.
    if (!is_active_()) return false;
    if (in_set(code, RefusalSet::INVALIDATIONS)) {
      if (record([&](ObservationReport& r) { return r.table_invalidated(reason); }))
        stop(fmt::format("{}:{}", TABLE_INVALIDATED, reason));
      return false;
    }
    if (record([&](ObservationReport& r) { return r.blocked(reason); })) stop("bloqueado:" + reason);
    return false;
  }
  bool admitted = false;
  {
    // Nothing but the engine's answer while its mutex is held.
    AdmissionGuard guard = engine.recommendation_admission(current);
    admitted = guard.admitted();
  }
  if (!admitted) {
    release();
    return false;
  }
  const ObservationReceipt plan = report_receipt(*receipt);
  if (!record([&](ObservationReport& r) { return r.plan(current.to_json(), plan); })) {
    release();
    return false;
  }
  planned_ = current;
  return true;
}

bool ObservationMission::confirm(const Recommendation& rec) {
  const std::optional<Recommendation> plan = std::exchange(planned_, std::nullopt);
  if (!plan || !(*plan == rec) || !stop_reason().empty()) {
    release();
    return false;
  }
  bool confirmed = false;
  try {
    confirmed = manager_->confirm_recommendation(rec);
  } catch (const std::exception& e) {
    log(LogLevel::warning, kLogger, std::string("Confirmação simulada falhou: ") + e.what());
  }
  if (!confirmed) {
    release();
    stop(std::string(to_text(RefusalCode::execution_failed)));
  }
  return confirmed;
}

void ObservationMission::on_result(int number, const NumberResult& result) {
  if (ended()) return;
  if (!record([&](ObservationReport& r) { return r.spin(number); })) return;
  const std::vector<std::pair<std::string, double>> settled = StrategyManager::iter_settled(result);
  if (settled.empty()) return;
  const std::shared_ptr<const EngineStatus> status = manager_->status_snapshot();
  const double bankroll = status->bankroll;
  const double profit_now = status->session_profit;
  for (const auto& [key, profit] : settled) {
    // A settled bet's record is there (iter_settled lists only those).
    const std::size_t i = engine_position(key);
    const bool won = i == 0 ? result.original->won : result.streak[i]->won;
    const std::string strategy = key;
    const double amount = profit;
    if (!record([&](ObservationReport& r) { return r.settlement(strategy, won, amount, bankroll, profit_now); }))
      return;
  }
}

void ObservationMission::on_flow_event(const std::string& event, const ObservationFlowState& state) {
  if ((event != "warn" && event != "stop") || ended()) return;
  if (event == "stop") {
    AnnotatedLock lock(mutex_);
    // The window stops the mission itself on the monitor's stop.
    if (stop_reason_.empty()) stop_reason_ = STALL_STOP_REASON;
  }
  record([&](ObservationReport& r) { return r.stall(state); });
}

std::vector<std::string> ObservationMission::open_bets() const {
  std::vector<std::string> out;
  // with_lock holds the engine's mutex while the callback runs; the analysis does not
  // follow a lock into a callback, so the callback says so itself.
  manager_->with_lock([&](StrategyManager& engine) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    for (std::string_view key : STRATEGY_PRIORITY)
      if (engine.strategy(key).bet_active.load()) out.emplace_back(key);
  });
  return out;
}

nlohmann::ordered_json ObservationMission::end(const std::string& reason) {
  {
    AnnotatedLock lock(mutex_);
    if (summary_) return *summary_;
  }
  const std::shared_ptr<const EngineStatus> status = manager_->status_snapshot();
  std::string stop_reason = this->stop_reason();
  if (stop_reason.empty() && status->stop_reason) stop_reason = std::string(*status->stop_reason);
  if (stop_reason.empty()) stop_reason = reason;
  if (stop_reason.empty()) stop_reason = "manual";
  nlohmann::ordered_json summary;
  try {
    summary = report_->mission_end(stop_reason, status->bankroll, status->session_profit, open_bets());
  } catch (const ObservationReportError& e) {
    log(LogLevel::error, kLogger, std::string("Resumo da observação não gravado: ") + e.what());
    summary = nlohmann::ordered_json{{"stop_reason", stop_reason}, {"error", REPORT_FAILED}};
  }
  AnnotatedLock lock(mutex_);
  if (!summary_) summary_ = std::move(summary);
  return *summary_;
}

void ObservationMission::stop(const std::string& reason) {
  {
    AnnotatedLock lock(mutex_);
    if (stop_reason_.empty()) stop_reason_ = reason;
  }
  // Every stop reaches the window, also after an earlier reason.
  if (on_stop_) on_stop_(reason);
}

bool ObservationMission::record(const std::function<bool(ObservationReport&)>& event) {
  try {
    return event(*report_);
  } catch (const ObservationReportError& e) {
    log(LogLevel::error, kLogger, std::string("Relatório de observação indisponível; missão encerrada: ") + e.what());
    stop(REPORT_FAILED);
    return false;
  }
}

void ObservationMission::release() { manager_->release_admission(); }

}  // namespace kvaro::mission
