#include "core/profiles/operational_session.hpp"

#include <exception>
#include <stdexcept>

#include "core/profiles/data_manager.hpp"

namespace kvaro {
namespace {

const char* const kUnavailable = "capability_unavailable";

}  // namespace

std::string_view operational_mode_value(OperationalMode mode) {
  switch (mode) {
    case OperationalMode::LOCAL:
      return "local";
  }
  return "";
}

AuthResult LocalOperationalProvider::authenticate(const std::optional<std::string>& username,
                                                  const std::optional<std::string>& password) {
  if (!username || username->empty() || (password && !password->empty()))
    return {false, "Perfil local invalido", std::nullopt};
  username_ = *username;
  return {true, "Sessao local iniciada", username_};
}

void LocalOperationalProvider::bind_callbacks(const OperationalCallbacks&) {}

std::pair<bool, nlohmann::ordered_json> LocalOperationalProvider::check_update() {
  return {false, {{"error", kUnavailable}}};
}

std::pair<bool, std::string> LocalOperationalProvider::download_update(const ProgressCallback&) {
  return {false, kUnavailable};
}

std::pair<bool, nlohmann::ordered_json> LocalOperationalProvider::load_cloud_settings() {
  return {false, {{"error", kUnavailable}}};
}

bool LocalOperationalProvider::save_cloud_settings(const std::optional<nlohmann::ordered_json>&,
                                                   const std::optional<nlohmann::ordered_json>&) {
  return false;
}

OperationalSessionService::OperationalSessionService(std::unique_ptr<OperationalProvider> provider,
                                                     DataManager& data_manager)
    : provider_(std::move(provider)), data_manager_(data_manager) {}

std::pair<bool, std::string> OperationalSessionService::login(const std::optional<std::string>&,
                                                              const std::optional<std::string>&) {
  AuthResult auth;
  std::pair<bool, std::string> activation;
  try {
    if (!is_local()) throw std::logic_error("modo operacional sem login local");
    const ProfileResolution resolved = data_manager_.resolve_single_local_profile();
    if (!resolved.ok) return {false, resolved.message};
    auth = provider_->authenticate(resolved.name, std::nullopt);
    if (!auth.ok || !auth.username || auth.username->empty()) return {false, auth.message};
    activation = data_manager_.activate_profile(*auth.username, false);
  } catch (...) {
    clear_failed_login_state();  // an error of the clean-up replaces this one
    throw;
  }
  if (!activation.first) {
    clear_failed_profile_activation_state();
    return {false, activation.second};
  }
  return {true, auth.message};
}

void OperationalSessionService::logout() { clear_failed_login_state(); }

std::exception_ptr OperationalSessionService::clear_profile() noexcept {
  try {
    data_manager_.clear_active_profile();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

void OperationalSessionService::clear_failed_login_state() {
  const std::exception_ptr clear_error = clear_profile();
  provider_->logout();
  if (clear_error) std::rethrow_exception(clear_error);
}

void OperationalSessionService::clear_failed_profile_activation_state() {
  const std::exception_ptr clear_error = clear_profile();
  if (!clear_error) {
    provider_->logout();
    return;
  }
  // The refusal still reaches the caller when only the clearing failed; when
  // the logout fails too, its error goes on with the clearing's as its cause.
  std::string logout_message;
  try {
    provider_->logout();
    return;
  } catch (const std::exception& e) {
    logout_message = e.what();
  } catch (...) {
    logout_message = "falha ao encerrar a sessão local";
  }
  try {
    std::rethrow_exception(clear_error);
  } catch (...) {
    std::throw_with_nested(std::runtime_error(logout_message));
  }
}

std::unique_ptr<OperationalProvider> create_operational_provider(OperationalMode mode) {
  if (mode != OperationalMode::LOCAL)
    throw std::invalid_argument("Modo operacional invalido: OperationalMode(" + std::to_string(static_cast<int>(mode)) +
                                ")");
  return std::make_unique<LocalOperationalProvider>();
}

std::unique_ptr<OperationalSessionService> create_operational_session(OperationalMode mode, DataManager& data_manager) {
  return std::make_unique<OperationalSessionService>(create_operational_provider(mode), data_manager);
}

}  // namespace kvaro
