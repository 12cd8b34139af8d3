// Chip composition and the amount checks: tables of cases against a plain list of
// chips, with the refusals read from the log.
#include "core/strategies/chips/chip_composition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>

#include "core/runtime/logging.hpp"

namespace kvaro {
namespace {

// Collects the lines of "core.screen_capture" (level name, "|", message) while alive.
class LogCapture : public LogHandler {
 public:
  LogCapture() { set_formatter(std::make_shared<const LogFormatter>("%(levelname)s|%(message)s")); }
  bool has(const std::string& level, const std::string& text) {
    std::lock_guard l(m_);
    for (auto& r : lines_)
      if (r.rfind(level + "|", 0) == 0 && r.find(text) != std::string::npos) return true;
    return false;
  }
  int count(const std::string& text) {
    std::lock_guard l(m_);
    int n = 0;
    for (auto& r : lines_) n += r.find(text) != std::string::npos;
    return n;
  }

 protected:
  void emit(const std::string& text) override {
    std::lock_guard l(m_);
    lines_.push_back(text);
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

class ScopedLogCapture {
 public:
  ScopedLogCapture() : cap(std::make_shared<LogCapture>()) {
    Logger* l = get_logger("core.screen_capture");
    previous_ = l->level();
    l->set_level(Level::Debug);
    l->add_handler(cap);
  }
  ~ScopedLogCapture() {
    get_logger("core.screen_capture")->set_level(previous_);
    cap->set_level(Level::Critical);  // handlers cannot be removed; silence it
  }
  std::shared_ptr<LogCapture> cap;

 private:
  Level previous_;
};

// A table offering the given chips (in this order).
ChipSet chips_only(std::initializer_list<std::string> chips, std::string base = "5", std::int64_t limit = 40) {
  return ChipSet{.values = chips, .base_chip = std::move(base), .max_clicks = limit};
}

const std::initializer_list<std::string> kAllChips{"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"};

TEST(ChipComposition, CentsRoundHalfToEvenOnTheDoubleProduct) {
  EXPECT_EQ(amount_to_cents(1.005), 100);
  EXPECT_EQ(amount_to_cents(125e-3), 12);
  EXPECT_EQ(amount_to_cents(295e-3), 30);
  EXPECT_EQ(amount_to_cents(12.5), 1250);
  EXPECT_THROW(amount_to_cents(std::nan("")), std::domain_error);
  EXPECT_EQ(chip_name_cents("0.5"), 50);
  EXPECT_EQ(chip_name_cents("2.5"), 250);
  EXPECT_EQ(chip_name_cents("R$5"), std::nullopt);
  EXPECT_EQ(chip_name_cents("2,5"), std::nullopt);
  EXPECT_EQ(chip_name_cents(""), std::nullopt);
  EXPECT_EQ(chip_name_cents("inf"), std::nullopt);
}

struct CompositionCase {
  const char* what;
  ChipSet config;
  double amount;
  ChipSequence expected;
  const char* log;  // a line that must be logged, or ""
};

TEST(ChipComposition, TableOfAmounts) {
  const std::vector<CompositionCase> cases = {
      {"30 in fives", chips_only(kAllChips), 30, {{"5", 6}}, ""},
      {"200: a count equal to the limit", chips_only(kAllChips), 200, {{"5", 40}}, ""},
      {"300 escalates to 20", chips_only(kAllChips), 300, {{"20", 15}}, ""},
      {"300 without 20 takes 50", chips_only({"0.5", "1", "2.5", "5", "50", "100"}), 300, {{"50", 6}}, ""},
      {"250: 20 does not divide", chips_only(kAllChips), 250, {{"50", 5}}, ""},
      {"205 is refused",
       chips_only(kAllChips),
       205,
       {},
       "Valor da aposta R$205.00 não é exato com as fichas calibradas; seriam colocados R$200.00"},
      {"7 is refused",
       chips_only(kAllChips),
       7,
       {},
       "Valor da aposta R$7.00 não é exato com as fichas calibradas; seriam colocados R$5.00"},
      {"1 is refused", chips_only(kAllChips), 1, {}, "seriam colocados R$5.00"},
      {"12.50 is refused",
       chips_only(kAllChips),
       12.5,
       {},
       "Valor da aposta R$12.50 não é exato com as fichas calibradas; seriam colocados R$10.00"},
      {"base 2.5", chips_only(kAllChips, "2.5"), 2.5, {{"2.5", 1}}, ""},
      {"base 0.5", chips_only(kAllChips, "0.5"), 1.5, {{"0.5", 3}}, ""},
      {"base not calibrated",
       chips_only({"1", "20"}),
       30,
       {{"1", 30}},
       "bet_chip '5' não calibrado — tentando escalar"},
      {"base not calibrated, only 20", chips_only({"20"}), 30, {}, "seriam colocados R$40.00"},
      {"base named 5.00", chips_only({"5.00"}), 10, {{"5.00", 2}}, "bet_chip '5' não calibrado"},
      {"limit 0 means no limit", chips_only(kAllChips, "5", 0), 1000, {{"5", 200}}, ""},
      {"limit 0, base missing",
       chips_only({"1", "20"}, "5", 0),
       6,
       {},
       "Valor da aposta R$6.00 não é exato com as fichas calibradas; seriam colocados R$20.00"},
      {"greedy 30", chips_only({"20", "5"}, ""), 30, {{"20", 1}, {"5", 2}}, ""},
      {"greedy 7.50", chips_only(kAllChips, " "), 7.5, {{"5", 1}, {"2.5", 1}}, ""},
      {"greedy 7 with fives",
       chips_only({"5"}, ""),
       7,
       {},
       "Valor da aposta R$7.00 não é exato com as fichas calibradas; seriam colocados R$5.00"},
      {"greedy below the smallest chip",
       chips_only({"1", "5"}, ""),
       0.4,
       {},
       "Valor da aposta R$0.40 é menor que a menor ficha calibrada R$1.00; nenhuma ficha será colocada."},
      {"greedy 60 is not searched", chips_only({"50", "20"}, ""), 60, {}, "seriam colocados R$50.00"},
      {"no chip calibrated", chips_only({}), 30, {}, ""},
      {"no chip, greedy", chips_only({}, ""), 30, {}, ""},
      {"zero amount", chips_only(kAllChips), 0, {}, ""},
      {"under half a cent", chips_only(kAllChips), 0.004, {}, ""},
      {"negative amount", chips_only(kAllChips), -5, {}, ""},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(calculate_chip_sequence(c.config, c.amount), c.expected) << c.what;
    if (*c.log) {
      EXPECT_EQ(log.cap->count(c.log), 1) << c.what;
    } else {
      EXPECT_EQ(log.cap->count("R$"), 0) << c.what;
    }
  }
}

TEST(ChipComposition, DenominationsAndTheOnePairForm) {
  ChipSet c = chips_only({"5", "20", "1"});
  c.values.push_back("2,5");  // not a number: left out
  c.values.push_back("0");    // no value: left out
  EXPECT_EQ(chip_denoms_cents(c), (std::vector<ChipDenomination>{{"20", 2000}, {"5", 500}, {"1", 100}}));
  EXPECT_EQ(calculate_chip_clicks(c, 30), (std::pair<std::optional<std::string>, std::int64_t>{"5", 6}));
  c.base_chip = "";
  EXPECT_EQ(calculate_chip_clicks(c, 47), (std::pair<std::optional<std::string>, std::int64_t>{"20", 2}));
  EXPECT_EQ(calculate_chip_clicks(c, 0.5), (std::pair<std::optional<std::string>, std::int64_t>{"1", 1}));
  EXPECT_EQ(calculate_chip_clicks(chips_only({}), 5),
            (std::pair<std::optional<std::string>, std::int64_t>{std::nullopt, 0}));
  EXPECT_TRUE(warn_chip_mismatch({}, 500));
}

TEST(ChipComposition, TotalCoherenceOfMultiTargetBets) {
  struct Case {
    double per;
    std::int64_t count;
    std::optional<double> total;
    bool ok;
    const char* log;
  };
  const std::vector<Case> cases = {
      {5, 2, 10, true, ""},
      {5, 2, 10.004, true, ""},
      {5, 2, 10.01, false, "Ardelo recusada: total esperado R$10.01 != R$5.0 x 2 alvos"},
      {5, 2, std::nullopt, true, ""},
      {0, 2, 10, false, "Ardelo recusada: valor não finito ou <= 0 (por alvo R$0.0, total R$10.0)"},
      {-5, 2, std::nullopt, false, "Ardelo recusada: valor não finito ou <= 0 (por alvo R$-5.0, total R$None)"},
      {std::nan(""), 2, 10, false, "por alvo R$nan"},
      {5, 2, INFINITY, false, "total R$inf)"},
      {5, 0, 10, false, "Ardelo recusada: total esperado R$10.0 != R$5.0 x 0 alvos"},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(total_is_coherent("Ardelo", c.per, c.count, c.total), c.ok) << c.log;
    if (*c.log) EXPECT_TRUE(log.cap->has("ERROR", c.log)) << c.log;
  }
}

}  // namespace
}  // namespace kvaro
