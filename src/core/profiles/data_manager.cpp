// The profile store: construction, "users.json", activation and the instance lock.
#include "core/profiles/data_manager.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/ledger/ledger_errors.hpp"
#include "core/profiles/profile_files.hpp"
#include "core/profiles/profile_names.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

Logger* logger() { return get_logger("core.data_manager"); }

// Python's str.lower(): full Unicode lower-casing.
std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The profiles of a users file's text; throws for anything the store refuses.
// `repeated`: by profile, the records its "counted_sessions" names more than once (the
// text keeps only the last of them, which no opening may take for the truth).
ProfileMap parse_users(std::string_view bytes, RepeatedCounted& repeated) {
  std::vector<RepeatedMember> names;
  const ordered_json data = py_json_loads(bytes, &names);
  repeated.clear();
  for (const RepeatedMember& m : names)
    if (m.path.size() == 2 && m.path[1] == "counted_sessions") repeated[m.path[0]].insert(m.name);
  if (!data.is_object()) throw std::invalid_argument("users data must be a mapping");
  ProfileMap out;
  for (const auto& [name, value] : data.items()) {
    if (!value.is_object()) throw std::invalid_argument("user profile must be a mapping");
    UserProfile profile = UserProfile::from_json(value);
    if (!DataManager::is_valid_profile_identity(name, profile))
      throw std::invalid_argument("invalid user profile identity");
    out.emplace_back(name, std::move(profile));
  }
  return out;
}

ProfileMap::iterator find_key(ProfileMap& users, std::string_view key) {
  for (auto it = users.begin(); it != users.end(); ++it)
    if (it->first == key) return it;
  return users.end();
}

// The profile, other than `name` itself, whose per-user files `name` would share.
std::optional<std::string> same_files_as(const ProfileMap& users, std::string_view name) {
  const std::string stem = profile_file_stem(name);
  for (const auto& [other, profile] : users)
    if (other != name && profile_file_stem(other) == stem) return other;
  return std::nullopt;
}

std::string same_files_text(std::string_view name, std::string_view other) {
  return fmt::format("O nome '{}' usaria os mesmos arquivos do perfil '{}'; escolha outro nome", name, other);
}

std::string profile_in_use_text(std::string_view username) {
  return fmt::format("o perfil '{}' está em uso por outra instância do Kvaro", username);
}

// Takes a profile's instance lock; false while another instance holds it. An
// operating-system error becomes DailyRiskLedgerError, with it as the cause.
bool acquire_profile_lock(InstanceLock& lock) {
  try {
    return lock.acquire();
  } catch (const std::system_error& e) {
    logger()->error("Lock de instância indisponível ({}): {}", lock.path().string(), e.what());
    std::throw_with_nested(
        DailyRiskLedgerError(fmt::format("lock de instância indisponível ({}): {}", lock.path().string(), e.what())));
  }
}

}  // namespace

DataManager::DataManager() : DataManager(paths().data_dir) {}

DataManager::DataManager(fs::path data_dir)
    : data_dir_(std::move(data_dir)), ledger_provider_(std::make_shared<DailyRiskLedgerProvider>()) {
  fs::create_directories(data_dir_);
  // Saves cut short by a killed program leave their temporary files behind:
  // the profiles, session records and ledgers here, the history's import
  // marker below, the observation summaries. Those whose writer is gone go at
  // start-up.
  for (const fs::path& dir : {data_dir_, data_dir_ / "history", data_dir_ / "observation"})
    for (const fs::path& gone : remove_stale_temporaries(dir))
      logger()->info("Arquivo temporário de gravação interrompida removido: {}", gone.string());
  load_users();
}

DataManager::~DataManager() = default;

void DataManager::set_history_factory(SpinHistoryFactory factory) {
  AnnotatedRecursiveLock lock(mutex_);
  history_factory_ = std::move(factory);
}

void DataManager::set_ledger_provider(std::shared_ptr<ProfileLedgerProvider> provider) {
  AnnotatedRecursiveLock lock(mutex_);
  ledger_provider_ = std::move(provider);
}

void DataManager::set_reservation_proof(ReservationProof proof) {
  AnnotatedRecursiveLock lock(mutex_);
  reservation_proof_ = std::move(proof);
}

