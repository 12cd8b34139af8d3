#pragma once
// One local profile as "users.json" holds it. A plain value: the profile store
// keeps one per profile and hands out copies.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/profiles/counted_sessions.hpp"

namespace kvaro {

// The answer of profile resolution and activation while "users.json" is refused.
inline constexpr std::string_view LOCAL_PROFILES_FILE_ERROR = "Arquivo de perfis locais invalido ou ilegivel";

// Money in reais, never rounded. The field order is the order of the file.
struct UserProfile {
  std::string username;
  std::string password_hash;
  std::string created_at;  // local ISO date-time without zone
  std::string last_login;
  double bankroll = 1500.0;
  double initial_deposit = 1500.0;
  double total_deposited = 1500.0;
  double total_withdrawn = 0.0;
  std::int64_t total_sessions = 0;
  std::int64_t total_spins = 0;
  std::int64_t total_bets = 0;
  std::int64_t total_wins = 0;
  std::int64_t total_losses = 0;
  double total_profit = 0.0;
  double total_wagered = 0.0;
  double best_session = 0.0;
  double worst_session = 0.0;
  std::int64_t current_streak = 0;
  std::int64_t best_streak = 0;
  std::string preferred_strategy = "hybrid";
  double stop_loss_pct = 10.0;     // risk preference, percent of the bankroll
  double stop_win_amount = 100.0;  // risk preference, reais
  bool sound_enabled = true;
  bool notifications_enabled = true;
  std::string theme = "neon_blue";
  double profit_lock_step = 5.0;         // risk preference, reais
  std::optional<double> daily_loss_cap;  // risk preference; absent: no cap
  std::int64_t max_session_minutes = 0;  // risk preference; 0: no limit
  std::int64_t original_max_level = 2;   // always 0..2
  std::int64_t original_sessions = 0;
  double original_profit = 0.0;
  std::int64_t original_catastrophes = 0;
  std::int64_t ardelo_sessions = 0;
  double ardelo_profit = 0.0;
  std::int64_t ardelo_observation_spins = 15;
  double ardelo_min_confidence = 0.35;
  // The profile's own session records and what its totals hold of each, written after
  // the 36 fields as "counted_sessions" once the profile has named its records (empty
  // when it names none any more). Absent in a file made before it existed, or of a
  // profile that never had a record: the records beside such a file read as counted
  // as they stand.
  std::optional<CountedSessions> counted_sessions;

  static UserProfile make(std::string username, std::string password_hash, std::string created_at,
                          std::string last_login);

  // Clamps original_max_level to 0..2, as every construction does.
  void normalise();

  // All 36 fields in file order, then "counted_sessions" when it is not absent.
  nlohmann::ordered_json to_json() const;

  // A profile from a JSON object holding any subset of the fields that includes
  // username, password_hash, created_at and last_login. original_max_level is
  // read as Python's int() reads it (1.9 gives 1, True 1, " 1 " 1) and clamped.
  // Throws std::invalid_argument for a member that names no field, a missing
  // required field, a value of the wrong kind or an unconvertible level.
  static UserProfile from_json(const nlohmann::ordered_json& obj);
};

// The profiles in file order, keyed by user name.
using ProfileMap = std::vector<std::pair<std::string, UserProfile>>;

// By profile key, the risk ids a profile's "counted_sessions" names more than once.
using RepeatedCounted = std::map<std::string, std::set<std::string>>;

// The text of "users.json": indented by 2, non-ASCII characters kept, no line
// end after the last brace; "{}" without profiles.
std::string users_file_text(const ProfileMap& users);

}  // namespace kvaro
