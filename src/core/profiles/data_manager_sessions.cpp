// The profile store's session records: the open record, its booking into the
// profile, and the file "sessions_<user>.json".

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "core/profiles/data_manager.hpp"
#include "core/profiles/profile_files.hpp"
#include "core/runtime/logging.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"
#include "util/pynum.hpp"
#include "util/random_hex.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::size_t kSessionsKept = 100;
// The stop reason of the open record while it is saved, and the one it is ended
// with when a later opening of the profile finds it so.
constexpr const char* kOpenStopReason = "in_progress";
constexpr const char* kRestartStopReason = "process_restarted";

// A random version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_risk_id() {
  auto id = uuid4_hex();
  if (!id) throw std::runtime_error("gerador aleatório indisponível");
  return std::move(*id);
}

std::vector<SessionRecord> parse_sessions(std::string_view bytes) {
  const ordered_json data = py_json_loads(bytes);
  if (!data.is_array()) throw std::invalid_argument("o arquivo de sessões não contém uma lista");
  std::vector<SessionRecord> out;
  out.reserve(data.size());
  for (const auto& element : data) out.push_back(SessionRecord::from_json(element));
  return out;
}

// Adds one ended record to the profile's lifetime totals.
void book_into_profile(UserProfile& user, const SessionRecord& r) {
  user.total_sessions += 1;
  user.total_spins += r.spins;
  user.total_bets += r.bets_placed;
  user.total_wins += r.wins;
  user.total_losses += r.losses;
  user.total_profit += r.profit;
  user.total_wagered += r.wagered;
  if (r.profit > user.best_session) user.best_session = r.profit;
  if (r.profit < user.worst_session) user.worst_session = r.profit;
  if (r.ardelo_bets > 0) {
    user.ardelo_sessions += 1;
    user.ardelo_profit += r.ardelo_profit;
  }
  if (r.original_bets > 0) {
    user.original_sessions += 1;
    user.original_profit += r.original_profit;
  }
}

}  // namespace

std::string DataManager::start_session(const std::string& strategy_mode) {
  AnnotatedRecursiveLock lock(mutex_);
  const UserProfile* user = current_locked();
  if (!user) return "";
  // A record still open is booked and saved, never dropped.
  if (current_session_) end_session("replaced");
  const DateTime t = now();
  SessionRecord r;
  r.session_id = t.strftime("%Y%m%d_%H%M%S");
  r.risk_id = new_risk_id();
  r.username = user->username;
  r.start_time = t.isoformat();
  r.strategy_mode = strategy_mode;
  r.starting_bankroll = user->bankroll;
  current_session_ = std::move(r);
  current_session_booked_ = false;
  return current_session_->session_id;
}

void DataManager::end_session(const std::string& stop_reason, std::optional<double> ending_bankroll) {
  AnnotatedRecursiveLock lock(mutex_);
  UserProfile* user = current_locked();
  if (!current_session_ || !user) return;
  if (!current_session_booked_) {
    if (ending_bankroll && !(std::isfinite(*ending_bankroll) && *ending_bankroll >= 0.0))
      throw std::invalid_argument("ending_bankroll deve ser número finito ≥ 0 (recebido " +
                                  py_float_repr(*ending_bankroll) + ")");
    if (ending_bankroll) user->bankroll = *ending_bankroll;
    SessionRecord& r = *current_session_;
    r.end_time = now().isoformat();
    r.stop_reason = stop_reason;
    r.ending_bankroll = user->bankroll;
    r.profit = r.ending_bankroll - r.starting_bankroll;

    book_into_profile(*user, r);
    sessions_cache_.push_back(r);
    current_session_booked_ = true;
  }
  // A failure here leaves the booked record open; the next end_session of it
  // only saves again.
  save_sessions();
  save_users();
  current_session_.reset();
  current_session_booked_ = false;
}

void DataManager::record_spin(int number) {
  AnnotatedRecursiveLock lock(mutex_);
  if (current_session_ && !current_session_booked_) {
    SessionRecord& r = *current_session_;
    r.spins += 1;
    r.numbers_history.push_back(number);
    if (r.numbers_history.size() > SessionRecord::kNumbersKept)
      r.numbers_history.erase(r.numbers_history.begin(),
                              r.numbers_history.end() - static_cast<std::ptrdiff_t>(SessionRecord::kNumbersKept));
  }
  record_history(number);
}

void DataManager::record_history(int number) {
  try {
    if (!history_store_) {
      if (!history_factory_) return;
      history_store_ = history_factory_();
      if (!history_store_) return;
    }
    const std::optional<std::string> session =
        current_session_ ? std::optional<std::string>(current_session_->session_id) : std::nullopt;
    history_store_->append(number, session, "live");
  } catch (...) {
    // The spin history never stops the counting of a spin.
  }
}

