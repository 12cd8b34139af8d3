#include "core/profiles/user_profile.hpp"

#include <algorithm>
#include <cmath>

#include "core/profiles/record_fields.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace {

namespace rf = record_fields;
using nlohmann::ordered_json;
using P = UserProfile;

// int(value) of Python, clamped to 0..2 (beyond 64 bits only the sign matters).
std::int64_t max_level_of(const ordered_json& v) {
  std::optional<double> whole;
  if (v.is_boolean()) {
    whole = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number_integer()) {
    whole = v.is_number_unsigned() ? static_cast<double>(v.get<std::uint64_t>())
                                   : static_cast<double>(v.get<std::int64_t>());
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d)) whole = std::trunc(d);
  } else if (v.is_string()) {
    if (const auto i = py_int(v.get<std::string>())) whole = static_cast<double>(*i);
  }
  if (!whole) throw rf::RecordFieldError("original_max_level inválido: " + v.dump());
  return static_cast<std::int64_t>(std::clamp(*whole, 0.0, 2.0));
}

const std::vector<rf::Field<P>>& profile_fields() {
  static const std::vector<rf::Field<P>> t = {
      rf::text("username", &P::username),
      rf::text("password_hash", &P::password_hash),
      rf::text("created_at", &P::created_at),
      rf::text("last_login", &P::last_login),
      rf::real("bankroll", &P::bankroll),
      rf::real("initial_deposit", &P::initial_deposit),
      rf::real("total_deposited", &P::total_deposited),
      rf::real("total_withdrawn", &P::total_withdrawn),
      rf::integer("total_sessions", &P::total_sessions),
      rf::integer("total_spins", &P::total_spins),
      rf::integer("total_bets", &P::total_bets),
      rf::integer("total_wins", &P::total_wins),
      rf::integer("total_losses", &P::total_losses),
      rf::real("total_profit", &P::total_profit),
      rf::real("total_wagered", &P::total_wagered),
      rf::real("best_session", &P::best_session),
      rf::real("worst_session", &P::worst_session),
      rf::integer("current_streak", &P::current_streak),
      rf::integer("best_streak", &P::best_streak),
      rf::text("preferred_strategy", &P::preferred_strategy),
      rf::real("stop_loss_pct", &P::stop_loss_pct),
      rf::real("stop_win_amount", &P::stop_win_amount),
      rf::boolean("sound_enabled", &P::sound_enabled),
      rf::boolean("notifications_enabled", &P::notifications_enabled),
      rf::text("theme", &P::theme),
      rf::real("profit_lock_step", &P::profit_lock_step),
      rf::optional_real("daily_loss_cap", &P::daily_loss_cap),
      rf::integer("max_session_minutes", &P::max_session_minutes),
      {"original_max_level", [](P& p, const ordered_json& v) { p.original_max_level = max_level_of(v); },
       [](const P& p) { return ordered_json(p.original_max_level); }},
      rf::integer("original_sessions", &P::original_sessions),
      rf::real("original_profit", &P::original_profit),
      rf::integer("original_catastrophes", &P::original_catastrophes),
      rf::integer("ardelo_sessions", &P::ardelo_sessions),
      rf::real("ardelo_profit", &P::ardelo_profit),
      rf::integer("ardelo_observation_spins", &P::ardelo_observation_spins),
      rf::real("ardelo_min_confidence", &P::ardelo_min_confidence),
      {"counted_sessions", [](P& p, const ordered_json& v) { p.counted_sessions = counted_sessions_from_json(v); },
       [](const P& p) { return counted_sessions_to_json(p.counted_sessions.value_or(CountedSessions{})); }},
  };
  return t;
}

}  // namespace

UserProfile UserProfile::make(std::string username, std::string password_hash, std::string created_at,
                              std::string last_login) {
  UserProfile p;
  p.username = std::move(username);
  p.password_hash = std::move(password_hash);
  p.created_at = std::move(created_at);
  p.last_login = std::move(last_login);
  return p;
}

void UserProfile::normalise() { original_max_level = std::clamp<std::int64_t>(original_max_level, 0, 2); }

ordered_json UserProfile::to_json() const {
  ordered_json out = rf::to_object(profile_fields(), *this);
  // A profile that never named a record keeps the file's older shape; one that names
  // none any more says so, lest its records read as counted as they stand.
  if (!counted_sessions) out.erase("counted_sessions");
  return out;
}

UserProfile UserProfile::from_json(const ordered_json& obj) {
  UserProfile p;
  rf::from_object(profile_fields(), {"username", "password_hash", "created_at", "last_login"}, obj, p);
  // Every write of the bankroll refuses a negative value, so one in the file was
  // not written by us: the whole file is refused as for an amount that is not finite.
  if (p.bankroll < 0) throw rf::RecordFieldError("campo 'bankroll' negativo: " + obj.at("bankroll").dump());
  p.normalise();
  return p;
}

std::string users_file_text(const ProfileMap& users) {
  ordered_json obj = ordered_json::object();
  for (const auto& [name, profile] : users) obj[name] = profile.to_json();
  JsonDumpOptions opts;
  opts.indent = 2;
  opts.ensure_ascii = false;
  return json_dumps(obj, opts);
}

}  // namespace kvaro
