#include "core/history/insights.hpp"

#include <gtest/gtest.h>

#include "core/statistics/python_random.hpp"
#include "core/statistics/risk_metrics.hpp"
#include "history_fixtures.hpp"

namespace kvaro {
namespace {

using ojson = nlohmann::ordered_json;

// A wheel that drops the ball on 17 far more often than chance.
std::vector<int> biased_spins(std::int64_t seed, std::size_t n) {
  PythonRandom rng(seed);
  std::vector<int> out(n);
  for (int& x : out) x = rng.random() < 0.15 ? 17 : static_cast<int>(rng.randrange(37));
  return out;
}

ojson gate_report(const ojson& freq, const ojson& hottest = 17, const ojson& n = 370) {
  ojson r;
  r["analysis"]["significant_findings_holm"] = ojson::array({"numero"});
  r["analysis"]["number_bias"]["hottest"] = hottest;
  r["analysis"]["number_bias"]["n"] = n;
  r["analysis"]["frequency"] = freq;
  return r;
}

TEST(Insights, KellyFraction) {
  EXPECT_EQ(kelly_fraction(1.0 / 36), 0.0);
  EXPECT_EQ(kelly_fraction(0.5, 1.0), 0.0);
  EXPECT_NEAR(kelly_fraction(0.6, 1.0), 0.2, 1e-15);
  EXPECT_EQ(kelly_fraction(1.0), 1.0);
  EXPECT_EQ(kelly_fraction(0.9, 0.0), 0.0);
  EXPECT_EQ(kelly_fraction(0.9, -2.0), 0.0);
}

TEST(Insights, KellyGateVerdictsAtItsThresholds) {
  const ojson base = kelly_gate(ojson::object());
  EXPECT_EQ(base.dump(), ojson::parse(R"J({"go": false, "f_star": 0.0, "break_even": 0.027777777777777776,
      "reason": "EV negativo: numa roleta justa f* ≤ 0 — não apostar."})J")
                             .dump());

  // 17 hits in 370: the Wilson lower bound 0.028881... clears 1/36.
  const ojson go = kelly_gate(gate_report(ojson::parse(R"J({"17": 17})J")));
  EXPECT_EQ(go["go"], true);
  EXPECT_EQ(go["number"], 17);
  EXPECT_NEAR(go["p_low"].get<double>(), 0.028881, 1e-6);
  EXPECT_GT(go["p_low"].get<double>(), BREAK_EVEN_STRAIGHT_UP);
  EXPECT_NEAR(go["f_star"].get<double>(), 0.0011352, 1e-7);
  EXPECT_EQ(go["reason"],
            "Vantagem FÍSICA estimada da mesa no número 17 — NÃO é recomendação de aposta: o IC 95% "
            "da proporção exclui o break-even.");
  std::vector<std::string> keys;
  for (const auto& [k, v] : go.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"go", "f_star", "break_even", "number", "p_low", "reason"}));

  // 16 hits: the lower bound 0.026790... stays below: flagged, no edge.
  const ojson flagged = kelly_gate(gate_report(ojson::parse(R"J({"17": 16})J")));
  EXPECT_EQ(flagged.dump(), ojson::parse(R"J({"go": false, "f_star": 0.0, "break_even": 0.027777777777777776,
      "number": 17, "reason": "Viés sinalizado, mas o IC 95% da proporção NÃO exclui o break-even — sem vantagem comprovada."})J")
                                .dump());

  ojson zero = gate_report(ojson::parse(R"J({"0": 40})J"), 0);
  EXPECT_EQ(kelly_gate(zero)["go"], true);
  EXPECT_NE(kelly_gate(zero)["reason"].get<std::string>().find("número 0 "), std::string::npos);

  ojson category_only = gate_report(ojson::parse(R"J({"17": 40})J"));
  category_only["analysis"]["significant_findings_holm"] = ojson::array({"color"});
  EXPECT_EQ(kelly_gate(category_only), base);
  EXPECT_EQ(kelly_gate(gate_report(ojson::parse(R"J({"17": 40})J"), nullptr)), base);
  EXPECT_EQ(kelly_gate(gate_report(ojson::parse(R"J({"17": 40})J"), 17, 0)), base);
  EXPECT_EQ(kelly_gate(gate_report(nullptr))["go"], false);  // no frequency: no hits counted
}

