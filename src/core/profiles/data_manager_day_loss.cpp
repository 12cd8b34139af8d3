// The profile store's side of the daily loss cap: the active profile's ledger,
// the day's loss and the saved sessions that the ledger does not hold yet.
#include <algorithm>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "core/ledger/ledger_errors.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/profile_files.hpp"
#include "core/profiles/record_claim.hpp"
#include "core/runtime/logging.hpp"
#include "util/py_json_reader.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

[[noreturn]] void no_user() { throw std::runtime_error("Nenhum usuário logado"); }

// float(value) of Python for a saved profit; nothing for what it refuses.
std::optional<double> profit_of(const ordered_json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return py_float(v.get<std::string>());
  return std::nullopt;
}

}  // namespace

std::vector<std::string> DataManager::live_risk_ids() const {
  std::vector<std::string> live;
  if (current_session_) live.push_back(current_session_->risk_id);
  return live;
}

Date DataManager::today_or(const std::optional<Date>& today) const { return today ? *today : now().date(); }

std::shared_ptr<ProfileLedger> DataManager::daily_ledger() {
  AnnotatedRecursiveLock lock(mutex_);
  const UserProfile* user = current_locked();
  if (!user) no_user();
  acquire_instance_lock();
  const fs::path path = ledger_file(user->username);
  if (!daily_ledger_ || daily_ledger_path_ != path) {
    if (!ledger_provider_) throw DailyRiskLedgerError("registro diário indisponível (" + path.string() + ")");
    std::shared_ptr<ProfileLedger> ledger;
    try {
      ledger = ledger_provider_->open(path);
    } catch (const DailyRiskLedgerError& e) {
      // An unreadable ledger is never set aside: a fresh one would forget the day's
      // loss and let the user past the daily cap. The user learns why play is blocked.
      if (std::string_view(e.what()).starts_with("registro diário ilegível") && ledger_notice_path_ != path) {
        ledger_notice_path_ = path;
        notice(
            fmt::format("O registro diário de perdas {} está ilegível. Ele não será alterado nem descartado: as "
                        "apostas ficam bloqueadas até que ele seja corrigido ou restaurado de uma cópia.",
                        path.string()));
      }
      throw;
    }
    // Its keys indexed as they come in, each read once: a check finds its bet's key
    // among them by a look-up, whatever the ledger's size.
    ledger->index_keys(reservation_key_tags);
    kept_.clear();
    // The journal is read whole once more at each opening of the ledger: a book put back
    // from a copy gets back what it lacks.
    seen_settlements_.forget();
    restore_journal_bets(*ledger);
    ledger->recover_orphans(live_risk_ids(), booking_proof(*ledger, false, ledger->orphan_stakes(live_risk_ids())));
    tell_unreserved_doubts(ledger->orphan_stakes(live_risk_ids()));
    daily_ledger_ = std::move(ledger);
    daily_ledger_path_ = path;
  }
  return daily_ledger_;
}

double DataManager::day_loss_today(std::optional<Date> today) {
  AnnotatedRecursiveLock lock(mutex_);
  const auto day = today_or(today);
  const bool opened = daily_ledger_ != nullptr;
  const std::shared_ptr<ProfileLedger> ledger = daily_ledger();
  // A reservation kept while its bet was open books what the journal proved since;
  // one the journal knows nothing of stays as it is (a mission of this run may still
  // settle it) until the next opening of the ledger.
  if (opened && reservation_proof_) {
    ledger->recover_orphans(live_risk_ids(), booking_proof(*ledger, true, {}));
  }
  // The journal's settlements the books lack: a check that a kill or a failed write cut
  // after the journal's settlement, a ledger put back from a copy.
  replay_results(*ledger);
  std::vector<DaySession> withheld;
  std::vector<SavedSessionItem> items = vouched_sessions_locked(day, &withheld);
  if (!withheld.empty()) {
    // Told only for a session the ledger has yet to import (the others are in it already,
    // directly or imported).
    std::vector<std::string> ids;
    ids.reserve(withheld.size());
    for (const DaySession& w : withheld) ids.push_back(w.item.id);
    const std::vector<std::string> unknown = ledger->unknown_sessions(ids);
    for (const DaySession& w : withheld)
      if (std::find(unknown.begin(), unknown.end(), w.item.id) != unknown.end()) tell_withheld(w);
  }
  return ledger->import_sessions(day, items);
}

double DataManager::peek_day_loss_today(std::optional<Date> today) {
  AnnotatedRecursiveLock lock(mutex_);
  const UserProfile* user = current_locked();
  if (!user) no_user();
  const auto day = today_or(today);
  const fs::path path = ledger_file(user->username);
  if (!ledger_provider_) throw DailyRiskLedgerError("registro diário indisponível (" + path.string() + ")");
  return ledger_provider_->peek_day_loss(path, day, vouched_sessions_locked(day, nullptr));
}

