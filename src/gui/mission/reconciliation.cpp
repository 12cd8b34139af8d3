#include "gui/mission/reconciliation.hpp"

#include <exception>
#include <optional>
#include <string>

#include "core/runtime/logging.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/mission/reconciliation_texts.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::gui {

using session::SessionStatus;
using session::SingleTableSession;

namespace {

// The session is still the window's, the window stays open and nothing changed in the
// session while the dialogs were open. A snapshot that cannot be read counts as changed.
bool unchanged_since(KvaroApp& app, const std::shared_ptr<SingleTableSession>& session, const SessionStatus& status) {
  if (app.closing() || !session || app._chromium_session() != session) return false;
  try {
    return session->snapshot_status() == status;
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Liquidação não enviada: estado da sessão ilegível: {}", e.what());
    return false;
  }
}

}  // namespace

void reconcile_from_gui(KvaroApp& app, const std::shared_ptr<SingleTableSession>& session, const SessionStatus& status,
                        bool effect) {
  const std::optional<journal::AttemptState>& state = status.attempt_state;
  if (const std::optional<std::string> conflict = mission_texts::evidence_conflict(effect, state)) {
    app._message_box("warning", std::string(mission_texts::RECONCILE_CHECK_TITLE), *conflict);
    return;
  }
  std::optional<int> number;
  if (mission_texts::asks_number(state)) {
    const std::optional<std::string> typed = app._ask_input(std::string(mission_texts::RECONCILE_TITLE),
                                                            std::string(mission_texts::RECONCILE_NUMBER_PROMPT));
    if (!typed) return;
    number = mission_texts::reconciliation_number(*typed);
    if (!number) return;
  }
  const std::string question = mission_texts::reconciliation_question(state, number.value_or(0));
  if (app._message_box("warning", std::string(mission_texts::RECONCILE_TITLE), question, "yesno") != "yes") return;
  if (!unchanged_since(app, session, status)) return;
  app._run_chromium_command("reconcile_settlement",
                            {.attempt_id = status.attempt_id, .resolution = {}, .result_number = number});
}

void finish_reconciliation_gui(KvaroApp& app, SingleTableSession& session, const SessionStatus& status) {
  std::optional<session::SettlementAccounting> summary;
  try {
    summary = session.settlement_accounting(status.attempt_id);
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Liquidação sem resumo; nada lançado no registro diário: {}", e.what());
    summary.reset();
  }
  // Booked only against the reservation of its strategy that is still open; a ledger
  // failure is handled by the ledger bridge itself.
  if (summary) app.runner().risk_record_settled(summary->strategy, summary->net.to_double(), true);
  // A reservation of an earlier run books what the journal now proves.
  if (MainScreen* screen = app.built_screen()) screen->refresh_day_loss();
  if (app.shared()->is_running.load()) app._stop_auto("manual", true);
}

}  // namespace kvaro::gui
