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

namespace {

// The session is still the window's, the window stays open and nothing changed in the
// session while the dialogs were open. A snapshot that cannot be read counts as changed.
bool unchanged_since(KvaroApp& app, const BrowserSessionPtr& session, const SessionStatus& status) {
  if (app.closing() || !session || app.browser_block().current_session() != session) return false;
  try {
    return mission::status_of(session) == status;
  } catch (const std::exception& e) {
    get_logger("Kvaro")->warning("Liquidação não enviada: estado da sessão ilegível: {}", e.what());
    return false;
  }
}

}  // namespace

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
    try {
      disputed = mission::disputed_round_numbers(session, status.attempt_id);
    } catch (const std::exception& e) {
      get_logger("Kvaro")->warning("Números da rodada da aposta ilegíveis: {}", e.what());
      return;
    }
    if (disputed.size() > 1)
      app._message_box("warning", std::string(mission_texts::RECONCILE_CHECK_TITLE),
                       mission_texts::disputed_round_text(disputed));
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
  if (!unchanged_since(app, session, status)) return;
  app.browser_block().run_command(
      session::ReconcileSettlement{.attempt_id = status.attempt_id,
                                   .result_number = number ? std::optional<std::int64_t>(*number) : std::nullopt,
                                   .over_held_number = over_held_number});
}

void tell_reconciliation_refusal(KvaroApp& app, const std::string& code, const std::string& detail) {
  const auto& messages = CHROMIUM_MESSAGES();
  const auto it = messages.find(code);
  const std::string text = mission_texts::reconciliation_refusal(it != messages.end() ? it->second : code, detail);
  app._log_action("❌ Conferir aposta: " + text);
  app._message_box("warning", std::string(mission_texts::RECONCILE_CHECK_TITLE), text);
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
  std::string told;
  for (const std::string& text : books.take_notices()) {
    app._log_action("⚠️ Conferir aposta: " + text);
    told += (told.empty() ? "" : "\n\n") + text;
  }
  if (!told.empty()) app._message_box("warning", std::string(mission_texts::RECONCILE_CHECK_TITLE), told);
}

}  // namespace kvaro::gui
