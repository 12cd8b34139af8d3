// The window's side of a book that could not be written: once the mission has stopped,
// the books are tried again every few seconds until writing works, so that the daily
// ledger ends up with what the session record, the profile and the journal hold.
#include <exception>
#include <stdexcept>

#include "core/profiles/data_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/gui_log.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/mission/mission_control.hpp"
#include "mission/browser_control.hpp"

namespace kvaro::gui {

namespace {
constexpr int kBooksRetryMs = 5000;
}  // namespace

void MissionControl::reconcile_books_later() {
  if (books_retry_id_ != 0 || app_.closing()) return;
  books_retry_id_ = app_.interp().after(kBooksRetryMs, [this] {
    books_retry_id_ = 0;
    reconcile_books();
  });
}

void MissionControl::reconcile_books() {
  if (app_.closing()) return;
  // A mission books as it goes; the retry waits for its end.
  if (app_.shared()->is_running.load() || app_.shared()->is_armed.load()) {
    reconcile_books_later();
    return;
  }
  DataManager& dm = *app_.shared()->data_manager;
  MainScreen* shown = app_.built_screen();
  const std::optional<MainScreen::ShownBooks> before =
      shown ? std::optional<MainScreen::ShownBooks>(shown->shown_books()) : std::nullopt;
  try {
    // The journal first: a settlement it could not write proves the bet to the ledger.
    if (!mission::drain_browser_settlements(app_.browser_block().current_session()))
      throw std::runtime_error("liquidação ainda não gravada no diário de apostas");
    dm.save_books();
    // The ledger's recovery books the ended missions' reservations as their records
    // and the journal prove them.
    (void)dm.day_loss_today();
  } catch (const std::exception& e) {
    gui::log(LogLevel::warning, "gui.main_app", std::string("Registros ainda sem gravação: ") + e.what());
    reconcile_books_later();
    return;
  }
  if (MainScreen* screen = app_.built_screen()) {
    // What the retry booked moves the balance and the profit shown alike.
    if (screen == shown && before) screen->follow_books(*before);
    screen->refresh_day_loss();
  }
  app_._log_action("✅ Gravação de volta: sessão, perfil e registro diário conferidos.");
}

}  // namespace kvaro::gui
