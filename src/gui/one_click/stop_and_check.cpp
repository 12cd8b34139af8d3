// PARAR, the bet check and the balance proof of the one-click panel: each ends or
// settles something the flow started, and each looks again at the window's state after
// its question, since a stop, a command result or the closing may come while it is open.
#include <exception>
#include <utility>
#include <variant>

#include "core/runtime/logging.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/mission/reconciliation.hpp"
#include "gui/mission/reconciliation_texts.hpp"
#include "gui/one_click/flow.hpp"
#include "gui/one_click/one_click.hpp"
#include "gui/one_click/panel_view.hpp"
#include "gui/one_click/session_calls.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

std::unique_ptr<OneClickPart> make_one_click(KvaroApp& app) { return std::make_unique<OneClick>(app); }

void OneClick::say(const std::string& text) {
  state_.note = text;
  refresh();
  app_._log_action(text);
}

void OneClick::tell_launch_refusal(const std::string& code_or_text) {
  const auto& messages = CHROMIUM_MESSAGES();
  const auto it = messages.find(code_or_text);
  const std::string text = it != messages.end() ? it->second : code_or_text;
  if (text.empty()) return;
  get_logger("Kvaro")->warning("Chromium não aberto: {}{}", text,
                               it != messages.end() ? " (" + code_or_text + ")" : std::string());
  // A running mission's note says what it is doing (a screen mission needs no browser),
  // and the program's own opening at start does not replace what the note already says:
  // the refusal then goes to the LOG only.
  if (app_.shared()->is_running.load() || (app_.browser_block_->view().automatic_launch && !state_.note.empty())) {
    app_._log_action(text);
    return;
  }
  say(text);
}

void OneClick::on_balance_proof_prompt(const std::optional<nlohmann::ordered_json>& detail) {
  state_.balance_proof_prompt = detail;
  refresh();
}

void OneClick::stop() {
  one_click::clear_hand_over(app_);
  state_.token += 1;
  state_.stage.reset();
  if (app_.shared()->is_running.load() || app_.shared()->is_armed.load()) {
    app_.mission_control().request_stop(mission::MissionStop::Window::manual, false);
    return;
  }
  try {
    one_click::stop_session_mission(app_, mission::MissionStop::Window::manual);
  } catch (const std::exception& e) {
    app_._log_action(std::string("Falha ao encerrar a missão no Chromium: ") + e.what());
  }
  app_._arm_gui_pass(UI_PUMP_MS);
  say(one_click::STOPPED_TEXT);
}

void OneClick::reconcile(bool effect) {
  // Every press runs or says why it did not.
  if (app_.browser_block_->view().busy) {
    tell_check_not_sent(app_, mission_texts::CHECK_BUSY_TEXT);
    return;
  }
  const void* session = one_click::session_identity(app_);
  const std::optional<session::SessionStatus> status = session ? session_status() : std::nullopt;
  // With no attempt of the session to check, a reservation only the operator's word
  // can close is checked.
  if ((!status || !one_click::attempt_pending(*status)) && reconcile_kept_reservation(app_, effect)) {
    refresh();
    return;
  }
  if (!status) {
    tell_check_not_sent(app_, mission_texts::CHECK_NO_SESSION_TEXT);
    return;
  }
  if (one_click::owes_settlement(*status)) {
    one_click::reconcile_settlement(app_, *status, effect);
    return;
  }
  if (!one_click::is_pending_state(status->attempt_state)) {
    tell_check_not_sent(app_, mission_texts::CHECK_NOTHING_PENDING_TEXT);
    return;
  }
  const std::string question = effect ? "Confirmar: a aposta APARECEU na mesa (teve efeito)?"
                                      : "Confirmar: a aposta NÃO apareceu na mesa (sem efeito)?";
  if (app_._message_box("warning", "Conferir aposta", question, "yesno") != "yes") return;
  // The session may have been stopped or replaced while the question was open.
  if (one_click::session_identity(app_) != session) {
    tell_check_not_sent(app_, mission_texts::CHECK_SESSION_REPLACED_TEXT);
    return;
  }
  if (app_.browser_block_->view().busy) {
    tell_check_not_sent(app_, mission_texts::CHECK_BUSY_AT_SEND_TEXT);
    return;
  }
  app_.browser_block_->run_command(
      session::ReconcilePending{.attempt_id = status->attempt_id,
                                .resolution = effect ? journal::Resolution::effect : journal::Resolution::no_effect});
  // The answer leaves the attempt's settlement owed: once the command is done, it is
  // asked at once, not at a second press.
  if (app_.browser_block_->view().busy) state_.check_follow_up = CheckFollowUp{status->attempt_id, effect};
}

void OneClick::follow_check(const session::SessionCommand& command) {
  const auto* sent = std::get_if<session::ReconcilePending>(&command);
  if (!sent || !state_.check_follow_up) return;
  const CheckFollowUp follow = *std::exchange(state_.check_follow_up, std::nullopt);
  if (sent->attempt_id != follow.attempt_id) return;
  // Outside the event pass that applies the command's end: the settlement's dialogs are modal.
  app_.interp().after(0, [this, alive = app_._alive(), follow] {
    if (alive.expired() || app_.closing()) return;
    const std::optional<session::SessionStatus> status = session_status();
    // A refused step left the attempt as it was (the refusal is told); a settled one owes nothing.
    if (!status || status->attempt_id != follow.attempt_id || !one_click::owes_settlement(*status)) return;
    reconcile(follow.effect);
  });
}

void OneClick::confirm_balance() {
  if (!one_click::session_identity(app_)) return;
  const std::optional<nlohmann::ordered_json> detail = state_.balance_proof_prompt;
  if (!detail || !detail->is_object() || detail->empty()) return;
  auto confirmable = detail->find("confirmable");
  if (confirmable == detail->end() || !confirmable->is_boolean() || !confirmable->get<bool>()) return;
  const nlohmann::ordered_json amount = detail->contains("balance") ? (*detail)["balance"] : nlohmann::ordered_json();
  const std::string shown = brl(amount);
  if (app_._message_box("warning", "Confirmar saldo",
                        "O saldo na mesa é " + shown + " e não há aposta sua em andamento?", "yesno") != "yes")
    return;
  bool accepted = false;
  try {
    const std::optional<Decimal> value = amount.is_string()   ? Decimal::parse(amount.get<std::string>())
                                         : amount.is_number() ? Decimal::parse(py_repr(amount))
                                                              : std::nullopt;
    accepted = value && one_click::confirm_user_balance(app_, *value);
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Prova de saldo recusada: {}", e.what());
    accepted = false;
  }
  state_.balance_proof_prompt.reset();
  app_._log_action(accepted ? "Saldo " + shown + " confirmado pelo usuário"
                            : "Confirmação de saldo recusada: o rodapé mudou");
  refresh();
}

}  // namespace kvaro::gui