void DataManager::record_bet(std::string_view strategy, bool won, double profit, double wagered) {
  AnnotatedRecursiveLock lock(mutex_);
  if (!current_session_ || current_session_booked_) return;
  SessionRecord& r = *current_session_;
  r.bets_placed += 1;
  r.wagered += wagered;
  r.profit += profit;
  if (won) {
    r.wins += 1;
  } else {
    r.losses += 1;
  }
  if (strategy == "ardelo") {
    r.ardelo_bets += 1;
    r.ardelo_profit += profit;
    if (won) r.ardelo_wins += 1;
  } else if (strategy == "original") {
    r.original_bets += 1;
    r.original_profit += profit;
    if (won) r.original_wins += 1;
  }
  if (r.profit > r.peak_profit) r.peak_profit = r.profit;
  const double drawdown = r.peak_profit - r.profit;
  if (drawdown > r.max_drawdown) r.max_drawdown = drawdown;
  // The open record is saved with every settled bet, so that a run that is killed
  // loses at most the bet in flight; the next opening of the profile ends it.
  try {
    save_sessions();
  } catch (const std::exception& e) {
    get_logger("core.data_manager")->warning("Sessão aberta não salva: {}", e.what());
  }
}

std::optional<SessionRecord> DataManager::current_session() const {
  AnnotatedRecursiveLock lock(mutex_);
  return current_session_;
}

std::vector<SessionRecord> DataManager::sessions_cache() const {
  AnnotatedRecursiveLock lock(mutex_);
  return sessions_cache_;
}

void DataManager::load_user_sessions() {
  const UserProfile* user = current_locked();
  if (!user) return;
  const fs::path path = sessions_file(user->username);
  sessions_file_unreadable_ = false;
  std::optional<std::string> bytes;
  // Not readable as a file (a folder in its place), not UTF-8, not JSON, or a
  // record refused (a field of the wrong kind, an amount that is not finite):
  // set aside like every other corruption.
  const auto set_aside = [&](const char* reason) KVARO_REQUIRES(mutex_) {
    std::fputs(fmt::format("Erro ao carregar sessões: {}\n", reason).c_str(), stdout);
    std::fflush(stdout);
    get_logger("core.data_manager")->warning("Sessões salvas ilegíveis ({}): {}", path.string(), reason);
    sessions_cache_.clear();
    sessions_file_unreadable_ = true;
    notice(
        fmt::format("As sessões salvas em {} estão ilegíveis. O arquivo não será sobrescrito: antes da próxima "
                    "gravação ele será guardado como {}.",
                    path.string(), profile_files::corrupt_name(path, bytes).string()));
  };
  try {
    bytes = profile_files::read_bytes(path);
    if (!bytes) return;
    sessions_cache_ = parse_sessions(*bytes);
  } catch (const FileError& e) {
    set_aside(e.what());
    return;
  } catch (const std::invalid_argument& e) {
    set_aside(e.what());
    return;
  }
  close_records_left_open();
}

void DataManager::close_records_left_open() {
  UserProfile* user = current_locked();
  bool closed = false;
  for (SessionRecord& r : sessions_cache_) {
    if (r.stop_reason != kOpenStopReason || !user || r.username != user->username) continue;
    // Saved while open by a run that did not end it: ended now with what it had
    // booked, its settled bets added to the profile once.
    r.end_time = now().isoformat();
    r.stop_reason = kRestartStopReason;
    r.ending_bankroll = r.starting_bankroll + r.profit;
    user->bankroll = r.ending_bankroll;
    book_into_profile(*user, r);
    closed = true;
  }
  // The records are saved ended before the profile (saved by the activation):
  // a failure in between loses the totals once, never books them twice.
  if (closed) save_sessions();
}

void DataManager::save_sessions() {
  const UserProfile* user = current_locked();
  if (!user) return;
  const fs::path path = sessions_file(user->username);
  if (sessions_file_unreadable_) {
    // The file that failed to load moves aside before a new one is written.
    std::optional<std::string> bytes;
    try {
      bytes = profile_files::read_bytes(path);
    } catch (const FileError&) {
      // Unreadable as well: it moves aside all the same.
    }
    if (fs::exists(path)) fs::rename(path, profile_files::corrupt_name(path, bytes));
    sessions_file_unreadable_ = false;
  }
  const std::size_t first = sessions_cache_.size() > kSessionsKept ? sessions_cache_.size() - kSessionsKept : 0;
  std::vector<SessionRecord> kept(sessions_cache_.begin() + static_cast<std::ptrdiff_t>(first), sessions_cache_.end());
  if (current_session_ && !current_session_booked_) {
    // The open record, last, marked as still in progress.
    if (kept.size() == kSessionsKept) kept.erase(kept.begin());
    kept.push_back(*current_session_);
    kept.back().end_time.clear();
    kept.back().stop_reason = kOpenStopReason;
  }
  atomic_write_file(path, sessions_file_text(kept));
}

}  // namespace kvaro
