#include "core/history/insights.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "core/history/history_backfill.hpp"
#include "core/history/history_store.hpp"
#include "core/history/report_text.hpp"
#include "core/runtime/logging.hpp"
#include "core/statistics/bayesian_estimates.hpp"
#include "core/statistics/bias_analysis.hpp"
#include "core/statistics/risk_metrics.hpp"
#include "core/statistics/sector_bias.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "util/pynum.hpp"
#include "util/utf8.hpp"

namespace kvaro {
using ojson = nlohmann::ordered_json;
using report_text::map_at;

namespace {

using LabelTable = std::array<std::pair<const char*, const char*>, 6>;

constexpr LabelTable kCategoryLabels{{{"color", "Cor (vermelho/preto)"},
                                      {"dozen", "Dúzias"},
                                      {"column", "Colunas"},
                                      {"parity", "Par / Ímpar"},
                                      {"highlow", "Alto / Baixo"},
                                      {nullptr, nullptr}}};
constexpr LabelTable kConfidenceLabels{{{"high", "Alta"},
                                        {"medium", "Média"},
                                        {"low", "Baixa"},
                                        {nullptr, nullptr},
                                        {nullptr, nullptr},
                                        {nullptr, nullptr}}};

std::optional<std::string> look_up(const LabelTable& table, const std::string& key) {
  for (const auto& [k, v] : table) {
    if (k != nullptr && key == k) return std::string(v);
  }
  return std::nullopt;
}

// str.isdigit() of a non-empty text.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = utf8::decode(text, pos);
    if (cp == utf8::kInvalid) return false;
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    if (type != U_NT_DECIMAL && type != U_NT_DIGIT) return false;
  }
  return true;
}

std::string strategy_name(const std::string& key) {
  return strategy_label_pt(key).value_or(report_text::capitalize(key));
}

ojson base_gate() {
  ojson gate = ojson::object();
  gate["go"] = false;
  gate["f_star"] = 0.0;
  gate["break_even"] = BREAK_EVEN_STRAIGHT_UP;
  gate["reason"] = "EV negativo: numa roleta justa f* ≤ 0 — não apostar.";
  return gate;
}

}  // namespace

std::optional<std::string> category_label_pt(const std::string& key) { return look_up(kCategoryLabels, key); }
std::optional<std::string> strategy_label_pt(const std::string& key) {
  const std::optional<StrategyKey> strategy = strategy_key_from_text(key);
  if (!strategy) return std::nullopt;
  return std::string(display_name(*strategy));
}
std::optional<std::string> confidence_pt(const std::string& key) { return look_up(kConfidenceLabels, key); }

std::vector<int> load_history_numbers(bool sync) {
  HistoryStore store;
  if (sync) {
    try {
      sync_from_logs(store);
    } catch (...) {
      get_logger("core.history")
          ->log(Level::Warning, "Importação do histórico dos logs falhou", std::current_exception());
    }
    try {
      sync_from_sessions(store);
    } catch (...) {
      get_logger("core.history")
          ->log(Level::Warning, "Importação do histórico das sessões falhou", std::current_exception());
    }
  }
  return store.numbers();
}

