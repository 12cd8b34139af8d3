#include "gui/mission/reconciliation_texts.hpp"

#include "util/pytext.hpp"

namespace kvaro::gui::mission_texts {

namespace {
constexpr journal::AttemptState NO_EFFECT = journal::AttemptState::reconciled_no_effect;
}  // namespace

std::optional<std::string> evidence_conflict(bool effect, const std::optional<journal::AttemptState>& attempt_state) {
  if (effect && attempt_state == NO_EFFECT) {
    return std::string(
        "APARECEU diverge da evidência registrada (sem efeito). A reserva continua bloqueada; use SEM EFEITO se nada "
        "foi apostado ou informe o resultado pela conferência com evidência.");
  }
  if (!effect && attempt_state != NO_EFFECT) {
    return std::string(
        "SEM EFEITO diverge da evidência já registrada. A reserva continua bloqueada; a liquidação de efeito parcial "
        "ou incerto não credita prêmio.");
  }
  return std::nullopt;
}

bool asks_number(const std::optional<journal::AttemptState>& attempt_state) { return attempt_state != NO_EFFECT; }

std::optional<int> reconciliation_number(std::string_view answer) {
  if (answer.empty()) return std::nullopt;
  int value = 0;
  for (char c : answer) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 36) return std::nullopt;  // also keeps a long answer from overflowing
  }
  return value;
}

std::string reconciliation_question(const std::optional<journal::AttemptState>& attempt_state, int number) {
  std::string question;
  if (attempt_state == NO_EFFECT) {
    question = "Concluir SEM EFEITO: nada foi apostado e não há resultado a informar?";
  } else if (attempt_state == journal::AttemptState::reconciled_unresolved ||
             attempt_state == journal::AttemptState::reconciled_effect) {
    question = "Confirma o resultado atribuível " + std::to_string(number) +
               "? Efeito parcial ou incerto será liquidado conservadoramente: sem prêmio e com perda do total "
               "reservado.";
  } else {
    question = "Confirma que a aposta teve efeito e o resultado atribuível foi " + std::to_string(number) + "?";
  }
  return question + std::string(REAL_BETS_STAY_OFF);
}

std::string held_number_choice(int held, int typed) {
  const std::string h = std::to_string(held);
  const std::string t = std::to_string(typed);
  return "O programa leu o número " + h +
         " para a rodada desta aposta (a sessão, o perfil e o registro diário já a lançaram por ele), e você "
         "informou " +
         t + ".\n\nSim: vale o número informado (" + t +
         "); a aposta é liquidada sem prêmio e com perda do total reservado, e os registros seguem o diário.\nNão: "
         "vale o número lido (" +
         h + "), como já foi lançado.\nCancelar: nada é liquidado agora.";
}

std::string doubted_round_text(int read) {
  return "O programa leu o número " + std::to_string(read) +
         " para a rodada desta aposta, mas a mesa acelerou e uma rodada pode ter sido perdida antes dele: ele pode "
         "ser de uma rodada depois da rodada da aposta. Confira no histórico do cassino o número da rodada da aposta "
         "e informe-o.";
}

std::string disputed_round_text(const std::vector<int>& numbers) {
  std::string listed;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    listed += (i == 0 ? "" : i + 1 == numbers.size() ? " e " : ", ") + std::to_string(numbers[i]);
  return "O diário de apostas guarda números diferentes para a rodada desta aposta (" + listed +
         "): o programa não sabe qual deles a mesa pagou, e a aposta fica incerta. Confira no cassino o número da "
         "rodada; o número que você informar decide a conferência.";
}

std::string kept_reservation_heading(double stake, const std::string& key, const std::string& doubt) {
  return "Aposta de " + brl(stake) + " de uma missão anterior sem tentativa no diário de apostas (" + doubt +
         "; reserva " + key + ").\n\n";
}

std::string reconciliation_refusal(std::string_view code_text, std::string_view detail) {
  std::string text(code_text);
  if (!detail.empty()) text += " Motivo: " + std::string(detail) + ".";
  return text;
}

}  // namespace kvaro::gui::mission_texts
