// Chip composition, the amount checks, the refusal texts and the calibration readiness
// list: tables of cases against the calibration record alone.
#include <gtest/gtest.h>

#include "core/playloop/auto_player.hpp"
#include "core/playloop/bet_refusal.hpp"
#include "core/playloop/chip_composition.hpp"
#include "playloop_support.hpp"

namespace kvaro {
namespace {

using playtest::ScopedLogCapture;

// Chips at valid points for the given names only (in this order), the rest of the ten at 0.
CalibrationConfig chips_only(std::initializer_list<std::string> calibrated, std::string base = "5",
                             std::int64_t limit = 40) {
  CalibrationConfig c;
  int i = 1;
  for (const auto& name : calibrated) c.chips.set(name, {10 * i++, 50, "ficha_" + name});
  c.bet_chip = std::move(base);
  c.max_chip_clicks = limit;
  return c;
}

const std::initializer_list<std::string> kAllChips{"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"};

TEST(ChipComposition, CentsRoundHalfToEvenOnTheDoubleProduct) {
  EXPECT_EQ(amount_to_cents(1.005), 100);
  EXPECT_EQ(amount_to_cents(0.125), 12);
  EXPECT_EQ(amount_to_cents(0.295), 30);
  EXPECT_EQ(amount_to_cents(12.5), 1250);
  EXPECT_THROW(amount_to_cents(std::nan("")), std::domain_error);
  EXPECT_EQ(chip_name_cents("0.5"), 50);
  EXPECT_EQ(chip_name_cents("2.5"), 250);
  EXPECT_EQ(chip_name_cents("R$5"), std::nullopt);
  EXPECT_EQ(chip_name_cents("2,5"), std::nullopt);
  EXPECT_EQ(chip_name_cents(""), std::nullopt);
  EXPECT_EQ(chip_name_cents("inf"), std::nullopt);
}

struct CompositionCase {
  const char* what;
  CalibrationConfig config;
  double amount;
  ChipSequence expected;
  const char* log;  // a line that must be logged, or ""
};

TEST(ChipComposition, TableOfAmounts) {
  const std::vector<CompositionCase> cases = {
      {"30 in fives", chips_only(kAllChips), 30, {{"5", 6}}, ""},
      {"200: a count equal to the limit", chips_only(kAllChips), 200, {{"5", 40}}, ""},
      {"300 escalates to 20", chips_only(kAllChips), 300, {{"20", 15}}, ""},
      {"300 without 20 takes 50", chips_only({"0.5", "1", "2.5", "5", "50", "100"}), 300, {{"50", 6}}, ""},
      {"250: 20 does not divide", chips_only(kAllChips), 250, {{"50", 5}}, ""},
      {"205 is refused",
       chips_only(kAllChips),
       205,
       {},
       "Valor da aposta R$205.00 não é exato com as fichas calibradas; seriam colocados R$200.00"},
      {"7 is refused",
       chips_only(kAllChips),
       7,
       {},
       "Valor da aposta R$7.00 não é exato com as fichas calibradas; seriam colocados R$5.00"},
      {"1 is refused", chips_only(kAllChips), 1, {}, "seriam colocados R$5.00"},
      {"12.50 is refused",
       chips_only(kAllChips),
       12.5,
       {},
       "Valor da aposta R$12.50 não é exato com as fichas calibradas; seriam colocados R$10.00"},
      {"base 2.5", chips_only(kAllChips, "2.5"), 2.5, {{"2.5", 1}}, ""},
      {"base 0.5", chips_only(kAllChips, "0.5"), 1.5, {{"0.5", 3}}, ""},
      {"base not calibrated",
       chips_only({"1", "20"}),
       30,
       {{"1", 30}},
       "bet_chip '5' não calibrado — tentando escalar"},
      {"base not calibrated, only 20", chips_only({"20"}), 30, {}, "seriam colocados R$40.00"},
      {"base named 5.00", chips_only({"5.00"}), 10, {{"5.00", 2}}, "bet_chip '5' não calibrado"},
      {"limit 0 means no limit", chips_only(kAllChips, "5", 0), 1000, {{"5", 200}}, ""},
      {"limit 0, base missing",
       chips_only({"1", "20"}, "5", 0),
       6,
       {},
       "Valor da aposta R$6.00 não é exato com as fichas calibradas; seriam colocados R$20.00"},
      {"greedy 30", chips_only({"20", "5"}, ""), 30, {{"20", 1}, {"5", 2}}, ""},
      {"greedy 7.50", chips_only(kAllChips, " "), 7.5, {{"5", 1}, {"2.5", 1}}, ""},
      {"greedy 7 with fives",
       chips_only({"5"}, ""),
       7,
       {},
       "Valor da aposta R$7.00 não é exato com as fichas calibradas; seriam colocados R$5.00"},
      {"greedy below the smallest chip",
       chips_only({"1", "5"}, ""),
       0.4,
       {},
       "Valor da aposta R$0.40 é menor que a menor ficha calibrada R$1.00; nenhuma ficha será colocada."},
      {"greedy 60 is not searched", chips_only({"50", "20"}, ""), 60, {}, "seriam colocados R$50.00"},
      {"no chip calibrated", chips_only({}), 30, {}, ""},
      {"no chip, greedy", chips_only({}, ""), 30, {}, ""},
      {"zero amount", chips_only(kAllChips), 0, {}, ""},
      {"under half a cent", chips_only(kAllChips), 0.004, {}, ""},
      {"negative amount", chips_only(kAllChips), -5, {}, ""},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(calculate_chip_sequence(c.config, c.amount), c.expected) << c.what;
    if (*c.log) {
      EXPECT_EQ(log.cap->count(c.log), 1) << c.what;
    } else {
      EXPECT_EQ(log.cap->count("R$"), 0) << c.what;
    }
  }
}

TEST(ChipComposition, DenominationsAndTheOnePairForm) {
  CalibrationConfig c = chips_only({"5", "20", "1"});
  c.chips.set("2,5", {90, 50, "x"});  // not a number: left out
  c.chips.set("0", {95, 50, "x"});    // no value: left out
  EXPECT_EQ(chip_denoms_cents(c), (std::vector<ChipDenomination>{{"20", 2000}, {"5", 500}, {"1", 100}}));
  EXPECT_EQ(calculate_chip_clicks(c, 30), (std::pair<std::optional<std::string>, std::int64_t>{"5", 6}));
  c.bet_chip = "";
  EXPECT_EQ(calculate_chip_clicks(c, 47), (std::pair<std::optional<std::string>, std::int64_t>{"20", 2}));
  EXPECT_EQ(calculate_chip_clicks(c, 0.5), (std::pair<std::optional<std::string>, std::int64_t>{"1", 1}));
  EXPECT_EQ(calculate_chip_clicks(chips_only({}), 5),
            (std::pair<std::optional<std::string>, std::int64_t>{std::nullopt, 0}));
  EXPECT_TRUE(warn_chip_mismatch({}, 500));
}

TEST(ChipComposition, TotalCoherenceOfMultiTargetBets) {
  struct Case {
    double per;
    std::int64_t count;
    std::optional<double> total;
    bool ok;
    const char* log;
  };
  const std::vector<Case> cases = {
      {5, 2, 10, true, ""},
      {5, 2, 10.004, true, ""},
      {5, 2, 10.01, false, "Ardelo recusada: total esperado R$10.01 != R$5.0 x 2 alvos"},
      {5, 2, std::nullopt, true, ""},
      {0, 2, 10, false, "Ardelo recusada: valor não finito ou <= 0 (por alvo R$0.0, total R$10.0)"},
      {-5, 2, std::nullopt, false, "Ardelo recusada: valor não finito ou <= 0 (por alvo R$-5.0, total R$None)"},
      {std::nan(""), 2, 10, false, "por alvo R$nan"},
      {5, 2, INFINITY, false, "total R$inf)"},
      {5, 0, 10, false, "Ardelo recusada: total esperado R$10.0 != R$5.0 x 0 alvos"},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(total_is_coherent("Ardelo", c.per, c.count, c.total), c.ok) << c.log;
    if (*c.log) EXPECT_TRUE(log.cap->has("ERROR", c.log)) << c.log;
  }
}

TEST(BetRefusal, MessagesForEveryForm) {
  struct Case {
    std::string reason;
    RefusalAmount reserve, total;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"exposure_in_progress", {}, {}, "Aguardando liquidação da aposta anterior (exposure_in_progress)"},
      {"table_not_ready", {}, {}, "Aposta recusada (table_not_ready)"},
      {"xyz", {}, {}, "Aposta recusada (execution_blocked)"},
      {"", {}, {}, "Aposta recusada (execution_blocked)"},
      {"balance_below_plan", 5, 12.5, "Saldo abaixo do plano inteiro (R$12,5; reserva R$5) (balance_below_plan)"},
      {"balance_below_plan", 5, Decimal::from_text("12.50"),
       "Saldo abaixo do plano inteiro (R$12,5; reserva R$5) (balance_below_plan)"},
      {"balance_below_plan", 0, 1200, "Saldo abaixo do plano inteiro (R$1200; reserva R$0) (balance_below_plan)"},
      {"balance_below_plan", "5", "1E+2", "Saldo abaixo do plano inteiro (R$100; reserva R$5) (balance_below_plan)"},
      {"balance_below_plan", 5, {}, "Saldo abaixo do plano inteiro (reserva configurada R$5.00) (balance_below_plan)"},
      {"balance_below_plan", 5, 0, "Saldo abaixo do plano inteiro (reserva configurada R$5.00) (balance_below_plan)"},
      {"balance_below_plan", {}, {}, "Saldo abaixo do plano inteiro (balance_below_plan)"},
      {"balance_below_plan", {}, 12.5, "Saldo abaixo do plano inteiro (balance_below_plan)"},
      {"balance_below_plan", 0, {}, "Saldo abaixo do plano inteiro (balance_below_plan)"},
      {"balance_below_plan", "muito", 10, "Saldo abaixo do plano inteiro (balance_below_plan)"},
      {"balance_below_plan",
       2.675,
       {},
       "Saldo abaixo do plano inteiro (reserva configurada R$2.68) (balance_below_plan)"},
      {"balance_below_plan",
       2.665,
       {},
       "Saldo abaixo do plano inteiro (reserva configurada R$2.66) (balance_below_plan)"},
      {"balance_below_plan", 5, INFINITY,
       "Saldo abaixo do plano inteiro (reserva configurada R$5.00) (balance_below_plan)"},
      {"balance_below_plan", 5, std::nan(""),
       "Saldo abaixo do plano inteiro (reserva configurada R$5.00) (balance_below_plan)"},
  };
  for (const auto& c : cases) EXPECT_EQ(bet_refusal_message(c.reason, c.reserve, c.total), c.text) << c.reason;
  EXPECT_EQ(bet_refusal_message(std::optional<std::string>{}), "Aposta recusada (execution_blocked)");
}

TEST(BetRefusal, ReasonAndReleaseNeverFail) {
  const Recommendation rec = playtest::divu_bet(5);
  EXPECT_EQ(refusal_reason({}, rec), "execution_blocked");
  EXPECT_EQ(refusal_reason([](const Recommendation&) { return "awaiting_reconciliation"; }, rec),
            "awaiting_reconciliation");
  EXPECT_EQ(refusal_reason([](const Recommendation&) { return "xyz"; }, rec), "execution_blocked");
  EXPECT_EQ(refusal_reason([](const Recommendation&) -> std::string { throw std::runtime_error("x"); }, rec),
            "execution_blocked");

  ScopedLogCapture log;
  release_unclicked({}, rec);
  int released = 0;
  release_unclicked([&](const Recommendation& r) { released += r == rec; }, rec);
  EXPECT_EQ(released, 1);
  release_unclicked([](const Recommendation&) { throw std::runtime_error("livro travado"); }, rec);
  EXPECT_TRUE(log.cap->has("ERROR", "Falha ao liberar reserva de aposta não clicada: livro travado"));
}

TEST(CalibrationReadiness, RulesInTheirOrder) {
  playtest::RecordingPlatform platform;
  playtest::ScreenRig rig(platform);
  AutoPlayer player(*rig.capture, playtest::player_options(platform, rig.dir));
  const std::vector<std::string> all{"divu", "rirudi", "reraza", "ardelo", "rerive", "original"};

  EXPECT_TRUE(player.validate_calibration_for_strategies(all).empty());

  rig.capture->set_config(CalibrationConfig{});
  EXPECT_EQ(player.validate_calibration_for_strategies(all),
            (std::vector<std::string>{
                "⚡ Divu: posição VERMELHO não calibrada", "⚡ Divu: posição PRETO não calibrada",
                "🐍 Rirudi: posição BAIXO (1-18) não calibrada", "🐍 Rirudi: posição ALTO (19-36) não calibrada",
                "🪽 Reraza: posição PAR não calibrada", "🪽 Reraza: posição ÍMPAR não calibrada",
                "🔥 Ardelo: apenas 0/3 dúzias calibradas", "💜 Rerive: apenas 0/3 colunas calibradas",
                "⚡ Original: apenas 0/5 streets calibradas", "Botão LIMPAR não calibrado", "Nenhuma ficha calibrada"}));

  CalibrationConfig c = playtest::full_calibration();
  c.dozens.set("25-36", {0, 10, "duzia_3"});
  c.roi_result.width = 0;
  rig.capture->set_config(c);
  EXPECT_EQ(player.validate_calibration_for_strategies({"ardelo", "unknown"}),
            (std::vector<std::string>{"🔥 Ardelo: apenas 2/3 dúzias calibradas", "ROI de resultado não configurado"}));
  EXPECT_EQ(player.validate_calibration_for_strategies({}),
            (std::vector<std::string>{"ROI de resultado não configurado"}));

  c = CalibrationConfig{};
  c.clear_bet = {5, 5, "limpar"};
  c.chips.set("5000", {9, 9, "ficha_5000"});
  rig.capture->set_config(c);
  EXPECT_TRUE(player.validate_calibration_for_strategies({"rerive_x"}).empty());
}

}  // namespace
}  // namespace kvaro
