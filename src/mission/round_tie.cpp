// What ties a browser mission's number to the round and table of the bets in play. A
// number may settle a bet only when nothing between the bet's clicks and the number
// shows that it could be another round's or another table's: the live source kept its
// continuity and its table, the session kept its table, and, where the table's dealer
// phase is read, the table did not open and close a whole round before the number, and,
// on every table, the number did not come past the table's limit after the number before
// it (longer than one of its rounds, shorter than two). A bet goes out only where one of
// the last two can be judged.
// Anything else leaves the bets in play to the uncertain settlement (the bet check).
#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/live_source/live_number_source.hpp"
#include "core/playloop/bet_road.hpp"
#include "mission/mission_log.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::mission {

namespace {

constexpr const char* kRoundTieLogger = "gui.main_app";
// The least time between two reads of the dealer's phase while a bet waits.
constexpr double kRoundWatchInterval = 0.5;
// How far a number's receipt time as the loop takes it may lie from the source's own
// stamp of it: rounding before, the hand-over from the queue after.
constexpr double kReceiptStampSlackS = 0.001;
constexpr double kReceiptHandOverS = 1.0;

// The session's bound table, as one text; a status that cannot be read names no table
// any number can be tied to.
std::string session_table(const std::shared_ptr<session::SingleTableSession>& session) {
  if (!session) return {};
  try {
    const session::SessionStatus status = session->snapshot_status();
    return std::string(session::provider_text(status)) + "|" + status.capability_map_sha256;
  } catch (const std::exception& e) {
    log(LogLevel::warning, kRoundTieLogger, std::string("mesa da sessão ilegível no número: ") + e.what());
    return "?";
  }
}

}  // namespace

std::optional<UntiedNumber> MissionRunner::number_untied(int number) {
  const std::string n = std::to_string(number);
  if (!browser_backend_.load()) {
    live_continuity_.reset();
    round_watch_.reset();
    table_rhythm_.reset();
    rhythm_told_.reset();
    return std::nullopt;
  }
  const std::shared_ptr<PlayLoop> loop = play_loop();
  const std::shared_ptr<LiveNumberSource> source = loop ? loop->live_source() : nullptr;
  std::optional<UntiedNumber> out;
  bool other_table = false;
  if (!source) {
    live_continuity_.reset();
  } else {
    const NumberTie now{source.get(), source->continuity_breaks(), source->table_changes(),
                        session_table(browser_session())};
    if (live_continuity_ && live_continuity_->source == now.source) {
      if (live_continuity_->tables != now.tables || live_continuity_->table != now.table) {
        other_table = true;
        out = UntiedNumber{
            "Mesa trocada antes do número " + n +
                ": ele veio de outra mesa ou provedor (a mesa da sessão ou a dos números mudou)",
            "Mesa trocada: o número " + n + " veio de outra mesa ou provedor; não é o da rodada da aposta em jogo."};
      } else if (live_continuity_->breaks != now.breaks) {
        out = UntiedNumber{
            "Rodada perdida: a fonte ao vivo foi interrompida antes do número " + n +
                "; o giro anterior pode não ter sido recebido",
            "Rodada perdida: a fonte ao vivo foi interrompida; o número " + n + " pode não ser o da rodada da aposta.",
            "Fonte ao vivo interrompida antes do número " + n + "; nenhuma aposta estava em jogo."};
      }
    }
    live_continuity_ = now;
  }
  const std::optional<double> received = result_received_at();
  if (!out && round_watch_ && round_watch_->lost_at && received && *round_watch_->lost_at < *received) {
    out = UntiedNumber{
        "Rodada perdida: a mesa fechou, abriu e fechou de novo as apostas depois do clique, antes do "
        "número " +
            n + "; o resultado da rodada da aposta não foi recebido",
        "Rodada perdida: a mesa abriu e fechou outra rodada sem o resultado da aposta; o número " + n +
            " não é o da rodada da aposta."};
  }
  // Every provider, with or without a dealer phase to read: a number that came past the
  // table's limit after the number before it, longer than one of its rounds and shorter
  // than two, follows a round whose number never arrived.
  if (received) {
    if (other_table) {  // another table keeps another rhythm
      table_rhythm_.reset();
      rhythm_told_.reset();
    }
    if (!std::exchange(rhythm_seeded_, true) && source) seed_table_rhythm(*source, *received);
    const std::optional<TableRhythm::Late> late = table_rhythm_.observe(*received);
    if (const std::optional<TableRhythm::Doubt> doubt = table_rhythm_.doubt()) doubt_settled_round(number, *doubt);
    if (!out && late && late->new_pace) {
      // Two numbers in a row at one length past the limit: the table's pace changed.
      // Which round this one is cannot be told yet, so it settles no bet either. Where the
      // table shows no phase, round_unproven holds the bets until the new pace is known.
      const std::string changed = fmt::format(
          "Mudança de ritmo da mesa: o número {} chegou {:.0f}s depois do anterior, o segundo seguido além do "
          "limite desta mesa ({:.0f}s) no mesmo ritmo; a mesa mudou de ritmo e ele é aprendido de novo.",
          number, late->interval_s, late->sides.limit_s);
      shared_->post(InfoText{changed});  // logged by the caller with the number's gap
      out = UntiedNumber{changed, fmt::format("Mudança de ritmo da mesa: o número {} chegou {:.0f}s depois do "
                                              "anterior; pode não ser o da rodada da aposta.",
                                              number, late->interval_s)};
    } else if (!out && late) {
      out = UntiedNumber{
          fmt::format("Rodada perdida: o número {} chegou {:.0f}s depois do anterior, além do limite desta mesa "
                      "({:.0f}s, entre uma rodada de até {:.0f}s e duas de ao menos {:.0f}s); o resultado da rodada "
                      "da aposta pode não ter sido recebido",
                      number, late->interval_s, late->sides.limit_s, late->sides.single_s, late->sides.two_s),
          fmt::format("Rodada perdida: o número {} chegou {:.0f}s depois do anterior (uma rodada desta mesa dura até "
                      "cerca de {:.0f}s, duas ao menos {:.0f}s); pode não ser o da rodada da aposta.",
                      number, late->interval_s, late->sides.single_s, late->sides.two_s),
          fmt::format("Fora do ritmo da mesa: o número {} chegou {:.0f}s depois do anterior, além do limite desta mesa "
                      "({:.0f}s); nenhuma aposta estava em jogo.",
                      number, late->interval_s, late->sides.limit_s)};
    }
  }
  return out;
}

