#include "core/history/backtester.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <variant>

#include "core/engine/strategy_manager.hpp"
#include "core/history/report_text.hpp"

namespace kvaro {
using ojson = nlohmann::ordered_json;

namespace {

// The engine's named settings and the fields that hold them, in order.
using SettingField = std::variant<double BacktestConfig::*, int BacktestConfig::*>;
const std::array<std::pair<const char*, SettingField>, 14> kSettings{{
    {"stop_loss_pct", &BacktestConfig::stop_loss_pct},
    {"stop_win_amount", &BacktestConfig::stop_win_amount},
    {"divu_consecutive", &BacktestConfig::divu_consecutive},
    {"divu_base_unit", &BacktestConfig::divu_base_unit},
    {"rirudi_consecutive", &BacktestConfig::rirudi_consecutive},
    {"rirudi_base_unit", &BacktestConfig::rirudi_base_unit},
    {"reraza_consecutive", &BacktestConfig::reraza_consecutive},
    {"reraza_base_unit", &BacktestConfig::reraza_base_unit},
    {"ardelo_consecutive", &BacktestConfig::ardelo_consecutive},
    {"ardelo_base_unit", &BacktestConfig::ardelo_base_unit},
    {"rerive_consecutive", &BacktestConfig::rerive_consecutive},
    {"rerive_base_unit", &BacktestConfig::rerive_base_unit},
    {"original_max_level", &BacktestConfig::original_max_level},
    {"original_recovery_wait", &BacktestConfig::original_recovery_wait},
}};

}  // namespace

ojson BacktestConfig::configure_kwargs() const {
  ojson kw = ojson::object();
  for (const auto& setting : kSettings) {
    std::visit([&](auto member) { kw[setting.first] = this->*member; }, setting.second);
  }
  return kw;
}

ojson BacktestConfig::to_json() const {
  ojson out = ojson::object();
  out["bankroll"] = bankroll;
  out["active"] = ojson::array();
  for (const std::string& key : active) out["active"].push_back(key);  // std::set: ascending
  const ojson settings = configure_kwargs();
  for (const auto& [key, value] : settings.items()) out[key] = value;
  return out;
}

BacktestConfig BacktestConfig::from_json(const ojson& value) {
  BacktestConfig cfg;
  if (const auto it = value.find("bankroll"); it != value.end()) cfg.bankroll = it->get<double>();
  if (const auto it = value.find("active"); it != value.end()) {
    cfg.active.clear();
    for (const ojson& key : *it) cfg.active.insert(key.get<std::string>());
  }
  for (const auto& [name, field] : kSettings) {
    const auto it = value.find(name);
    if (it == value.end()) continue;
    std::visit([&](auto member) { cfg.*member = it->template get<std::remove_reference_t<decltype(cfg.*member)>>(); },
               field);
  }
  return cfg;
}

ojson BacktestResult::to_dict() const {
  ojson out = ojson::object();
  out["spins"] = spins;
  out["bets"] = bets;
  out["wins"] = wins;
  out["losses"] = losses;
  out["win_rate"] = win_rate;
  out["profit"] = profit;
  out["wagered"] = wagered;
  out["roi"] = roi;
  out["peak_profit"] = peak_profit;
  out["max_drawdown"] = max_drawdown;
  out["final_bankroll"] = final_bankroll;
  out["ended_early"] = ended_early;
  out["stop_reason"] = stop_reason ? ojson(*stop_reason) : ojson(nullptr);
  ojson per = ojson::object();
  for (const StrategyTotals& s : per_strategy) {
    ojson entry = ojson::object();
    entry["bets"] = s.bets;
    entry["profit"] = s.profit;
    per[s.key] = std::move(entry);
  }
  out["per_strategy"] = std::move(per);
  out["per_bet_pnl"] = per_bet_pnl;
  return out;
}

BacktestResult run_backtest(std::span<const int> sequence, const std::optional<BacktestConfig>& config) {
  const BacktestConfig cfg = config.value_or(BacktestConfig{});
  // Owned by this call alone: the status is read once at the end.
  StrategyManager engine({}, StrategyManager::StatusPublishing::when_read);
  engine.set_bankroll(cfg.bankroll);
  engine.set_active_strategies(StrategySet::of(cfg.active));
  engine.configure(nlohmann::json(cfg.configure_kwargs()));
  if (cfg.continuous_live) engine.configure({{"continuous_live", true}});
  engine.start_session();

  BacktestResult result;
  std::optional<std::string> stop_reason;
  for (const int n : sequence) {
    if (n < 0 || n > 36) continue;
    ++result.spins;
    const NumberResult settled = engine.process_number(n);
    if (settled.should_stop) {
      result.ended_early = true;
      stop_reason = std::string(settled.stop_reason);
      break;
    }
    const Recommendation rec = engine.get_bet_recommendation();
    if (rec.is_bet()) {
      engine.confirm_bet(rec.strategy, rec.bet_size);
    } else if (rec.is_stop()) {
      result.ended_early = true;
      stop_reason = rec.reason;
      break;
    }
  }

  const std::shared_ptr<const EngineStatus> status = engine.status_snapshot();
  for (StrategyKey strategy : STRATEGIES_BY_PRIORITY) {
    const std::size_t i = priority_of(strategy);
    const bool original = strategy == StrategyKey::original;
    result.per_strategy.push_back({std::string(to_text(strategy)),
                                   original ? status->original.bets : status->streaks[i].bets,
                                   original ? status->original.profit : status->streaks[i].profit});
  }
  result.bets = status->bets_placed;
  result.wins = status->wins;
  result.losses = status->losses;
  result.win_rate =
      static_cast<double>(status->wins) / static_cast<double>(std::max<std::int64_t>(1, status->bets_placed)) * 100;
  result.profit = status->session_profit;
  result.wagered = status->session_wagered;
  result.roi = result.profit / std::max(1e-9, result.wagered) * 100.0;
  result.peak_profit = status->peak_profit;
  result.max_drawdown = status->max_drawdown;
  result.final_bankroll = status->bankroll;
  if (stop_reason && !stop_reason->empty()) {
    result.stop_reason = stop_reason;
  } else if (status->stop_reason) {
    result.stop_reason = std::string(*status->stop_reason);
  }
  result.per_bet_pnl = status->per_bet_pnl.to_vector();
  return result;
}

std::string summarize(const BacktestResult& r) {
  using report_text::fixed;
  using report_text::signed_fixed;
  std::string out;
  out += "giros=" + std::to_string(r.spins) + "  apostas=" + std::to_string(r.bets) +
         "  win_rate=" + fixed(r.win_rate, 1) + "%\n";
  out += "lucro=R$" + signed_fixed(r.profit, 2) + "  apostado=R$" + fixed(r.wagered, 2) +
         "  ROI=" + signed_fixed(r.roi, 1) + "%\n";
  out += "pico=R$" + signed_fixed(r.peak_profit, 2) + "  drawdown=R$" + fixed(r.max_drawdown, 2) + "  banca_final=R$" +
         fixed(r.final_bankroll, 2) + "\n";
  out += std::string("encerrou_cedo=") + (r.ended_early ? "True" : "False") +
         "  motivo=" + (r.stop_reason ? *r.stop_reason : "None");
  return out;
}

}  // namespace kvaro
