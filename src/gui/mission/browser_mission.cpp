// A browser mission's confirmation and its start in the browser session, on the window
// thread: the confirmation text with its preview, the one-click consent, the start
// dialog, and the owner mission started with explicit inputs.
#include <memory>
#include <string>

#include "core/engine/strategy_manager.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/mission/mission_control.hpp"
#include "gui/mission/owner_mission_start.hpp"
#include "gui/mission/session_view.hpp"
#include "gui/mission/start_consent.hpp"
#include "gui/tk/value.hpp"
#include "mission/browser_control.hpp"

namespace kvaro::gui {

using mission_texts::MissionHandOver;

MissionHandOver& MissionControl::mission_handover() { return handover_; }

mission::BrowserSessionPtr MissionControl::mission_session() {
  // The session the browser block opened and handed to the runner (none: no browser).
  return app_.runner().browser_session();
}

bool MissionControl::original_zero_base_ticked() const {
  const std::shared_ptr<tk::Variable>& tick = app_.one_click().panel().original_zero_base_var;
  return tick && tick->get().truth();
}

std::string MissionControl::mission_confirmation(std::optional<double> balance, std::optional<std::string> source,
                                                 bool current) {
  const mission::BrowserSessionPtr session = mission_session();
  const mission_texts::MissionSessionView view = mission_texts::session_view(session);
  const std::optional<double> cap = app_.runner().ledger_daily_loss_cap();
  const mission_texts::ConfirmationInputs inputs{
      .balance = balance ? SettingValue{*balance} : SettingValue{},
      .source = std::move(source),
      .current = current,
      .daily_loss_cap = cap ? SettingValue{*cap} : SettingValue{},
  };
  mission_texts::MissionConfirmation confirmation = mission_texts::mission_confirmation(
      mission_texts::read_mission_engine(*app_.shared()->strategy_manager), session ? &view : nullptr, inputs);
  // A new text, a new preview object: a consent given on the last one no longer holds.
  mission_handover().admission_preview = std::make_shared<const AdmissionSettings>(std::move(confirmation.settings));
  return confirmation.text;
}

namespace {

// The one-click flow's run token, which a consent must still match.
std::optional<std::int64_t> one_click_token(const KvaroApp& app) {
  return static_cast<std::int64_t>(app.one_click().run_token());
}

mission_texts::StartDialogWindow start_dialog_window(KvaroApp& app, MissionControl& control,
                                                     std::optional<std::int64_t> token) {
  return mission_texts::StartDialogWindow{
      .session = [&control]() -> const void* { return control.mission_session().get(); },
      .snapshot =
          [&control] { return mission::status_if(control.mission_session()).value_or(session::SessionStatus{}); },
      .engine = [&app] { return mission_texts::read_mission_engine(*app.shared()->strategy_manager); },
      .token = [token] { return token; },
      .closing = [&app] { return app.closing(); },
      .confirmation =
          [&control](const SettingValue& balance) {
            const double* amount = std::get_if<double>(&balance);
            return control.mission_confirmation(amount ? std::optional<double>(*amount) : std::nullopt);
          },
      .ask_yes_no = [&app](
                        const std::string& title,
                        const std::string& text) { return app._message_box("warning", title, text, "yesno") == "yes"; },
      // A box of the start's confirmation is the start's refusal.
      .show_error = [&control](const std::string& title,
                               const std::string& text) { control.refuse_start_with_box("error", title, text); },
      .show_warning = [&control](const std::string& title,
                                 const std::string& text) { control.refuse_start_with_box("warning", title, text); },
      .log_action = [&app](const std::string& text) { app._log_action(text); },
  };
}

}  // namespace

void MissionControl::remember_start_consent() {
  mission_texts::remember_start_consent(start_dialog_window(app_, *this, one_click_token(app_)), mission_handover());
}

bool MissionControl::confirm_mission_start(std::optional<double> balance) {
  return mission_texts::confirm_mission_start(start_dialog_window(app_, *this, one_click_token(app_)),
                                              mission_handover(), balance ? SettingValue{*balance} : SettingValue{});
}

void MissionControl::start_browser_owner_mission(const MissionStartPlan& plan) {
  const mission::BrowserSessionPtr session = mission_session();
  mission::require_browser_session(session);
  MissionHandOver& handover = mission_handover();
  mission_texts::start_owner_mission(mission_texts::read_mission_engine(*app_.shared()->strategy_manager), handover,
                                     session,
                                     {.bankroll = plan.bankroll,
                                      .active = plan.active,
                                      .observation = plan.observation,
                                      .cap = plan.cap,
                                      .day_loss = plan.day_loss,
                                      .profit_lock_pct = PROFIT_LOCK_PCT,
                                      .continuous = plan.continuous,
                                      .original_zero_base_ticked = original_zero_base_ticked()});
  const session::SessionStatus status = mission::status_of(session);
  // The approval is spent on this mission; the real-bet switch takes the pair once.
  if (mission_texts::approval_is_true(handover.approval)) {
    handover.approval = std::make_pair(status.session_id, status.mission_id);
    // The real-bet switch takes it from the browser block.
    app_.browser_block().view().mission_confirmation_approved = std::make_pair(status.session_id, status.mission_id);
  }
  app_.browser_block().apply_status(mission::status_of(session), "");
}

}  // namespace kvaro::gui