void MissionRunner::doubt_settled_round(int number, const TableRhythm::Doubt& doubt) {
  const LastSettled settled = std::exchange(last_settled_, {});
  const std::string of = doubt.rounds == 2 ? "cerca de metade do anterior" : "cerca de um terço do anterior";
  if (settled.bets.empty()) {
    log(LogLevel::info, kRoundTieLogger,
        fmt::format("Ritmo mais rápido na mesa: o número {} chegou {:.0f}s depois do anterior, {}; o número "
                    "anterior pode ter vindo depois de uma rodada perdida; nenhuma aposta foi liquidada por ele.",
                    number, doubt.interval_s, of));
    return;
  }
  const std::shared_ptr<session::SingleTableSession> session = browser_session();
  bool recorded = true;
  for (const auto& [strategy, attempt] : settled.bets) {
    bool doubted = false;
    try {
      doubted = session && session->doubt_round_result(attempt);
    } catch (const std::exception& e) {
      log(LogLevel::warning, kRoundTieLogger,
          fmt::format("número da rodada em dúvida ({}): falha ao marcar a tentativa {}: {}", strategy, attempt,
                      e.what()));
    }
    recorded = recorded && doubted;
  }
  const std::string told = fmt::format(
      "Ritmo mais rápido na mesa: o número {} chegou {:.0f}s depois do anterior, {}; o número anterior ({}) pode ter "
      "vindo de uma rodada depois da rodada da aposta. Confira a aposta em Conferir aposta.",
      number, doubt.interval_s, of, settled.number);
  log(LogLevel::warning, kRoundTieLogger, told);
  shared_->post(ErrorText{told});
  if (recorded) return;
  // Fail closed: a doubt the journal does not hold could be lost at a restart, or the
  // bet's settlement is the journal's own and no check can change it.
  const std::string stopped = "A dúvida sobre o número " + std::to_string(settled.number) +
                              " não pôde ser guardada para a conferência no diário de apostas: apostas reais paradas. "
                              "Confira no histórico do cassino o resultado da rodada da aposta.";
  log(LogLevel::error, kRoundTieLogger, stopped);
  shared_->post(ErrorText{stopped});
  if (shared_->is_running.load()) stop_auto(RefusalCode::mission_stopped);
}

void MissionRunner::seed_table_rhythm(const LiveNumberSource& source, double received) {
  const std::vector<double> receipts = source.table_tab_receipts();
  // This number is the tab's last one received by its own receipt time (the loop's time
  // lags the source's stamp by the hand-over); the ones before it are the tab's earlier
  // numbers. A run that does not reach this number, started over since, proves nothing.
  const auto after = std::upper_bound(receipts.begin(), receipts.end(), received + kReceiptStampSlackS);
  if (after == receipts.begin() || received - *(after - 1) > kReceiptHandOverS) return;
  const auto own = after - 1;
  for (auto it = receipts.begin(); it != own; ++it) (void)table_rhythm_.observe(*it);
  if (own != receipts.begin())
    log(LogLevel::info, kRoundTieLogger,
        fmt::format("ritmo da mesa: {} número(s) da aba da mesa recebidos antes da missão", own - receipts.begin()));
}

