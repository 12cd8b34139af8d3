// Footer money parsing, the observation checks and the Evolution settlement
// observer against a scripted controller, a fake clock and a fake sleep.
#include <deque>

#include "reduvuze_ved/journal/settlement_observer.hpp"

namespace kvaro::test {
namespace {

namespace ob = kvaro::observer;
using nlohmann::json;

std::string money_or_code(const JournalValue& v) {
  try {
    return ob::parse_money(v).to_string();
  } catch (const SettlementObservationError& e) {
    return e.code();
  }
}

TEST(FooterMoney, ParsesBothFooterFormsExactly) {
  const std::string nbsp = "\u00a0";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"R$ 1.234,56", "1234.56"},
      {"R$1234,56", "1234.56"},
      {nbsp + "R$" + nbsp + "1.234,56 ", "1234.56"},
      {"R$ 12.345.678,90", "12345678.90"},
      {"R$ 007,50", "7.50"},
      {"R$ 0,00", "0.00"},
      {"1,234.56 BRL", "1234.56"},
      {"1234.56BRL", "1234.56"},
      {"R$ " + std::string(26, '9') + ",00", std::string(26, '9') + ".00"},
      {"R$ " + std::string(27, '9') + ",00", "money_format_invalid"},
      {"1.234,56", "money_format_invalid"},
      {"1234.56", "money_format_invalid"},
      {"R$ 1,234.56", "money_format_invalid"},
      {"1.234,56 BRL", "money_format_invalid"},
      {"R$ 1,00 BRL", "money_format_invalid"},
      {"R$ 1.234,5", "money_format_invalid"},
      {"R$ 1234", "money_format_invalid"},
      {"R$ 1.23,45", "money_format_invalid"},
      {"R$ 1234.567,89", "money_format_invalid"},
      {"R$ -1,00", "money_format_invalid"},
      {"R$ 1 234,56", "money_format_invalid"},
      {"r$ 1,00", "money_format_invalid"},
      {"", "money_format_invalid"},
      {"R$", "money_format_invalid"},
      {"BRL", "money_format_invalid"},
      // Only ASCII digits count as digits (Arabic-Indic one, comma, 0 0).
      {"R$ \u0661,00", "money_format_invalid"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(money_or_code(text), expected) << text;
  EXPECT_EQ(money_or_code(12.5), "money_format_invalid");
  EXPECT_EQ(money_or_code(Decimal(5)), "money_format_invalid");
  EXPECT_EQ(money_or_code(std::monostate{}), "money_format_invalid");
  EXPECT_STREQ(SettlementObservationError("settlement_timeout").what(), "settlement_timeout");
}

TEST(FooterMoney, ColoursAndLiveStatus) {
  EXPECT_EQ(ob::roulette_color(std::int64_t{0}), "green");
  for (std::int64_t n : {1, 19, 36}) EXPECT_EQ(ob::roulette_color(n), "red");
  for (std::int64_t n : {2, 10, 11, 35}) EXPECT_EQ(ob::roulette_color(n), "black");
  for (JournalValue bad : {JournalValue(std::int64_t{-1}), JournalValue(std::int64_t{37}), JournalValue(true),
                           JournalValue(5.0), JournalValue(std::string("5"))}) {
    EXPECT_THROW(ob::roulette_color(bad), SettlementObservationError);
  }
  auto live = [](const json& status) {
    try {
      const auto [count, last] = ob::live_tuple(status);
      return std::to_string(count) + "/" + (last ? std::to_string(*last) : "-");
    } catch (const SettlementObservationError& e) {
      return e.code();
    }
  };
  EXPECT_EQ(live({{"active_provider", "evolution"}, {"result_count", 0}}), "0/-");
  EXPECT_EQ(live({{"active_provider", "evolution"}, {"result_count", 3}, {"last_number", 17}}), "3/17");
  EXPECT_EQ(live({{"active_provider", "evolution"}, {"result_count", 0}, {"last_number", 5}}), "0/5");
  EXPECT_EQ(live({{"active_provider", "evolution"}, {"result_count", 3}}), "live_status_invalid");
  EXPECT_EQ(live({{"active_provider", "evolution"}, {"result_count", 3}, {"last_number", nullptr}}),
            "live_status_invalid");
  for (json bad_count : {json(true), json("3"), json(-1)}) {
    EXPECT_EQ(live({{"active_provider", "evolution"}, {"result_count", bad_count}}), "live_status_invalid");
  }
  EXPECT_EQ(live({{"active_provider", "evolution"}, {"result_count", 1}, {"last_number", 37}}), "live_status_invalid");
  EXPECT_EQ(live({{"active_provider", "Evolution"}, {"result_count", 0}}), "provider_invalid");
  EXPECT_EQ(live({{"running", false}, {"attached", false}}), "provider_invalid");
  EXPECT_EQ(live(json::array({1})), "provider_invalid");
}

EvolutionFinancialSnapshot footer(std::string balance, std::string stake = "R$ 0,00") {
  return {"evolution", "single",  std::move(balance),          std::move(stake),
          "page:1",    "frame:2", "data-role:balance-value:0", "data-role:bet-value:0",
          true,        true};
}

TEST(FooterMoney, SnapshotChecksAndCandidates) {
  EXPECT_EQ(ob::candidate_money(footer("R$ 10,00"), "active_bet_candidates"), std::nullopt);
  EXPECT_EQ(ob::candidate_money(footer("R$ 0,00"), "balance_candidates")->to_string(), "0.00");
  EXPECT_EQ(ob::candidate_money(footer("R$ 10,00", "5.00 BRL"), "active_bet_candidates")->to_string(), "5.00");
  auto code = [](const EvolutionFinancialSnapshot& s, const std::string& key) {
    try {
      ob::candidate_money(s, key);
      return std::string("ok");
    } catch (const SettlementObservationError& e) {
      return e.code();
    }
  };
  EXPECT_EQ(code(footer("R$ 10,00"), "other"), "snapshot_invalid");
  auto other = footer("R$ 10,00");
  other.provider = "playtech";
  EXPECT_EQ(code(other, "balance_candidates"), "snapshot_invalid");
  auto twice = footer("R$ 10,00");
  twice.balance_unique = false;
  EXPECT_EQ(code(twice, "balance_candidates"), "snapshot_invalid");
  EXPECT_EQ(code(footer("R$  10,00"), "balance_candidates"), "snapshot_invalid");
  EXPECT_EQ(code(footer("R$10,00"), "balance_candidates"), "snapshot_invalid");
  auto token = footer("R$ 10,00");
  token.page_token = "page:0";
  EXPECT_EQ(code(token, "balance_candidates"), "snapshot_invalid");
}

// A controller that plays a script: each read takes the next entry (the last
// one repeats); a missing entry throws as a failed page read.
class ScriptedController : public EvolutionSettlementSource {
 public:
  std::deque<std::optional<EvolutionFinancialSnapshot>> footers;
  std::deque<std::optional<json>> lives;
  int footer_reads = 0, live_reads = 0;