void DataManager::set_checked_bets(CheckedBets bets) {
  if (!bets) return set_checked_bets(CheckedBetReader{});
  // A reader of every settlement at once answers whole at each read.
  set_checked_bets(
      CheckedBetReader([bets = std::move(bets)](bool) { return CheckedBetPass{.bets = bets(), .whole = true}; }));
}

void DataManager::set_checked_bets(CheckedBetReader bets) {
  AnnotatedRecursiveLock lock(mutex_);
  checked_bets_ = std::move(bets);
  seen_settlements_.forget();
}

void DataManager::read_checked_bets() { seen_settlements_.take(checked_bets_(!seen_settlements_.started())); }

void DataManager::set_clock(Clock clock) {
  AnnotatedRecursiveLock lock(mutex_);
  clock_ = std::move(clock);
}

DateTime DataManager::now() const {
  const auto t = clock_ ? clock_() : wall_now();
  return DateTime::from_timestamp_local(std::chrono::duration<double>(t.time_since_epoch()).count());
}

fs::path DataManager::users_file() const { return data_dir_ / "users.json"; }
fs::path DataManager::sessions_file(std::string_view username) const {
  return data_dir_ / ("sessions_" + profile_file_stem(username) + ".json");
}
fs::path DataManager::ledger_file(std::string_view username) const {
  return data_dir_ / ("daily_risk_" + profile_file_stem(username) + ".json");
}
fs::path DataManager::instance_lock_file(std::string_view username) const {
  return data_dir_ / (profile_file_stem(username) + ".instance.lock");
}

fs::path DataManager::repair_notices_file(std::string_view username) const {
  return data_dir_ / ("repair_notices_" + profile_file_stem(username) + ".json");
}

void DataManager::add_notice(std::string text) {
  AnnotatedRecursiveLock lock(mutex_);
  notice(std::move(text));
}

bool DataManager::users_load_error() const {
  AnnotatedRecursiveLock lock(mutex_);
  return users_load_error_;
}

ProfileMap DataManager::users() const {
  AnnotatedRecursiveLock lock(mutex_);
  return users_;
}

UserProfile* DataManager::current_locked() {
  if (!current_key_) return nullptr;
  const auto it = find_key(users_, *current_key_);
  return it == users_.end() ? nullptr : &it->second;
}

const UserProfile* DataManager::current_locked() const { return const_cast<DataManager*>(this)->current_locked(); }

// ---- "users.json" ----

void DataManager::load_users() {
  const fs::path path = users_file();
  std::optional<std::string> bytes;
  try {
    bytes = profile_files::read_bytes(path);
    if (!bytes) return;  // no file: no profiles, no error
    users_ = parse_users(*bytes, repeated_counted_);
    users_bytes_ = std::move(bytes);
  } catch (const std::exception& e) {
    refuse_users_file(bytes, e.what());
  }
}

void DataManager::refuse_users_file(const std::optional<std::string>& bytes, std::string_view reason) {
  const fs::path path = users_file();
  users_.clear();
  users_load_error_ = true;
  logger()->warning("Arquivo de perfis locais recusado ({}): {}", path.string(), reason);
  std::string where;
  if (bytes) {
    try {
      const fs::path copy = profile_files::corrupt_name(path, bytes);
      if (!fs::exists(copy)) atomic_write_file(copy, *bytes);
      where = fmt::format(" Uma cópia foi guardada em {}.", copy.string());
    } catch (const std::exception& e) {
      logger()->error("Não foi possível guardar a cópia de {}: {}", path.string(), e.what());
    }
  }
  notice(
      fmt::format("O arquivo de perfis locais {} está inválido ou ilegível e não será alterado; corrija-o "
                  "ou restaure uma cópia para abrir o perfil.{}",
                  path.string(), where));
}

void DataManager::save_users() {
  if (!instance_lock_ || !instance_lock_->held())
    throw std::logic_error("perfis não gravados: o perfil ativo não tem o lock de instância");
  prune_counted_sessions();
  std::string text = users_file_text(users_);
  atomic_write_file(users_file(), text);
  users_bytes_ = std::move(text);
}

bool DataManager::users_file_matches_snapshot(const fs::path& path, const std::optional<std::string>& original) {
  if (!original) return !fs::exists(path);
  const std::optional<std::string> now = profile_files::read_bytes(path);
  if (!now) throw FileError("open " + path.string() + ": No such file or directory", ENOENT);
  return *now == *original;
}

