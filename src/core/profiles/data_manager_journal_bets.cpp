// The profile store's side of the journal's clicked bets that the daily ledger lost (a
// ledger put back from an older copy, or removed): each is reserved again at the
// ledger's opening, as the bet path would have reserved it, so that its stake counts
// against the daily cap until the bet check books it in every book.
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "core/profiles/data_manager.hpp"
#include "core/profiles/profile_files.hpp"
#include "core/profiles/reservation_key.hpp"
#include "core/runtime/logging.hpp"
#include "util/digest.hpp"
#include "util/py_json_reader.hpp"
#include "util/random_hex.hpp"

namespace kvaro {
namespace {

// The signal digests the keys of a sessions file's records hold (their settled and
// their unreserved bets'); false when the file cannot be read (a missing one holds none).
bool record_digests(const std::filesystem::path& path, std::set<std::string>& out) {
  std::optional<std::string> bytes;
  nlohmann::ordered_json data;
  try {
    bytes = profile_files::read_bytes(path);
    if (!bytes) return true;
    data = py_json_loads(*bytes);
  } catch (const std::exception& e) {
    get_logger("core.data_manager")->warning("Sessões salvas ilegíveis ({}): {}", path.string(), e.what());
    return false;
  }
  if (!data.is_array()) return false;
  for (const auto& record : data) {
    if (!record.is_object()) continue;
    for (const char* member : {"settled_bets", "unreserved_bets"}) {
      const auto keys = record.find(member);
      if (keys == record.end() || !keys->is_array()) continue;
      for (const auto& key : *keys)
        if (key.is_string()) {
          const ReservationKey k(key.get<std::string>());
          if (!k.signal_digest().empty()) out.emplace(k.signal_digest());
        }
    }
  }
  return true;
}

}  // namespace

void DataManager::set_journal_bets(JournalBets bets) {
  AnnotatedRecursiveLock lock(mutex_);
  journal_bets_ = std::move(bets);
}

void DataManager::restore_journal_bets(ProfileLedger& ledger) {
  const UserProfile* user = current_locked();
  if (!journal_bets_ || !user) return;
  const std::vector<JournalBet> bets = journal_bets_();
  if (bets.empty()) return;
  Logger* log = get_logger("core.data_manager");
  std::set<std::string> held;
  const auto hold = [&](const std::string& key) {
    const ReservationKey k(key);
    if (!k.signal_digest().empty()) held.emplace(k.signal_digest());
  };
  try {
    for (const std::string& key : ledger.held_keys()) hold(key);
  } catch (const std::exception& e) {
    log->warning("Registro diário não lido para as apostas do diário de apostas: {}", e.what());
    return;
  }
  for (const SessionRecord& r : sessions_cache_) {
    for (const std::string& key : r.settled_bets) hold(key);
    for (const std::string& key : r.unreserved_bets) hold(key);
  }
  // The journal is the program folder's, shared by its profiles: a bet another
  // profile's books hold is that profile's.
  for (const auto& [name, other] : users_) {
    if (other.username == user->username) continue;
    const std::optional<std::vector<std::string>> keys =
        ledger_provider_ ? ledger_provider_->peek_keys(ledger_file(other.username)) : std::nullopt;
    if (!keys || !record_digests(sessions_file(other.username), held)) {
      log->warning("Livros do perfil {} ilegíveis: nenhuma aposta do diário de apostas relançada", other.username);
      return;
    }
    for (const std::string& key : *keys) hold(key);
  }
  for (const JournalBet& bet : bets) {
    if (held.contains(bet.signal_digest)) continue;
    // A mission of its own, named by the attempt: the ledger alone then shows the bet was
    // put back, should the notice of it be lost.
    const std::string mission = restored_mission(bet.attempt_id);
    const std::optional<std::string> fresh = uuid4_hex();
    if (!fresh) {
      log->warning("Gerador aleatório indisponível: aposta do diário de apostas não relançada ({})", bet.attempt_id);
      return;
    }
    const std::string key = ReservationKey::of(mission, bet.signal_digest + fresh->substr(16), bet.strategy,
                                               ReservationKey::Kind::journaled)
                                .text();
    // Told from before the ledger's write: a run killed right after it still tells it.
    const RepairNotice restored{
        .kind = RepairNotice::Kind::restored, .key = key, .attempt = bet.attempt_id, .amount = bet.stake};
    const std::string told = restored.told_key();
    repair_notice(restored);
    try {
      if (!ledger.restore_pending(key, bet.day, bet.stake, mission, bet.attempt_id)) {
        drop_repair_notice(told);
        continue;
      }
    } catch (const std::exception& e) {
      drop_repair_notice(told);
      log->warning("Aposta do diário de apostas não relançada no registro diário ({}): {}", bet.attempt_id, e.what());
      continue;
    }
    held.insert(bet.signal_digest);
    log->warning("Aposta do diário de apostas sem reserva no registro diário relançada: {} ({})", key, bet.attempt_id);
  }
}

std::string DataManager::restored_mission(std::string_view attempt_id) {
  return sha256_hex("journal bet put back:" + std::string(attempt_id)).substr(0, 32);
}

}  // namespace kvaro