  EvolutionFinancialSnapshot evolution_financial_snapshot() override {
    ++footer_reads;
    auto next = take(footers);
    if (!next) throw std::runtime_error("evolution_financial_snapshot_unavailable");
    return *next;
  }
  json live_status() override {
    ++live_reads;
    auto next = take(lives);
    if (!next) throw std::runtime_error("gone");
    return *next;
  }

 private:
  template <class T>
  static T take(std::deque<T>& q) {
    T v = q.front();
    if (q.size() > 1) q.pop_front();
    return v;
  }
};

json status(std::int64_t count, std::optional<std::int64_t> last = std::nullopt) {
  json s = {{"active_provider", "evolution"}, {"result_count", count}, {"running", true}};
  if (last) s["last_number"] = *last;
  return s;
}

struct Harness {
  std::shared_ptr<ScriptedController> controller = std::make_shared<ScriptedController>();
  double now = 100.0;
  std::vector<double> sleeps;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::string token = "abc";

  EvolutionSettlementObserver observer() {
    EvolutionObserverOptions o;
    o.poll_interval = 0.25;
    o.sleep = [this](double s) {
      sleeps.push_back(s);
      now += s;
    };
    o.monotonic = [this] { return now; };
    o.round_token = [this] { return token; };
    o.cancelled = cancelled;
    return EvolutionSettlementObserver(controller, o);
  }
};

std::string baseline_code(Harness& h) {
  try {
    auto b = h.observer().capture_baseline();
    return b.round_id;
  } catch (const SettlementObservationError& e) {
    return e.code();
  }
}

TEST(EvolutionObserver, BaselineNeedsTwoEqualSamples) {
  Harness h;
  h.controller->lives = {status(17, 4)};
  h.controller->footers = {footer("R$ 5,00")};
  EXPECT_EQ(baseline_code(h), "evolution:17:abc");
  EXPECT_EQ(h.controller->live_reads, 4);
  EXPECT_EQ(h.controller->footer_reads, 2);
  EXPECT_EQ(h.sleeps, std::vector<double>{0.25});

  const std::vector<std::pair<std::function<void(Harness&)>, std::string>> cases = {
      {[](Harness& x) { x.controller->footers = {footer("R$ 4,99")}; }, "balance_insufficient"},
      {[](Harness& x) { x.controller->footers = {footer("R$ 4,99", "R$ 5,00")}; }, "stake_not_zero"},
      {[](Harness& x) {
         x.controller->lives = {status(3, 1), status(4, 2)};
       },
       "live_status_unstable"},
      {[](Harness& x) {
         x.controller->lives = {status(3, 1), status(3, 1), status(4, 2)};
       },
       "baseline_unstable"},
      {[](Harness& x) {
         x.controller->footers = {footer("R$ 9,00"), footer("R$ 9,50")};
       },
       "baseline_unstable"},
      {[](Harness& x) { x.controller->footers = {std::nullopt}; }, "snapshot_unavailable"},
      {[](Harness& x) { x.token = ""; }, "round_id_invalid"},
      {[](Harness& x) { x.token = "a b"; }, "round_id_invalid"},
      {[](Harness& x) { x.token = "a/b"; }, "round_id_invalid"},
      {[](Harness& x) { x.token = std::string(120, 'x'); }, "round_id_invalid"},
  };
  for (const auto& [setup, expected] : cases) {
    Harness x;
    x.controller->lives = {status(3, 1)};
    x.controller->footers = {footer("R$ 9,00")};
    setup(x);
    EXPECT_EQ(baseline_code(x), expected);
  }
}

TEST(EvolutionObserver, FollowsAcceptanceResultAndFinalBalance) {
  for (const auto& [number, final_balance, payout] :
       std::vector<std::tuple<int, std::string, std::string>>{{32, "R$ 55,00", "10.00"}, {0, "R$ 45,00", "0.00"}}) {
    Harness h;
    h.controller->lives = {status(7, 3), status(7, 3), status(7, 3), status(7, 3)};
    h.controller->footers = {footer("R$ 50,00"), footer("R$ 50,00")};
    const auto baseline = h.observer().capture_baseline();
    // Acceptance: first an unchanged balance, then a failed read, then debited.
    h.controller->footers = {footer("R$ 50,00"), std::nullopt, footer("R$ 45,00", "R$ 5,00"),
                             // final balance: expected, failed, expected, expected
                             footer(final_balance), std::nullopt, footer(final_balance), footer(final_balance)};
    h.controller->lives = {status(7, 3), status(7, 3), status(7, 3), status(7, 3), status(8, number)};
    std::vector<std::string> phases;
    const auto outcome = h.observer().observe_outcome(baseline, Decimal(5), "red", 1000.0,
                                                      [&](const std::string& p) { phases.push_back(p); });
    EXPECT_EQ(phases, (std::vector<std::string>{"acceptance_observed", "result_observed", "balance_after_observed"}));
    EXPECT_EQ(outcome.accepted_amount.to_string(), "5");
    EXPECT_EQ(outcome.round_id, "evolution:7:abc");
    EXPECT_EQ(outcome.result_number, number);
    EXPECT_EQ(outcome.payout_amount.to_string(), payout);
    EXPECT_EQ(outcome.balance_after, ob::parse_money(final_balance));
  }
}

std::string observe_code(Harness& h, const SettlementBaseline& b, Decimal amount = Decimal(5),
                         std::string target = "red", double deadline = 110.0) {
  try {
    h.observer().observe_outcome(b, amount, target, deadline);
    return "ok";
  } catch (const SettlementObservationError& e) {
    return e.code();
  }
}

TEST(EvolutionObserver, EndsOnlyByScopeDeadlineOrCancellation) {
  Harness h;
  h.controller->lives = {status(7, 3)};
  h.controller->footers = {footer("R$ 50,00")};
  const auto baseline = h.observer().capture_baseline();
  const int reads = h.controller->footer_reads;
  EXPECT_EQ(observe_code(h, baseline, Decimal::from_text("5.01"), "red", 0.0), "settlement_scope_invalid");
  EXPECT_EQ(observe_code(h, baseline, Decimal(5), "black", 0.0), "settlement_scope_invalid");
  EXPECT_EQ(h.controller->footer_reads, reads);
  EXPECT_EQ(observe_code(h, baseline, Decimal(5), "red", h.now), "settlement_timeout");
  EXPECT_EQ(h.controller->footer_reads, reads);

  // Debited while the counter has moved: never accepted.
  h.controller->lives = {status(8, 1)};
  h.controller->footers = {footer("R$ 45,00")};
  EXPECT_EQ(observe_code(h, baseline, Decimal(5), "red", h.now + 5.0), "settlement_timeout");
  // A stake of 10.00 or a balance down by 10.00 is not this bet.
  h.controller->lives = {status(7, 3)};
  h.controller->footers = {footer("R$ 45,00", "R$ 10,00")};
  EXPECT_EQ(observe_code(h, baseline, Decimal(5), "red", h.now + 2.0), "settlement_timeout");
  // The counter jumping two results never yields a number.
  h.controller->footers = {footer("R$ 45,00")};
  h.controller->lives = {status(7, 3), status(9, 5)};
  EXPECT_EQ(observe_code(h, baseline, Decimal(5), "red", h.now + 3.0), "settlement_timeout");
  // A final balance that settles elsewhere never ends the wait.
  h.controller->lives = {status(7, 3), status(8, 32)};
  h.controller->footers = {footer("R$ 45,00"), footer("R$ 60,00")};
  EXPECT_EQ(observe_code(h, baseline, Decimal(5), "red", h.now + 3.0), "settlement_timeout");
  h.cancelled->store(true);
  EXPECT_EQ(observe_code(h, baseline, Decimal(5), "red", h.now), "settlement_cancelled");
  EXPECT_EQ(baseline_code(h), "evolution:8:abc");  // captures do not look at the flag
}

}  // namespace
}  // namespace kvaro::test