std::vector<SavedSessionItem> DataManager::saved_sessions(const Date& day) const {
  AnnotatedRecursiveLock lock(mutex_);
  return saved_sessions_locked(day);
}

std::vector<SavedSessionItem> DataManager::saved_sessions_locked(const Date& day) const {
  std::vector<SavedSessionItem> out;
  for (DaySession& s : day_sessions_locked(day)) out.push_back(std::move(s.item));
  return out;
}

std::vector<SavedSessionItem> DataManager::vouched_sessions_locked(const Date& day,
                                                                   std::vector<DaySession>* withheld) const {
  std::vector<SavedSessionItem> out;
  for (DaySession& s : day_sessions_locked(day)) {
    if (!s.doubt.empty() && s.item.profit > 0.0) {
      // Not the profile's own as it stands: its loss would count, its gain does not.
      if (withheld) withheld->push_back(s);
      s.item.profit = 0.0;
    }
    out.push_back(std::move(s.item));
  }
  return out;
}

void DataManager::tell_withheld(const DaySession& s) {
  get_logger("core.data_manager")
      ->warning("Ganho de sessão salva fora da perda do dia ({}): {} R$ {:.2f}", s.doubt, s.item.id, s.item.profit);
  if (!told_sessions_.insert(s.item.id).second) return;
  // Imported by the ledger's next write, and then no longer told: told until shown.
  repair_notice({.kind = RepairNotice::Kind::withheld,
                 .session = s.session_id,
                 .mission = s.item.id,
                 .amount = s.item.profit,
                 .doubt = s.doubt});
}

std::vector<DataManager::DaySession> DataManager::day_sessions_locked(const Date& day) const {
  const UserProfile* user = current_locked();
  if (!user) return {};
  const fs::path path = sessions_file(user->username);
  Logger* log = get_logger("core.data_manager");
  ordered_json data;
  try {
    const std::optional<std::string> bytes = profile_files::read_bytes(path);
    if (!bytes) return {};
    data = py_json_loads(*bytes);
  } catch (const std::exception& e) {
    log->warning("Sessões salvas ilegíveis; reconstrução da perda diária indisponível ({}): {}", path.string(),
                 e.what());
    return {};
  }
  if (!data.is_array()) {
    log->warning("Formato de sessões salvas inválido; reconstrução da perda diária indisponível ({})", path.string());
    return {};
  }
  const CountedSessions counted = user->counted_sessions.value_or(CountedSessions{});
  std::vector<DaySession> out;
  std::map<std::string, int> seen;
  for (const auto& element : data) {
    // The open record, saved as its bets settle, reaches the ledger through its bets.
    if (current_session_ && element.is_object() && element.contains("risk_id") &&
        element["risk_id"] == current_session_->risk_id)
      continue;
    std::optional<SavedSessionItem> item;
    try {
      item = saved_session_of(element, day, seen);
    } catch (const std::exception&) {
      // A malformed record is skipped; the others still count.
    }
    if (!item) continue;
    const auto sid = element.find("session_id");
    out.push_back({std::move(*item), sid != element.end() && sid->is_string() ? sid->get<std::string>() : "",
                   saved_record_doubt(element, user->username, counted)});
  }
  return out;
}

std::optional<SavedSessionItem> DataManager::saved_session_of(const ordered_json& element, const Date& day,
                                                              std::map<std::string, int>& seen) {
  if (!element.is_object()) return std::nullopt;
  const auto start = element.find("start_time");
  if (start == element.end() || !start->is_string()) return std::nullopt;
  DateTime started = DateTime::fromisoformat(start->get<std::string>());
  if (started.is_aware()) started = started.astimezone_local();
  if (started.date() != day) return std::nullopt;
  std::optional<double> profit = 0.0;
  if (const auto p = element.find("profit"); p != element.end()) profit = profit_of(*p);
  if (!profit) return std::nullopt;
  if (const auto r = element.find("risk_id"); r != element.end() && r->is_string() && !r->get<std::string>().empty())
    return SavedSessionItem{r->get<std::string>(), *profit};
  // Records older than the ledger mark: a key made of their content, counted
  // within this call so equal records stay apart ("#1", "#2").
  const auto member = [&](const char* key) {
    const auto m = element.find(key);
    return m == element.end() ? ordered_json(nullptr) : *m;
  };
  const ordered_json parts = ordered_json::array({member("session_id"), *start, member("end_time"), *profit});
  const std::string base = "legacy:" + json_dumps(parts);
  return SavedSessionItem{fmt::format("{}#{}", base, ++seen[base]), *profit};
}

}  // namespace kvaro
