#include "core/playloop/screen_bet_road.hpp"

#include "core/playloop/auto_player.hpp"
#include "core/screen/screen_frame.hpp"

namespace kvaro {

BetPlacement ScreenBetRoad::place(const Recommendation& rec, double bet_size) {
  if (observation_) {
    screen_log()->warning("Observação: aposta {} descartada sem clique.", to_text(rec.strategy));
    return {};
  }
  return {.outcome = player_.place_screen_bet(rec, bet_size)};
}

bool ScreenBetRoad::confirm(const Recommendation& rec, double amount) {
  try {
    book_clicked(rec.strategy, amount);
  } catch (const std::exception& e) {
    screen_log()->error("Erro ao confirmar aposta: {}", e.what());
  }
  return true;
}

}  // namespace kvaro
