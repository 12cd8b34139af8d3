// format_report: the insights report as plain text.

#include "core/history/insights.hpp"
#include "core/history/report_text.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro {
using ojson = nlohmann::ordered_json;
using report_text::fixed;
using report_text::get;
using report_text::map_at;
using report_text::number;
using report_text::signed_fixed;

namespace {

std::string sector_line(const ojson& sector) {
  const bool reliable = py_truthy(get(sector, "reliable", false));
  if (reliable && py_truthy(get(sector, "significant_sectors", ojson::array()))) {
    return "  Setor físico: arco quente iniciando no número " + py_str(get(sector, "hottest_sector_start", nullptr));
  }
  if (reliable) return "  Setor físico: sem setor dominante (consistente com roda justa)";
  return "  Setor físico: amostra insuficiente (" + py_str(get(sector, "n", 0)) + " giros)";
}

}  // namespace

std::string format_report(const ojson& report) {
  const std::string rule(64, '=');
  const ojson& analysis = map_at(report, "analysis");
  const ojson& nb = map_at(analysis, "number_bias");
  const ojson& baseline = map_at(report, "baseline_backtest");
  const ojson& risk = map_at(report, "risk");
  std::vector<std::string> lines{rule, "  KVARO — RELATÓRIO DE INSIGHTS", rule};
  lines.push_back("Amostra: " + py_str(get(report, "n", 0)) + " giros");
  lines.emplace_back();
  lines.emplace_back("PADRÕES & VIESES");
  lines.push_back("  Veredito: " + py_str(get(analysis, "verdict", "-")));
  lines.push_back("  Viés por número: p=" + fixed(number(get(nb, "p_value", report_text::NOT_A_NUMBER)), 4) +
                  " significativo=" + py_str(get(nb, "significant", nullptr)) + " (" + py_str(get(nb, "note", "")) +
                  ")");
  if (!get(nb, "hottest", nullptr).is_null()) {
    lines.push_back("  Mais quente: " + py_str(get(nb, "hottest", nullptr)) +
                    "   Mais frio: " + py_str(get(nb, "coldest", nullptr)));
  }
  for (const auto& [key, test] : map_at(analysis, "category_bias").items()) {
    lines.push_back(
        "  " + py_ljust(key, 8) + ": p=" + fixed(number(get(test, "p_value", report_text::NOT_A_NUMBER)), 4) +
        " significativo=" + py_str(get(test, "significant", nullptr)) + " (n=" + py_str(get(test, "n", nullptr)) + ")");
  }
  lines.emplace_back();
  lines.emplace_back("DESEMPENHO (todas as estratégias, config padrão)");
  lines.push_back("  apostas=" + py_str(get(baseline, "bets", nullptr)) +
                  "  win_rate=" + fixed(number(get(baseline, "win_rate", 0)), 1) + "%  lucro=R$" +
                  signed_fixed(number(get(baseline, "profit", 0)), 2) + "  drawdown=R$" +
                  fixed(number(get(baseline, "max_drawdown", 0)), 2));
  lines.emplace_back();
  lines.emplace_back("RISCO AJUSTADO (baseline)");
  lines.push_back("  Sharpe=" + fixed(number(get(risk, "sharpe", 0)), 2) + "  Sortino=" +
                  fixed(number(get(risk, "sortino", 0)), 2) + "  Calmar=" + fixed(number(get(risk, "calmar", 0)), 2));
  lines.push_back(sector_line(map_at(report, "sector")));
  lines.emplace_back();
  lines.emplace_back("RECOMENDAÇÃO (otimizada sobre o histórico)");
  const ojson rec = get(report, "recommendation", nullptr);
  if (!py_truthy(rec)) {
    lines.emplace_back("  (amostra insuficiente para recomendar — jogue mais para o Kvaro aprender)");
  } else {
    lines.push_back("  Melhor config: " + py_str(get(rec, "best_label", nullptr)) +
                    "   confiança=" + py_str(get(rec, "confidence", nullptr)));
    lines.push_back("  " + py_str(get(rec, "note", "")));
    const ojson holdout = get(rec, "holdout", nullptr);
    if (py_truthy(holdout)) {
      lines.push_back("  Validação holdout: lucro=R$" + signed_fixed(number(get(holdout, "profit", 0)), 2) +
                      " (n=" + py_str(get(holdout, "n", nullptr)) + ")");
    }
    const ojson dsr = get(report, "recommendation_dsr", nullptr);
    if (py_truthy(dsr)) {
      lines.push_back("  Robustez (DSR): " + fixed(number(get(dsr, "dsr", 0)) * 100, 0) +
                      "%  (Sharpe=" + fixed(number(get(dsr, "sharpe", 0)), 2) + ")");
    }
  }
  lines.push_back(rule);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace kvaro