ojson build_report(std::span<const int> numbers, bool run_optimizer,
                   const std::optional<std::vector<Candidate>>& optimizer_candidates) {
  std::vector<int> valid;
  valid.reserve(numbers.size());
  std::copy_if(numbers.begin(), numbers.end(), std::back_inserter(valid), [](int x) { return x >= 0 && x <= 36; });

  const BacktestResult baseline = run_backtest(valid, BacktestConfig{});
  ojson report = ojson::object();
  report["n"] = valid.size();
  report["analysis"] = analyze(valid);
  report["baseline_backtest"] = baseline.to_dict();
  ojson risk = ojson::object();
  risk["sharpe"] = sharpe(baseline.per_bet_pnl);
  risk["sortino"] = sortino(baseline.per_bet_pnl);
  risk["calmar"] = calmar_ratio(baseline.profit, baseline.max_drawdown);
  report["risk"] = std::move(risk);
  report["sector"] = sector_bias(valid);
  report["recommendation"] = nullptr;
  report["recommendation_dsr"] = nullptr;
  if (run_optimizer && valid.size() >= 12) {
    const OptimizerRecommendation rec = optimize(valid, optimizer_candidates);
    report["recommendation"] = recommendation_to_dict(rec);
    if (rec.best_config) {
      const BacktestResult replay = run_backtest(valid, *rec.best_config);
      const double sr = sharpe(replay.per_bet_pnl);
      const auto m = static_cast<std::int64_t>(replay.per_bet_pnl.size());
      const ojson d = deflated_sharpe(sr, rec.n_candidates > 0 ? rec.n_candidates : 1, m);
      ojson dsr = ojson::object();
      dsr["sharpe"] = sr;
      dsr["n_obs"] = m;
      dsr["dsr"] = d["dsr"];
      dsr["sr0"] = d["sr0"];
      report["recommendation_dsr"] = std::move(dsr);
    }
  }
  return report;
}

double kelly_fraction(double win_prob, double net_odds) {
  if (net_odds <= 0) return 0.0;
  const double q = 1.0 - win_prob;
  const double f = (net_odds * win_prob - q) / net_odds;
  return std::max(0.0, std::min(1.0, f));
}

ojson kelly_gate(const ojson& report) {
  const ojson& a = map_at(report, "analysis");
  const auto holm = a.find("significant_findings_holm");
  if (holm == a.end() || !holm->is_array() || std::find(holm->begin(), holm->end(), "numero") == holm->end()) {
    return base_gate();
  }
  const ojson& nb = map_at(a, "number_bias");
  const ojson& freq = map_at(a, "frequency");
  const ojson hot = nb.value("hottest", ojson(nullptr));
  const ojson n_value = nb.value("n", ojson(nullptr));
  const std::int64_t n = n_value.is_number() ? static_cast<std::int64_t>(n_value.get<double>()) : 0;
  if (hot.is_null() || n <= 0) return base_gate();

  // The count under the number itself; a report read back from JSON keys it by text.
  std::int64_t k = 0;
  if (const auto it = freq.find(py_str(hot)); it != freq.end() && it->is_number()) {
    k = static_cast<std::int64_t>(it->get<double>());
  }
  const double low = wilson_interval(k, n, 0.95)["low"].get<double>();
  ojson gate = ojson::object();
  if (low > BREAK_EVEN_STRAIGHT_UP) {
    gate["go"] = true;
    gate["f_star"] = kelly_fraction(low);
    gate["break_even"] = BREAK_EVEN_STRAIGHT_UP;
    gate["number"] = hot;
    gate["p_low"] = low;
    gate["reason"] = "Vantagem FÍSICA estimada da mesa no número " + py_str(hot) +
                     " — NÃO é recomendação de aposta: o IC 95% da proporção exclui o break-even.";
  } else {
    gate["go"] = false;
    gate["f_star"] = 0.0;
    gate["break_even"] = BREAK_EVEN_STRAIGHT_UP;
    gate["number"] = hot;
    gate["reason"] = "Viés sinalizado, mas o IC 95% da proporção NÃO exclui o break-even — sem vantagem comprovada.";
  }
  return gate;
}

std::pair<std::string, std::string> bias_verdict(bool reliable, bool significant) {
  if (!reliable) return {"Dados insuficientes", "muted"};
  if (significant) return {"Viés detectado", "warn"};
  return {"Sem viés", "ok"};
}

std::string translate_best_label(const std::optional<std::string>& label) {
  if (!label || label->empty()) return "—";
  if (*label == "all.default") return "Todas as estratégias (configuração padrão)";
  const auto dot = label->find('.');
  if (dot == std::string::npos) return strategy_name(*label);
  std::string name = strategy_name(label->substr(0, dot));
  const std::string suffix = label->substr(dot + 1);
  if (suffix.starts_with('c') && all_digits(std::string_view(suffix).substr(1))) {
    return name + " — gatilho de " + suffix.substr(1) + " repetições";
  }
  return name;
}

}  // namespace kvaro
