#pragma once
// The six strategies as one typed value, and the one table of what each of them
// is: its key text, its display name, its place in the engine's orders and the
// facts of its bet. A strategy is a StrategyKey everywhere; it becomes its key
// text (to_text) only where a file, a journal row, a page, a log line or a label
// needs it, and is read back (strategy_key_from_text) only where a key arrives
// as text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kvaro {

// Declared in the engine's priority order: when several strategies have a bet
// due, the first of them bets.
enum class StrategyKey : std::uint8_t { divu, rirudi, reraza, ardelo, rerive, original };

inline constexpr std::size_t STRATEGY_COUNT = 6;

struct StrategyRow {
  StrategyKey key;
  std::string_view text;     // the key: "divu"
  std::string_view display;  // the name the window shows: "Divu"
  // Position in the order of a number's result (the Original first, then the
  // streak strategies): its "had_<key>_bet" and "<key>_result" entries, and the
  // order in which the engine settles, expires and detects signals.
  std::uint8_t result_position;
  // Position of its "<key>_signal" flag in a number's result.
  std::uint8_t signal_position;
  std::uint8_t targets;         // targets one bet covers
  double win_profit_per_stake;  // a won round's profit per unit staked in it
  double minimum_bet;           // the smallest whole stake of one bet, in reais
};

inline constexpr std::array<StrategyRow, STRATEGY_COUNT> STRATEGY_TABLE{{
    {StrategyKey::divu, "divu", "Divu", 3, 3, 1, 1.0, 5.0},
    {StrategyKey::rirudi, "rirudi", "Rirudi", 4, 4, 1, 1.0, 5.0},
    {StrategyKey::reraza, "reraza", "Reraza", 5, 5, 1, 1.0, 5.0},
    {StrategyKey::ardelo, "ardelo", "Ardelo", 1, 0, 2, 0.5, 10.0},
    {StrategyKey::rerive, "rerive", "Rerive", 2, 1, 2, 0.5, 10.0},
    {StrategyKey::original, "original", "Original", 0, 2, 5, 0.2, 25.0},
}};

constexpr std::size_t priority_of(StrategyKey key) noexcept { return static_cast<std::size_t>(key); }
constexpr const StrategyRow& strategy_row(StrategyKey key) noexcept { return STRATEGY_TABLE[priority_of(key)]; }
constexpr std::string_view to_text(StrategyKey key) noexcept { return strategy_row(key).text; }
constexpr std::string_view display_name(StrategyKey key) noexcept { return strategy_row(key).display; }
constexpr int target_count(StrategyKey key) noexcept { return strategy_row(key).targets; }
// The five streak strategies; the Original has its own levels.
constexpr bool is_streak(StrategyKey key) noexcept { return key != StrategyKey::original; }
// Ardelo and Rerive: two of three dozens or columns.
constexpr bool is_two_target(StrategyKey key) noexcept { return strategy_row(key).targets == 2; }
// Divu, Rirudi and Reraza: one even-money chance.
constexpr bool is_even_money(StrategyKey key) noexcept { return strategy_row(key).targets == 1; }

