// PARAR, the bet check and the balance proof of the one-click panel: each ends or
// settles something the flow started, and each looks again at the window's state after
// its question, since a stop, a command result or the closing may come while it is open.
#include <exception>

#include "core/runtime/logging.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/mission/confirmation_texts.hpp"
#include "gui/one_click/flow.hpp"
#include "gui/one_click/session_calls.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

void KvaroApp::_one_click_stop() {
  one_click::clear_hand_over(*this);
  one_click_.token += 1;
  one_click_.stage.reset();
  if (shared()->is_running.load() || shared()->is_armed.load()) {
    _request_stop("manual", false);
    return;
  }
  try {
    one_click::stop_session_mission(*this, "manual");
  } catch (const std::exception& e) {
    _log_action(std::string("Falha ao encerrar a missão no Chromium: ") + e.what());
  }
  _arm_gui_pass(UI_PUMP_MS);
  _one_click_say(one_click::STOPPED_TEXT);
}

void KvaroApp::_one_click_reconcile(bool effect) {
  const void* session = one_click::session_identity(*this);
  if (!session || browser_block_->view().busy) return;
  const std::optional<session::SessionStatus> status = _one_click_session_status();
  if (!status) return;
  if (mission_texts::needs_settlement({.attempt_state = status->attempt_state,
                                       .settlement_uncertain = status->settlement_uncertain,
                                       .previous_session_attempt = status->previous_session_attempt,
                                       .auto_no_effect = status->auto_no_effect})) {
    one_click::reconcile_settlement(*this, *status, effect);
    return;
  }
  if (!one_click::is_pending_state(status->attempt_state)) return;
  const std::string question = effect ? "Confirmar: a aposta APARECEU na mesa (teve efeito)?"
                                      : "Confirmar: a aposta NÃO apareceu na mesa (sem efeito)?";
  if (_message_box("warning", "Conferir aposta", question, "yesno") != "yes") return;
  // The session may have been stopped or replaced while the question was open.
  if (one_click::session_identity(*this) != session) return;
  browser_block_->run_command(session::ReconcilePending{
      .attempt_id = status->attempt_id,
      .resolution = std::string(journal::to_text(effect ? journal::AttemptState::reconciled_effect
                                                        : journal::AttemptState::reconciled_no_effect))});
}

void KvaroApp::_one_click_confirm_balance() {
  if (!one_click::session_identity(*this)) return;
  const std::optional<nlohmann::ordered_json> detail = one_click_.balance_proof_prompt;
  if (!detail || !detail->is_object() || detail->empty()) return;
  auto confirmable = detail->find("confirmable");
  if (confirmable == detail->end() || !confirmable->is_boolean() || !confirmable->get<bool>()) return;
  const nlohmann::ordered_json amount = detail->contains("balance") ? (*detail)["balance"] : nlohmann::ordered_json();
  const std::string shown = brl(amount);
  if (_message_box("warning", "Confirmar saldo", "O saldo na mesa é " + shown + " e não há aposta sua em andamento?",
                   "yesno") != "yes")
    return;
  bool accepted = false;
  try {
    const std::optional<Decimal> value = amount.is_string()   ? Decimal::parse(amount.get<std::string>())
                                         : amount.is_number() ? Decimal::parse(py_repr(amount))
                                                              : std::nullopt;
    accepted = value && one_click::confirm_user_balance(*this, *value);
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Prova de saldo recusada: {}", e.what());
    accepted = false;
  }
  one_click_.balance_proof_prompt.reset();
  _log_action(accepted ? "Saldo " + shown + " confirmado pelo usuário"
                       : "Confirmação de saldo recusada: o rodapé mudou");
  _one_click_refresh();
}

}  // namespace kvaro::gui
