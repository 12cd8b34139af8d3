#include "reduvuze_ved/journal/journal_rules.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/history/history_text.hpp"
#include "core/runtime/stop_reason.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"
#include "util/timefmt.hpp"
#include "util/utf8.hpp"

namespace kvaro::journal {

namespace {

constexpr std::array<std::string_view, 3> kChipLocatorPrefixes = {"chipsPanel.", "evolution.chip.", "skywind.chip."};

[[noreturn]] void refuse(const AnswerReason& code) { throw JournalDomainError(code); }

const std::string* text_of(const JournalValue& v) { return std::get_if<std::string>(&v); }

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_token(std::string_view t) {
  if (t.empty() || t.size() > 128 || !is_alnum(t[0])) return false;
  for (char c : t.substr(1)) {
    if (!is_alnum(c) && c != '_' && c != '.' && c != ':' && c != '-') return false;
  }
  return true;
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The value as Python's Decimal(str(value)) reads it; unreadable -> `code`.
Decimal decimal_of(const JournalValue& value, JournalWord code) {
  if (std::holds_alternative<bool>(value) || std::holds_alternative<std::monostate>(value)) refuse(code);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return Decimal(*i);
  if (const auto* d = std::get_if<double>(&value)) return Decimal::from_double(*d);
  if (const auto* dec = std::get_if<Decimal>(&value)) return *dec;
  auto parsed = Decimal::parse(std::get<std::string>(value));
  if (!parsed) refuse(code);
  return *parsed;
}

std::string money_impl(const JournalValue& value, JournalWord code, bool allow_zero) {
  const Decimal amount = decimal_of(value, code);
  if (!amount.is_finite()) refuse(code);
  if (allow_zero ? amount < Decimal(0) : amount <= Decimal(0)) refuse(code);
  // quantize throws DecimalInvalidOperation at 10^26 and beyond: not a refusal.
  const Decimal cents = amount.quantize_exponent(-2, ROUND_HALF_UP);
  if (!(cents == amount)) refuse(code);
  if (cents.is_zero()) return "0.00";  // never "-0.00"
  return cents.to_fixed(2);
}

}  // namespace

bool is_disarm_reason(std::string_view code) {
  const std::optional<StopReason> limit = stop_reason_from_text(code);
  return (limit && is_mission_limit(*limit)) || disarm_reason_from_text(code).has_value();
}
bool is_terminal_attempt_state(AttemptState state) { return is_terminal(state); }

JournalResult blocked_result(AnswerReason reason_code, AnswerState state, std::string arm_id, std::string attempt_id) {
  JournalResult r;
  r.ok = false;
  r.status = "blocked";
  r.state = state;
  r.arm_id = std::move(arm_id);
  r.attempt_id = std::move(attempt_id);
  r.reason_code = reason_code;
  return r;
}

JournalResult ok_result(std::string status, AnswerState state, std::string arm_id, std::string attempt_id,
                        AnswerReason reason) {
  JournalResult r;
  r.ok = true;
  r.status = std::move(status);
  r.state = state;
  r.arm_id = std::move(arm_id);
  r.attempt_id = std::move(attempt_id);
  r.reason_code = reason;
  return r;
}

AuditEvent event(EventKind kind, std::optional<std::string> arm, std::optional<std::string> attempt,
                 std::optional<std::string> reason) {
  AuditEvent e;
  e.event_type = std::string(to_text(kind));
  e.arm_id = std::move(arm);
  e.attempt_id = std::move(attempt);
  e.reason_code = std::move(reason);
  return e;
}

// ---------------------------------------------------------------- validators

std::string canonical_token(const JournalValue& value) {
  const auto* text = text_of(value);
  if (!text) throw std::invalid_argument("invalid token");
  std::string_view trimmed = history_text::strip(*text);
  if (!is_token(trimmed)) throw std::invalid_argument("invalid token");
  return std::string(trimmed);
}

std::string token_or_empty(const JournalValue& value, JournalWord refusal) {
  try {
    return canonical_token(value);
  } catch (const std::invalid_argument&) {
    refuse(refusal);
  }
}

std::string optional_token(const JournalValue& value, JournalWord refusal) {
  const auto* text = text_of(value);
  if (!text) throw std::invalid_argument("invalid optional token");
  if (text->empty()) return {};
  return token_or_empty(value, refusal);
}

std::string provider_key(const JournalValue& value) {
  std::string token = token_or_empty(value, JournalWord::invalid_provider);
  std::transform(token.begin(), token.end(), token.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return token;
}

std::string safe_table_id(const JournalValue& value) { return token_or_empty(value, JournalWord::invalid_table_id); }
std::string safe_locator_key(const JournalValue& value) {
  return token_or_empty(value, JournalWord::invalid_locator_key);
}

AnswerReason disarm_reason(const JournalValue& value) {
  const auto* text = text_of(value);
  if (!text || !is_disarm_reason(*text)) refuse(JournalWord::invalid_disarm_reason);
  return AnswerReason::from_text(*text);  // the caller's reason arrives as its word
}

UncertaintyReason uncertainty_reason(const JournalValue& value) {
  const auto* text = text_of(value);
  const std::optional<UncertaintyReason> reason = text ? uncertainty_reason_from_text(*text) : std::nullopt;
  if (!reason) refuse(JournalWord::invalid_failure_reason);
  return *reason;
}

Resolution reconciliation(const JournalValue& value) {
  const auto* text = text_of(value);
  const std::optional<Resolution> resolution = text ? resolution_from_text(*text) : std::nullopt;
  if (!resolution) refuse(RefusalCode::invalid_reconciliation);
  return *resolution;
}

ClickFailed click_failure(const JournalValue& value) {
  if (const auto* text = text_of(value)) {
    if (const std::optional<ClickRejection> rejection = click_rejection_from_text(*text))
      return {to_text(*rejection), uncertainty_of(*rejection)};
    if (const std::optional<ClickFailure> failure = click_failure_from_text(*text))
      return {to_text(*failure), uncertainty_of(*failure)};
  }
  return {to_text(CLICK_FAILURE_FALLBACK), uncertainty_of(CLICK_FAILURE_FALLBACK)};
}

std::string fixed_enum(const JournalValue& value, std::initializer_list<std::string_view> choices,
                       JournalWord error_code) {
  const auto* text = text_of(value);
  if (!text || std::find(choices.begin(), choices.end(), std::string_view(*text)) == choices.end()) {
    refuse(error_code);
  }
  return *text;
}

std::string trimmed_enum(const JournalValue& value, std::initializer_list<std::string_view> choices,
                         JournalWord error_code) {
  const auto* text = text_of(value);
  if (!text) refuse(error_code);
  std::string folded(history_text::strip(*text));
  // The choices are ASCII: a non-ASCII letter can never fold into one of them
  // except by the few full case mappings to ASCII, which no choice uses.
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (std::find(choices.begin(), choices.end(), std::string_view(folded)) == choices.end()) refuse(error_code);
  return folded;
}

bool is_journal_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return false;
    } else if (!is_hex_lower(t[i])) {
      return false;
    }
  }
  const char variant = t[19];
  return t[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

std::string arm_id(const JournalValue& value) {
  const auto* text = text_of(value);
  if (!text || !is_journal_uuid(*text)) refuse(JournalWord::invalid_arm_id);
  return *text;
}

std::string attempt_id(const JournalValue& value) {
  const auto* text = text_of(value);
  if (!text || !is_journal_uuid(*text)) refuse(JournalWord::invalid_attempt_id);
  return *text;
}

std::string safe_attempt_id_for_result(const JournalValue& value) {
  const auto* text = text_of(value);
  return text && is_journal_uuid(*text) ? *text : std::string();
}

std::int64_t exact_positive_int(const JournalValue& value) {
  const auto* i = std::get_if<std::int64_t>(&value);
  if (!i || *i <= 0) refuse(JournalWord::invalid_click_count);
  return *i;
}

std::int64_t exact_nonnegative_int(const JournalValue& value) {
  const auto* i = std::get_if<std::int64_t>(&value);
  if (!i || *i < 0) refuse(JournalWord::invalid_click_index);
  return *i;
}

std::string money(const JournalValue& value) { return money_impl(value, JournalWord::invalid_amount, false); }

std::string nonnegative_money(const JournalValue& value, JournalWord error_code) {
  return money_impl(value, error_code, true);
}

std::string plan_sha256(const JournalValue& value) {
  const auto* text = text_of(value);
  if (!text || text->size() != 64 || !std::all_of(text->begin(), text->end(), is_hex_lower)) {
    refuse(JournalWord::invalid_plan_sha256);
  }
  return *text;
}

std::string canonical_target_contract(const JournalValue& value) {
  const auto* text = text_of(value);
  if (!text) refuse(JournalWord::invalid_target_contract);
  try {
    nlohmann::json parsed = parse_json_input_or_throw<nlohmann::json>(*text);  // refuses NaN and Infinity literals
    if (!parsed.is_object() || parsed.empty()) refuse(JournalWord::invalid_target_contract);
    return canonical_json(parsed);
  } catch (const JournalDomainError&) {
    throw;
  } catch (const std::exception&) {
    refuse(JournalWord::invalid_target_contract);
  }
}

std::string canonical_target_contract_for_strategy(std::string_view strategy, const JournalValue& value) {
  std::string canonical = canonical_target_contract(value);
  try {
    (void)settlement_targets(strategy, nlohmann::json::parse(canonical));
  } catch (const std::exception&) {
    refuse(JournalWord::invalid_target_contract);
  }
  return canonical;
}

AttemptContext validated_attempt_context(const AttemptContext& context) {
  try {
    AttemptContext out;
    out.strategy = token_or_empty(context.strategy, JournalWord::invalid_strategy);
    out.provider = provider_key(context.provider);
    out.table_id = safe_table_id(context.table_id);
    out.round_id = optional_token(context.round_id, JournalWord::invalid_round_id);
    out.target_contract = canonical_target_contract_for_strategy(out.strategy, context.target_contract);
    out.plan_sha256 = plan_sha256(context.plan_sha256);
    out.amount_per_target = journal::money(context.amount_per_target);
    out.total_amount = journal::money(context.total_amount);
    out.click_count = exact_positive_int(context.click_count);
    out.lineage = context.lineage;
    return out;
  } catch (const JournalDomainError&) {
    throw;
  } catch (const std::invalid_argument&) {
    refuse(JournalWord::invalid_attempt_context);
  } catch (const std::out_of_range&) {
    refuse(JournalWord::invalid_attempt_context);
  } catch (const std::overflow_error&) {
    refuse(JournalWord::invalid_attempt_context);
  } catch (const DecimalError&) {
    refuse(JournalWord::invalid_attempt_context);
  }
}

double finite_positive(const JournalValue& value, double maximum) {
  const JournalWord code = maximum == 300.0 ? JournalWord::invalid_ttl : JournalWord::invalid_timeout;
  double number = 0.0;
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    number = static_cast<double>(*i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    number = *d;
  } else if (const auto* dec = std::get_if<Decimal>(&value)) {
    if (dec->is_snan()) refuse(code);
    number = dec->to_double();
  } else if (const auto* text = text_of(value)) {
    auto parsed = py_float(*text);
    if (!parsed) refuse(code);
    number = *parsed;
  } else {
    refuse(code);  // a boolean or no value
  }
  if (!std::isfinite(number) || number <= 0.0 || number > maximum) refuse(code);
  return number;
}

// ---------------------------------------------------------------- time

std::string rfc3339(double seconds) {
  if (!std::isfinite(seconds)) throw std::invalid_argument("timestamp is not finite");
  return DateTime::from_timestamp_utc(seconds).strftime("%Y-%m-%dT%H:%M:%S.%f") + "Z";
}

double parse_rfc3339(std::string_view text) {
  std::string iso;
  iso.reserve(text.size() + 8);
  for (char c : text) {
    if (c == 'Z') {
      iso += "+00:00";
    } else {
      iso += c;
    }
  }
  // A naive time reads as local time, as Python's timestamp() does.
  const DateTime t = DateTime::fromisoformat(iso);
  return static_cast<double>(t.epoch_us()) / 1e6;
}

// ---------------------------------------------------------------- states

EventKind kind_of(const AuditEvent& event) { return stored_event_kind(event.event_type); }

ArmState arm_state_step(ArmState state, EventKind kind) {
  if (kind == EventKind::arm_disarmed) return ArmState::disarmed;
  if (kind == EventKind::arm_expired) return ArmState::expired;
  if (kind == EventKind::attempt_admitted) return ArmState::admitted;
  return state;
}

AttemptState attempt_state_step(AttemptState state, EventKind kind) {
  if (is_terminal_attempt_state(state)) return state;
  if (state == AttemptState::uncertain) {
    if (kind == EventKind::reconciled_effect) return AttemptState::reconciled_effect;
    if (kind == EventKind::reconciled_no_effect) return AttemptState::reconciled_no_effect;
    if (kind == EventKind::reconciled_unresolved) return AttemptState::reconciled_unresolved;
    return state;
  }
  switch (kind) {
    case EventKind::attempt_uncertain:
      return AttemptState::uncertain;
    case EventKind::attempt_settled:
      return AttemptState::settled;
    case EventKind::attempt_confirmed:
      return AttemptState::confirmed;
    case EventKind::click_started:
      return AttemptState::click_started;
    case EventKind::click_completed:
      return AttemptState::click_completed;
    case EventKind::clicks_completed:
      return AttemptState::clicks_completed;
    default:
      return state;
  }
}

ArmState fold_arm_state(const std::vector<AuditEvent>& events) {
  ArmState state = ArmState::armed;
  for (const auto& e : events) state = arm_state_step(state, kind_of(e));
  return state;
}

AttemptState fold_attempt_state(const std::vector<AuditEvent>& events) {
  AttemptState state = AttemptState::admitted;
  for (const auto& e : events) state = attempt_state_step(state, kind_of(e));
  return state;
}

std::string arm_state_from_events(const std::vector<AuditEvent>& events) {
  return std::string(to_text(fold_arm_state(events)));
}

std::string attempt_state_from_events(const std::vector<AuditEvent>& events) {
  return std::string(to_text(fold_attempt_state(events)));
}

std::string last_uncertainty_reason(const std::vector<AuditEvent>& events) {
  std::string reason;
  for (const auto& e : events) {
    if (kind_of(e) == EventKind::attempt_uncertain) reason = e.reason_code.value_or("");
  }
  return reason;
}

bool is_target_click_started(const AuditEvent& event) {
  if (kind_of(event) != EventKind::click_started) return false;
  // A chip click without a kind or a locator counts as a target's.
  return !event.click_kind || !event.locator_key || is_target_click(*event.click_kind, *event.locator_key);
}

bool is_target_click(std::string_view kind, std::string_view locator) {
  const bool chip = kind == "chip" && std::any_of(kChipLocatorPrefixes.begin(), kChipLocatorPrefixes.end(),
                                                  [&](std::string_view p) { return locator.starts_with(p); });
  return !chip;
}

bool event_allowed_in_state(AttemptState state, EventKind kind) {
  switch (state) {
    case AttemptState::admitted:
      return kind == EventKind::click_started || kind == EventKind::attempt_uncertain;
    case AttemptState::click_started:
      return kind == EventKind::click_completed || kind == EventKind::click_failed ||
             kind == EventKind::attempt_uncertain;
    case AttemptState::click_completed:
      return kind == EventKind::click_started || kind == EventKind::clicks_completed ||
             kind == EventKind::attempt_uncertain;
    case AttemptState::clicks_completed:
      return std::find(std::begin(EVIDENCE_SEQUENCE), std::end(EVIDENCE_SEQUENCE), kind) !=
                 std::end(EVIDENCE_SEQUENCE) ||
             kind == EventKind::attempt_settled || kind == EventKind::attempt_confirmed ||
             kind == EventKind::attempt_uncertain;
    case AttemptState::uncertain:
      return kind == EventKind::reconciled_effect || kind == EventKind::reconciled_no_effect ||
             kind == EventKind::reconciled_unresolved;
    default:
      return false;
  }
}

// ---------------------------------------------------------------- roulette settlement

namespace {

constexpr std::array<int, 18> kRed = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};

// "([1-9]|[12][0-9]|3[0-6])" in full; the number or -1.
int street_number(std::string_view s) {
  if (s.size() == 1 && s[0] >= '1' && s[0] <= '9') return s[0] - '0';
  if (s.size() == 2 && (s[0] == '1' || s[0] == '2') && s[1] >= '0' && s[1] <= '9')
    return (s[0] - '0') * 10 + s[1] - '0';
  if (s.size() == 2 && s[0] == '3' && s[1] >= '0' && s[1] <= '6') return 30 + s[1] - '0';
  return -1;
}

bool valid_double_street(std::string_view s) {
  const auto dash = s.find('-');
  if (dash == std::string_view::npos) return false;
  const int a = street_number(s.substr(0, dash));
  const int b = street_number(s.substr(dash + 1));
  return a > 0 && b > 0 && (a - 1) % 3 == 0 && a <= 31 && b == a + 5;
}

}  // namespace

std::int64_t roulette_number(const JournalValue& value) {
  const auto* i = std::get_if<std::int64_t>(&value);
  if (!i || *i < 0 || *i > 36) refuse(JournalWord::invalid_result_number);
  return *i;
}

std::string roulette_color_of(std::int64_t number) {
  if (number == 0) return "green";
  return std::find(kRed.begin(), kRed.end(), number) != kRed.end() ? "red" : "black";
}

std::vector<SettlementTarget> settlement_targets(std::string_view strategy, const nlohmann::json& contract) {
  if (!contract.is_object() || contract.size() != 1 || !contract.contains("target")) {
    throw std::invalid_argument("invalid target contract");
  }
  const nlohmann::json& t = contract.at("target");
  auto single = [&](std::string_view a, std::string_view b) -> std::vector<SettlementTarget> {
    if (!t.is_string()) throw std::invalid_argument("invalid single target");
    const auto& s = t.get_ref<const std::string&>();
    if (s != a && s != b) throw std::invalid_argument("invalid single target");
    return {s};
  };
  const std::optional<StrategyKey> key = strategy_key_from_text(strategy);
  if (!key) throw std::invalid_argument("invalid strategy");
  if (key == StrategyKey::divu) return single("red", "black");
  if (key == StrategyKey::rirudi) return single("low", "high");
  if (key == StrategyKey::reraza) return single("even", "odd");
  if (is_two_target(*key)) {
    if (!t.is_array() || t.empty()) throw std::invalid_argument("invalid multi target");
    std::vector<SettlementTarget> out;
    std::int64_t previous = 0;
    for (const auto& e : t) {
      if (!e.is_number_integer()) throw std::invalid_argument("invalid multi target");
      const auto v = e.is_number_unsigned()
                         ? static_cast<std::int64_t>(std::min<std::uint64_t>(e.get<std::uint64_t>(), 99))
                         : e.get<std::int64_t>();
      if (v < 1 || v > 3 || v <= previous) throw std::invalid_argument("invalid multi target");
      previous = v;
      out.emplace_back(v);
    }
    return out;
  }
  {  // the Original: its double streets
    if (!t.is_array() || t.empty()) throw std::invalid_argument("invalid double street");
    for (const auto& e : t) {
      if (!e.is_string()) throw std::invalid_argument("invalid double street");
    }
    std::vector<SettlementTarget> out;
    const std::string* previous = nullptr;
    for (const auto& e : t) {
      const auto& s = e.get_ref<const std::string&>();
      if (previous && !(*previous < s)) throw std::invalid_argument("invalid double street");
      previous = &s;
    }
    for (const auto& e : t) {
      const auto& s = e.get_ref<const std::string&>();
      if (!valid_double_street(s)) throw std::invalid_argument("invalid double street");
      out.emplace_back(s);
    }
    return out;
  }
}

int target_wins(std::string_view strategy, const SettlementTarget& target, std::int64_t number) {
  if (number == 0) return 0;
  const auto* text = std::get_if<std::string>(&target);
  const auto* n = std::get_if<std::int64_t>(&target);
  const std::optional<StrategyKey> key = strategy_key_from_text(strategy);
  if (key == StrategyKey::divu) return text && roulette_color_of(number) == *text ? 1 : 0;
  if (key == StrategyKey::rirudi)
    return text && ((*text == "low" && number <= 18) || (*text == "high" && number >= 19));
  if (key == StrategyKey::reraza)
    return text && ((*text == "even" && number % 2 == 0) || (*text == "odd" && number % 2 == 1));
  if (key == StrategyKey::ardelo) return n && (number - 1) / 12 + 1 == *n ? 1 : 0;
  if (key == StrategyKey::rerive) return n && (number - 1) % 3 + 1 == *n ? 1 : 0;
  if (key == StrategyKey::original && text) {
    const auto dash = text->find('-');
    if (dash == std::string::npos) return 0;
    const int a = std::stoi(text->substr(0, dash));
    const int b = std::stoi(text->substr(dash + 1));
    return a <= number && number <= b ? 1 : 0;
  }
  return 0;
}

int strategy_odds(std::string_view strategy) {
  const std::optional<StrategyKey> key = strategy_key_from_text(strategy);
  if (!key) throw std::invalid_argument("invalid strategy");
  if (is_even_money(*key)) return 1;
  if (is_two_target(*key)) return 2;
  return 5;
}

SettlementEvidence strict_settlement_evidence(const AttemptRow& attempt, const std::vector<AuditEvent>& events) {
  SettlementEvidence out{attempt, {}, {}, {}, {}};
  std::optional<AuditEvent>* slots[4] = {&out.balance_before, &out.acceptance, &out.result, &out.balance_after};
  for (int k = 0; k < 4; ++k) {
    int count = 0;
    for (const auto& e : events) {
      if (kind_of(e) == EVIDENCE_SEQUENCE[k]) {
        ++count;
        *slots[k] = e;
      }
    }
    if (count != 1) slots[k]->reset();
  }
  return out;
}

namespace {

Decimal stored_amount(const std::optional<std::string>& text) {
  if (!text) throw std::invalid_argument("amount missing");
  return Decimal::from_text(*text);
}

}  // namespace

std::optional<JournalWord> validate_financial_coherence(const SettlementEvidence& ev) {
  if (!ev.balance_before || !ev.acceptance || !ev.result || !ev.balance_after) {
    return JournalWord::settlement_evidence_incomplete;
  }
  const AttemptRow& a = ev.attempt;
  const std::string expected_round = !a.round_id.empty() ? a.round_id : ev.acceptance->round_id.value_or("");
  if (expected_round.empty() || ev.acceptance->round_id.value_or("") != expected_round ||
      ev.result->round_id.value_or("") != expected_round || !ev.acceptance->round_id || !ev.result->round_id) {
    return JournalWord::settlement_round_incoherent;
  }
  const Decimal accepted = stored_amount(ev.acceptance->amount);
  const Decimal total = Decimal::from_text(a.total_amount);
  const Decimal per_target = Decimal::from_text(a.amount_per_target);
  if (!(accepted == total)) return JournalWord::settlement_amount_incoherent;
  std::vector<SettlementTarget> targets;
  try {
    nlohmann::json parsed = nlohmann::json::parse(a.target_contract);
    targets = settlement_targets(a.strategy, parsed);
  } catch (const std::exception&) {
    return JournalWord::settlement_result_incoherent;
  }
  if (!(total == per_target * Decimal(static_cast<std::int64_t>(targets.size())))) {
    return JournalWord::settlement_amount_incoherent;
  }
  const auto number = ev.result->result_number;
  if (!number || *number < 0 || *number > 36) throw std::invalid_argument("result number missing");
  if (ev.result->result_color.value_or("") != roulette_color_of(*number))
    return JournalWord::settlement_result_incoherent;
  std::int64_t hits = 0;
  for (const auto& t : targets) hits += target_wins(a.strategy, t, *number);
  const Decimal expected_payout =
      per_target * Decimal(static_cast<std::int64_t>(strategy_odds(a.strategy) + 1)) * Decimal(hits);
  const Decimal payout = stored_amount(ev.result->payout_amount);
  if (!(payout == expected_payout)) return JournalWord::settlement_result_incoherent;
  const Decimal expected_after = stored_amount(ev.balance_before->balance) - accepted + payout;
  if (!(stored_amount(ev.balance_after->balance) == expected_after)) return JournalWord::settlement_balance_incoherent;
  return std::nullopt;
}

// ---------------------------------------------------------------- SQL tokens

namespace {

// The end of a quoted literal starting at s[start] (a quote), or npos. A
// doubled quote stays inside; without a closing quote the literal ends at the
// first quote of the last doubled pair, if any (what a backtracking match of
// q(?:qq|[^q])*q finds).
std::size_t quoted_end(std::string_view s, std::size_t start) {
  const char q = s[start];
  std::size_t last_pair = std::string_view::npos;
  std::size_t i = start + 1;
  while (i < s.size()) {
    if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        last_pair = i;
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return last_pair == std::string_view::npos ? std::string_view::npos : last_pair + 1;
}

bool word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool word_char(char c) { return word_start(c) || (c >= '0' && c <= '9'); }

// Length of the Unicode decimal digit at s[pos], or 0.
std::size_t digit_at(std::string_view s, std::size_t pos) {
  std::size_t next = pos;
  const char32_t cp = utf8::decode(s, next);
  if (cp == utf8::kInvalid) return 0;
  return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER ? next - pos : 0;
}

std::string lower_unicode(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (ascii) {
    out.assign(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

}  // namespace

SqlTokens sql_tokens(std::string_view s) {
  SqlTokens out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = quoted_end(s, i);
      if (end != std::string_view::npos) {
        out.push_back(lower_unicode(s.substr(i, end - i)));
        i = end;
        continue;
      }
      ++i;  // an unclosed quote is skipped
      continue;
    }
    if (word_start(c)) {
      std::size_t j = i + 1;
      while (j < s.size() && word_char(s[j])) ++j;
      out.push_back(lower_unicode(s.substr(i, j - i)));
      i = j;
      continue;
    }
    if (std::size_t w = digit_at(s, i)) {
      std::size_t j = i + w;
      while (j < s.size()) {
        std::size_t d = digit_at(s, j);
        if (!d) break;
        j += d;
      }
      if (j < s.size() && s[j] == '.') {
        if (std::size_t d = digit_at(s, j + 1)) {
          j += 1 + d;
          while (j < s.size()) {
            std::size_t e = digit_at(s, j);
            if (!e) break;
            j += e;
          }
        }
      }
      out.emplace_back(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (i + 1 < s.size()) {
      const std::string_view two = s.substr(i, 2);
      if (two == "<=" || two == ">=" || two == "<>" || two == "!=" || two == "==") {
        out.emplace_back(two);
        i += 2;
        continue;
      }
    }
    if (std::string_view("(),;=<>+*/%.-").find(c) != std::string_view::npos) {
      out.emplace_back(1, c);
      ++i;
      continue;
    }
    std::size_t next = i;
    (void)utf8::decode(s, next);  // skip one character
    i = next;
  }
  return out;
}

SqlTokens without_redundant_parentheses(SqlTokens tokens) {
  while (tokens.size() >= 2 && tokens.front() == "(" && tokens.back() == ")") {
    int depth = 0;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      if (tokens[k] == "(") ++depth;
      if (tokens[k] == ")") --depth;
      if (depth == 0 && k + 1 != tokens.size()) return tokens;
    }
    if (depth != 0) return tokens;
    tokens = SqlTokens(tokens.begin() + 1, tokens.end() - 1);
  }
  return tokens;
}

std::vector<SqlTokens> check_expressions(std::string_view sql) {
  const SqlTokens tokens = sql_tokens(sql);
  std::set<SqlTokens> result;
  std::size_t pos = 0;
  while (pos < tokens.size()) {
    if (tokens[pos] != "check" || pos + 1 >= tokens.size() || tokens[pos + 1] != "(") {
      ++pos;
      continue;
    }
    int depth = 1;
    std::size_t cursor = pos + 2;
    SqlTokens expression;
    while (cursor < tokens.size() && depth != 0) {
      if (tokens[cursor] == "(") {
        ++depth;
      } else if (tokens[cursor] == ")") {
        --depth;
        if (depth == 0) break;
      }
      expression.push_back(tokens[cursor]);
      ++cursor;
    }
    if (depth != 0) return {};
    result.insert(without_redundant_parentheses(std::move(expression)));
    pos = cursor + 1;
  }
  return {result.begin(), result.end()};
}

}  // namespace kvaro::journal
