// Settlement evidence, confirmation and settlement, reconciliation, the
// recovery lineage check, recovery settlement records and chain queries.
#include <algorithm>
#include <cctype>

#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/journal/journal_failures.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "util/pynum.hpp"

namespace kvaro {

using journal::AnswerReason;
using journal::AttemptState;
using journal::blocked_result;
using journal::classify_current_failure;
using journal::event;
using journal::EventKind;
using journal::FailureKind;
using journal::JournalWord;
using journal::ok_result;
using journal::SqliteConnection;
using journal::SqlParam;

namespace {

Decimal dec(const std::string& text) { return Decimal::from_text(text); }

SqlParam null_if_empty(const std::string& v) { return v.empty() ? SqlParam(std::monostate{}) : SqlParam(v); }

}  // namespace

// ---------------------------------------------------------------- evidence

JournalResult RealBetJournal::record_evidence(const std::string& id, EventKind type, const AuditEvent& fields) {
  return transaction([&](SqliteConnection& c) -> JournalResult {
    auto a = active_attempt(c, id);
    const journal::AttemptState state = expire_incomplete_attempt_if_due(c, a.row, &a.events);
    auto refuse = [&](JournalWord code) { return blocked_result(code, state, a.row.arm_id, id); };
    if (state != AttemptState::clicks_completed) {
      return refuse(state == AttemptState::uncertain ? JournalWord::attempt_uncertain
                                                     : JournalWord::invalid_attempt_transition);
    }
    std::vector<EventKind> observed;
    for (const auto& e : a.events) {
      const EventKind kind = journal::kind_of(e);
      for (auto t : journal::EVIDENCE_SEQUENCE) {
        if (kind == t) observed.push_back(kind);
      }
    }
    if (std::find(observed.begin(), observed.end(), type) != observed.end()) {
      return refuse(JournalWord::settlement_evidence_duplicate);
    }
    if (observed.size() >= 4 || journal::EVIDENCE_SEQUENCE[observed.size()] != type) {
      return refuse(JournalWord::settlement_evidence_out_of_order);
    }
    if (type == EventKind::acceptance_observed) {
      if (!a.row.round_id.empty() && fields.round_id != a.row.round_id)
        return refuse(JournalWord::settlement_round_incoherent);
    } else if (type == EventKind::result_observed) {
      std::string bound = a.row.round_id;
      if (bound.empty()) {
        for (const auto& e : a.events) {
          if (journal::kind_of(e) == EventKind::acceptance_observed) bound = e.round_id.value_or("");
        }
      }
      if (fields.round_id.value_or("") != bound) return refuse(JournalWord::settlement_round_incoherent);
    }
    AuditEvent e = fields;
    e.event_type = std::string(journal::to_text(type));
    e.arm_id = a.row.arm_id;
    e.attempt_id = id;
    append_event(c, e);
    return ok_result("recorded", AttemptState::clicks_completed, a.row.arm_id, id);
  });
}

namespace {

// Runs one evidence recording: the argument checks, then the attempt id, then
// the shared step; every failure becomes a refusal.
template <class Fields, class Record>
JournalResult evidence_call(const JournalValue& attempt_value, JournalWord general_code, Fields fields, Record record) {
  try {
    AuditEvent values = fields();
    const std::string id = journal::attempt_id(attempt_value);
    return record(id, values);
  } catch (...) {
    const auto f = classify_current_failure();
    if (f.kind == FailureKind::value) return blocked_result(general_code);
    return blocked_result(f.code, {}, "", journal::safe_attempt_id_for_result(attempt_value));
  }
}

}  // namespace

JournalResult RealBetJournal::record_balance_before(const JournalValue& attempt, const JournalValue& balance) {
  return evidence_call(
      attempt, JournalWord::invalid_balance,
      [&] {
        AuditEvent e;
        e.balance = journal::nonnegative_money(balance, JournalWord::invalid_balance);
        return e;
      },
      [&](const std::string& id, const AuditEvent& e) {
        return record_evidence(id, EventKind::balance_before_observed, e);
      });
}

JournalResult RealBetJournal::record_acceptance(const JournalValue& attempt, const JournalValue& round_id,
                                                const JournalValue& accepted_amount) {
  return evidence_call(
      attempt, JournalWord::invalid_acceptance,
      [&] {
        AuditEvent e;
        e.round_id = journal::token_or_empty(round_id, JournalWord::invalid_round_id);
        e.amount = journal::money(accepted_amount);
        return e;
      },
      [&](const std::string& id, const AuditEvent& e) {
        return record_evidence(id, EventKind::acceptance_observed, e);
      });
}

JournalResult RealBetJournal::record_result(const JournalValue& attempt, const JournalValue& round_id,
                                            const JournalValue& result_number, const JournalValue& result_color,
                                            const JournalValue& payout_amount) {
  return evidence_call(
      attempt, JournalWord::invalid_result,
      [&] {
        AuditEvent e;
        e.round_id = journal::token_or_empty(round_id, JournalWord::invalid_round_id);
        e.result_number = journal::roulette_number(result_number);
        e.result_color =
            journal::trimmed_enum(result_color, {"red", "black", "green"}, JournalWord::invalid_result_color);
        e.payout_amount = journal::nonnegative_money(payout_amount, JournalWord::invalid_payout_amount);
        return e;
      },
      [&](const std::string& id, const AuditEvent& e) { return record_evidence(id, EventKind::result_observed, e); });
}

JournalResult RealBetJournal::record_balance_after(const JournalValue& attempt, const JournalValue& balance) {
  return evidence_call(
      attempt, JournalWord::invalid_balance,
      [&] {
        AuditEvent e;
        e.balance = journal::nonnegative_money(balance, JournalWord::invalid_balance);
        return e;
      },
      [&](const std::string& id, const AuditEvent& e) {
        return record_evidence(id, EventKind::balance_after_observed, e);
      });
}

// ---------------------------------------------------------------- terminal transitions

JournalResult RealBetJournal::confirm_attempt(const JournalValue& attempt, const JournalValue& accepted_amount,
                                              const JournalValue& balance_after) {
  std::string id;
  try {
    id = journal::attempt_id(attempt);
    const std::string amount = journal::money(accepted_amount);
    const std::string balance = journal::nonnegative_money(balance_after, JournalWord::invalid_balance);
    return transaction([&](SqliteConnection& c) -> JournalResult {
      auto a = active_attempt(c, id);
      const journal::AttemptState state = expire_incomplete_attempt_if_due(c, a.row, &a.events);
      if (state != AttemptState::clicks_completed) {
        return blocked_result(
            state == AttemptState::uncertain ? JournalWord::attempt_uncertain : JournalWord::invalid_attempt_transition,
            state, a.row.arm_id, id);
      }
      if (!(dec(amount) == dec(a.row.total_amount))) {
        return blocked_result(JournalWord::settlement_amount_incoherent, state, a.row.arm_id, id);
      }
      AuditEvent e = event(EventKind::attempt_confirmed, a.row.arm_id, id);
      e.amount = amount;
      e.balance = balance;
      append_event(c, e);
      if (journal::fold_attempt_state(events_for(c, "", id)) != AttemptState::confirmed) {
        throw JournalError(RefusalCode::journal_unavailable);
      }
      return ok_result("confirmed", AttemptState::confirmed, a.row.arm_id, id);
    });
  } catch (...) {
    const auto f = classify_current_failure();
    return blocked_result(f.kind == FailureKind::value ? AnswerReason(JournalWord::invalid_confirmation) : f.code, {},
                          "", id);
  }
}

JournalResult RealBetJournal::settle_attempt(const JournalValue& attempt) {
  std::string id;
  try {
    id = journal::attempt_id(attempt);
    return transaction([&](SqliteConnection& c) -> JournalResult {
      auto a = active_attempt(c, id);
      const journal::AttemptState state = expire_incomplete_attempt_if_due(c, a.row, &a.events);
      auto refuse = [&](JournalWord code) { return blocked_result(code, state, a.row.arm_id, id); };
      if (journal::is_terminal_attempt_state(state)) return refuse(JournalWord::attempt_already_terminal);
      if (state == AttemptState::uncertain) return refuse(JournalWord::attempt_uncertain);
      if (state != AttemptState::clicks_completed) return refuse(JournalWord::invalid_attempt_transition);
      if (const std::optional<JournalWord> verdict =
              journal::validate_financial_coherence(journal::strict_settlement_evidence(a.row, a.events)))
        return refuse(*verdict);
      append_event(c, event(EventKind::attempt_settled, a.row.arm_id, id));
      if (journal::fold_attempt_state(events_for(c, "", id)) != AttemptState::settled) {
        throw JournalError(RefusalCode::journal_unavailable);
      }
      return ok_result("settled", AttemptState::settled, a.row.arm_id, id);
    });
  } catch (...) {
    const auto f = classify_current_failure();
    return blocked_result(
        f.kind == FailureKind::value ? AnswerReason(JournalWord::settlement_result_incoherent) : f.code, {}, "", id);
  }
}

JournalResult RealBetJournal::reconcile_attempt(const JournalValue& attempt, const JournalValue& resolution) {
  std::string id;
  try {
    id = journal::attempt_id(attempt);
    const std::string verdict(journal::to_text(journal::reconciliation(resolution)));
    // The resolution's text names both the event to append and the state it ends in.
    const EventKind reconciliation = *journal::event_kind_from_text(verdict);
    const AttemptState reconciled = *journal::attempt_state_from_text(verdict);
    return transaction([&](SqliteConnection& c) -> JournalResult {
      auto a = active_attempt(c, id);
      const journal::AttemptState state = expire_incomplete_attempt_if_due(c, a.row, &a.events);
      if (journal::is_terminal_attempt_state(state)) {
        return blocked_result(JournalWord::attempt_already_terminal, state, a.row.arm_id, id);
      }
      if (state != AttemptState::uncertain)
        return blocked_result(JournalWord::attempt_not_uncertain, state, a.row.arm_id, id);
      append_event(c, event(reconciliation, a.row.arm_id, id));
      if (journal::fold_attempt_state(events_for(c, "", id)) != reconciled) {
        throw JournalError(RefusalCode::journal_unavailable);
      }
      return ok_result(verdict, reconciled, a.row.arm_id, id);
    });
  } catch (...) {
    const auto f = classify_current_failure();
    if (f.kind == FailureKind::value) return blocked_result(RefusalCode::invalid_reconciliation);
    return blocked_result(f.code, {}, "", id);
  }
}

JournalResult RealBetJournal::reconcile_pre_target_attempt(const JournalValue& attempt) {
  std::string id;
  try {
    id = journal::attempt_id(attempt);
    return transaction([&](SqliteConnection& c) -> JournalResult {
      auto a = active_attempt(c, id);
      if (journal::is_terminal_attempt_state(a.state)) {
        return blocked_result(JournalWord::attempt_already_terminal, a.state, a.row.arm_id, id);
      }
      if (a.state != AttemptState::uncertain)
        return blocked_result(JournalWord::attempt_not_uncertain, a.state, a.row.arm_id, id);
      for (const auto& e : a.events) {
        if (journal::is_target_click_started(e)) {
          return blocked_result(JournalWord::target_click_started, AttemptState::uncertain, a.row.arm_id, id);
        }
      }
      append_event(c, event(EventKind::reconciled_no_effect, a.row.arm_id, id,
                            std::string(journal::to_text(JournalWord::auto_pre_target))));
      if (journal::fold_attempt_state(events_for(c, "", id)) != AttemptState::reconciled_no_effect) {
        throw JournalError(RefusalCode::journal_unavailable);
      }
      return ok_result("reconciled_no_effect", AttemptState::reconciled_no_effect, a.row.arm_id, id,
                       JournalWord::auto_pre_target);
    });
  } catch (...) {
    const auto f = classify_current_failure();
    if (f.kind == FailureKind::value) return blocked_result(RefusalCode::invalid_reconciliation);
    return blocked_result(f.code, {}, "", id);
  }
}

// ---------------------------------------------------------------- lineage admission

void RealBetJournal::validate_lineage(SqliteConnection& c, const AttemptContext& context) const {
  const auto refuse = [] { throw JournalDomainError(RefusalCode::strategy_level_not_authorized); };
  const Decimal per_target = dec(std::get<std::string>(context.amount_per_target));
  const Decimal total = dec(std::get<std::string>(context.total_amount));
  if (!context.lineage) {
    if (names_strategy(context.strategy, StrategyKey::original) && !(per_target == Decimal(5))) refuse();
    return;
  }
  const AttemptLineage& l = *context.lineage;
  for (const std::string* id : {&l.account_scope, &l.session_id, &l.mission_id, &l.signal_id}) {
    (void)journal::canonical_token(*id);
  }
  if (l.session_id != session_id() || l.level < 0 || l.level > 2) refuse();
  if (c.query_one("SELECT 1 FROM attempt_lineage WHERE account_scope = ? AND signal_id = ?",
                  {l.account_scope, l.signal_id})) {
    throw JournalDomainError(RefusalCode::signal_already_submitted);
  }
  if (!names_strategy(context.strategy, StrategyKey::original)) {
    if (!l.parent_attempt_id.empty() || !l.base_attempt_id.empty()) refuse();
    return;
  }
  static const std::int64_t kStake[3][2] = {{5, 25}, {30, 150}, {180, 900}};
  if (!(per_target == Decimal(kStake[l.level][0])) || !(total == Decimal(kStake[l.level][1]))) refuse();
  if (l.level == 0) {
    if (!l.parent_attempt_id.empty() || !l.base_attempt_id.empty()) refuse();
    return;
  }
  auto parent = c.query_one(
      "SELECT l.*, a.provider AS parent_provider, a.table_id AS parent_table_id, a.run_id AS parent_run_id, "
      "s.loss_amount AS parent_loss FROM attempt_lineage l JOIN attempts a ON a.attempt_id = l.attempt_id "
      "JOIN attempt_settlements s ON s.attempt_id = l.attempt_id WHERE l.attempt_id = ?",
      {l.parent_attempt_id});
  if (!parent) refuse();
  const auto& p = *parent;
  if (p.text("account_scope") != l.account_scope || p.text("session_id") != l.session_id ||
      p.text("mission_id") != l.mission_id || !names_strategy(p.text("strategy"), StrategyKey::original) ||
      p.integer("level") != l.level - 1 || p.text("parent_provider") != context.provider ||
      p.text("parent_table_id") != context.table_id || p.text("parent_run_id") != run_id_) {
    refuse();
  }
  if (dec(p.text("parent_loss")) <= Decimal(0)) refuse();
  const journal::AttemptState parent_state = journal::fold_attempt_state(events_for(c, "", l.parent_attempt_id));
  if (parent_state != AttemptState::settled && parent_state != AttemptState::confirmed) refuse();
  const std::string base = p.optional_text("base_attempt_id").value_or(p.text("attempt_id"));
  if (base != l.base_attempt_id) refuse();
  if (p.text("signal_id") == l.signal_id) refuse();
  if (c.query_one("SELECT 1 FROM attempt_lineage WHERE parent_attempt_id=?", {l.parent_attempt_id})) refuse();
  if (c.query_one("SELECT 1 FROM recovery_retirements WHERE attempt_id=?", {l.parent_attempt_id})) refuse();
}

void RealBetJournal::insert_lineage(SqliteConnection& c, const std::string& attempt,
                                    const AttemptContext& context) const {
  if (!context.lineage) return;
  const AttemptLineage& l = *context.lineage;
  c.run("INSERT INTO attempt_lineage VALUES(?,?,?,?,?,?,?,?,?,?)",
        {attempt, l.account_scope, l.session_id, l.mission_id, l.signal_id, context.strategy, l.level,
         null_if_empty(l.base_attempt_id), null_if_empty(l.parent_attempt_id), context.plan_sha256});
}

// ---------------------------------------------------------------- recovery settlement records

JournalResult RealBetJournal::record_settlement(const JournalValue& attempt, const JournalValue& result_value,
                                                const JournalValue& number_value, bool reconciliation,
                                                const std::optional<std::string>& mission_id, bool by_round) {
  try {
    const std::string id = journal::attempt_id(attempt);
    std::string result_id;
    try {
      result_id = journal::canonical_token(result_value);
    } catch (const std::invalid_argument&) {
      return blocked_result(JournalWord::invalid_result_id);
    }
    return transaction([&](SqliteConnection& c) -> JournalResult {
      auto a = active_attempt(c, id);
      const std::int64_t number =
          reconciliation && a.state == AttemptState::reconciled_no_effect ? 0 : journal::roulette_number(number_value);
      auto lineage = c.query_one("SELECT * FROM attempt_lineage WHERE attempt_id=?", {id});
      const bool allowed_state = by_round ? a.state == AttemptState::reconciled_effect
                                          : a.state == AttemptState::settled || a.state == AttemptState::confirmed ||
                                                (reconciliation && (a.state == AttemptState::reconciled_unresolved ||
                                                                    a.state == AttemptState::reconciled_no_effect ||
                                                                    a.state == AttemptState::reconciled_effect));
      if (!lineage || (!reconciliation && a.row.run_id != run_id_) ||
          (!reconciliation && lineage->text("session_id") != session_id() && !owns_attempt(id)) ||
          (mission_id && *mission_id != lineage->text("mission_id")) || !allowed_state) {
        return blocked_result(RefusalCode::strategy_level_not_authorized);
      }
      if (auto stored =
              c.query_one("SELECT result_id, result_number FROM attempt_settlements WHERE attempt_id=?", {id})) {
        // A repeated booking of the same result is answered as done; another
        // result for a settled attempt is refused by name, not as an outage.
        if (stored->text("result_id") == result_id && stored->integer("result_number") == number) {
          return ok_result("settled", AttemptState::settled, a.row.arm_id, id);
        }
        return blocked_result(JournalWord::attempt_already_settled);
      }
      const auto targets = journal::settlement_targets(a.row.strategy, nlohmann::json::parse(a.row.target_contract));
      std::int64_t hits = 0;
      for (const auto& t : targets) hits += journal::target_wins(a.row.strategy, t, number);
      const Decimal per_target = dec(a.row.amount_per_target);
      const Decimal total = dec(a.row.total_amount);
      Decimal payout =
          per_target * Decimal(static_cast<std::int64_t>(journal::strategy_odds(a.row.strategy) + 1)) * Decimal(hits);
      // An effect the operator reconciled pays nothing, unless the number is the bet's own
      // round's, by which every other book already settled it.
      if (!by_round && (a.state == AttemptState::reconciled_unresolved || a.state == AttemptState::reconciled_effect))
        payout = Decimal(0);
      if (a.state == AttemptState::reconciled_no_effect) payout = total;
      Decimal loss = total - payout;
      if (loss < Decimal(0)) loss = Decimal(0);
      auto fixed = [](const Decimal& d) { return d.is_zero() ? std::string("0.00") : d.to_fixed(2); };
      c.run("INSERT INTO attempt_settlements VALUES(?,?,?,?,?,?,?,?,?)",
            {id, lineage->text("session_id"), lineage->text("mission_id"), a.row.provider, a.row.table_id, result_id,
             number, fixed(payout), fixed(loss)});
      return ok_result("settled", AttemptState::settled, a.row.arm_id, id);
    });
  } catch (...) {
    const auto f = classify_current_failure();
    return blocked_result(f.kind == FailureKind::domain ? f.code : AnswerReason(RefusalCode::journal_unavailable));
  }
}

JournalResult RealBetJournal::record_attempt_settlement(const JournalValue& attempt, const JournalValue& result_id,
                                                        const JournalValue& number,
                                                        const std::optional<std::string>& mission_id) {
  return record_settlement(attempt, result_id, number, false, mission_id);
}

JournalResult RealBetJournal::reconcile_confirmed_settlement(const JournalValue& attempt, const JournalValue& result_id,
                                                             const JournalValue& number) {
  return record_settlement(attempt, result_id, number, true, std::nullopt);
}

JournalResult RealBetJournal::reconcile_round_settlement(const JournalValue& attempt, const JournalValue& result_id,
                                                         const JournalValue& number) {
  return record_settlement(attempt, result_id, number, true, std::nullopt, true);
}

bool RealBetJournal::record_settlement_uncertain(const JournalValue& attempt,
                                                 const std::optional<double>& waited_seconds) {
  try {
    const std::string id = journal::attempt_id(attempt);
    transaction([&](SqliteConnection& c) {
      AuditEvent e = event(EventKind::settlement_uncertain, std::nullopt, id, "missed_spin");
      if (waited_seconds) e.amount = py_float_repr(*waited_seconds);
      append_event(c, e);
    });
    return true;
  } catch (...) {
    (void)classify_current_failure();
    return false;
  }
}

bool RealBetJournal::record_round_result(const JournalValue& attempt, const JournalValue& result_id,
                                         const JournalValue& number) {
  try {
    const std::string id = journal::attempt_id(attempt);
    // The result id rides in the event's round column: it names the round that settled it.
    const std::string round = journal::token_or_empty(result_id, JournalWord::invalid_result_id);
    const std::int64_t n = journal::roulette_number(number);
    if (round.empty()) return false;
    transaction([&](SqliteConnection& c) {
      AuditEvent e = event(EventKind::round_result_booked, std::nullopt, id);
      e.round_id = round;
      e.result_number = n;
      append_event(c, e);
    });
    return true;
  } catch (...) {
    (void)classify_current_failure();
    return false;
  }
}

std::optional<RealBetJournal::RoundResult> RealBetJournal::round_result(const std::string& attempt_id) {
  SqliteConnection c = connect();
  std::optional<RoundResult> out;
  const std::string booked(journal::to_text(EventKind::round_result_booked));
  for (const journal::SqlRow& row :
       c.query("SELECT event_type, round_id, result_number FROM audit_events WHERE attempt_id=? AND ((event_type=? AND "
               "round_id IS NOT NULL AND result_number IS NOT NULL) OR event_type=?) ORDER BY event_seq",
               {attempt_id, booked, std::string(journal::to_text(EventKind::settlement_uncertain))})) {
    // A settlement uncertain after the number kept: the program itself doubted it (a
    // round may have been lost before it). A missed spin comes before any.
    if (row.text("event_type") != booked) {
      if (out) out->doubted = true;
      continue;
    }
    const std::string round = row.text("round_id");
    const std::int64_t number = row.integer("result_number");
    if (!out) {
      out = RoundResult{round, number, number < 0 || number > 36, {number}};
    } else if (round == out->result_id && number != out->number) {
      out->disputed = true;
      if (std::find(out->numbers.begin(), out->numbers.end(), number) == out->numbers.end())
        out->numbers.push_back(number);
    }
  }
  return out;
}

bool RealBetJournal::record_user_balance_proof(const JournalValue& attempt, const JournalValue& balance,
                                               const JournalValue& expected) {
  try {
    const std::string id = journal::attempt_id(attempt);
    const std::string confirmed = journal::nonnegative_money(balance, JournalWord::invalid_balance);
    std::optional<std::string> expected_text;
    if (!std::holds_alternative<std::monostate>(expected)) {
      expected_text = journal::nonnegative_money(expected, JournalWord::invalid_balance);
    }
    transaction([&](SqliteConnection& c) {
      AuditEvent e = event(EventKind::balance_user_confirmed, std::nullopt, id, "user_balance_proof");
      e.balance = confirmed;
      e.amount = expected_text;
      append_event(c, e);
    });
    return true;
  } catch (...) {
    (void)classify_current_failure();
    return false;
  }
}

// ---------------------------------------------------------------- chain queries

bool RealBetJournal::signal_consumed(const std::string& account_scope, const std::string& signal_id) {
  SqliteConnection c = connect();
  return c.query_one("SELECT 1 FROM attempt_lineage WHERE account_scope=? AND signal_id=?", {account_scope, signal_id})
      .has_value();
}

bool RealBetJournal::retire_recovery(const std::string& attempt) {
  return transaction([&](SqliteConnection& c) -> bool {
    auto row = c.query_one(
        "SELECT l.session_id AS session_id, a.run_id AS run_id FROM attempt_lineage l "
        "JOIN attempts a ON a.attempt_id = l.attempt_id JOIN attempt_settlements s ON s.attempt_id = l.attempt_id "
        "WHERE l.attempt_id = ? AND l.strategy = 'original' AND CAST(s.loss_amount AS REAL) > 0",
        {attempt});
    if (!row) return false;
    if (row->text("session_id") != session_id() || row->text("run_id") != run_id_) return false;
    c.run("INSERT OR IGNORE INTO recovery_retirements VALUES(?,'balance_below_plan')", {attempt});
    return true;
  });
}

bool RealBetJournal::has_attempt_settlement(const std::string& attempt) {
  SqliteConnection c = connect();
  return c.query_one("SELECT 1 FROM attempt_settlements WHERE attempt_id=?", {attempt}).has_value();
}

namespace {

std::optional<Decimal> lenient_decimal(const std::optional<journal::SqlRow>& row) {
  if (!row) return std::nullopt;
  const auto* text = std::get_if<std::string>(&row->at(0));
  if (!text) return std::nullopt;
  try {
    return Decimal::parse(*text);
  } catch (const DecimalError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Decimal> RealBetJournal::attempt_settlement_payout(const std::string& attempt) {
  SqliteConnection c = connect();
  return lenient_decimal(c.query_one("SELECT payout_amount FROM attempt_settlements WHERE attempt_id=?", {attempt}));
}

std::optional<Decimal> RealBetJournal::attempt_confirmed_balance(const std::string& attempt) {
  SqliteConnection c = connect();
  return lenient_decimal(
      c.query_one("SELECT balance FROM audit_events WHERE attempt_id=? AND event_type='attempt_confirmed' "
                  "ORDER BY event_seq DESC LIMIT 1",
                  {attempt}));
}

std::optional<std::int64_t> RealBetJournal::attempt_count() const {
  SqliteConnection c = connect();
  const std::optional<journal::SqlRow> row = c.query_one("SELECT COUNT(*) FROM attempts");
  if (!row || row->size() != 1) return std::nullopt;
  const auto* count = std::get_if<std::int64_t>(&row->at(0));
  if (!count) return std::nullopt;
  return *count;
}

std::optional<RealBetJournal::SettledAttemptRow> RealBetJournal::settled_attempt_row(
    const std::string& attempt_id) const {
  SqliteConnection c = connect();
  const std::optional<journal::SqlRow> row = c.query_one(
      "SELECT a.strategy, a.total_amount, s.payout_amount, l.signal_id\n"
      "FROM attempts a JOIN attempt_settlements s USING(attempt_id)\n"
      "LEFT JOIN attempt_lineage l USING(attempt_id)\n"
      "WHERE a.attempt_id=?",
      {attempt_id});
  if (!row) return std::nullopt;
  const auto amount = [](const journal::SqlValue& value) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text) throw DecimalInvalidOperation("stored amount is not text");
    return Decimal::from_text(*text);
  };
  const auto* strategy = std::get_if<std::string>(&row->at(0));
  const auto* signal = std::get_if<std::string>(&row->at(3));
  const Decimal stake = amount(row->at(1));
  // Its last reconciliation, from its events read from the attempt's floor: the check
  // that asks has read them already, so older events of the journal are not scanned.
  std::optional<EventKind> last;
  for (const AuditEvent& e : events_for(c, "", attempt_id))
    if (journal::is_reconciliation_type(e.event_type)) last = journal::event_kind_from_text(e.event_type);
  return SettledAttemptRow{strategy ? *strategy : std::string(), stake, amount(row->at(2)),
                           signal ? *signal : std::string(), last == EventKind::reconciled_no_effect};
}

std::optional<AttemptPlanColumns> RealBetJournal::attempt_plan_columns(const std::string& attempt_id) const {
  SqliteConnection c = connect();
  auto row = c.query_one(
      "SELECT plan_sha256, provider, table_id, total_amount, click_count FROM attempts WHERE attempt_id = ?",
      {attempt_id});
  if (!row) return std::nullopt;
  return AttemptPlanColumns{row->text("plan_sha256"), row->text("provider"), row->text("table_id"),
                            row->text("total_amount"), row->integer("click_count")};
}

std::optional<LatestTableAttempt> RealBetJournal::latest_table_attempt(const std::string& provider,
                                                                       const std::string& table_id) {
  SqliteConnection c = connect();
  auto row = c.query_one(
      "SELECT a.attempt_id AS attempt_id, l.session_id AS session_id FROM attempts a "
      "LEFT JOIN attempt_lineage l ON l.attempt_id = a.attempt_id WHERE a.provider=? AND a.table_id=? "
      "ORDER BY a.admitted_at DESC, a.rowid DESC LIMIT 1",
      {provider, table_id});
  if (!row) return std::nullopt;
  return LatestTableAttempt{row->text("attempt_id"), row->optional_text("session_id")};
}

std::optional<LineageRow> RealBetJournal::recovery_parent(const std::string& account_scope,
                                                          const std::string& mission_id, const std::string& provider,
                                                          const std::string& table_id, std::int64_t level) {
  auto row = transaction([&](SqliteConnection& c) {
    return c.query_one(
        "SELECT l.* FROM attempt_lineage l JOIN attempts a ON a.attempt_id = l.attempt_id "
        "JOIN attempt_settlements s ON s.attempt_id = l.attempt_id "
        "WHERE l.account_scope=? AND l.session_id=? AND l.mission_id=? AND a.provider=? AND a.table_id=? "
        "AND a.run_id=? AND l.strategy='original' AND l.level=? AND CAST(s.loss_amount AS REAL) > 0 "
        "AND EXISTS (SELECT 1 FROM audit_events e WHERE e.attempt_id = l.attempt_id "
        "AND e.event_type IN ('attempt_confirmed','attempt_settled')) "
        "AND NOT EXISTS (SELECT 1 FROM attempt_lineage c WHERE c.parent_attempt_id = l.attempt_id) "
        "AND NOT EXISTS (SELECT 1 FROM recovery_retirements r WHERE r.attempt_id = l.attempt_id) "
        "ORDER BY a.admitted_at DESC LIMIT 1",
        {account_scope, session_id(), mission_id, provider, table_id, run_id_, level - 1});
  });
  if (!row) return std::nullopt;
  LineageRow out;
  out.attempt_id = row->text("attempt_id");
  out.account_scope = row->text("account_scope");
  out.session_id = row->text("session_id");
  out.mission_id = row->text("mission_id");
  out.signal_id = row->text("signal_id");
  out.strategy = row->text("strategy");
  out.level = row->integer("level");
  out.base_attempt_id = row->optional_text("base_attempt_id");
  out.parent_attempt_id = row->optional_text("parent_attempt_id");
  out.plan_sha256 = row->text("plan_sha256");
  return out;
}

bool journal::is_reconciliation_type(std::string_view type) {
  // As RECONCILIATION_TYPE_SQL reads it: "reconciled" in any letter case, then one
  // character or more.
  constexpr std::string_view kStem = "reconciled";
  if (type.size() <= kStem.size()) return false;
  for (std::size_t i = 0; i < kStem.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(type[i])) != kStem[i]) return false;
  return true;
}

bool journal::reconciled_without_effect(SqliteConnection& c, const std::string& attempt) {
  const std::optional<journal::SqlRow> last =
      c.query_one("SELECT event_type FROM audit_events WHERE attempt_id = ? AND " +
                      std::string(RECONCILIATION_TYPE_SQL) + " ORDER BY event_seq DESC LIMIT 1",
                  {attempt});
  return last && journal::event_kind_from_text(last->text("event_type")) == EventKind::reconciled_no_effect;
}

std::optional<Decimal> RealBetJournal::settlement_credit(const std::string& attempt) {
  SqliteConnection c = connect();
  auto row = c.query_one("SELECT payout_amount FROM attempt_settlements WHERE attempt_id=?", {attempt});
  if (!row) return std::nullopt;
  const auto* text = std::get_if<std::string>(&row->at(0));
  if (!text) throw DecimalInvalidOperation("payout is not text");
  return Decimal::from_text(*text);
}

}  // namespace kvaro
