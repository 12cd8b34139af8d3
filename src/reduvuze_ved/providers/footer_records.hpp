#pragma once
// The table footer's records and money rules: the two footer readings (the
// Evolution-style footer of Evolution and Ezugi tables, the Playtech footer),
// the money texts each footer shows, the signal ids that name the element a
// reading came from, the validator of an Evolution reading and the one-line
// summary of a reading for the log of a refused balance.
//
// The page readers live in table/; the records sit here because a plan's
// execution context (plan/) carries the footer reading bound before its clicks.
//
// Every function is pure and safe on any thread; the records are values.
//
// Digits are ASCII digits only. Python's \d takes the decimal digits of every
// script, and Decimal() reads them; a footer that shows other digits is not a
// footer this program knows, so it reads as no amount (fail closed).
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "util/decimal.hpp"

namespace kvaro::providers {

// The most characters (code points) of a footer money text and of a signal id.
inline constexpr std::size_t FINANCIAL_TEXT_LIMIT = 64;

inline constexpr const char* EVOLUTION_FINANCIAL_INVALID = "evolution_financial_snapshot_invalid";
inline constexpr const char* EVOLUTION_FINANCIAL_UNAVAILABLE = "evolution_financial_snapshot_unavailable";
inline constexpr const char* PLAYTECH_FINANCIAL_INVALID = "playtech_financial_snapshot_invalid";

// A footer that was read but is missing, doubled or out of form; what() is the
// whole code ("evolution_financial_snapshot_invalid" or
// "playtech_financial_snapshot_invalid"), the same for every broken rule.
class FinancialSnapshotInvalid : public std::runtime_error {
 public:
  explicit FinancialSnapshotInvalid(const char* code) : std::runtime_error(code) {}
};
// The Evolution footer read itself failed to run (time-out, stopped
// controller, browser error): "evolution_financial_snapshot_unavailable".
class FinancialSnapshotUnavailable : public std::runtime_error {
 public:
  FinancialSnapshotUnavailable() : std::runtime_error(EVOLUTION_FINANCIAL_UNAVAILABLE) {}
};

// One reading of an Evolution-style footer. The record checks nothing when
// built; validate_evolution_financial_snapshot does.
struct EvolutionFinancialSnapshot {
  std::string provider;  // always "evolution", also for an Ezugi table
  std::string table_id;  // always "single"
  std::string balance_text;
  std::string stake_text;
  std::string page_token;   // "page:<n>"
  std::string frame_token;  // "frame:<n>"
  std::string balance_signal_id;
  std::string stake_signal_id;
  bool balance_unique = false;
  bool stake_unique = false;

  bool operator==(const EvolutionFinancialSnapshot&) const = default;
};

// One reading of a Playtech footer. Amounts keep the digits the footer shows
// and compare by value (100 equals 100.00). An absent stake means the footer
// shows no stake field at all; it is not 0.
struct PlaytechFinancialSnapshot {
  Decimal balance;
  std::optional<Decimal> stake;
  std::string page_token;
  std::string frame_token;
  std::optional<Decimal> win;  // only a single readable win above 0

  // Right after a paid round: no stake field, a win shown.
  bool after_win() const { return !stake && win.has_value(); }
  bool operator==(const PlaytechFinancialSnapshot&) const = default;
};

// A footer reading of either kind; two readings of different kinds never match.
using FinancialSnapshot = std::variant<EvolutionFinancialSnapshot, PlaytechFinancialSnapshot>;

// The attribute and value sets of a signal id (exact, case-sensitive).
bool is_financial_signal_attr(std::string_view attr);
bool is_balance_signal_value(std::string_view value);
bool is_stake_signal_value(std::string_view value);

enum class SignalKind { balance, stake };

// The amount of an Evolution footer money text ("R$ 1.234,56" or
// "1,234.56 BRL"), digits kept; none when it has neither form's ends or does
// not read as a number. Meant for texts the validator has passed.
std::optional<Decimal> financial_money_amount(std::string_view text);

// The amount of one Playtech footer text ("R$ 1.234,56", "R$1,234.56",
// "R$ 1.234"), white space collapsed as Python's str.split() does; none for a
// text above 64 code points, without "R$", or whose separators read two ways.
std::optional<Decimal> playtech_money_amount(std::string_view text);

// "<attribute>:<value>:0" with a known attribute and a value of `kind`'s set,
// at most 64 code points.
bool financial_signal_is_valid(std::string_view signal_id, SignalKind kind);

// Whether `text` matches the Evolution footer's money grammar as a whole
// ("R$ 1.234,56", "R$ 1234,56", "1,234.56 BRL", "5.00 BRL").
bool is_financial_money_text(std::string_view text);
// Whether `token` is "page:<n>" or "frame:<n>" with n > 0, no leading zero.
bool is_financial_token(std::string_view token);

// Returns `snapshot` when every rule of an Evolution reading holds; throws
// FinancialSnapshotInvalid("evolution_financial_snapshot_invalid") otherwise.
const EvolutionFinancialSnapshot& validate_evolution_financial_snapshot(const EvolutionFinancialSnapshot& snapshot);

// The log line of a refused balance: "rodapé: saldo R$1234.56, aposta —,
// ganho R$10.00; esperado R$1244.56"; "rodapé: indisponível" without a reading.
std::string footer_summary(const std::optional<FinancialSnapshot>& snapshot, const std::optional<Decimal>& expected);

}  // namespace kvaro::providers
