#include "gui/one_click/panel_view.hpp"

#include <fmt/format.h>
#include <exception>

#include "core/playloop/bet_refusal.hpp"
#include "gui/mission/confirmation_texts.hpp"
#include "gui/one_click/flow.hpp"
#include "mission/click_refusal_text.hpp"
#include "reduvuze_ved/providers/provider_kind.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"
#include "util/timefmt.hpp"

namespace kvaro::gui::one_click {

namespace {

// A JSON amount: a number (through its shortest text) or a decimal text; none otherwise.
std::optional<Decimal> json_amount(const nlohmann::ordered_json& value) {
  try {
    if (value.is_number()) return Decimal::parse(py_repr(value));
    if (value.is_string()) return Decimal::parse(value.get<std::string>());
  } catch (const std::exception&) {
    // An amount out of the decimal's range reads as no amount.
  }
  return std::nullopt;
}

// Python's truth of a JSON value as the collector's status holds it.
bool truthy(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

bool live_flag(const nlohmann::ordered_json& live, const char* key) {
  if (!live.is_object()) return false;
  auto it = live.find(key);
  return it != live.end() && truthy(*it);
}

mission_texts::AttemptSettlement settlement_of(const session::SessionStatus& s) {
  return {.attempt_state = s.attempt_state,
          .settlement_uncertain = s.settlement_uncertain,
          .previous_session_attempt = s.previous_session_attempt,
          .auto_no_effect = s.auto_no_effect};
}

}  // namespace

std::optional<BalancePrompt> balance_proof_prompt(const std::optional<nlohmann::ordered_json>& detail) {
  if (!detail || !detail->is_object() || detail->empty()) return std::nullopt;
  auto balance_it = detail->find("balance");
  if (balance_it == detail->end() || balance_it->is_null()) return std::nullopt;
  const std::string balance = brl(*balance_it);
  std::string message = "Saldo não comprovado: " + balance + " na mesa";
  if (auto expected_it = detail->find("expected"); expected_it != detail->end() && !expected_it->is_null()) {
    const std::optional<Decimal> shown = json_amount(*balance_it);
    const std::optional<Decimal> expected = json_amount(*expected_it);
    if (!shown || !expected || !(*shown == *expected))
      message = "Saldo mudou fora do Kvaro: " + balance + " (esperado " + brl(*expected_it) + ")";
  }
  std::optional<std::string> button;
  if (auto it = detail->find("confirmable"); it != detail->end() && it->is_boolean() && it->get<bool>())
    button = "Confirmar saldo " + balance;
  return BalancePrompt{std::move(message), std::move(button)};
}

std::string missed_spin_message(const std::optional<MissedSpin>& detail) {
  std::string bet = "a aposta";
  if (detail && detail->amount) bet += " de " + brl(detail->amount->to_string());
  if (detail && detail->placed_at)
    bet += " das " + DateTime::from_timestamp_local(*detail->placed_at).strftime("%H:%M");
  return "Giro perdido: confira no cassino se " + bet + " ganhou ou perdeu e use Conferir aposta → INFORMAR NÚMERO.";
}

bool owes_settlement(const session::SessionStatus& status) {
  return mission_texts::needs_settlement(settlement_of(status));
}

bool attempt_pending(const session::SessionStatus& status) {
  return is_pending_state(status.attempt_state) || owes_settlement(status);
}

PanelView panel_view(const PanelInputs& in) {
  const session::SessionStatus* status = in.status ? &*in.status : nullptr;
  const bool pending = status && attempt_pending(*status);
  const bool opened = status && status->state != session::SessionState::stopped && !status->closed;
  const bool stopping = !in.stage && in.previous_mission_ending;
  const bool roulette_seen = live_flag(in.live, "playtech_seen") || live_flag(in.live, "result_count");
  const bool table_ready = opened && !status->capability_map_sha256.empty();
  const bool real_on = status && status->real_enabled;
  const bool observation = status && status->observation;
  std::optional<RefusalCode> reason = in.refusal;
  if (!reason && status) reason = status->reason_code.refusal();

  const GuideState guide = guide_state({.browser_open = opened,
                                        .busy = in.busy,
                                        .roulette_seen = roulette_seen,
                                        .table_ready = table_ready,
                                        .running = in.running,
                                        .real_on = real_on,
                                        .observation = observation,
                                        .pending = pending,
                                        .stopping = stopping,
                                        .stage = in.stage});
  PanelView view;
  view.step = guide.step;
  std::string message(guide.message);
  bool waiting = false;
  // A refused bet waiting for its check: why, and what to look at to answer it.
  if (pending && in.refused_clicks && !in.refused_clicks->attempt_id.empty() &&
      in.refused_clicks->attempt_id == status->attempt_id)
    message = mission::click_refusal_check_text(in.refused_clicks->cause);
  // A bet refused at its first click while the mission goes on: why, and what to do.
  else if (!pending && in.running && in.first_click_refusal)
    message = mission::click_refusal_first_click_text(*in.first_click_refusal);

  // The note line's rules, in order; a later rule overrides an earlier one.
  if (in.running && status && real_on && !observation && providers::is_watch_only_provider(status->provider))
    message = fmt::format("{}. PARAR encerra.", mission_texts::WATCH_ONLY_TEXT);
  if (status && in.running) {
    if (std::optional<std::string> text =
            mission_texts::financial_status(reason, std::string(session::provider_text(*status))))
      message = *text;
    waiting = reason == RefusalCode::balance_unknown;
  }
  if (status && in.running && reason == RefusalCode::balance_below_plan) {
    const session::SessionStatus& amounts = in.window_status ? *in.window_status : *status;
    message = bet_refusal_message(*reason, RefusalAmount(amounts.reserve), RefusalAmount(amounts.plan_total));
  }
  if (waiting) {
    if (std::optional<BalancePrompt> prompt = balance_proof_prompt(in.proof_detail)) {
      message = prompt->first;
      view.prompt = std::move(prompt);
    }
  }
  // An idle open browser whose extension sends nothing: the flow cannot go on.
  if (!in.extension_silence.empty() && opened && !in.running && !in.stage && !pending && !stopping) {
    message = in.extension_silence;
    waiting = true;
  }
  if (status && owes_settlement(*status)) {
    message = "Aguardando liquidação da aposta anterior — use Conferir aposta.";
    waiting = false;
    view.prompt.reset();
    if (status->settlement_uncertain) message = missed_spin_message(in.missed_spin);
  }
  // The flow's own note wins once the flow is idle, and a stop's note while it waits.
  if (!in.note.empty() && !in.stage && !in.running && !pending && !stopping) {
    message = in.note;
    waiting = false;
  } else if ((in.note == STOPPING_TEXT || in.note == FORCED_STOP_TEXT) && !in.stage && !pending &&
             (in.running || stopping) && in.stop_requested) {
    message = in.note;
    waiting = false;
  }

  for (int i = 0; i < 4; ++i) {
    const std::string step_text(GUIDE_STEPS[static_cast<std::size_t>(i)]);
    LabelView& label = view.guide[static_cast<std::size_t>(i)];
    const bool done = i < guide.step || (i == guide.step && guide.step == 3 && in.running);
    if (done)
      label = {"✓ " + step_text, "success"};
    else if (i == guide.step)
      label = {"▶ " + step_text, "ivory"};
    else
      label = {"  " + step_text, "text3"};
  }
  view.note = {user_text(message), waiting ? "warning" : "ivory"};

  const bool idle = !in.running && !in.screen_mission && !in.stage && !in.busy && !pending && !stopping;
  view.start = idle ? ButtonView{"normal", "brand_btn", "brand_btn", true}
                    : ButtonView{"disabled", "bg_light", "bg_light", false};
  const bool stoppable =
      in.running || in.screen_mission || in.stage || (status && (status->real_enabled || !status->mission_id.empty()));
  view.recheck = stopping;
  view.stop = stoppable ? ButtonView{"normal", "danger", "danger", true}
                        : ButtonView{"disabled", "transparent", "neutral", false};

  view.check_shown = pending || in.kept_reservation;
  if (view.check_shown) {
    const bool missed = pending && status->settlement_uncertain;
    const std::string state = in.busy ? "disabled" : "normal";
    view.effect_state = state;
    view.effect_text = missed ? "INFORMAR NÚMERO" : "EFEITO";
    view.no_effect_state = missed ? "disabled" : state;
  } else {
    view.effect_state = "disabled";
    view.no_effect_state = "disabled";
  }
  return view;
}

}  // namespace kvaro::gui::one_click
