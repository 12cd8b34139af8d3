#include "mission/click_refusal_text.hpp"

#include <string_view>

namespace kvaro::mission {
namespace {

using journal::ClickRejection;

// Why the click was not made, as the user understands it; `table` true where the
// table itself would not take the bet (its round), false where the program stopped
// it for its own safety; `unseen` true where the program no longer knew what the
// table showed (its page, its frame, its spots or its footer), so the user looks.
struct Why {
  bool table;
  std::string_view words;
  bool unseen = false;
};

Why why_of(ClickRejection rejection) {
  switch (rejection) {
    case ClickRejection::click_rejected_round_closed:
      return {true, "a rodada já estava fechada para apostas quando o clique ia sair"};
    case ClickRejection::click_rejected_round_closing:
      return {true, "a mesa já estava nas últimas apostas quando a aposta ia começar"};
    case ClickRejection::click_rejected_plan_wont_fit:
      return {true, "os cliques da aposta não caberiam no tempo que resta da rodada"};
    case ClickRejection::click_rejected_frame_page_gone:
    case ClickRejection::click_rejected_frame_gone:
    case ClickRejection::click_rejected_frame_rebound:
    case ClickRejection::click_rejected_frame_lifecycle:
      return {false, "a página da mesa foi fechada, recarregada ou trocada durante os cliques", true};
    case ClickRejection::click_rejected_table_changed:
    case ClickRejection::click_rejected_table_identity_unknown:
      return {false, "a página já não mostrava a mesa detectada", true};
    case ClickRejection::click_rejected_frame_viewport:
      return {false, "a janela da mesa mudou de tamanho ou de escala durante os cliques", true};
    case ClickRejection::click_rejected_frame_fingerprint:
      return {false, "a mesa mudou durante os cliques (uma ficha ou um alvo sumiu ou foi desativado)", true};
    case ClickRejection::click_rejected_element_not_found:
    case ClickRejection::click_rejected_chip_not_visible:
      return {false, "uma ficha ou um alvo da aposta não estava visível na mesa", true};
    case ClickRejection::click_rejected_financial_context:
      return {false, "o rodapé da mesa não mostrou o saldo e a aposta esperados", true};
    case ClickRejection::click_rejected_dom_timeout:
    case ClickRejection::click_rejected_snapshot_stale:
    case ClickRejection::click_rejected_snapshot_invalid:
      return {false, "a página da mesa demorou demais para responder ou respondeu de forma ilegível", true};
    case ClickRejection::click_rejected_claim_none:
    case ClickRejection::click_rejected_commit_refused:
    case ClickRejection::click_rejected_plan_not_current:
    case ClickRejection::click_rejected_audit_mismatch:
    case ClickRejection::click_rejected_not_executed:
      break;
  }
  return {false, "um clique da aposta não pôde ser feito com segurança"};
}

Why why_of(const std::optional<ClickRejection>& rejection) {
  return rejection ? why_of(*rejection) : Why{false, "um clique da aposta não foi feito"};
}

}  // namespace

bool is_table_refusal(ClickRejection rejection) { return why_of(rejection).table; }

std::optional<ClickRejection> first_click_cause(std::span<const std::optional<ClickRejection>> found) {
  std::optional<ClickRejection> first;
  for (const std::optional<ClickRejection>& cause : found) {
    if (!cause) continue;
    if (is_table_refusal(*cause)) return cause;
    if (!first) first = cause;
  }
  return first;
}

std::string click_refusal_check_text(std::optional<ClickRejection> rejection) {
  const Why why = why_of(rejection);
  std::string text = why.table ? "Conferir aposta: a mesa recusou a aposta, pois "
                               : "Conferir aposta: o Kvaro interrompeu a aposta, pois ";
  text += why.words;
  text += ". Olhe a mesa: se alguma ficha desta aposta ficou, responda EFEITO; se nada ficou, SEM EFEITO.";
  return text;
}

namespace {

// Who refused the bet, and why, as the LOG's and the panel's texts open.
std::string refused_by(const Why& why) {
  return std::string(why.table ? "A mesa recusou a aposta: " : "O Kvaro interrompeu a aposta: ").append(why.words);
}

}  // namespace

std::string click_refusal_text(std::optional<journal::ClickRejection> rejection, ClickRefusalEnd end) {
  const Why why = why_of(rejection);
  std::string text = refused_by(why);
  if (end == ClickRefusalEnd::nothing_placed) {
    text += ". Nenhum alvo foi clicado: nada ficou na mesa, a aposta ficou SEM EFEITO e a missão segue.";
  } else {
    text +=
        ". A missão parou. Confira na mesa se alguma ficha desta aposta ficou e use Conferir aposta (EFEITO se "
        "ficou, SEM EFEITO se não) antes de começar outra missão.";
  }
  return text;
}

std::string click_refusal_first_click_text(std::optional<ClickRejection> rejection) {
  const Why why = why_of(rejection);
  std::string text = refused_by(why);
  text += why.unseen ? ". Nenhuma ficha foi colocada e a missão segue. Olhe a mesa: ela precisa estar aberta, à "
                       "vista e com as fichas e os alvos visíveis para o Kvaro apostar de novo no próximo sinal."
                     : ". Nenhuma ficha foi colocada e a missão segue: nada a fazer, o Kvaro aposta de novo no "
                       "próximo sinal.";
  return text;
}

}  // namespace kvaro::mission
