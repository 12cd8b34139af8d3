// Balance evidence: the footer balance read for a zero-stake start, the proof
// from the journal that this session has no bet on the table (the absent-stake
// grant), and the user's confirmation of a refused footer balance.
#include "reduvuze_ved/session/single_table_session.hpp"

#include "reduvuze_ved/providers/provider_kind.hpp"

namespace kvaro::session {
namespace {

bool reader_provider(std::optional<providers::Provider> provider) { return providers::has_footer_reader(provider); }

bool usable_amount(const std::optional<Decimal>& value) { return value && value->is_finite() && *value >= Decimal(); }

}  // namespace

bool SingleTableSession::balance_reader_available() const {
  AnnotatedRecursiveLock lock(mutex_);
  return table_.bound() && reader_provider(table_.provider());
}

std::optional<std::pair<Decimal, std::optional<Decimal>>> SingleTableSession::absent_stake_evidence() {
  std::string provider, table_id, session;
  {
    AnnotatedRecursiveLock lock(mutex_);
    const std::optional<providers::SemanticCapabilityMap> map = table_.map();
    if (!map || providers::footer_family(map->provider()) != providers::FooterFamily::playtech || !journal_)
      return std::nullopt;
    if (!confirmed_exposure_.empty()) return std::nullopt;
    provider = map->provider();
    table_id = map->table_id();
    session = session_id_;
  }
  try {
    const JournalResult pending_answer = journal_->pending_attempt();
    if (!pending_answer.ok || !pending_answer.attempt_id.empty() || !orphan_attempt().empty()) return std::nullopt;
    const std::optional<LatestTableAttempt> latest = journal_->latest_table_attempt(provider, table_id);
    if (!latest || latest->session_id != session) return std::nullopt;
    const JournalResult state = journal_->attempt_state(latest->attempt_id);
    if (!state.ok || state.state != journal::AttemptState::confirmed ||
        !journal_->has_attempt_settlement(latest->attempt_id))
      return std::nullopt;
    const std::optional<Decimal> payout = journal_->attempt_settlement_payout(latest->attempt_id);
    if (!usable_amount(payout)) return std::nullopt;
    std::optional<Decimal> expected;
    try {
      const std::optional<Decimal> confirmed = journal_->attempt_confirmed_balance(latest->attempt_id);
      if (usable_amount(confirmed)) expected = *confirmed + *payout;
    } catch (const std::exception&) {
      // An unreadable confirmed balance only leaves the expected balance unknown.
    }
    return std::pair{*payout, expected};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void SingleTableSession::grant_absent_stake(const std::optional<std::string>& signal_id) {
  const auto evidence = absent_stake_evidence();
  AnnotatedRecursiveLock lock(mutex_);
  if (!controller_) return;
  std::optional<table::AbsentStakeGrant> grant;
  if (evidence && table_.bound()) {
    grant = table::AbsentStakeGrant{
        table_.map_hash(), signal_id,
        evidence->first > Decimal() ? std::optional<Decimal>(evidence->first) : std::nullopt, evidence->second};
  }
  controller_->set_absent_stake_grant(std::move(grant));
}

std::optional<Decimal> SingleTableSession::read_original_zero_balance() {
  if (!balance_reader_available()) {
    balance_.set_unknown(true);
    return std::nullopt;
  }
  grant_absent_stake();
  const auto bound = bound_table();
  std::optional<Decimal> value;
  try {
    if (bound) value = bound->browser->read_original_zero_balance(bound->map);
  } catch (const std::exception&) {
    value.reset();
  }
  AnnotatedRecursiveLock lock(mutex_);
  const bool usable = usable_amount(value);
  balance_.set_unknown(!usable);
  if (!usable) return std::nullopt;
  balance_.record_reading(*value);
  if (*value >= Decimal(25) && !references_.zero_reference()) {
    references_.set_zero_reference(*value);
    if (const std::optional<Decimal> stop_pct = references_.zero_stop_pct())
      limits_.set_stop_loss((*value * *stop_pct).quantize_exponent(-2, ROUND_CEILING));
  }
  return value;
}

std::optional<table::BalanceRefusalView> SingleTableSession::balance_refusal_detail() const {
  std::shared_ptr<SessionBrowser> browser;
  {
    AnnotatedRecursiveLock lock(mutex_);
    browser = controller_;
  }
  try {
    return browser ? browser->balance_refusal_detail() : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SingleTableSession::confirm_user_balance(const Decimal& value) {
  return command({}, [&](std::int64_t) {
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (!mission_.active() || !table_.bound()) return false;
    }
    require_no_pending();
    const auto evidence = absent_stake_evidence();
    if (!evidence) return false;
    validate_table();
    grant_absent_stake();
    const auto bound = bound_table();
    if (!bound || !bound->browser->confirm_user_balance(bound->map, value)) return false;
    try {
      const auto latest = journal_->latest_table_attempt(bound->map.provider(), bound->map.table_id());
      const JournalValue expected = evidence->second ? JournalValue(*evidence->second) : JournalValue();
      if (latest && journal_->record_user_balance_proof(latest->attempt_id, value, expected)) return true;
    } catch (const std::exception&) {
      // An audit that cannot be written erases the proof just below.
    }
    bound->browser->clear_user_balance_proof();
    return false;
  });
}

}  // namespace kvaro::session