namespace detail {
template <class F>
constexpr std::array<StrategyKey, STRATEGY_COUNT> strategies_by(F position) {
  std::array<StrategyKey, STRATEGY_COUNT> out{};
  for (const StrategyRow& row : STRATEGY_TABLE) out[position(row)] = row.key;
  return out;
}
constexpr bool table_is_consistent() {
  for (std::size_t i = 0; i < STRATEGY_COUNT; ++i) {
    if (priority_of(STRATEGY_TABLE[i].key) != i) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (STRATEGY_TABLE[i].result_position == STRATEGY_TABLE[j].result_position ||
          STRATEGY_TABLE[i].signal_position == STRATEGY_TABLE[j].signal_position)
        return false;
    if (STRATEGY_TABLE[i].result_position >= STRATEGY_COUNT || STRATEGY_TABLE[i].signal_position >= STRATEGY_COUNT)
      return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::table_is_consistent(), "each strategy has its row at its priority, each order is a permutation");

// The six in priority order.
inline constexpr std::array<StrategyKey, STRATEGY_COUNT> STRATEGIES_BY_PRIORITY =
    detail::strategies_by([](const StrategyRow& r) { return priority_of(r.key); });
// The five streak strategies, in priority order.
inline constexpr std::array<StrategyKey, 5> STREAK_STRATEGIES{
    StrategyKey::divu, StrategyKey::rirudi, StrategyKey::reraza, StrategyKey::ardelo, StrategyKey::rerive};
static_assert(STRATEGIES_BY_PRIORITY.back() == StrategyKey::original && !is_streak(StrategyKey::original));
// The six in the order of a number's result (see StrategyRow::result_position).
inline constexpr std::array<StrategyKey, STRATEGY_COUNT> RESULT_ORDER =
    detail::strategies_by([](const StrategyRow& r) { return static_cast<std::size_t>(r.result_position); });
// The six in the order of a number's signal flags.
inline constexpr std::array<StrategyKey, STRATEGY_COUNT> SIGNAL_FLAG_ORDER =
    detail::strategies_by([](const StrategyRow& r) { return static_cast<std::size_t>(r.signal_position); });

// The key texts in priority order.
inline constexpr std::array<std::string_view, STRATEGY_COUNT> STRATEGY_PRIORITY = [] {
  std::array<std::string_view, STRATEGY_COUNT> out{};
  for (std::size_t i = 0; i < STRATEGY_COUNT; ++i) out[i] = STRATEGY_TABLE[i].text;
  return out;
}();

// Position of a key text in STRATEGY_PRIORITY; STRATEGY_COUNT for any other
// text. Called on every engine step: one letter picks the candidate, one
// comparison of known length confirms it.
constexpr std::size_t strategy_index(std::string_view key) noexcept {
  std::size_t i = STRATEGY_COUNT;
  if (key.size() == 4) {
    i = priority_of(StrategyKey::divu);
  } else if (key.size() == 8) {
    i = priority_of(StrategyKey::original);
  } else if (key.size() == 6) {
    if (key[0] == 'a')
      i = priority_of(StrategyKey::ardelo);
    else if (key[1] == 'i')
      i = priority_of(StrategyKey::rirudi);
    else if (key[3] == 'a')
      i = priority_of(StrategyKey::reraza);
    else
      i = priority_of(StrategyKey::rerive);
  }
  if (i == STRATEGY_COUNT || STRATEGY_PRIORITY[i].size() != key.size()) return STRATEGY_COUNT;
  // The engine passes its keys on as views of the very same texts.
  if (!std::is_constant_evaluated() && key.data() == STRATEGY_PRIORITY[i].data()) return i;
  for (std::size_t c = 0; c < key.size(); ++c)
    if (STRATEGY_PRIORITY[i][c] != key[c]) return STRATEGY_COUNT;
  return i;
}

// The strategy of a key text, exactly as written; none for any other text.
constexpr std::optional<StrategyKey> strategy_key_from_text(std::string_view text) noexcept {
  const std::size_t i = strategy_index(text);
  if (i == STRATEGY_COUNT) return std::nullopt;
  return STRATEGY_TABLE[i].key;
}

constexpr bool is_strategy_key(std::string_view text) noexcept { return strategy_index(text) < STRATEGY_COUNT; }

// Whether a key text names this strategy.
constexpr bool names_strategy(std::string_view text, StrategyKey key) noexcept {
  return strategy_key_from_text(text) == key;
}
// Whether a key text names Ardelo or Rerive.
constexpr bool is_two_target(std::string_view text) noexcept {
  const std::optional<StrategyKey> key = strategy_key_from_text(text);
  return key && is_two_target(*key);
}

// Writes the key text (log lines, test messages).
template <class Stream>
requires requires(Stream& out, std::string_view text) { out << text; }
Stream& operator<<(Stream& out, StrategyKey key) {
  out << to_text(key);
  return out;
}

// The key texts as named constants, for the engine's views of static storage.
inline constexpr std::string_view KEY_DIVU = to_text(StrategyKey::divu);
inline constexpr std::string_view KEY_RIRUDI = to_text(StrategyKey::rirudi);
inline constexpr std::string_view KEY_RERAZA = to_text(StrategyKey::reraza);
inline constexpr std::string_view KEY_ARDELO = to_text(StrategyKey::ardelo);
inline constexpr std::string_view KEY_RERIVE = to_text(StrategyKey::rerive);
inline constexpr std::string_view KEY_ORIGINAL = to_text(StrategyKey::original);

}  // namespace kvaro
