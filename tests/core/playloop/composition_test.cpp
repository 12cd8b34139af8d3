// The screen path's chips, the refusal texts and the calibration readiness list:
// tables of cases against the calibration record alone.
#include <gtest/gtest.h>

#include "core/playloop/auto_player.hpp"
#include "core/playloop/bet_refusal.hpp"
#include "playloop_support.hpp"

namespace kvaro {
namespace {

using playtest::ScopedLogCapture;

// Chips at valid points for the given names only, the rest of the ten at 0.
CalibrationConfig chips_only(std::initializer_list<std::string> calibrated, std::string base = "5",
                             std::int64_t limit = 40) {
  CalibrationConfig c;
  int i = 1;
  for (const auto& name : calibrated) c.chips.set(name, {10 * i++, 50, "ficha_" + name});
  c.bet_chip = std::move(base);
  c.max_chip_clicks = limit;
  return c;
}

TEST(ChipComposition, ScreenPathComposesFromTheChipsAtAValidPoint) {
  CalibrationConfig c = chips_only({"20", "5", "5000"}, " 2.5", 7);
  c.chips.set("pix", {70, 50, "x"});  // calibrated, but no number: composition leaves it out
  const ChipSet chips = calibrated_chips(c);
  // The calibration's order (the ten default chips first), its base chip and limit as they are.
  EXPECT_EQ(chips.values, (std::vector<std::string>{"5", "20", "5000", "pix"}));
  EXPECT_EQ(chips.base_chip, " 2.5");
  EXPECT_EQ(chips.max_clicks, 7);
  EXPECT_TRUE(calibrated_chips(CalibrationConfig{}).values.empty()) << "the ten default chips are at no point";
  EXPECT_EQ(calculate_chip_sequence(calibrated_chips(chips_only({"20", "5"})), 30), (ChipSequence{{"5", 6}}));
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
  // The road's answers, or its failure (a text of its own for each call).
  struct Road : playtest::QuietRoad {
    std::function<std::string()> says;
    std::function<void(const Recommendation&)> gives_back;
    std::string refusal(const Recommendation&) override { return says ? says() : std::string(); }
    void release(const Recommendation& r) override {
      if (gives_back) gives_back(r);
    }
  };
  const Recommendation rec = playtest::divu_bet(5);
  Road road;
  EXPECT_EQ(refusal_reason(road, rec), RefusalCode::execution_blocked);
  road.says = [] { return "awaiting_reconciliation"; };
  EXPECT_EQ(refusal_reason(road, rec), RefusalCode::awaiting_reconciliation);
  road.says = [] { return "xyz"; };
  EXPECT_EQ(refusal_reason(road, rec), RefusalCode::execution_blocked);
  road.says = []() -> std::string { throw std::runtime_error("x"); };
  EXPECT_EQ(refusal_reason(road, rec), RefusalCode::execution_blocked);

  ScopedLogCapture log;
  release_unclicked(road, rec);
  int released = 0;
  road.gives_back = [&](const Recommendation& r) { released += r == rec; };
  release_unclicked(road, rec);
  EXPECT_EQ(released, 1);
  road.gives_back = [](const Recommendation&) { throw std::runtime_error("livro travado"); };
  release_unclicked(road, rec);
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
