#pragma once
// The words of settling an uncertain real bet by hand: whether the operator's
// claim agrees with the recorded evidence, the proven number typed in the input
// dialog, and the question asked before the settlement is sent. Pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "reduvuze_ved/journal/journal_vocabulary.hpp"

namespace kvaro::gui::mission_texts {

inline constexpr std::string_view RECONCILE_CHECK_TITLE = "Conferir aposta";
inline constexpr std::string_view RECONCILE_TITLE = "Liquidar tentativa";
inline constexpr std::string_view RECONCILE_NUMBER_PROMPT =
    "Informe o número de 0 a 36 do resultado comprovado desta aposta:";
inline constexpr std::string_view REAL_BETS_STAY_OFF = "\nApostas reais continuam OFF.";

// Why a press of the bet check sent nothing, told where the operator looks.
inline constexpr std::string_view CHECK_BUSY_TEXT =
    "Aguarde: uma operação do Chromium está em andamento. A conferência não começou; use Conferir aposta de novo "
    "quando ela terminar.";
inline constexpr std::string_view CHECK_NO_SESSION_TEXT =
    "Nenhuma sessão do Chromium aberta: não há aposta desta sessão para conferir.";
inline constexpr std::string_view CHECK_NOTHING_PENDING_TEXT =
    "Não há aposta aguardando conferência: a última aposta já foi resolvida.";
inline constexpr std::string_view CHECK_SESSION_REPLACED_TEXT =
    "A sessão do Chromium foi encerrada ou trocada enquanto a pergunta estava aberta: nada foi enviado. Use "
    "Conferir aposta de novo.";
inline constexpr std::string_view CHECK_ATTEMPT_CHANGED_TEXT =
    "A aposta mudou enquanto as perguntas estavam abertas: nada foi enviado. Confira o painel e use Conferir aposta "
    "de novo.";
inline constexpr std::string_view CHECK_STATUS_UNREADABLE_TEXT =
    "O estado da sessão do Chromium não pôde ser lido: nada foi enviado.";
inline constexpr std::string_view CHECK_ROUND_UNREADABLE_TEXT =
    "O número da rodada desta aposta não pôde ser lido do diário de apostas: nada foi enviado.";
inline constexpr std::string_view CHECK_BUSY_AT_SEND_TEXT =
    "Uma operação do Chromium começou enquanto as perguntas estavam abertas: nada foi enviado. Use Conferir aposta "
    "de novo quando ela terminar.";

// The warning when the claim (`effect`: the bet appeared on the table) contradicts
// the attempt's recorded state; no value when they agree.
std::optional<std::string> evidence_conflict(bool effect, const std::optional<journal::AttemptState>& attempt_state);

// Whether a number must be asked: every state but reconciled without effect.
bool asks_number(const std::optional<journal::AttemptState>& attempt_state);

// The typed answer as the proven winning number: ASCII digits only (at least
// one, leading zeros allowed) whose value is 0 to 36; no value for anything else.
std::optional<int> reconciliation_number(std::string_view answer);

// The question of the yes/no box, "Apostas reais continuam OFF." included.
// `number` is ignored for reconciled without effect.
std::string reconciliation_question(const std::optional<journal::AttemptState>& attempt_state, int number);

// The choice when the typed number is not the one the program read for the bet's round
// (by which the other books were settled): yes keeps the typed one, no the read one.
std::string held_number_choice(int held, int typed);

// The warning before the number is asked when the journal keeps differing numbers
// for the bet's round (`numbers`, at least two): the bet is uncertain and the
// operator's number decides.
std::string disputed_round_text(const std::vector<int>& numbers);

// The warning before the number is asked when the program doubted the number `read` it
// kept for the bet's round (the table sped up, and a round may have been lost before it).
std::string doubted_round_text(int read);

// The check's first line for a reservation whose attempt the journal lost: its
// stake, its key and why it was kept.
std::string kept_reservation_heading(double stake, const std::string& key, const std::string& doubt);

// A refused settlement as the window tells it: the code's text and, when the refusal
// gave one, its reason.
std::string reconciliation_refusal(std::string_view code_text, std::string_view detail);

}  // namespace kvaro::gui::mission_texts
