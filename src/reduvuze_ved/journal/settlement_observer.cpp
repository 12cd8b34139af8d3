#include "reduvuze_ved/journal/settlement_observer.hpp"

#include <chrono>
#include <thread>

#include "core/history/history_text.hpp"
#include "reduvuze_ved/journal/journal_rules.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "util/timefmt.hpp"
#include "util/utf8.hpp"

namespace kvaro {

namespace {

[[noreturn]] void fail(const char* code) { throw SettlementObservationError(code); }

bool digit(char c) { return c >= '0' && c <= '9'; }

// "(?:\d{1,3}(?:<sep>\d{3})*|\d+)<dec>\d{2}" in full; the digits without separators.
std::optional<std::string> footer_amount(std::string_view body, char sep, char dec) {
  if (body.size() < 4 || body[body.size() - 3] != dec || !digit(body[body.size() - 2]) || !digit(body.back())) {
    return std::nullopt;
  }
  const std::string_view whole = body.substr(0, body.size() - 3);
  const std::string cents(body.substr(body.size() - 2));
  if (whole.empty()) return std::nullopt;
  if (std::all_of(whole.begin(), whole.end(), digit)) return std::string(whole) + "." + cents;
  // Grouped: 1 to 3 digits, then groups of a separator and three digits.
  std::string digits;
  std::size_t first = 0;
  while (first < whole.size() && digit(whole[first])) ++first;
  if (first < 1 || first > 3) return std::nullopt;
  digits.assign(whole.substr(0, first));
  for (std::size_t i = first; i < whole.size(); i += 4) {
    if (i + 4 > whole.size() || whole[i] != sep || !digit(whole[i + 1]) || !digit(whole[i + 2]) ||
        !digit(whole[i + 3])) {
      return std::nullopt;
    }
    digits.append(whole.substr(i + 1, 3));
  }
  return digits + "." + cents;
}

bool words_joined_by_single_spaces(const std::string& text) {
  // Equal to its words (split at Unicode white space) joined by one space.
  std::string rebuilt;
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8::decode(text, pos);
    if (cp != utf8::kInvalid && history_text::is_space(cp)) {
      if (!word.empty()) {
        rebuilt += (rebuilt.empty() ? "" : " ") + word;
        word.clear();
      }
    } else {
      word.append(text, start, pos - start);
    }
  }
  if (!word.empty()) rebuilt += (rebuilt.empty() ? "" : " ") + word;
  return rebuilt == text;
}

bool footer_text_valid(const std::string& text) {
  if (text.empty() || text.size() > 64 * 4) return false;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++chars) (void)utf8::decode(text, pos);
  if (chars < 1 || chars > 64 || !words_joined_by_single_spaces(text)) return false;
  if (text.starts_with("R$ ")) return footer_amount(std::string_view(text).substr(3), '.', ',').has_value();
  if (text.size() > 4 && text.ends_with(" BRL")) {
    return footer_amount(std::string_view(text).substr(0, text.size() - 4), ',', '.').has_value();
  }
  return false;
}

bool token_valid(const std::string& token, std::string_view prefix) {
  if (!token.starts_with(prefix)) return false;
  const std::string_view n = std::string_view(token).substr(prefix.size());
  return !n.empty() && n[0] != '0' && std::all_of(n.begin(), n.end(), digit);
}

// "<attribute>:<value>:<index>". The footer reader owns the exact attribute
// and value vocabularies; this checks the shape.
bool signal_valid(const std::string& id) {
  const auto a = id.find(':');
  const auto b = a == std::string::npos ? a : id.find(':', a + 1);
  if (b == std::string::npos || id.find(':', b + 1) != std::string::npos) return false;
  const std::string attribute = id.substr(0, a), value = id.substr(a + 1, b - a - 1), index = id.substr(b + 1);
  auto word = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
  };
  return word(attribute) && word(value) && !index.empty() && std::all_of(index.begin(), index.end(), digit);
}

}  // namespace

void validate_evolution_financial_snapshot(const EvolutionFinancialSnapshot& s) {
  const bool valid = s.provider == "evolution" && s.table_id == "single" && s.balance_unique && s.stake_unique &&
                     footer_text_valid(s.balance_text) && footer_text_valid(s.stake_text) &&
                     token_valid(s.page_token, "page:") && token_valid(s.frame_token, "frame:") &&
                     signal_valid(s.balance_signal_id) && signal_valid(s.stake_signal_id);
  if (!valid) throw std::runtime_error("evolution_financial_snapshot_invalid");
}