TEST(Insights, VerdictsAndLabels) {
  EXPECT_EQ(bias_verdict(false, true), (std::pair<std::string, std::string>("Dados insuficientes", "muted")));
  EXPECT_EQ(bias_verdict(true, true), (std::pair<std::string, std::string>("Viés detectado", "warn")));
  EXPECT_EQ(bias_verdict(true, false), (std::pair<std::string, std::string>("Sem viés", "ok")));
  const std::pair<std::optional<std::string>, std::string> labels[] = {
      {std::nullopt, "—"},
      {"", "—"},
      {"all.default", "Todas as estratégias (configuração padrão)"},
      {"divu.c5", "Divu — gatilho de 5 repetições"},
      {"ardelo.c7", "Ardelo — gatilho de 7 repetições"},
      {"rirudi.c05", "Rirudi — gatilho de 05 repetições"},
      {"divu.x5", "Divu"},
      {"divu.c", "Divu"},
      {"divu.c5.1", "Divu"},
      {"roleta.c3", "Roleta — gatilho de 3 repetições"},
      {"roleta", "Roleta"},
      {"rerive", "Rerive"},
      {"DIVU", "Divu"},
  };
  for (const auto& [label, text] : labels) EXPECT_EQ(translate_best_label(label), text) << label.value_or("null");
}

TEST(Insights, BuildReportSections) {
  const ojson empty = build_report({});
  std::vector<std::string> keys;
  for (const auto& [k, v] : empty.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"n", "analysis", "baseline_backtest", "risk", "sector", "recommendation",
                                            "recommendation_dsr"}));
  EXPECT_EQ(empty["n"], 0);
  EXPECT_EQ(empty["risk"], ojson::parse(R"J({"sharpe": 0.0, "sortino": 0.0, "calmar": 0.0})J"));
  EXPECT_TRUE(empty["recommendation"].is_null());
  EXPECT_TRUE(empty["recommendation_dsr"].is_null());
  EXPECT_EQ(kelly_gate(empty), kelly_gate(ojson::object()));

  const std::vector<int> mixed{5, -1, 37, 5, 100};
  const ojson two = build_report(mixed);
  EXPECT_EQ(two["n"], 2);
  EXPECT_EQ(two["analysis"]["n"], 2);
  EXPECT_EQ(two["baseline_backtest"]["spins"], 2);

  const std::vector<int> spins = history_test::fair_spins(3, 12);
  EXPECT_TRUE(build_report(std::span<const int>(spins.data(), 11))["recommendation"].is_null());
  const ojson twelve = build_report(spins);
  EXPECT_EQ(twelve["recommendation"]["n"], 12);
  EXPECT_TRUE(build_report(spins, false)["recommendation"].is_null());
  const ojson no_candidates = build_report(spins, true, std::vector<Candidate>{});
  EXPECT_TRUE(no_candidates["recommendation"]["best_config"].is_null());
  EXPECT_TRUE(no_candidates["recommendation_dsr"].is_null());
}

TEST(Insights, DeflatedSharpeOfTheRecommendedConfiguration) {
  const std::vector<int> spins = history_test::fair_spins(77, 400);
  const ojson report = build_report(spins);
  const BacktestConfig best = BacktestConfig::from_json(report["recommendation"]["best_config"]);
  const BacktestResult replay = run_backtest(spins, best);
  EXPECT_EQ(report["recommendation_dsr"]["n_obs"], replay.per_bet_pnl.size());
  const double sr = report["recommendation_dsr"]["sharpe"].get<double>();
  const ojson d = deflated_sharpe(sr, 24, static_cast<std::int64_t>(replay.per_bet_pnl.size()));
  EXPECT_EQ(report["recommendation_dsr"]["dsr"], d["dsr"]);
  EXPECT_EQ(report["recommendation_dsr"]["sr0"], d["sr0"]);
}

TEST(Insights, RowsOfTheEmptyReport) {
  const ojson view = report_rows(ojson::object());
  EXPECT_EQ(view["title"], "Padrões & Aprendizado");
  EXPECT_EQ(view["sample"], 0);
  EXPECT_EQ(
      view["headline"],
      ojson::parse(
          R"J({"text": "Histórico ainda pequeno (0 giros). As conclusões ficam mais firmes conforme você joga.", "status": "muted"})J"));
  EXPECT_EQ(
      view["bias"],
      ojson::parse(
          R"J([{"name": "Números (0–36)", "verdict": "Dados insuficientes", "status": "muted", "detail": "p nan · 0 giros"}])J"));
  EXPECT_EQ(view["performance"], ojson::parse(R"J([
      {"label": "Apostas", "value": "0", "status": "info"},
      {"label": "Taxa de acerto", "value": "0%", "status": "info"},
      {"label": "Lucro simulado", "value": "R$ +0.00", "status": "muted"},
      {"label": "Queda máxima", "value": "R$ 0.00", "status": "muted"}])J"));
  EXPECT_EQ(view["risk_adjusted"], ojson::parse(R"J([
      {"label": "Sharpe (por aposta)", "value": "0.00", "status": "muted"},
      {"label": "Sortino", "value": "0.00", "status": "muted"},
      {"label": "Calmar", "value": "0.00", "status": "muted"}])J"));
  EXPECT_EQ(view["sector"],
            ojson::parse(R"J({"verdict": "Dados insuficientes", "status": "muted", "detail": "0 giros (mín. 185)"})J"));
  EXPECT_EQ(view["overfit"]["available"], false);
  EXPECT_EQ(view["recommendation"]["available"], false);
  EXPECT_EQ(view["kelly"], kelly_gate(ojson::object()));
  std::vector<std::string> keys;
  for (const auto& [k, v] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "sample", "headline", "bias", "performance", "risk_adjusted",
                                            "sector", "overfit", "recommendation", "kelly", "disclaimer"}));
}

