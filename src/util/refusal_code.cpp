#include "util/refusal_code.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

namespace kvaro {

namespace {

// A code's sets, as the bits of RefusalSet.
struct Sets {
  std::uint16_t bits = 0;

  constexpr Sets() = default;
  constexpr Sets(RefusalSet set) : bits(static_cast<std::uint16_t>(set)) {}  // NOLINT(google-explicit-constructor)
  constexpr bool has(RefusalSet set) const { return (bits & static_cast<std::uint16_t>(set)) != 0; }
};

constexpr Sets operator|(Sets a, Sets b) {
  Sets out;
  out.bits = static_cast<std::uint16_t>(a.bits | b.bits);
  return out;
}

constexpr Sets operator|(RefusalSet a, RefusalSet b) { return Sets(a) | Sets(b); }

constexpr Sets kNoSet{};

// One code: its written text, the sets it belongs to, and the Portuguese text
// shown for a bet refused with it (empty for none).
struct Row {
  RefusalCode code;
  std::string_view text;
  Sets sets;
  std::string_view shown;
};

using enum RefusalSet;

// Every code's row, in the order of the enum; the one place any refusal code
// is spelled and the one place its behaviour is decided.
constexpr std::array<Row, kRefusalCodeCount> kRefusalTexts = {{
    {RefusalCode::admitted, "admitted", kNoSet, {}},
    {RefusalCode::arm_creation_failed,
     "arm_creation_failed",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     {}},
    {RefusalCode::attempt_auto_no_effect,
     "attempt_auto_no_effect",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     {}},
    {RefusalCode::attempt_reconciliation_required,
     "attempt_reconciliation_required",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     {}},
    {RefusalCode::awaiting_reconciliation, "awaiting_reconciliation", BET_REFUSAL_CODES, {}},
    {RefusalCode::balance_below_plan, "balance_below_plan",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS, "Saldo abaixo do plano inteiro"},
    {RefusalCode::balance_unknown, "balance_unknown",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | PRESERVE_CYCLE,
     "Saldo não comprovado — aguardando leitura"},
    {RefusalCode::bankroll_limit,
     "bankroll_limit",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | CHROMIUM_TERMINAL_REFUSALS |
         OFF_REASONS | MISSION_STOP_REASONS,
     {}},
    {RefusalCode::browser_download_failed, "browser_download_failed", kNoSet, {}},
    {RefusalCode::browser_install_busy, "browser_install_busy", kNoSet, {}},
    {RefusalCode::browser_integrity_failed, "browser_integrity_failed", kNoSet, {}},
    {RefusalCode::browser_not_open, "browser_not_open", kNoSet, {}},
    {RefusalCode::browser_start_failed, "browser_start_failed", kNoSet, {}},
    {RefusalCode::browser_stop_failed, "browser_stop_failed", kNoSet, {}},
    {RefusalCode::click_audit_failed, "click_audit_failed", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::controller_click_rejected, "controller_click_rejected", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::controller_exception, "controller_exception", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::daily_loss_cap,
     "daily_loss_cap",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | CHROMIUM_TERMINAL_REFUSALS |
         OFF_REASONS | MISSION_STOP_REASONS,
     {}},
    {RefusalCode::disarm_failed,
     "disarm_failed",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_TERMINAL_REFUSALS,
     {}},
    {RefusalCode::dry_run, "dry_run", SUBMISSION_REASONS, {}},
    {RefusalCode::execution_blocked, "execution_blocked", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::execution_exception, "execution_exception", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::execution_failed,
     "execution_failed",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | MISSION_STOP_REASONS | SESSION_STOP_CODES,
     {}},
    {RefusalCode::execution_interrupted, "execution_interrupted", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::expected_invalid, "expected_invalid", BET_REFUSAL_CODES | SUBMISSION_REASONS | INVALIDATIONS, {}},
    {RefusalCode::exposure_in_progress, "exposure_in_progress",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | PRESERVE_CYCLE,
     "Aguardando liquidação da aposta anterior"},
    {RefusalCode::fingerprint_changed,
     "fingerprint_changed",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | INVALIDATIONS,
     {}},
    {RefusalCode::footer_not_ready, "footer_not_ready",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | CONTINUOUS_SAFE_REFUSALS |
         FOOTER_PREFLIGHT_REFUSALS,
     "Rodapé da mesa ainda com aposta ou ilegível — sinal ignorado, seguindo"},
    {RefusalCode::frame_changed, "frame_changed", BET_REFUSAL_CODES | SUBMISSION_REASONS | INVALIDATIONS, {}},
    {RefusalCode::frame_missing, "frame_missing", BET_REFUSAL_CODES | SUBMISSION_REASONS | INVALIDATIONS, {}},
    {RefusalCode::insufficient_balance, "insufficient_balance",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | CHROMIUM_CONTINUOUS_REFUSALS |
         MISSION_STOP_REASONS | CONTINUOUS_SAFE_REFUSALS | FOOTER_PREFLIGHT_REFUSALS,
     "Saldo não cobre o plano — sinal ignorado, seguindo"},
    {RefusalCode::invalid_execution_mode,
     "invalid_execution_mode",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     {}},
    {RefusalCode::invalid_mission_id, "invalid_mission_id", kNoSet, {}},
    {RefusalCode::invalid_mission_limits, "invalid_mission_limits", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::invalid_reason_code, "invalid_reason_code", kNoSet, {}},
    {RefusalCode::invalid_recommendation,
     "invalid_recommendation",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     {}},
    {RefusalCode::invalid_reconciliation, "invalid_reconciliation", kNoSet, {}},
    {RefusalCode::journal_unavailable, "journal_unavailable",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_TERMINAL_REFUSALS, "Diário de apostas indisponível"},
    {RefusalCode::journal_write_ambiguous, "journal_write_ambiguous", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::mission_already_active, "mission_already_active", kNoSet, {}},
    {RefusalCode::mission_not_active, "mission_not_active", BET_REFUSAL_CODES, "Missão não ativa"},
    {RefusalCode::mission_stopped, "mission_stopped", MISSION_STOP_REASONS, {}},
    {RefusalCode::navigation, "navigation", BET_REFUSAL_CODES | SUBMISSION_REASONS | INVALIDATIONS, {}},
    {RefusalCode::observation_mission,
     "observation_mission",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     {}},
    {RefusalCode::ok, "ok", SUBMISSION_REASONS, {}},
    {RefusalCode::operator_disarmed, "operator_disarmed", BET_REFUSAL_CODES | SUBMISSION_REASONS | OFF_REASONS,
     "Apostas reais desligadas pelo operador"},
    {RefusalCode::original_zero_consent_required, "original_zero_consent_required",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS, "Consentimento da Original ausente"},
    {RefusalCode::original_zero_waiting_funds, "original_zero_waiting_funds",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS, "Aguardando saldo comprovado"},
    {RefusalCode::page_missing, "page_missing", BET_REFUSAL_CODES | SUBMISSION_REASONS | INVALIDATIONS, {}},
    {RefusalCode::pending_attempt_mismatch, "pending_attempt_mismatch", kNoSet, {}},
    {RefusalCode::per_bet_cap_exceeded, "per_bet_cap_exceeded",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | MISSION_STOP_REASONS |
         SESSION_STOP_CODES,
     "Teto da estratégia excedido"},
    {RefusalCode::plan_authorization_invalid, "plan_authorization_invalid", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::plan_not_composable, "plan_not_composable",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     "Plano sem composição exata dentro do teto"},
    {RefusalCode::profit_lock,
     "profit_lock",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | CHROMIUM_TERMINAL_REFUSALS |
         OFF_REASONS | MISSION_STOP_REASONS,
     {}},
    {RefusalCode::provider_map_unverified, "provider_map_unverified", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::real_not_enabled, "real_not_enabled",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS, "Consentimento real não ativo"},
    {RefusalCode::recommendation_changed, "recommendation_changed", BET_REFUSAL_CODES | SUBMISSION_REASONS,
     "Sinal expirado ou alterado"},
    {RefusalCode::reconciliation_failed, "reconciliation_failed", kNoSet, {}},
    {RefusalCode::repeat_target_unsupported, "repeat_target_unsupported",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | CHROMIUM_CONTINUOUS_REFUSALS |
         MISSION_STOP_REASONS | MISSION_ENDING_REFUSALS | CONTINUOUS_SAFE_REFUSALS | SESSION_STOP_CODES,
     "Repetição não suportada nesta mesa — sinal ignorado, seguindo"},
    {RefusalCode::reserve_invalid, "reserve_invalid",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS, "Reserva inválida"},
    {RefusalCode::revalidation_failed,
     "revalidation_failed",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | INVALIDATIONS,
     {}},
    {RefusalCode::session_base_loss_budget_exceeded, "session_base_loss_budget_exceeded",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     "A base não cabe no orçamento de perda da sessão; nenhuma aposta desta estratégia rodará"},
    {RefusalCode::session_changed, "session_changed", BET_REFUSAL_CODES | SUBMISSION_REASONS, {}},
    {RefusalCode::session_closed,
     "session_closed",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     {}},
    {RefusalCode::session_loss_budget_exceeded, "session_loss_budget_exceeded",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     "Fora do orçamento de perda da sessão — volta à base no próximo sinal"},
    {RefusalCode::signal_already_submitted,
     "signal_already_submitted",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     {}},
    {RefusalCode::spin_flow_not_live, "spin_flow_not_live", BET_REFUSAL_CODES, "Aguardando giro recente comprovado"},
    {RefusalCode::stop_loss,
     "stop_loss",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | CHROMIUM_TERMINAL_REFUSALS |
         OFF_REASONS | MISSION_STOP_REASONS,
     {}},
    {RefusalCode::stop_win,
     "stop_win",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | CHROMIUM_TERMINAL_REFUSALS |
         OFF_REASONS | MISSION_STOP_REASONS,
     {}},
    {RefusalCode::strategy_level_cap_exceeded, "strategy_level_cap_exceeded",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS | MISSION_STOP_REASONS,
     "Acima do limite da estratégia/nível"},
    {RefusalCode::strategy_level_not_authorized, "strategy_level_not_authorized",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS, "Estratégia/nível sem autorização"},
    {RefusalCode::table_detection_failed, "table_detection_failed", kNoSet, {}},
    {RefusalCode::table_not_ready,
     "table_not_ready",
     BET_REFUSAL_CODES | SUBMISSION_REASONS | CHROMIUM_REFUSED_BEFORE_CLICKS,
     {}},
    {RefusalCode::viewport_changed, "viewport_changed", BET_REFUSAL_CODES | SUBMISSION_REASONS | INVALIDATIONS, {}},
}};

constexpr bool in_enum_order() {
  for (std::size_t k = 0; k < kRefusalTexts.size(); ++k)
    if (static_cast<std::size_t>(kRefusalTexts[k].code) != k) return false;
  return true;
}
static_assert(in_enum_order(), "kRefusalTexts has one row for every RefusalCode, in the order of the enum");

// Every row of the set `part` is also in the set `whole`.
constexpr bool within(RefusalSet part, RefusalSet whole) {
  for (const Row& row : kRefusalTexts)
    if (row.sets.has(part) && !row.sets.has(whole)) return false;
  return true;
}
static_assert(within(INVALIDATIONS, SUBMISSION_REASONS) && within(OFF_REASONS, SUBMISSION_REASONS),
              "a receipt can always publish an invalidation or an off reason");
static_assert(within(CHROMIUM_CONTINUOUS_REFUSALS, CHROMIUM_REFUSED_BEFORE_CLICKS),
              "a continuous refusal is a refusal before any click");
static_assert(within(FOOTER_PREFLIGHT_REFUSALS, CONTINUOUS_SAFE_REFUSALS),
              "a footer refusal is safe in a continuous mission");

constexpr bool texts_are_bet_refusals() {
  for (const Row& row : kRefusalTexts)
    if (!row.shown.empty() && !row.sets.has(BET_REFUSAL_CODES)) return false;
  return true;
}
static_assert(texts_are_bet_refusals(), "only a code of the play loop has a refused bet's text");

const Row& row_of(RefusalCode code) { return kRefusalTexts.at(static_cast<std::size_t>(code)); }

}  // namespace

const std::array<RefusalCode, kRefusalCodeCount>& all_refusal_codes() {
  static const std::array<RefusalCode, kRefusalCodeCount> all = [] {
    std::array<RefusalCode, kRefusalCodeCount> out{};
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = kRefusalTexts[k].code;
    return out;
  }();
  return all;
}

std::string_view to_text(RefusalCode code) { return row_of(code).text; }

bool in_set(RefusalCode code, RefusalSet set) { return row_of(code).sets.has(set); }

std::optional<std::string_view> bet_refusal_text(RefusalCode code) {
  const std::string_view shown = row_of(code).shown;
  if (shown.empty()) return std::nullopt;
  return shown;
}

std::optional<RefusalCode> refusal_code_from_text(std::string_view text) {
  const auto it =
      std::find_if(kRefusalTexts.begin(), kRefusalTexts.end(), [text](const Row& row) { return row.text == text; });
  if (it == kRefusalTexts.end()) return std::nullopt;
  return it->code;
}

std::ostream& operator<<(std::ostream& out, RefusalCode code) { return out << to_text(code); }

}  // namespace kvaro
