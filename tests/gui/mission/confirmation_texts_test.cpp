// The browser mission's money texts: the formatter, the stop-loss figure and
// texts, the plan, envelope and largest-stake lines, and the whole confirmation
// against the golden file of tests/tools/gen_mission_texts_golden.py.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/admission/admission_context.hpp"
#include "core/admission/attempt_policy.hpp"
#include "core/admission/strategy_policy.hpp"
#include "core/engine/strategy_manager.hpp"
#include "gui/mission/confirmation_texts.hpp"

namespace kvaro::gui::mission_texts {
namespace {

using nlohmann::json;

json golden() {
  std::ifstream in(std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/mission_texts/golden.json");
  EXPECT_TRUE(in.good());
  return json::parse(in);
}

SettingValue value_of(const json& c) {
  const std::string kind = c.at("kind");
  const std::string text = c.at("value");
  if (kind == "none") return {};
  if (kind == "bool") return text == "true";
  if (kind == "int") return std::int64_t{std::stoll(text)};
  if (kind == "float") return std::stod(text);  // repr texts read back exactly
  if (kind == "decimal") return Decimal::from_text(text);
  return text;
}

SettingValue json_value(const json& v) {
  if (v.is_null()) return {};
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return v.get<double>();
}

// The settings of a golden configuration: its plans, which are also its caps.
AdmissionSettings settings_of(const json& cfg) {
  auto plans = std::make_shared<CapsTable>();
  for (const auto& [key, levels] : cfg.at("plans").items()) {
    for (std::size_t level = 0; level < levels.size(); ++level)
      plans->set({key, static_cast<std::int64_t>(level)},
                 cap_pair(json_value(levels[level][0]), json_value(levels[level][1])));
  }
  CapEntry override_entry{};
  if (!cfg.at("cap_override").is_null())
    override_entry = cap_pair(json_value(cfg["cap_override"][0]), json_value(cfg["cap_override"][1]));
  return AdmissionSettings({.strategy_level_caps = plans,
                            .percent_caps = PERCENT_CAPS(),
                            .cap_override = override_entry,
                            .original_recoveries = cfg.at("original_recoveries").get<std::int64_t>(),
                            .strategy_level_plans = plans});
}

MissionEngine engine_of(const json& cfg) {
  MissionEngine e;
  e.active = StrategySet::of(cfg.at("active").get<std::vector<std::string>>());
  e.original_level = cfg.at("original_recoveries").get<std::int64_t>();
  e.stop_loss_fraction = cfg.at("stop_loss_pct").get<double>();
  e.stop_win_amount = cfg.at("stop_win_amount").get<double>();
  e.bankroll = cfg.at("bankroll").get<double>();
  e.initial_bankroll = cfg.at("initial_bankroll").get<double>();
  e.bankroll_proven = cfg.at("bankroll_proven").get<bool>();
  e.original_zero = cfg.at("original_zero").get<bool>();
  return e;
}

// A session that answers fixed values, for the choice of settings and the provider.
struct FixedSession {
  std::string mission_id;
  std::string provider;
  AdmissionSettings running{AdmissionSettingsFields{}};
  std::vector<PreviewRequest> previews{};
  AdmissionSettings preview{AdmissionSettingsFields{}};
  bool status_fails = false;

  MissionSessionView view() {
    return MissionSessionView{
        .mission_id = [this] { return mission_id; },
        .admission_settings = [this] { return running; },
        .preview_mission_settings =
            [this](const PreviewRequest& r) {
              previews.push_back(r);
              return preview;
            },
        .provider =
            [this] {
              if (status_fails) throw std::runtime_error("status ilegível");
              return provider;
            },
    };
  }
};

TEST(MissionTexts, BrlAndStopLossMatchTheDecimalGolden) {
  const json g = golden();
  ASSERT_GE(g.at("brl").size(), 20u);
  for (const json& c : g["brl"]) {
    EXPECT_EQ(brl(value_of(c)), c.at("expected").get<std::string>()) << c.dump();
  }
  MissionEngine engine;
  for (const json& c : g.at("stop_loss")) {
    engine.stop_loss_fraction = std::stod(c.at("fraction").get<std::string>());
    const std::optional<Decimal> figure = mission_stop_loss(engine, std::stod(c.at("bankroll").get<std::string>()));
    ASSERT_TRUE(figure.has_value()) << c.dump();
    EXPECT_EQ(figure->to_string(), c.at("expected").get<std::string>()) << c.dump();
  }
}

TEST(MissionTexts, ConfirmationMatchesTheGoldenText) {
  const json g = golden();
  ASSERT_EQ(g.at("confirmations").size(), 4u);
  for (const json& cfg : g["confirmations"]) {
    const std::string name = cfg.at("name");
    FixedSession session;
    session.provider = cfg.at("provider");
    const MissionSessionView view = session.view();
    ConfirmationInputs inputs{.balance = json_value(cfg.at("balance")),
                              .current = cfg.at("current").get<bool>(),
                              .daily_loss_cap = json_value(cfg.at("daily_loss_cap"))};
    if (!cfg.at("source").is_null()) inputs.source = cfg["source"].get<std::string>();
    EXPECT_EQ(confirmation_text(engine_of(cfg), settings_of(cfg), &view, inputs), cfg.at("expected").get<std::string>())
        << name;
  }
}

TEST(MissionTexts, StopLossFigure) {
  MissionEngine engine;
  EXPECT_FALSE(mission_stop_loss(engine, SettingValue{}));
  EXPECT_EQ(mission_stop_loss(engine, std::int64_t{1000}), Decimal(100));
  engine.original_zero = true;  // the session fixes the Original's stop itself
  EXPECT_FALSE(mission_stop_loss(engine, 1000.0));
  engine.original_zero = false;
  EXPECT_THROW(mission_stop_loss(engine, SettingValue{true}), DecimalInvalidOperation);
}

TEST(MissionTexts, StopLossTextForEachSituation) {
  MissionEngine engine;  // 0.1 of the bankroll
  const std::string unproven_tail = " (saldo não comprovado: valor máximo, recalculado sobre o 1º saldo lido da mesa)";
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(_stop_loss_text(engine, Decimal(1000), false, false),
            Pair("stop-loss de até R$100" + unproven_tail, "esse valor"));
  EXPECT_EQ(_stop_loss_text(engine, Decimal(1000), true, false), Pair("stop-loss de R$100", "R$100"));
  const Pair no_anchor{"stop-loss: saldo não comprovado", "o valor do stop-loss"};
  EXPECT_EQ(_stop_loss_text(engine, std::nullopt, false, false), no_anchor);
  EXPECT_EQ(_stop_loss_text(engine, Decimal(0), true, false), no_anchor);

  // A running mission anchors on the engine's starting bankroll, whatever the caller passed.
  engine.initial_bankroll = 1500.0;
  engine.bankroll_proven = true;
  EXPECT_EQ(_stop_loss_text(engine, Decimal(10), false, true), Pair("stop-loss de R$150", "R$150"));
  engine.bankroll_proven = false;
  EXPECT_EQ(_stop_loss_text(engine, Decimal(10), false, true).first, "stop-loss de até R$150" + unproven_tail);
  engine.initial_bankroll.reset();  // an engine without one: its bankroll
  engine.bankroll = 1234.56;
  EXPECT_EQ(_stop_loss_text(engine, std::nullopt, true, true).first, "stop-loss de R$123,46");

  // The Original without recovery: only `proven` chooses.
  engine.original_zero = true;
  EXPECT_EQ(_stop_loss_text(engine, Decimal::from_text("250.55"), true, true), Pair("stop-loss de R$25,06", "R$25,06"));
  EXPECT_EQ(_stop_loss_text(engine, Decimal(1000), false, true),
            Pair("stop-loss de 10% do saldo comprovado da mesa (saldo não comprovado)", "esse valor"));
  engine.stop_loss_fraction = 0.125;
  EXPECT_EQ(_stop_loss_text(engine, std::nullopt, false, false).first,
            "stop-loss de 12.5% do saldo comprovado da mesa (saldo não comprovado)");
}

AdmissionSettings plans_settings(std::int64_t recoveries, CapsTable table) {
  auto plans = std::make_shared<const CapsTable>(std::move(table));
  return AdmissionSettings({.strategy_level_caps = plans,
                            .percent_caps = PERCENT_CAPS(),
                            .original_recoveries = recoveries,
                            .strategy_level_plans = plans});
}

TEST(MissionTexts, PlanLinesLevelsAndLargestStake) {
  const CapsTable table{{{"original", 0}, cap_pair(std::int64_t{5}, std::int64_t{25})},
                        {{"divu", 0}, cap_pair(std::int64_t{2}, std::int64_t{6})},
                        {{"divu", 1}, cap_pair(std::int64_t{6}, std::int64_t{18})},
                        {{"reraza", 0}, cap_pair(std::int64_t{3}, std::int64_t{18})},
                        {{"reraza", 1}, cap_pair(std::int64_t{0}, std::int64_t{0})}};
  const AdmissionSettings two = plans_settings(2, table);
  const AdmissionSettings zero = plans_settings(0, table);
  EXPECT_EQ(_levels(zero, "original"), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(_levels(two, "original"), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(_levels(zero, "rerive"), (std::vector<std::int64_t>{0, 1}));

  EXPECT_EQ(_plan_line(two, "original"),
            "Original: base R$25 (5×R$5) · recuperação 1 = R$150 (5×R$30) · recuperação 2 = R$900 (5×R$180)");
  EXPECT_EQ(
      _plan_line(zero, "original"),
      "Original: base R$25 (5×R$5)\nOriginal sem recuperação: R$5 por alvo / R$25 total; sem reserva de Nv1/Nv2.");
  EXPECT_EQ(_plan_line(two, "divu"), "Divu: base R$6 · recuperação R$18");
  // A refused plan member is written as no amount.
  EXPECT_EQ(_plan_line(two, "reraza"), "Reraza: base R$18 · recuperação saldo não comprovado");
  EXPECT_THROW(_plan_line(two, "rirudi"), std::out_of_range);

  MissionEngine engine;
  engine.active = {"divu", "original"};
  using Stake = std::pair<Decimal, std::string>;
  EXPECT_EQ(_largest_stake(engine, zero), Stake(Decimal(25), "Original base"));
  EXPECT_EQ(_largest_stake(engine, plans_settings(1, table)), Stake(Decimal(150), "Original recuperação 1"));
  // Equal totals: the key first in alphabetical order keeps the label; a refused level is skipped.
  engine.active = {"reraza", "divu"};
  EXPECT_EQ(_largest_stake(engine, two), Stake(Decimal(18), "Divu recuperação"));
  engine.active = {};
  EXPECT_EQ(_largest_stake(engine, two), Stake(Decimal(0), ""));
  EXPECT_EQ(_stop_loss_line(engine, two, Decimal(1000), true, false),
            "• stop-loss de R$100: a sessão termina quando a perda realizada chegar a R$100;");
  engine.active = {"original"};
  EXPECT_EQ(_stop_loss_line(engine, two, Decimal(1000), true, false),
            "• stop-loss de R$100: a sessão termina quando a perda realizada chegar a R$100; a aposta em andamento "
            "pode passar desse valor em até R$900 (maior aposta das estratégias ativas: Original recuperação 2);");
}

TEST(MissionTexts, EnvelopeLinesChooseTheirSettingsAndReportRefusedLevels) {
  MissionEngine engine;
  engine.active = {"reraza", "divu"};
  const CapsTable table{{{"divu", 0}, cap_pair(std::int64_t{2}, std::int64_t{2})},
                        {{"divu", 1}, cap_pair(std::int64_t{6}, std::int64_t{6})},
                        {{"reraza", 0}, cap_pair(std::int64_t{3}, std::int64_t{3})},
                        {{"reraza", 1}, cap_pair(std::int64_t{9}, std::int64_t{0})}};
  const AdmissionSettings given = plans_settings(1, table);
  const std::vector<std::string> expected{
      "Divu base: R$2 por alvo / R$2 total", "Divu recuperação 1: R$6 por alvo / R$6 total",
      "Reraza base: R$3 por alvo / R$3 total", "Reraza recuperação 1: envelope inválido; nível recusado"};
  EXPECT_EQ(envelope_lines(engine, nullptr, std::nullopt, given), expected);

  // No settings given: the running mission's when there is one, else the session's preview.
  FixedSession session;
  session.running = given;
  session.preview = plans_settings(1, {});
  const MissionSessionView view = session.view();
  session.mission_id = "m-1";
  EXPECT_EQ(envelope_lines(engine, &view, std::nullopt), expected);
  EXPECT_TRUE(session.previews.empty());
  session.mission_id.clear();
  const std::vector<std::string> refused = envelope_lines(engine, &view, std::nullopt);
  ASSERT_EQ(session.previews.size(), 1u);
  EXPECT_FALSE(session.previews[0].continuous);
  EXPECT_EQ(refused[0], "Divu base: envelope inválido; nível recusado");

  // No session: the engine's own settings, whose default envelopes are all valid.
  for (const std::string& line : envelope_lines(engine, nullptr, Decimal(1000)))
    EXPECT_EQ(line.find("inválido"), std::string::npos) << line;
  engine.active = {};
  EXPECT_TRUE(envelope_lines(engine, nullptr, std::nullopt).empty());
}

TEST(MissionTexts, ConfirmationChoosesPreviewOrRunningSettings) {
  StrategyManager manager;
  manager.configure({{"stop_loss_pct", 15}, {"stop_win_amount", 80}, {"divu_base_unit", 2.5}});
  manager.set_active_strategies({"divu", "original"});
  MissionEngine engine = read_mission_engine(manager);
  EXPECT_DOUBLE_EQ(engine.stop_loss_fraction, 0.15);
  EXPECT_DOUBLE_EQ(engine.base_unit("divu"), 2.5);
  EXPECT_EQ(engine.active, StrategySet({"divu", "original"}));

  // No session: the engine's standalone settings, and the balance-reader line.
  const MissionConfirmation alone = mission_confirmation(engine, nullptr, {.balance = 1000.0, .source = "digitada"});
  EXPECT_EQ(alone.settings, standalone_settings(engine));
  EXPECT_EQ(alone.text, confirmation_text(engine, alone.settings, nullptr, {.balance = 1000.0, .source = "digitada"}));
  EXPECT_NE(alone.text.find("\nSaldo não comprovado — aguardando leitura.\n"), std::string::npos);
  EXPECT_NE(alone.text.find("\nCada aposta só sai se couber"), std::string::npos);
  EXPECT_NE(alone.text.find("\n• meta de R$80;\n• saldo insuficiente"), std::string::npos);

  // A session without a running mission previews a continuous mission, even with `current`.
  FixedSession session;
  session.provider = "skywind";
  session.preview = alone.settings;
  const MissionSessionView view = session.view();
  const MissionConfirmation start = mission_confirmation(engine, &view, {.current = true});
  ASSERT_EQ(session.previews.size(), 1u);
  EXPECT_TRUE(session.previews[0].continuous);
  EXPECT_EQ(session.previews[0].original_recoveries, 2);
  EXPECT_EQ(session.previews[0].base_units, configured_units(engine));
  EXPECT_NE(start.text.find(std::string(WATCH_ONLY_TEXT) + ": nenhuma aposta"), std::string::npos);

  // With a running mission and `current`: that mission's settings, no preview.
  session.mission_id = "m-7";
  session.running = alone.settings.replace([](AdmissionSettingsFields& f) { f.original_recoveries = 0; });
  const MissionConfirmation running = mission_confirmation(engine, &view, {.current = true});
  EXPECT_EQ(session.previews.size(), 1u);
  EXPECT_EQ(running.settings, session.running);
  EXPECT_NE(running.text.find("Original sem recuperação"), std::string::npos);
}

TEST(MissionTexts, ConfirmationPolicyAndOptionalLines) {
  MissionEngine engine;
  engine.active = {"original"};
  const CapsTable fitting{{{"original", 0}, cap_pair(std::int64_t{5}, std::int64_t{25})},
                          {{"original", 1}, cap_pair(std::int64_t{30}, std::int64_t{150})}};
  // Two recoveries are validated as one: no level-2 envelope is needed, the plan line keeps level 2.
  const std::string text = confirmation_text(engine, plans_settings(2, fitting), nullptr, {});
  EXPECT_NE(text.find("recuperação 2 = R$900"), std::string::npos);
  EXPECT_EQ(text.find("Teto explícito"), std::string::npos);
  EXPECT_EQ(text.find("teto de perda diária"), std::string::npos);

  CapsTable narrow = fitting;
  narrow.set({"original", 1}, cap_pair(std::int64_t{30}, std::int64_t{100}));
  EXPECT_THROW(
      {
        try {
          confirmation_text(engine, plans_settings(1, narrow), nullptr, {});
        } catch (const MissionPolicyError& e) {
          EXPECT_STREQ(e.what(), "Original: configuração fora da política; missão não iniciada.");
          throw;
        }
      },
      MissionPolicyError);

  // An explicit ceiling with one member only, and a daily cap too small to be one.
  const AdmissionSettings capped = plans_settings(1, fitting).replace([](AdmissionSettingsFields& f) {
    f.cap_override = std::vector<SettingValue>{SettingValue{}, SettingValue{std::int64_t{900}}};
  });
  const std::string capped_text = confirmation_text(engine, capped, nullptr, {.daily_loss_cap = std::int64_t{0}});
  EXPECT_NE(capped_text.find("\nTeto explícito da configuração: sem limite por alvo / R$900 total; apostas acima "
                             "dele são recusadas.\nA sessão só termina por:"),
            std::string::npos);
  EXPECT_EQ(capped_text.find("teto de perda diária"), std::string::npos);
}

TEST(MissionTexts, ProviderReadsBalanceInDoubt) {
  EXPECT_TRUE(provider_reads_balance(nullptr));
  FixedSession session;
  const MissionSessionView view = session.view();
  for (const auto& [provider, reads] : std::vector<std::pair<std::string, bool>>{{"", true},
                                                                                 {"playtech", true},
                                                                                 {"evolution", true},
                                                                                 {"ezugi", true},
                                                                                 {"pragmatic", false},
                                                                                 {"skywind", false}}) {
    session.provider = provider;
    EXPECT_EQ(provider_reads_balance(&view), reads) << provider;
  }
  session.status_fails = true;
  EXPECT_TRUE(provider_reads_balance(&view));
}

TEST(MissionTexts, FinancialStatusAndTheBetCheckRule) {
  EXPECT_EQ(financial_status(RefusalCode::balance_unknown, "playtech"),
            "Saldo não comprovado — aguardando leitura (balance_unknown)");
  EXPECT_EQ(financial_status(RefusalCode::journal_unavailable), "Diário de apostas indisponível (journal_unavailable)");
  EXPECT_EQ(financial_status(RefusalCode::exposure_in_progress, "skywind"),
            "Aguardando liquidação da aposta anterior (exposure_in_progress)");
  for (const char* provider : {"pragmatic", "skywind"}) {
    EXPECT_EQ(financial_status(RefusalCode::balance_unknown, provider),
              std::string(WATCH_ONLY_TEXT) +
                  ": leitor de saldo indisponível neste provedor; nenhuma aposta é feita "
                  "nesta mesa (balance_unknown).");
  }
  EXPECT_FALSE(financial_status(RefusalCode::plan_not_composable));
  EXPECT_FALSE(financial_status(std::nullopt));

  struct Case {
    AttemptSettlement status;
    bool needs;
  };
  const std::vector<Case> cases{
      {{journal::attempt_state_from_text("confirmed")}, false},
      {{journal::attempt_state_from_text("confirmed"), false, true}, true},  // an attempt of an earlier run
      {{journal::attempt_state_from_text("confirmed"), true}, true},
      {{journal::attempt_state_from_text("confirmed"), true, false, true}, true},  // uncertain wins over auto no-effect
      {{journal::attempt_state_from_text("confirmed"), false, true, true}, false},
      {{journal::attempt_state_from_text("reconciled_no_effect")}, true},
      {{journal::attempt_state_from_text("reconciled_no_effect"), false, false, true}, false},
      {{journal::attempt_state_from_text("reconciled_effect")}, true},
      {{journal::attempt_state_from_text("reconciled_unresolved")}, true},
      {{journal::attempt_state_from_text("click_started"), true, true}, false},
      {{journal::attempt_state_from_text("")}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_settlement(c.status), c.needs)
        << journal::state_text(c.status.attempt_state) << c.status.settlement_uncertain
        << c.status.previous_session_attempt << c.status.auto_no_effect;
  }
}

}  // namespace
}  // namespace kvaro::gui::mission_texts