TEST(Insights, RowsFormatsAndStatuses) {
  ojson r;
  r["n"] = 199;
  r["analysis"]["significant_findings"] = ojson::array({"numero", "dozen", "novidade"});
  r["analysis"]["category_bias"]["weird"] =
      ojson::parse(R"J({"reliable": true, "significant": false, "p_value": 0.0421, "n": 1200})J");
  r["baseline_backtest"] = ojson::parse(R"J({"bets": 12, "win_rate": 62.5, "profit": -0.004, "max_drawdown": 3})J");
  r["risk"]["sharpe"] = std::nan("");
  r["risk"]["sortino"] = -0.126;
  r["risk"]["calmar"] = 1.005;
  r["recommendation"] = ojson::parse(
      R"J({"best_label": "divu.c5", "confidence": "medium", "holdout": {"profit": 0.0}, "note": "amostra suficiente"})J");
  EXPECT_EQ(report_rows(r)["headline"]["status"], "muted");
  r["n"] = 200;
  ojson view = report_rows(r);
  EXPECT_EQ(view["headline"]["text"],
            "Padrões com significância estatística detectados: Números, Dúzias, novidade. Avalie com cautela (ver "
            "recomendação).");
  EXPECT_EQ(view["headline"]["status"], "warn");
  EXPECT_EQ(
      view["bias"][1],
      ojson::parse(R"J({"name": "Weird", "verdict": "Sem viés", "status": "ok", "detail": "p 0.042 · 1200 giros"})J"));
  EXPECT_EQ(view["performance"][1]["value"], "62%");
  EXPECT_EQ(view["performance"][2],
            ojson::parse(R"J({"label": "Lucro simulado", "value": "R$ -0.00", "status": "danger"})J"));
  EXPECT_EQ(view["performance"][3]["value"], "R$ 3.00");
  EXPECT_EQ(view["risk_adjusted"][0]["value"], "nan");
  EXPECT_EQ(view["risk_adjusted"][0]["status"], "muted");
  EXPECT_EQ(view["risk_adjusted"][1]["value"], "-0.13");
  EXPECT_EQ(view["risk_adjusted"][1]["status"], "danger");
  EXPECT_EQ(view["risk_adjusted"][2]["status"], "ok");
  EXPECT_EQ(view["recommendation"], ojson::parse(R"J({"available": true, "title": "Divu — gatilho de 5 repetições",
      "confidence": "Média", "confidence_status": "warn", "holdout": "R$ +0.00", "holdout_status": "danger",
      "note": "amostra suficiente"})J"));
  r["recommendation"]["confidence"] = "odd";
  r["recommendation"]["holdout"] = ojson::object();
  view = report_rows(r);
  EXPECT_EQ(view["recommendation"]["confidence"], "Baixa");
  EXPECT_EQ(view["recommendation"]["confidence_status"], "muted");
  EXPECT_TRUE(view["recommendation"]["holdout"].is_null());
  EXPECT_EQ(view["recommendation"]["holdout_status"], "muted");

  const std::pair<double, std::pair<const char*, const char*>> dsr_cases[] = {{0.9, {"90%", "ok"}},
                                                                              {0.8999, {"90%", "warn"}},
                                                                              {0.5, {"50%", "warn"}},
                                                                              {0.4999, {"50%", "muted"}},
                                                                              {0.125, {"12%", "muted"}}};
  for (const auto& [d, want] : dsr_cases) {
    r["recommendation_dsr"] = ojson{{"dsr", d}};
    view = report_rows(r);
    EXPECT_EQ(view["overfit"]["dsr"], want.first) << d;
    EXPECT_EQ(view["overfit"]["status"], want.second) << d;
  }
  r["sector"] = ojson::parse(
      R"J({"reliable": true, "significant_sectors": ["arc@17"], "arc": 5, "hottest_sector_start": 17, "n": 900})J");
  EXPECT_EQ(report_rows(r)["sector"]["detail"], "arco de 5 bolsos iniciando no número 17");
  r["sector"]["significant_sectors"] = ojson::array();
  EXPECT_EQ(report_rows(r)["sector"]["detail"], "900 giros — geometria consistente com roda justa");
}

