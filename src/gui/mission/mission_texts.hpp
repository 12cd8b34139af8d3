#pragma once
// Texts of the one-click panel's note that the stop and the mission end show.

namespace kvaro::gui {

// The note while a one-click mission bets for real.
inline constexpr const char* REAL_ON_TEXT = "Apostando (real). PARAR encerra.";
inline constexpr const char* STOPPING_TEXT = "Parando… aguardando resultado da rodada";
inline constexpr const char* STOPPED_TEXT = "Parado. Nenhuma aposta nova será feita.";
inline constexpr const char* FORCED_STOP_TEXT =
    "Parado na hora: o resultado da rodada em andamento ficou sem registro. Confira o saldo na mesa e use Conferir "
    "aposta antes de começar outra missão.";

inline constexpr const char* PARTIAL_PLACEMENT_TEXT =
    "Uma aposta foi interrompida no meio dos cliques: fichas podem ter ficado na mesa. Confira a mesa antes de "
    "iniciar outra missão. A reserva dessa aposta continua pendente no registro diário.";

}  // namespace kvaro::gui
