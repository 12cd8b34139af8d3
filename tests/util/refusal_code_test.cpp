// The bet path's refusal codes: every code to the text the journal, the
// status, the receipts, the log and the window have always carried, and back,
// the refusal of any other text, the sets each code belongs to and the text a
// refused bet shows.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/refusal_code.hpp"

namespace kvaro::test {
namespace {

struct Spelling {
  RefusalCode code;
  std::string_view text;
};

// The texts of every file and answer ever written: changing one changes what
// the journal, the status files and the window read back.
const std::vector<Spelling> kSpellings = {
    {RefusalCode::admitted, "admitted"},
    {RefusalCode::arm_creation_failed, "arm_creation_failed"},
    {RefusalCode::attempt_auto_no_effect, "attempt_auto_no_effect"},
    {RefusalCode::attempt_reconciliation_required, "attempt_reconciliation_required"},
    {RefusalCode::awaiting_reconciliation, "awaiting_reconciliation"},
    {RefusalCode::balance_below_plan, "balance_below_plan"},
    {RefusalCode::balance_unknown, "balance_unknown"},
    {RefusalCode::bankroll_limit, "bankroll_limit"},
    {RefusalCode::browser_download_failed, "browser_download_failed"},
    {RefusalCode::browser_install_busy, "browser_install_busy"},
    {RefusalCode::browser_integrity_failed, "browser_integrity_failed"},
    {RefusalCode::browser_not_open, "browser_not_open"},
    {RefusalCode::browser_start_failed, "browser_start_failed"},
    {RefusalCode::browser_stop_failed, "browser_stop_failed"},
    {RefusalCode::click_audit_failed, "click_audit_failed"},
    {RefusalCode::controller_click_rejected, "controller_click_rejected"},
    {RefusalCode::controller_exception, "controller_exception"},
    {RefusalCode::daily_loss_cap, "daily_loss_cap"},
    {RefusalCode::disarm_failed, "disarm_failed"},
    {RefusalCode::dry_run, "dry_run"},
    {RefusalCode::execution_blocked, "execution_blocked"},
    {RefusalCode::execution_exception, "execution_exception"},
    {RefusalCode::execution_failed, "execution_failed"},
    {RefusalCode::execution_interrupted, "execution_interrupted"},
    {RefusalCode::expected_invalid, "expected_invalid"},
    {RefusalCode::exposure_in_progress, "exposure_in_progress"},
    {RefusalCode::fingerprint_changed, "fingerprint_changed"},
    {RefusalCode::footer_not_ready, "footer_not_ready"},
    {RefusalCode::frame_changed, "frame_changed"},
    {RefusalCode::frame_missing, "frame_missing"},
    {RefusalCode::insufficient_balance, "insufficient_balance"},
    {RefusalCode::invalid_execution_mode, "invalid_execution_mode"},
    {RefusalCode::invalid_mission_id, "invalid_mission_id"},
    {RefusalCode::invalid_mission_limits, "invalid_mission_limits"},
    {RefusalCode::invalid_reason_code, "invalid_reason_code"},
    {RefusalCode::invalid_recommendation, "invalid_recommendation"},
    {RefusalCode::invalid_reconciliation, "invalid_reconciliation"},
    {RefusalCode::journal_unavailable, "journal_unavailable"},
    {RefusalCode::journal_write_ambiguous, "journal_write_ambiguous"},
    {RefusalCode::mission_already_active, "mission_already_active"},
    {RefusalCode::mission_not_active, "mission_not_active"},
    {RefusalCode::mission_stopped, "mission_stopped"},
    {RefusalCode::navigation, "navigation"},
    {RefusalCode::observation_mission, "observation_mission"},
    {RefusalCode::ok, "ok"},
    {RefusalCode::operator_disarmed, "operator_disarmed"},
    {RefusalCode::original_zero_consent_required, "original_zero_consent_required"},
    {RefusalCode::original_zero_waiting_funds, "original_zero_waiting_funds"},
    {RefusalCode::page_missing, "page_missing"},
    {RefusalCode::pending_attempt_mismatch, "pending_attempt_mismatch"},
    {RefusalCode::per_bet_cap_exceeded, "per_bet_cap_exceeded"},
    {RefusalCode::plan_authorization_invalid, "plan_authorization_invalid"},
    {RefusalCode::plan_not_composable, "plan_not_composable"},
    {RefusalCode::profit_lock, "profit_lock"},
    {RefusalCode::provider_map_unverified, "provider_map_unverified"},
    {RefusalCode::real_not_enabled, "real_not_enabled"},
    {RefusalCode::recommendation_changed, "recommendation_changed"},
    {RefusalCode::reconciliation_failed, "reconciliation_failed"},
    {RefusalCode::repeat_target_unsupported, "repeat_target_unsupported"},
    {RefusalCode::reserve_invalid, "reserve_invalid"},
    {RefusalCode::revalidation_failed, "revalidation_failed"},
    {RefusalCode::session_base_loss_budget_exceeded, "session_base_loss_budget_exceeded"},
    {RefusalCode::session_changed, "session_changed"},
    {RefusalCode::session_closed, "session_closed"},
    {RefusalCode::session_loss_budget_exceeded, "session_loss_budget_exceeded"},
    {RefusalCode::signal_already_submitted, "signal_already_submitted"},
    {RefusalCode::spin_flow_not_live, "spin_flow_not_live"},
    {RefusalCode::stop_loss, "stop_loss"},
    {RefusalCode::stop_win, "stop_win"},
    {RefusalCode::strategy_level_cap_exceeded, "strategy_level_cap_exceeded"},
    {RefusalCode::strategy_level_not_authorized, "strategy_level_not_authorized"},
    {RefusalCode::table_detection_failed, "table_detection_failed"},
    {RefusalCode::table_not_ready, "table_not_ready"},
    {RefusalCode::viewport_changed, "viewport_changed"},
};

TEST(RefusalCode, EveryCodeHasItsWrittenTextAndBack) {
  ASSERT_EQ(kSpellings.size(), kRefusalCodeCount);
  ASSERT_EQ(all_refusal_codes().size(), kRefusalCodeCount);
  std::set<std::string_view> texts;
  for (std::size_t k = 0; k < kSpellings.size(); ++k) {
    const Spelling& s = kSpellings[k];
    EXPECT_EQ(all_refusal_codes()[k], s.code) << s.text;
    EXPECT_EQ(to_text(s.code), s.text);
    EXPECT_EQ(refusal_code_from_text(s.text), s.code) << s.text;
    std::ostringstream out;
    out << s.code;
    EXPECT_EQ(out.str(), s.text);
    texts.insert(to_text(s.code));
  }
  EXPECT_EQ(texts.size(), kRefusalCodeCount);  // no two codes share a text
}

TEST(RefusalCode, AnyOtherTextIsNoCode) {
  for (const char* text : {"", "JOURNAL_UNAVAILABLE", "Journal_unavailable", " journal_unavailable",
                           "journal_unavailable ", "journal_unavailable\n", "journal_unavailable_now", "OK", "ok ",
                           "settlement_uncertain", "STOP_WIN", "confirmed", "blocked"})
    EXPECT_EQ(refusal_code_from_text(text), std::nullopt) << text;
  const std::string with_nul("ok\0", 3);
  EXPECT_EQ(refusal_code_from_text(with_nul), std::nullopt);
}

struct NamedSet {
  RefusalSet set;
  std::string_view name;
  std::vector<RefusalCode> members;
};

// Each set as the switch that decided it before the sets moved into the
// codes' rows listed it, member for member and in its order: a code that
// joins or leaves a set changes what the bet path, the session or the window
// does with it, and must change here too.
const std::vector<NamedSet>& named_sets() {
  using enum RefusalCode;
  static const std::vector<NamedSet> sets = {
      {RefusalSet::BET_REFUSAL_CODES,
       "BET_REFUSAL_CODES",
       {arm_creation_failed,
        attempt_auto_no_effect,
        attempt_reconciliation_required,
        awaiting_reconciliation,
        balance_below_plan,
        balance_unknown,
        bankroll_limit,
        click_audit_failed,
        controller_click_rejected,
        controller_exception,
        daily_loss_cap,
        disarm_failed,
        execution_blocked,
        execution_exception,
        execution_failed,
        execution_interrupted,
        expected_invalid,
        exposure_in_progress,
        fingerprint_changed,
        footer_not_ready,
        frame_changed,
        frame_missing,
        insufficient_balance,
        invalid_execution_mode,
        invalid_mission_limits,
        invalid_recommendation,
        journal_unavailable,
        journal_write_ambiguous,
        mission_not_active,
        navigation,
        observation_mission,
        operator_disarmed,
        original_zero_consent_required,
        original_zero_waiting_funds,
        page_missing,
        per_bet_cap_exceeded,
        plan_authorization_invalid,
        plan_not_composable,
        profit_lock,
        provider_map_unverified,
        real_not_enabled,
        recommendation_changed,
        repeat_target_unsupported,
        reserve_invalid,
        revalidation_failed,
        session_base_loss_budget_exceeded,
        session_changed,
        session_closed,
        session_loss_budget_exceeded,
        signal_already_submitted,
        spin_flow_not_live,
        stop_loss,
        stop_win,
        strategy_level_cap_exceeded,
        strategy_level_not_authorized,
        table_not_ready,
        viewport_changed}},
      {RefusalSet::SUBMISSION_REASONS,
       "SUBMISSION_REASONS",
       {arm_creation_failed,
        attempt_auto_no_effect,
        attempt_reconciliation_required,
        balance_below_plan,
        balance_unknown,
        bankroll_limit,
        click_audit_failed,
        controller_click_rejected,
        controller_exception,
        daily_loss_cap,
        disarm_failed,
        dry_run,
        execution_blocked,
        execution_exception,
        execution_failed,
        execution_interrupted,
        expected_invalid,
        exposure_in_progress,
        fingerprint_changed,
        footer_not_ready,
        frame_changed,
        frame_missing,
        insufficient_balance,
        invalid_execution_mode,
        invalid_mission_limits,
        invalid_recommendation,
        journal_unavailable,
        journal_write_ambiguous,
        navigation,
        observation_mission,
        ok,
        operator_disarmed,
        original_zero_consent_required,
        original_zero_waiting_funds,
        page_missing,
        per_bet_cap_exceeded,
        plan_authorization_invalid,
        plan_not_composable,
        profit_lock,
        provider_map_unverified,
        real_not_enabled,
        recommendation_changed,
        repeat_target_unsupported,
        reserve_invalid,
        revalidation_failed,
        session_base_loss_budget_exceeded,
        session_changed,
        session_closed,
        session_loss_budget_exceeded,
        signal_already_submitted,
        stop_loss,
        stop_win,
        strategy_level_cap_exceeded,
        strategy_level_not_authorized,
        table_not_ready,
        viewport_changed}},
      {RefusalSet::CHROMIUM_REFUSED_BEFORE_CLICKS,
       "CHROMIUM_REFUSED_BEFORE_CLICKS",
       {table_not_ready,
        per_bet_cap_exceeded,
        session_closed,
        arm_creation_failed,
        original_zero_waiting_funds,
        daily_loss_cap,
        strategy_level_cap_exceeded,
        reserve_invalid,
        session_loss_budget_exceeded,
        observation_mission,
        attempt_auto_no_effect,
        real_not_enabled,
        signal_already_submitted,
        attempt_reconciliation_required,
        stop_loss,
        strategy_level_not_authorized,
        footer_not_ready,
        insufficient_balance,
        balance_below_plan,
        exposure_in_progress,
        plan_not_composable,
        session_base_loss_budget_exceeded,
        invalid_recommendation,
        original_zero_consent_required,
        balance_unknown,
        bankroll_limit,
        repeat_target_unsupported,
        stop_win,
        profit_lock,
        invalid_execution_mode}},
      {RefusalSet::CHROMIUM_CONTINUOUS_REFUSALS,
       "CHROMIUM_CONTINUOUS_REFUSALS",
       {insufficient_balance, repeat_target_unsupported}},
      {RefusalSet::CHROMIUM_TERMINAL_REFUSALS,
       "CHROMIUM_TERMINAL_REFUSALS",
       {journal_unavailable, disarm_failed, stop_loss, bankroll_limit, daily_loss_cap, stop_win, profit_lock}},
      {RefusalSet::INVALIDATIONS,
       "INVALIDATIONS",
       {expected_invalid, fingerprint_changed, frame_changed, frame_missing, navigation, page_missing,
        revalidation_failed, viewport_changed}},
      {RefusalSet::OFF_REASONS,
       "OFF_REASONS",
       {bankroll_limit, daily_loss_cap, operator_disarmed, profit_lock, stop_loss, stop_win}},
      {RefusalSet::MISSION_STOP_REASONS,
       "MISSION_STOP_REASONS",
       {bankroll_limit, daily_loss_cap, execution_failed, insufficient_balance, mission_stopped, per_bet_cap_exceeded,
        profit_lock, repeat_target_unsupported, stop_loss, stop_win, strategy_level_cap_exceeded}},
      {RefusalSet::MISSION_ENDING_REFUSALS, "MISSION_ENDING_REFUSALS", {repeat_target_unsupported}},
      {RefusalSet::CONTINUOUS_SAFE_REFUSALS,
       "CONTINUOUS_SAFE_REFUSALS",
       {footer_not_ready, insufficient_balance, repeat_target_unsupported}},
      {RefusalSet::FOOTER_PREFLIGHT_REFUSALS, "FOOTER_PREFLIGHT_REFUSALS", {footer_not_ready, insufficient_balance}},
      {RefusalSet::PRESERVE_CYCLE, "PRESERVE_CYCLE", {exposure_in_progress, balance_unknown}},
      {RefusalSet::SESSION_STOP_CODES,
       "SESSION_STOP_CODES",
       {execution_failed, per_bet_cap_exceeded, repeat_target_unsupported}},
  };
  return sets;
}

TEST(RefusalCode, EachSetHoldsExactlyItsListedCodes) {
  ASSERT_EQ(named_sets().size(), 13u);
  for (const NamedSet& named : named_sets()) {
    const std::set<RefusalCode> listed(named.members.begin(), named.members.end());
    EXPECT_EQ(listed.size(), named.members.size()) << named.name << " lists a code twice";
    std::set<RefusalCode> held;
    for (const RefusalCode code : all_refusal_codes())
      if (in_set(code, named.set)) held.insert(code);
    EXPECT_EQ(held, listed) << named.name;
  }
}

// The Portuguese text of every refused bet that has one, as the window shows it.
const std::map<RefusalCode, std::string_view> kShownTexts = {
    {RefusalCode::balance_unknown, "Saldo não comprovado — aguardando leitura"},
    {RefusalCode::balance_below_plan, "Saldo abaixo do plano inteiro"},
    {RefusalCode::strategy_level_cap_exceeded, "Acima do limite da estratégia/nível"},
    {RefusalCode::strategy_level_not_authorized, "Estratégia/nível sem autorização"},
    {RefusalCode::journal_unavailable, "Diário de apostas indisponível"},
    {RefusalCode::session_loss_budget_exceeded, "Fora do orçamento de perda da sessão — volta à base no próximo sinal"},
    {RefusalCode::session_base_loss_budget_exceeded,
     "A base não cabe no orçamento de perda da sessão; nenhuma aposta desta estratégia rodará"},
    {RefusalCode::exposure_in_progress, "Aguardando liquidação da aposta anterior"},
    {RefusalCode::plan_not_composable, "Plano sem composição exata dentro do teto"},
    {RefusalCode::reserve_invalid, "Reserva inválida"},
    {RefusalCode::per_bet_cap_exceeded, "Teto da estratégia excedido"},
    {RefusalCode::original_zero_waiting_funds, "Aguardando saldo comprovado"},
    {RefusalCode::original_zero_consent_required, "Consentimento da Original ausente"},
    {RefusalCode::mission_not_active, "Missão não ativa"},
    {RefusalCode::real_not_enabled, "Consentimento real não ativo"},
    {RefusalCode::spin_flow_not_live, "Aguardando giro recente comprovado"},
    {RefusalCode::recommendation_changed, "Sinal expirado ou alterado"},
    {RefusalCode::operator_disarmed, "Apostas reais desligadas pelo operador"},
    {RefusalCode::insufficient_balance, "Saldo não cobre o plano — sinal ignorado, seguindo"},
    {RefusalCode::footer_not_ready, "Rodapé da mesa ainda com aposta ou ilegível — sinal ignorado, seguindo"},
    {RefusalCode::repeat_target_unsupported, "Repetição não suportada nesta mesa — sinal ignorado, seguindo"},
};

TEST(RefusalCode, RefusedBetsShowTheirPortugueseText) {
  for (const RefusalCode code : all_refusal_codes()) {
    const auto shown = kShownTexts.find(code);
    if (shown == kShownTexts.end()) {
      EXPECT_EQ(bet_refusal_text(code), std::nullopt) << code;
    } else {
      EXPECT_EQ(bet_refusal_text(code), shown->second) << code;
      EXPECT_TRUE(in_set(code, RefusalSet::BET_REFUSAL_CODES)) << code;
    }
  }
}

}  // namespace
}  // namespace kvaro::test