namespace observer {

Decimal parse_money(const JournalValue& value) {
  const auto* raw = std::get_if<std::string>(&value);
  if (!raw) fail("money_format_invalid");
  std::string text;
  for (std::size_t pos = 0; pos < raw->size();) {
    const std::size_t start = pos;
    if (utf8::decode(*raw, pos) == 0xA0) {
      text += ' ';
    } else {
      text.append(*raw, start, pos - start);
    }
  }
  const std::string_view trimmed = history_text::strip(text);
  std::optional<std::string> normalised;
  if (trimmed.starts_with("R$")) {
    normalised = footer_amount(history_text::strip(trimmed.substr(2)), '.', ',');
  } else if (trimmed.ends_with("BRL")) {
    normalised = footer_amount(history_text::strip(trimmed.substr(0, trimmed.size() - 3)), ',', '.');
  }
  if (!normalised) fail("money_format_invalid");
  try {
    const Decimal amount = Decimal::from_text(*normalised);
    (void)amount.quantize_exponent(-2);  // beyond 26 integer digits this cannot be done in 28 digits
    return amount;
  } catch (const DecimalError&) {
    fail("money_format_invalid");
  }
}

std::string roulette_color(const JournalValue& number) {
  const auto* n = std::get_if<std::int64_t>(&number);
  if (!n || *n < 0 || *n > 36) fail("result_number_invalid");
  return journal::roulette_color_of(*n);
}

const EvolutionFinancialSnapshot& strict_snapshot(const EvolutionFinancialSnapshot& snapshot) {
  try {
    validate_evolution_financial_snapshot(snapshot);
  } catch (const std::exception&) {
    fail("snapshot_invalid");
  }
  return snapshot;
}

std::optional<Decimal> candidate_money(const EvolutionFinancialSnapshot& snapshot, const std::string& key) {
  strict_snapshot(snapshot);
  if (key == "balance_candidates") return parse_money(snapshot.balance_text);
  if (key == "active_bet_candidates") {
    Decimal stake = parse_money(snapshot.stake_text);
    if (stake == Decimal(0)) return std::nullopt;
    return stake;
  }
  fail("snapshot_invalid");
}

std::pair<std::int64_t, std::optional<std::int64_t>> live_tuple(const nlohmann::json& status) {
  if (!status.is_object() || !status.contains("active_provider") || status["active_provider"] != "evolution") {
    fail("provider_invalid");
  }
  const nlohmann::json count = status.value("result_count", nlohmann::json());
  const nlohmann::json number = status.value("last_number", nlohmann::json());
  if (!count.is_number_integer() || (count.is_number_unsigned() ? false : count.get<std::int64_t>() < 0)) {
    fail("live_status_invalid");
  }
  std::optional<std::int64_t> last;
  if (!number.is_null()) {
    if (!number.is_number_integer() || number.get<std::int64_t>() < 0 || number.get<std::int64_t>() > 36) {
      fail("live_status_invalid");
    }
    last = number.get<std::int64_t>();
  }
  const std::int64_t n = count.get<std::int64_t>();
  if (n > 0 && !last) fail("live_status_invalid");
  return {n, last};
}

}  // namespace observer

EvolutionSettlementObserver::EvolutionSettlementObserver(std::shared_ptr<EvolutionSettlementSource> controller,
                                                         EvolutionObserverOptions options)
    : controller_(std::move(controller)),
      poll_interval_(options.poll_interval),
      sleep_(options.sleep ? std::move(options.sleep)
                           : [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }),
      monotonic_(options.monotonic ? std::move(options.monotonic) : std::function<double()>(monotonic_seconds)),
      round_token_(options.round_token ? std::move(options.round_token) : [] {
        std::string id = journal::random_uuid4();
        id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
        return id;
      }),
      cancelled_(options.cancelled ? std::move(options.cancelled) : std::make_shared<std::atomic<bool>>(false)) {}

EvolutionFinancialSnapshot EvolutionSettlementObserver::financial_snapshot() {
  try {
    return controller_->evolution_financial_snapshot();
  } catch (...) {
    fail("snapshot_unavailable");
  }
}

nlohmann::json EvolutionSettlementObserver::live_status() {
  try {
    return controller_->live_status();
  } catch (...) {
    fail("snapshot_unavailable");
  }
}

void EvolutionSettlementObserver::check_time(double deadline) const {
  if (cancelled_->load()) fail("settlement_cancelled");
  if (monotonic_() >= deadline) fail("settlement_timeout");
}