void DataManager::restore_users_file(const fs::path& path, const std::optional<std::string>& original) {
  if (!original) {
    fs::remove(path);  // an absent file is no error
    return;
  }
  atomic_write_file(path, *original);
}

bool DataManager::is_valid_profile_identity(std::string_view name, const UserProfile& profile) {
  return is_acceptable_profile_name(name) && profile.username == name;
}

// ---- Activation ----

ProfileResolution DataManager::resolve_single_local_profile() const {
  AnnotatedRecursiveLock lock(mutex_);
  const std::string file_error(LOCAL_PROFILES_FILE_ERROR);
  if (users_load_error_) return {false, std::nullopt, file_error};
  std::vector<std::string> names;
  for (const auto& [name, profile] : users_) {
    if (!is_valid_profile_identity(name, profile)) return {false, std::nullopt, file_error};
    names.push_back(name);
  }
  if (names.empty()) return {false, std::nullopt, "Nenhum perfil local encontrado"};
  if (names.size() > 1) return {false, std::nullopt, "Mais de um perfil local encontrado"};
  return {true, names.front(), ""};
}

std::pair<bool, std::string> DataManager::activate_profile(std::string_view username, bool create_if_missing) {
  AnnotatedRecursiveLock lock(mutex_);
  if (users_load_error_) return {false, std::string(LOCAL_PROFILES_FILE_ERROR)};

  std::optional<std::string> found = profile_key_for(username);
  if (!found && !create_if_missing) return {false, "Perfil local nao encontrado"};
  if (!found && !is_acceptable_profile_name(username)) return {false, "Nome de perfil local invalido"};
  const std::string name = found ? *found : std::string(username);
  // Two profiles on one file stem would share their session records and their
  // day's loss, and each would let the other past its daily cap.
  if (!found) {
    if (auto other = same_files_as(users_, name)) return {false, same_files_text(name, *other)};
  }

  // The instance lock comes first: a second program on this profile is refused
  // before it reads or writes anything, so it never saves a stale copy.
  std::unique_ptr<InstanceLock> new_lock;
  const fs::path lock_path = instance_lock_file(name);
  if (!(instance_lock_ && instance_lock_->path() == lock_path && instance_lock_->held())) {
    new_lock = std::make_unique<InstanceLock>(lock_path);
    if (!acquire_profile_lock(*new_lock)) return {false, profile_in_use_text(name)};
  }

  const fs::path path = users_file();
  const std::optional<std::string> snapshot = profile_files::read_bytes(path);

  ProfileMap previous_users = users_;
  const std::optional<std::string> previous_users_bytes = users_bytes_;
  const std::optional<std::string> previous_key = current_key_;
  const std::optional<SessionRecord> previous_session = current_session_;
  const bool previous_booked = current_session_booked_;
  const std::vector<SessionRecord> previous_cache = sessions_cache_;
  const bool previous_unreadable = sessions_file_unreadable_;
  const auto restore_runtime_state = [&]() KVARO_REQUIRES(mutex_) {
    users_ = previous_users;
    users_bytes_ = previous_users_bytes;
    current_key_ = previous_key;
    current_session_ = previous_session;
    current_session_booked_ = previous_booked;
    sessions_cache_ = previous_cache;
    sessions_file_unreadable_ = previous_unreadable;
  };

  // Another instance may have saved since this one loaded: start from the file.
  std::string key = name;
  if (snapshot != users_bytes_) {
    if (auto refused = reload_users_for(snapshot, username, name, create_if_missing, key)) return *refused;
  }

  auto it = find_key(users_, key);
  if (it == users_.end()) {
    if (auto other = same_files_as(users_, key)) return {false, same_files_text(key, *other)};
    const std::string stamp = now().isoformat();
    users_.emplace_back(key, UserProfile::make(key, "", stamp, stamp));
    it = std::prev(users_.end());
  }
  it->second.last_login = now().isoformat();

  try {
    if (previous_key != key) sessions_cache_.clear();
    current_key_ = key;
    load_user_sessions();
  } catch (...) {
    restore_runtime_state();
    throw;
  }

  return save_activation(std::move(new_lock), path, snapshot, restore_runtime_state);
}

std::optional<std::string> DataManager::profile_key_for(std::string_view username) const {
  const std::string wanted = lower(username);
  for (const auto& [name, profile] : users_)
    if (lower(name) == wanted) return name;
  return std::nullopt;
}