TEST(Insights, RowsForAFairAndAStronglyBiasedHistory) {
  const std::vector<int> fair = history_test::fair_spins(20260618, 1500);
  const ojson fair_view = report_rows(build_report(fair));
  EXPECT_EQ(fair_view["sample"], 1500);
  EXPECT_EQ(fair_view["headline"]["status"], "ok");
  for (const ojson& row : fair_view["bias"]) EXPECT_EQ(row["verdict"], "Sem viés") << row.dump();
  EXPECT_EQ(fair_view["bias"].size(), 6u);
  EXPECT_EQ(fair_view["sector"]["verdict"], "Sem setor dominante");
  EXPECT_EQ(fair_view["kelly"]["go"], false);
  EXPECT_EQ(fair_view["recommendation"]["available"], true);
  EXPECT_EQ(fair_view["overfit"]["available"], true);

  const std::vector<int> biased = biased_spins(7, 1500);
  const ojson report = build_report(biased);
  const ojson view = report_rows(report);
  EXPECT_EQ(view["headline"]["status"], "warn");
  EXPECT_EQ(
      view["headline"]["text"].get<std::string>().rfind("Padrões com significância estatística detectados: Números", 0),
      0u);
  EXPECT_EQ(view["bias"][0]["verdict"], "Viés detectado");
  EXPECT_EQ(view["bias"][0]["status"], "warn");
  EXPECT_EQ(view["sector"]["verdict"], "Setor físico quente");
  EXPECT_EQ(view["kelly"]["go"], true);
  EXPECT_EQ(view["kelly"]["number"], 17);
  EXPECT_GT(view["kelly"]["f_star"].get<double>(), 0.0);
}

TEST(Insights, TextReport) {
  const std::string empty = format_report(ojson::object());
  const std::string rule(64, '=');
  EXPECT_EQ(empty, rule + "\n  KVARO — RELATÓRIO DE INSIGHTS\n" + rule +
                       "\nAmostra: 0 giros\n\nPADRÕES & VIESES\n  Veredito: -\n"
                       "  Viés por número: p=nan significativo=None ()\n\n"
                       "DESEMPENHO (todas as estratégias, config padrão)\n"
                       "  apostas=None  win_rate=0.0%  lucro=R$+0.00  drawdown=R$0.00\n\n"
                       "RISCO AJUSTADO (baseline)\n  Sharpe=0.00  Sortino=0.00  Calmar=0.00\n"
                       "  Setor físico: amostra insuficiente (0 giros)\n\n"
                       "RECOMENDAÇÃO (otimizada sobre o histórico)\n"
                       "  (amostra insuficiente para recomendar — jogue mais para o Kvaro aprender)\n" +
                       rule);

  ojson r;
  r["n"] = 500;
  r["analysis"]["number_bias"] = ojson::parse(
      R"J({"p_value": 0.5, "significant": false, "note": "amostra suficiente", "hottest": 0, "coldest": 36})J");
  r["analysis"]["category_bias"]["color"] = ojson::parse(R"J({"p_value": 0.12345, "significant": true, "n": 480})J");
  r["analysis"]["category_bias"]["highlow"] = ojson::parse(R"J({"p_value": 1, "significant": false, "n": 480})J");
  r["baseline_backtest"] = ojson::parse(R"J({"bets": 40, "win_rate": 50, "profit": -12.5, "max_drawdown": 20})J");
  r["sector"] = ojson::parse(R"J({"reliable": true, "significant_sectors": [], "n": 500})J");
  r["recommendation"] =
      ojson::parse(R"J({"best_label": "divu.c5", "confidence": "high", "note": "", "holdout": null})J");
  r["recommendation_dsr"] = ojson::parse(R"J({"dsr": 0.875, "sharpe": 0.1})J");
  const std::string text = format_report(r);
  for (const char* line : {"  Mais quente: 0   Mais frio: 36\n", "  color   : p=0.1235 significativo=True (n=480)\n",
                           "  highlow : p=1.0000 significativo=False (n=480)\n",
                           "  apostas=40  win_rate=50.0%  lucro=R$-12.50  drawdown=R$20.00\n",
                           "  Setor físico: sem setor dominante (consistente com roda justa)\n",
                           "  Melhor config: divu.c5   confiança=high\n  \n  Robustez (DSR): 88%  (Sharpe=0.10)\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("holdout:"), std::string::npos);
  r["recommendation"]["holdout"] = ojson::parse(R"J({"profit": 3, "n": 60})J");
  EXPECT_NE(format_report(r).find("  Validação holdout: lucro=R$+3.00 (n=60)\n"), std::string::npos);
  r["recommendation"] = nullptr;
  EXPECT_EQ(format_report(r).find("DSR"), std::string::npos);
}

}  // namespace
}  // namespace kvaro
