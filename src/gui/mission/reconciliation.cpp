#include "gui/mission/reconciliation.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/logging.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/mission/reconciliation_texts.hpp"
#include "mission/browser_control.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::gui {

using mission::BrowserSessionPtr;
using session::SessionStatus;

bool same_check_attempt(const SessionStatus& now, const SessionStatus& asked) {
  return now.session_id == asked.session_id && now.attempt_id == asked.attempt_id &&
         now.attempt_state == asked.attempt_state && now.settlement_uncertain == asked.settlement_uncertain &&
         now.previous_session_attempt == asked.previous_session_attempt && now.auto_no_effect == asked.auto_no_effect;
}

namespace {

// Whether the settlement answered in the dialogs may be sent: the session is still the
// window's, the window stays open, the attempt is as it was and no command runs.
// Otherwise why not is told, but for a closing window (it is going away); a snapshot
// that cannot be read counts as changed.
bool sendable(KvaroApp& app, const BrowserSessionPtr& session, const SessionStatus& status) {
  if (app.closing()) {
    get_logger("Kvaro")->warning("Liquidação não enviada: a janela está fechando");
    return false;
  }
  if (!session || app.browser_block().current_session() != session) {
    tell_check_not_sent(app, mission_texts::CHECK_SESSION_REPLACED_TEXT);
    return false;
  }
  bool same = false;
  try {
    same = same_check_attempt(mission::status_of(session), status);
  } catch (const std::exception& e) {
    tell_check_not_sent(app,
                        mission_texts::reconciliation_refusal(mission_texts::CHECK_STATUS_UNREADABLE_TEXT, e.what()));
    return false;
  }
  if (!same) {
    tell_check_not_sent(app, mission_texts::CHECK_ATTEMPT_CHANGED_TEXT);
    return false;
  }
  // A command started meanwhile (the table's detection, on the window's worker) would
  // keep the settlement from being sent.
  if (app.browser_block().view().busy) {
    tell_check_not_sent(app, mission_texts::CHECK_BUSY_AT_SEND_TEXT);
    return false;
  }
  return true;
}

// A step of the bet check told in the LOG and in a warning box "Conferir aposta".
void tell_check(KvaroApp& app, const std::string& mark, const std::string& text) {
  app._log_action(mark + " Conferir aposta: " + text);
  app._message_box("warning", std::string(mission_texts::RECONCILE_CHECK_TITLE), text);
}

}  // namespace

void tell_check_not_sent(KvaroApp& app, std::string_view text) { tell_check(app, "⚠️", std::string(text)); }

void reconcile_from_gui(KvaroApp& app, const BrowserSessionPtr& session, const SessionStatus& status, bool effect) {
  const std::optional<journal::AttemptState>& state = status.attempt_state;
  if (const std::optional<std::string> conflict = mission_texts::evidence_conflict(effect, state)) {
    app._message_box("warning", std::string(mission_texts::RECONCILE_CHECK_TITLE), *conflict);
    return;
  }
  std::optional<int> number;
  bool over_held_number = false;
  if (mission_texts::asks_number(state)) {
    // Two numbers for the bet's round: the bet is uncertain, told before the number is asked.
    std::vector<int> disputed;
    std::optional<int> doubted;
    try {
      session::RoundDoubt doubt = mission::round_doubt(session, status.attempt_id);
      disputed = std::move(doubt.disputed);
      if (state == journal::AttemptState::reconciled_effect) doubted = doubt.doubted;
    } catch (const std::exception& e) {
      get_logger("Kvaro")->warning("Números da rodada da aposta ilegíveis: {}", e.what());
      tell_check_not_sent(app,
                          mission_texts::reconciliation_refusal(mission_texts::CHECK_ROUND_UNREADABLE_TEXT, e.what()));
      return;
    }
    if (disputed.size() > 1)
      app._message_box("warning", std::string(mission_texts::RECONCILE_CHECK_TITLE),
                       mission_texts::disputed_round_text(disputed));
    else if (doubted)
      app._message_box("warning", std::string(mission_texts::RECONCILE_CHECK_TITLE),
                       mission_texts::doubted_round_text(*doubted));
    const std::optional<std::string> typed = app._ask_input(std::string(mission_texts::RECONCILE_TITLE),
                                                            std::string(mission_texts::RECONCILE_NUMBER_PROMPT));
    if (!typed) return;
    number = mission_texts::reconciliation_number(*typed);
    if (!number) return;
    // The program read another number for the bet's round: the operator sees both and
    // chooses; the settlement takes the choice.
    std::optional<int> held;
    try {
      if (state == journal::AttemptState::reconciled_effect)
        held = mission::held_round_number(session, status.attempt_id);
    } catch (const std::exception& e) {
      get_logger("Kvaro")->warning("Número da rodada da aposta ilegível: {}", e.what());
      tell_check_not_sent(app,
                          mission_texts::reconciliation_refusal(mission_texts::CHECK_ROUND_UNREADABLE_TEXT, e.what()));
      return;
    }
    if (held && *held != *number) {
      const std::string choice = app._message_box("warning", std::string(mission_texts::RECONCILE_TITLE),
                                                  mission_texts::held_number_choice(*held, *number), "yesnocancel");
      if (choice == "no")
        number = *held;
      else if (choice == "yes")
        over_held_number = true;
      else
        return;
    }
  }
  const std::string question = mission_texts::reconciliation_question(state, number.value_or(0));
  if (app._message_box("warning", std::string(mission_texts::RECONCILE_TITLE), question, "yesno") != "yes") return;
  if (!sendable(app, session, status)) return;
  app.browser_block().run_command(
      session::ReconcileSettlement{.attempt_id = status.attempt_id,
                                   .result_number = number ? std::optional<std::int64_t>(*number) : std::nullopt,
                                   .over_held_number = over_held_number});
}

