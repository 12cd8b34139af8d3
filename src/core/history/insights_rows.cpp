// report_rows: the insights window's render-independent view of a report.
#include <cmath>

#include "core/history/insights.hpp"
#include "core/history/report_text.hpp"
#include "core/statistics/sector_bias.hpp"
#include "util/pynum.hpp"

namespace kvaro {
using ojson = nlohmann::ordered_json;
using report_text::fixed;
using report_text::get;
using report_text::map_at;
using report_text::number;
using report_text::signed_fixed;

namespace {

std::string rstatus(double v) {
  if (v > 0) return "ok";
  if (v < 0) return "danger";
  return "muted";
}

ojson headline(const ojson& report, const ojson& analysis) {
  const ojson n = get(report, "n", 0);
  ojson out = ojson::object();
  const ojson findings = get(analysis, "significant_findings", ojson::array());
  if (number(n) < static_cast<double>(MIN_RELIABLE_SAMPLE)) {
    out["text"] =
        "Histórico ainda pequeno (" + py_str(n) + " giros). As conclusões ficam mais firmes conforme você joga.";
    out["status"] = "muted";
  } else if (py_truthy(findings)) {
    std::string names;
    for (const ojson& key : findings) {
      if (!names.empty()) names += ", ";
      const std::string k = key.get<std::string>();
      names += category_label_pt(k).value_or(k == "numero" ? "Números" : k);
    }
    out["text"] =
        "Padrões com significância estatística detectados: " + names + ". Avalie com cautela (ver recomendação).";
    out["status"] = "warn";
  } else {
    out["text"] = "Nenhum viés relevante detectado — comportamento consistente com uma roleta justa.";
    out["status"] = "ok";
  }
  return out;
}

ojson bias_row(const std::string& name, const ojson& test) {
  const auto [verdict, status] =
      bias_verdict(py_truthy(get(test, "reliable", false)), py_truthy(get(test, "significant", false)));
  ojson row = ojson::object();
  row["name"] = name;
  row["verdict"] = verdict;
  row["status"] = status;
  row["detail"] = "p " + fixed(number(get(test, "p_value", report_text::NOT_A_NUMBER)), 3) + " · " +
                  py_str(get(test, "n", 0)) + " giros";
  return row;
}

ojson metric(const char* label, std::string value, std::string status) {
  ojson row = ojson::object();
  row["label"] = label;
  row["value"] = std::move(value);
  row["status"] = std::move(status);
  return row;
}

ojson performance_rows(const ojson& baseline) {
  const double profit = number(get(baseline, "profit", 0.0));
  ojson rows = ojson::array();
  rows.push_back(metric("Apostas", py_str(get(baseline, "bets", 0)), "info"));
  rows.push_back(metric("Taxa de acerto", fixed(number(get(baseline, "win_rate", 0)), 0) + "%", "info"));
  rows.push_back(metric("Lucro simulado", "R$ " + signed_fixed(profit, 2), rstatus(profit)));
  rows.push_back(metric("Queda máxima", "R$ " + fixed(number(get(baseline, "max_drawdown", 0)), 2), "muted"));
  return rows;
}

ojson recommendation_view(const ojson& rec) {
  ojson out = ojson::object();
  if (!py_truthy(rec)) {
    out["available"] = false;
    out["note"] =
        "Amostra insuficiente para recomendar — continue jogando para o Kvaro aprender a melhor configuração.";
    return out;
  }
  const ojson conf = get(rec, "confidence", "low");
  const std::string conf_key = conf.is_string() ? conf.get<std::string>() : std::string();
  const ojson holdout_value = get(rec, "holdout", nullptr);
  const ojson holdout = py_truthy(holdout_value) ? holdout_value : ojson::object();
  const ojson hp = get(holdout, "profit", nullptr);
  const ojson label = get(rec, "best_label", nullptr);
  std::string status = "muted";
  if (conf_key == "high") status = "ok";
  if (conf_key == "medium") status = "warn";
  out["available"] = true;
  out["title"] = translate_best_label(label.is_string() ? std::optional(label.get<std::string>()) : std::nullopt);
  out["confidence"] = confidence_pt(conf_key).value_or("Baixa");
  out["confidence_status"] = status;
  out["holdout"] = hp.is_null() ? ojson(nullptr) : ojson("R$ " + signed_fixed(number(hp), 2));
  out["holdout_status"] = hp.is_null() ? "muted" : (number(hp) > 0 ? "ok" : "danger");
  out["note"] = get(rec, "note", "");
  return out;
}

ojson risk_rows(const ojson& risk) {
  ojson rows = ojson::array();
  for (const auto& [label, key] :
       {std::pair{"Sharpe (por aposta)", "sharpe"}, {"Sortino", "sortino"}, {"Calmar", "calmar"}}) {
    const double v = number(get(risk, key, 0.0));
    rows.push_back(metric(label, fixed(v, 2), rstatus(v)));
  }
  return rows;
}

ojson sector_view(const ojson& sector) {
  ojson out = ojson::object();
  if (!py_truthy(get(sector, "reliable", false))) {
    out["verdict"] = "Dados insuficientes";
    out["status"] = "muted";
    out["detail"] = py_str(get(sector, "n", 0)) + " giros (mín. " + std::to_string(MIN_SAMPLE_SECTOR) + ")";
  } else if (py_truthy(get(sector, "significant_sectors", ojson::array()))) {
    out["verdict"] = "Setor físico quente";
    out["status"] = "warn";
    out["detail"] = "arco de " + py_str(get(sector, "arc", nullptr)) + " bolsos iniciando no número " +
                    py_str(get(sector, "hottest_sector_start", nullptr));
  } else {
    out["verdict"] = "Sem setor dominante";
    out["status"] = "ok";
    out["detail"] = py_str(get(sector, "n", 0)) + " giros — geometria consistente com roda justa";
  }
  return out;
}

ojson overfit_view(const ojson& dsr) {
  ojson out = ojson::object();
  if (!py_truthy(dsr)) {
    out["available"] = false;
    out["note"] = "Sem recomendação suficiente para avaliar overfit.";
    return out;
  }
  const double d = number(get(dsr, "dsr", 0.0));
  out["available"] = true;
  out["dsr"] = fixed(d * 100, 0) + "%";
  out["status"] = d >= 0.9 ? "ok" : (d >= 0.5 ? "warn" : "muted");
  out["note"] =
      "Probabilidade de o desempenho da configuração recomendada ser real após descontar o nº de configurações "
      "testadas e o tamanho da amostra.";
  return out;
}

}  // namespace

ojson report_rows(const ojson& report) {
  const ojson& analysis = map_at(report, "analysis");
  const ojson head = headline(report, analysis);
  ojson bias = ojson::array();
  bias.push_back(bias_row("Números (0–36)", map_at(analysis, "number_bias")));
  for (const auto& [key, test] : map_at(analysis, "category_bias").items()) {
    bias.push_back(bias_row(category_label_pt(key).value_or(report_text::capitalize(key)), test));
  }
  const ojson performance = performance_rows(map_at(report, "baseline_backtest"));
  const ojson recommendation = recommendation_view(get(report, "recommendation", nullptr));
  const ojson risk = risk_rows(map_at(report, "risk"));
  const ojson sector = sector_view(map_at(report, "sector"));
  const ojson overfit = overfit_view(get(report, "recommendation_dsr", nullptr));

  ojson view = ojson::object();
  view["title"] = "Padrões & Aprendizado";
  view["sample"] = get(report, "n", 0);
  view["headline"] = head;
  view["bias"] = std::move(bias);
  view["performance"] = performance;
  view["risk_adjusted"] = risk;
  view["sector"] = sector;
  view["overfit"] = overfit;
  view["recommendation"] = recommendation;
  view["kelly"] = kelly_gate(report);
  view["disclaimer"] =
      "Numa roleta justa, cada giro é independente — nenhum sistema prevê o próximo número. Estes indicadores medem "
      "viés real da mesa (se houver) e o desempenho histórico das estratégias, sem confundir aleatoriedade com sinal.";
  return view;
}

}  // namespace kvaro