SettlementBaseline EvolutionSettlementObserver::capture_baseline() {
  struct Sample {
    EvolutionFinancialSnapshot footer;
    Decimal balance, stake;
    std::pair<std::int64_t, std::optional<std::int64_t>> live;
    bool operator==(const Sample& o) const {
      return footer == o.footer && balance == o.balance && stake == o.stake && live == o.live;
    }
  };
  auto sample = [&] {
    const auto before = observer::live_tuple(live_status());
    EvolutionFinancialSnapshot footer = observer::strict_snapshot(financial_snapshot());
    const auto after = observer::live_tuple(live_status());
    if (before != after) fail("live_status_unstable");
    const Decimal balance = observer::parse_money(footer.balance_text);
    const Decimal stake = observer::parse_money(footer.stake_text);
    if (!(stake == Decimal(0))) fail("stake_not_zero");
    if (balance < Decimal(5)) fail("balance_insufficient");
    return Sample{std::move(footer), balance, stake, before};
  };
  const Sample first = sample();
  sleep_(poll_interval_);
  const Sample second = sample();
  if (!(first == second)) fail("baseline_unstable");
  const std::string token = round_token_();
  std::string round_id = token.empty() ? "" : "evolution:" + std::to_string(first.live.first) + ":" + token;
  const bool valid =
      !round_id.empty() && round_id.size() <= 120 && std::all_of(round_id.begin(), round_id.end(), [](char c) {
        return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == ':' ||
               c == '-';
      });
  if (!valid) fail("round_id_invalid");
  return SettlementBaseline{first.footer.provider,
                            first.footer.table_id,
                            first.balance,
                            first.stake,
                            first.footer.balance_text,
                            first.footer.stake_text,
                            first.live.first,
                            first.live.second,
                            round_id,
                            first.footer.page_token,
                            first.footer.frame_token,
                            first.footer.balance_signal_id,
                            first.footer.stake_signal_id};
}

Decimal EvolutionSettlementObserver::wait_for_acceptance(const SettlementBaseline& baseline, const Decimal& amount,
                                                         double deadline,
                                                         const std::function<void(const std::string&)>& on_phase) {
  const Decimal expected_balance = baseline.balance - amount;
  bool counter_changed = false;
  while (true) {
    check_time(deadline);
    try {
      if (observer::live_tuple(live_status()).first != baseline.result_count) counter_changed = true;
      const EvolutionFinancialSnapshot footer = financial_snapshot();
      const auto balance = observer::candidate_money(footer, "balance_candidates");
      const auto active_bet = observer::candidate_money(footer, "active_bet_candidates");
      if (!counter_changed && *balance == expected_balance && (!active_bet || *active_bet == amount)) {
        if (on_phase) on_phase("acceptance_observed");
        return amount;
      }
    } catch (const SettlementObservationError&) {
      // The page cannot be read yet: polled again until the deadline.
    }
    sleep_(poll_interval_);
  }
}

std::int64_t EvolutionSettlementObserver::wait_for_next_result(
    const SettlementBaseline& baseline, double deadline, const std::function<void(const std::string&)>& on_phase) {
  const std::int64_t expected = baseline.result_count + 1;
  bool ambiguous = false;
  while (true) {
    check_time(deadline);
    try {
      const auto [count, number] = observer::live_tuple(live_status());
      if (count > expected) ambiguous = true;
      if (!ambiguous && count == expected) {
        if (on_phase) on_phase("result_observed");
        return *number;
      }
    } catch (const SettlementObservationError&) {
      // The page cannot be read yet: polled again until the deadline.
    }
    sleep_(poll_interval_);
  }
}

Decimal EvolutionSettlementObserver::wait_for_final_balance(const Decimal& expected_after, double deadline,
                                                            const std::function<void(const std::string&)>& on_phase) {
  bool previous_was_expected = false;
  while (true) {
    check_time(deadline);
    try {
      const Decimal balance = *observer::candidate_money(financial_snapshot(), "balance_candidates");
      if (balance == expected_after) {
        if (previous_was_expected) {
          if (on_phase) on_phase("balance_after_observed");
          return balance;
        }
        previous_was_expected = true;
      } else {
        previous_was_expected = false;
      }
    } catch (const SettlementObservationError&) {
      previous_was_expected = false;
    }
    sleep_(poll_interval_);
  }
}

SettlementOutcome EvolutionSettlementObserver::observe_outcome(
    const SettlementBaseline& baseline, const Decimal& amount, const std::string& target, double deadline,
    const std::function<void(const std::string&)>& on_phase) {
  if (!amount.is_finite() || !(amount == Decimal::from_text("5.00")) || target != "red") {
    fail("settlement_scope_invalid");
  }
  const Decimal accepted = wait_for_acceptance(baseline, amount, deadline, on_phase);
  const std::int64_t number = wait_for_next_result(baseline, deadline, on_phase);
  const std::string color = observer::roulette_color(number);
  const Decimal payout = color == target ? amount * Decimal(2) : Decimal::from_text("0.00");
  const Decimal expected_after = baseline.balance - amount + payout;
  const Decimal after = wait_for_final_balance(expected_after, deadline, on_phase);
  return SettlementOutcome{accepted, baseline.round_id, number, color, payout.quantize_exponent(-2), after};
}

}  // namespace kvaro
