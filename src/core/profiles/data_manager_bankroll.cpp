// The profile store's bankroll operations and risk preferences.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/profiles/data_manager.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro {
namespace {

using nlohmann::ordered_json;

bool finite_number(const ordered_json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

[[noreturn]] void refuse(const std::string& text, const ordered_json& v) {
  throw std::invalid_argument(text + py_repr(v) + ")");
}

// The checks of the engine's configure, one per risk preference.
void check_preference(const std::string& name, const ordered_json& v) {
  if (name == "stop_loss_pct") {
    if (!finite_number(v) || !(v.get<double>() > 0.0 && v.get<double>() <= 100.0))
      refuse("stop_loss_pct deve ser > 0 e ≤ 100 (recebido ", v);
  } else if (name == "stop_win_amount") {
    if (!finite_number(v) || !(v.get<double>() > 0.0)) refuse("stop_win_amount deve ser > 0 (recebido ", v);
  } else if (name == "profit_lock_step") {
    if (!finite_number(v) || v.get<double>() < 0.009999999) refuse("profit_lock_step deve ser ≥ 0.01 (recebido ", v);
  } else if (name == "daily_loss_cap") {
    if (!v.is_null() && (!finite_number(v) || !(v.get<double>() > 0.0)))
      refuse("daily_loss_cap deve ser None ou > 0 (recebido ", v);
  } else if (name == "max_session_minutes") {
    if (!v.is_number_integer() ||
        (v.is_number_unsigned() ? v.get<std::uint64_t>() > 1440
                                : (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 1440)))
      refuse("max_session_minutes deve ser inteiro 0–1440 (recebido ", v);
  }
}

// Python's `value in (None, 0, False, "")`.
bool means_no_cap(const ordered_json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0.0) ||
         (v.is_string() && v.get<std::string>().empty());
}

bool is_profile_field(const std::string& name) {
  static const ordered_json fields = UserProfile{}.to_json();
  return fields.contains(name);
}

}  // namespace

double DataManager::get_bankroll() const {
  AnnotatedRecursiveLock lock(mutex_);
  const UserProfile* user = current_locked();
  return user ? user->bankroll : 0.0;
}

void DataManager::update_bankroll(double new_value) {
  AnnotatedRecursiveLock lock(mutex_);
  UserProfile* user = current_locked();
  if (!user) return;
  if (!(std::isfinite(new_value) && new_value >= 0.0))
    throw std::invalid_argument("bankroll deve ser número finito ≥ 0 (recebido " + py_float_repr(new_value) + ")");
  user->bankroll = new_value;
  save_users();
}

bool DataManager::deposit(double amount) {
  AnnotatedRecursiveLock lock(mutex_);
  UserProfile* user = current_locked();
  if (!user || !(amount > 0.0) || !std::isfinite(amount)) return false;
  user->bankroll += amount;
  user->total_deposited += amount;
  save_users();
  return true;
}

std::pair<bool, std::string> DataManager::withdraw(double amount) {
  AnnotatedRecursiveLock lock(mutex_);
  UserProfile* user = current_locked();
  if (!user) return {false, "Não logado"};
  if (!(amount > 0.0) || !std::isfinite(amount)) return {false, "Valor inválido"};
  if (amount > user->bankroll) return {false, "Saldo insuficiente"};
  user->bankroll -= amount;
  user->total_withdrawn += amount;
  save_users();
  return {true, "Saque de R$" + py_format_fixed(amount, 2) + " realizado"};
}

void DataManager::update_user_settings(const ordered_json& settings) {
  AnnotatedRecursiveLock lock(mutex_);
  UserProfile* user = current_locked();
  if (!user) return;
  if (!settings.is_object()) throw std::invalid_argument("configurações do perfil devem ser um objeto");
  static const std::vector<std::string> preferences = {"stop_loss_pct", "stop_win_amount", "profit_lock_step",
                                                       "daily_loss_cap", "max_session_minutes"};
  ordered_json accepted = ordered_json::object();
  for (const auto& [name, given] : settings.items()) {
    const bool preference = std::find(preferences.begin(), preferences.end(), name) != preferences.end();
    if (!preference) {
      if (is_profile_field(name)) throw std::invalid_argument("configuração não aceita pelo perfil: " + name);
      continue;  // not a profile field at all
    }
    const ordered_json value = (name == "daily_loss_cap" && means_no_cap(given)) ? ordered_json(nullptr) : given;
    check_preference(name, value);
    accepted[name] = value;
  }
  for (const auto& [name, value] : accepted.items()) {
    if (name == "stop_loss_pct") user->stop_loss_pct = value.get<double>();
    if (name == "stop_win_amount") user->stop_win_amount = value.get<double>();
    if (name == "profit_lock_step") user->profit_lock_step = value.get<double>();
    if (name == "daily_loss_cap")
      user->daily_loss_cap = value.is_null() ? std::nullopt : std::optional<double>(value.get<double>());
    if (name == "max_session_minutes") user->max_session_minutes = value.get<std::int64_t>();
  }
  save_users();
}

}  // namespace kvaro