std::optional<std::pair<bool, std::string>> DataManager::reload_users_for(const std::optional<std::string>& snapshot,
                                                                          std::string_view username,
                                                                          const std::string& name,
                                                                          bool create_if_missing, std::string& key) {
  try {
    users_ = snapshot ? parse_users(*snapshot, repeated_counted_) : ProfileMap{};
    users_bytes_ = snapshot;
  } catch (const std::exception& e) {
    refuse_users_file(snapshot, e.what());
    return std::pair<bool, std::string>{false, std::string(LOCAL_PROFILES_FILE_ERROR)};
  }
  const std::optional<std::string> found = profile_key_for(username);
  if (found) key = *found;
  // The file no longer holds this profile, or holds it under a name whose lock
  // was not taken: refused, with the fresh profiles kept.
  if ((!found && !create_if_missing) || key != name)
    return std::pair<bool, std::string>{false, "Perfil local nao encontrado"};
  return std::nullopt;
}

std::pair<bool, std::string> DataManager::save_activation(std::unique_ptr<InstanceLock> new_lock, const fs::path& path,
                                                          const std::optional<std::string>& snapshot,
                                                          const std::function<void()>& restore_runtime_state) {
  // The save needs the new lock in place; the previous profile's lock goes only
  // on success, and a failed save gives the new one up.
  const bool new_lock_installed = new_lock != nullptr;
  std::unique_ptr<InstanceLock> old_lock;
  if (new_lock_installed) old_lock = std::exchange(instance_lock_, std::move(new_lock));
  try {
    save_users();
  } catch (const FileError& save_error) {
    if (new_lock_installed) new_lock = std::exchange(instance_lock_, std::move(old_lock));
    new_lock.reset();
    restore_runtime_state();
    logger()->error("Falha ao salvar perfil local: {}", save_error.what());
    bool unchanged;
    try {
      unchanged = users_file_matches_snapshot(path, snapshot);
    } catch (...) {
      std::throw_with_nested(save_error);
    }
    if (!unchanged) {
      try {
        restore_users_file(path, snapshot);
      } catch (...) {
        std::throw_with_nested(save_error);
      }
    }
    return {false, "Falha ao salvar perfil local"};
  } catch (...) {
    if (new_lock_installed) new_lock = std::exchange(instance_lock_, std::move(old_lock));
    new_lock.reset();
    restore_runtime_state();
    throw;
  }
  if (old_lock) {
    old_lock.reset();  // the previously active profile's lock, and its ledger
    daily_ledger_.reset();
    daily_ledger_path_.reset();
  }
  return {true, ""};
}

void DataManager::clear_active_profile() {
  AnnotatedRecursiveLock lock(mutex_);
  std::exception_ptr error;
  try {
    if (current_session_) end_session("logout");
    if (current_locked()) save_users();
  } catch (...) {
    error = std::current_exception();
  }
  release_instance_lock();
  current_key_.reset();
  current_session_.reset();
  current_session_booked_ = false;
  sessions_cache_.clear();
  sessions_file_unreadable_ = false;
  if (error) std::rethrow_exception(error);
}

std::optional<UserProfile> DataManager::get_current_user() const {
  AnnotatedRecursiveLock lock(mutex_);
  const UserProfile* user = current_locked();
  return user ? std::optional<UserProfile>(*user) : std::nullopt;
}

bool DataManager::is_logged_in() const {
  AnnotatedRecursiveLock lock(mutex_);
  return current_locked() != nullptr;
}

void DataManager::acquire_instance_lock() {
  const std::string username = current_locked()->username;
  const fs::path lock_path = instance_lock_file(username);
  if (instance_lock_ && instance_lock_->path() == lock_path && instance_lock_->held()) return;
  release_instance_lock();
  auto lock = std::make_unique<InstanceLock>(lock_path);
  if (!acquire_profile_lock(*lock)) throw ProfileInUseError(profile_in_use_text(username));
  instance_lock_ = std::move(lock);
}

void DataManager::release_instance_lock() {
  std::unique_ptr<InstanceLock> lock = std::move(instance_lock_);
  daily_ledger_.reset();
  daily_ledger_path_.reset();
  if (lock) lock->release();
}

}  // namespace kvaro