void tell_reconciliation_refusal(KvaroApp& app, const std::string& code, const std::string& detail) {
  const auto& messages = CHROMIUM_MESSAGES();
  const auto it = messages.find(code);
  tell_check(app, "❌", mission_texts::reconciliation_refusal(it != messages.end() ? it->second : code, detail));
}

namespace {

// After a check has booked: between missions the balance and the profit shown are the
// books' at once (the profile's bankroll and the result of the session record that
// holds the bet, when `signal` names it); a running mission is stopped.
void show_checked_books(KvaroApp& app, const std::optional<UserProfile>& before,
                        const std::optional<std::string>& signal) {
  DataManager& books = *app.shared()->data_manager;
  StrategyManager& engine = *app.shared()->strategy_manager;
  if (const std::optional<UserProfile> after = books.get_current_user();
      before && after && !app.shared()->is_running.load()) {
    std::optional<double> profit = signal ? mission::record_profit_of_signal(books, *signal) : std::nullopt;
    if (!profit) profit = engine.status_snapshot()->session_profit + (after->bankroll - before->bankroll);
    try {
      engine.book_checked_bet(after->bankroll, *profit);
    } catch (const std::exception& e) {
      get_logger("Kvaro")->warning("Saldo após a conferência não mostrado: {}", e.what());
    }
  }
  // A reservation of an earlier run books what the journal now proves.
  if (MainScreen* screen = app.built_screen()) {
    screen->refresh_day_loss();
    screen->update_display();
  }
  if (app.shared()->is_running.load()) app.mission_control().stop_auto(mission::MissionStop::Window::manual, true);
}

}  // namespace

bool reconcile_kept_reservation(KvaroApp& app, bool effect) {
  DataManager& books = *app.shared()->data_manager;
  const std::vector<DataManager::KeptReservation> kept = books.kept_reservations();
  if (kept.empty()) return false;
  const DataManager::KeptReservation& bet = kept.front();
  // The journal holds no attempt: the operator's word is the only evidence, an effect
  // is settled as one the journal cannot attribute.
  const journal::AttemptState state =
      effect ? journal::AttemptState::reconciled_effect : journal::AttemptState::reconciled_no_effect;
  std::optional<int> number;
  if (effect) {
    const std::optional<std::string> typed = app._ask_input(std::string(mission_texts::RECONCILE_TITLE),
                                                            std::string(mission_texts::RECONCILE_NUMBER_PROMPT));
    if (!typed) return true;
    number = mission_texts::reconciliation_number(*typed);
    if (!number) return true;
  }
  const std::string question = mission_texts::kept_reservation_heading(bet.stake, bet.key, bet.doubt) +
                               mission_texts::reconciliation_question(state, number.value_or(0));
  if (app._message_box("warning", std::string(mission_texts::RECONCILE_TITLE), question, "yesno") != "yes") return true;
  const std::optional<UserProfile> before = books.get_current_user();
  if (!books.close_kept_reservation(bet.key, effect)) {
    tell_reconciliation_refusal(app, std::string(to_text(RefusalCode::reconciliation_failed)), books.last_save_error());
    return true;
  }
  app._log_action(effect ? "✅ Conferir aposta: aposta sem tentativa no diário lançada como perdida (número " +
                               std::to_string(*number) + ")"
                         : "✅ Conferir aposta: aposta sem tentativa no diário liberada sem efeito");
  show_checked_books(app, before, std::nullopt);
  return true;
}

void finish_reconciliation_gui(KvaroApp& app, const BrowserSessionPtr& session, const SessionStatus& status) {
  DataManager& books = *app.shared()->data_manager;
  const std::optional<UserProfile> before = books.get_current_user();
  const std::optional<std::string> signal = mission::book_hand_settlement(app.runner(), session, status.attempt_id);
  show_checked_books(app, before, signal);
  // A check whose result the books could not take (a record that cannot be trusted, a
  // write that failed) does not end looking done: told now. What a write owes, the next
  // read of the day's loss books (the check's own refresh, a mission's start, a start).
  // A repair's notice among them stays on disk until the box is up.
  std::string told;
  std::vector<std::string> repairs;
  for (const RepairNotices::Notice& n : books.take_notices_to_show()) {
    app._log_action("⚠️ Conferir aposta: " + n.text);
    told += (told.empty() ? "" : "\n\n") + n.text;
    if (!n.key.empty()) repairs.push_back(n.key);
  }
  if (told.empty()) return;
  books.notices_shown(repairs);
  app._message_box("warning", std::string(mission_texts::RECONCILE_CHECK_TITLE), told);
}

}  // namespace kvaro::gui