std::optional<std::string> MissionRunner::round_unproven() {
  using State = TableRhythm::State;
  const State state = table_rhythm_.state();
  if (state == State::known) return std::nullopt;
  // The round watch follows the phase of a table that shows one.
  if (browser_bets_open()) return std::nullopt;
  if (state == State::learning)
    return fmt::format(
        "Aprendendo o ritmo da mesa: {} de {} números. A mesa não mostra a fase das apostas; até conhecer o ritmo "
        "dela, nenhuma aposta real sai.",
        table_rhythm_.numbers_learnt(), TableRhythm::MIN_SAMPLES + 1);
  if (const std::optional<TableRhythm::Late> late = table_rhythm_.off_pace()) {
    if (state == State::off_pace && late->faster)
      return fmt::format(
          "Ritmo mais rápido na mesa: um número chegou {:.0f}s depois do anterior, bem abaixo das rodadas desta mesa "
          "(uma rodada dela dura ao menos cerca de {:.0f}s). Até o próximo número mostrar se a mesa acelerou, "
          "nenhuma aposta real sai.",
          late->interval_s, late->sides.shortest_s);
    if (state == State::off_pace)
      return fmt::format(
          "Fora do ritmo da mesa: o último número chegou {:.0f}s depois do anterior (uma rodada desta mesa dura até "
          "cerca de {:.0f}s). Até o próximo número mostrar se foi uma rodada perdida ou se a mesa mudou de ritmo, "
          "nenhuma aposta real sai.",
          late->interval_s, late->sides.single_s);
    return fmt::format(
        "Aprendendo o novo ritmo da mesa: {} de {} números. A mesa mudou de ritmo (os números passaram a chegar a "
        "cerca de {:.0f}s um do outro, antes uma rodada durava até cerca de {:.0f}s); até conhecer o novo ritmo, "
        "nenhuma aposta real sai.",
        table_rhythm_.numbers_learnt(), TableRhythm::MIN_SAMPLES + 1, late->interval_s, late->sides.single_s);
  }
  const std::optional<TableRhythm::Sides> sides = table_rhythm_.sides();
  const std::string spread =
      sides ? fmt::format(" (uma rodada de até {:.0f}s, duas a partir de {:.0f}s)", sides->single_s, sides->two_s) : "";
  return "As rodadas desta mesa variam demais para separar uma rodada lenta de uma rodada perdida" + spread +
         ": as apostas reais ficam retidas enquanto for assim.";
}

void MissionRunner::watch_round() {
  if (!browser_backend_.load() || observing()) return;
  // The earliest clicks of the browser bets in play.
  std::optional<double> since;
  for (const auto& [strategy, attempt] : browser_unsettled_) {
    const auto mark = bet_clicks_done_.find(strategy);
    if (mark != bet_clicks_done_.end()) since = since ? std::min(*since, mark->second) : mark->second;
  }
  if (!since) {
    round_watch_.reset();
    return;
  }
  if (!round_watch_ || round_watch_->since != *since)
    round_watch_ =
        RoundWatch{.since = *since, .closed = false, .reopened = false, .lost_at = std::nullopt, .next_read = 0.0};
  RoundWatch& watch = *round_watch_;
  if (watch.lost_at || loop_seconds() < watch.next_read) return;
  watch.next_read = loop_seconds() + kRoundWatchInterval;
  // None: this table gives no phase (only Playtech's dealer message is read), or the
  // read failed; nothing is learnt from it.
  const std::optional<RoundState> state = browser_bets_open();
  const double seen_at = loop_seconds();
  if (!state) return;
  if (*state == RoundState::closed) {
    if (!watch.closed) {
      watch.closed = true;
      log(LogLevel::info, kRoundTieLogger, "mesa: apostas fechadas desde o clique da aposta em jogo");
    } else if (watch.reopened) {
      watch.lost_at = seen_at;
      log(LogLevel::warning, kRoundTieLogger,
          "mesa: outra rodada abriu e fechou sem o resultado da aposta em jogo; o próximo número não a liquida");
    }
  } else if (watch.closed && !watch.reopened) {
    watch.reopened = true;
    log(LogLevel::info, kRoundTieLogger, "mesa: nova rodada aberta desde o clique da aposta em jogo");
  }
}

}  // namespace kvaro::mission
