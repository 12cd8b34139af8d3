#pragma once
// The window's one entry for opening and closing the user's profile: the
// operational session service over an operational provider and the profile
// store. The program has one mode, LOCAL: the single local profile of
// "users.json", served by LocalOperationalProvider.
//
// Thread contract: no lock and no thread of its own. login runs on the
// window's profile-opening worker, logout on the window thread at closing;
// the DataManager serialises the profile operations.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace kvaro {

class DataManager;

enum class OperationalMode { LOCAL };
// The mode's text value ("local").
std::string_view operational_mode_value(OperationalMode mode);

struct AuthResult {
  bool ok = false;
  std::string message;
  std::optional<std::string> username;
};

using OperationalCallback = std::function<void(const nlohmann::ordered_json&)>;
using OperationalCallbacks = std::map<std::string, OperationalCallback>;
using ProgressCallback = std::function<void(double)>;

// What the service is written against; a provider supplies every member.
class OperationalProvider {
 public:
  virtual ~OperationalProvider() = default;
  virtual OperationalMode mode() const = 0;
  virtual AuthResult authenticate(const std::optional<std::string>& username,
                                  const std::optional<std::string>& password) = 0;
  virtual void logout() = 0;
  virtual bool is_authenticated() const = 0;
  virtual void bind_callbacks(const OperationalCallbacks& callbacks) = 0;
  virtual std::pair<bool, nlohmann::ordered_json> check_update() = 0;
  virtual std::pair<bool, std::string> download_update(const ProgressCallback& on_progress = {}) = 0;
  virtual std::pair<bool, nlohmann::ordered_json> load_cloud_settings() = 0;
  virtual bool save_cloud_settings(const std::optional<nlohmann::ordered_json>& calibration = std::nullopt,
                                   const std::optional<nlohmann::ordered_json>& strategies = std::nullopt) = 0;
};

// The LOCAL mode: accepts a non-empty user name without a password; update
// and server-stored settings answer "capability_unavailable".
class LocalOperationalProvider final : public OperationalProvider {
 public:
  OperationalMode mode() const override { return OperationalMode::LOCAL; }
  AuthResult authenticate(const std::optional<std::string>& username,
                          const std::optional<std::string>& password) override;
  void logout() override { username_.reset(); }
  bool is_authenticated() const override { return username_.has_value(); }
  void bind_callbacks(const OperationalCallbacks& callbacks) override;
  std::pair<bool, nlohmann::ordered_json> check_update() override;
  std::pair<bool, std::string> download_update(const ProgressCallback& on_progress = {}) override;
  std::pair<bool, nlohmann::ordered_json> load_cloud_settings() override;
  bool save_cloud_settings(const std::optional<nlohmann::ordered_json>& calibration = std::nullopt,
                           const std::optional<nlohmann::ordered_json>& strategies = std::nullopt) override;

 private:
  std::optional<std::string> username_;
};

// The DataManager must outlive the service; the service owns its provider.
class OperationalSessionService {
 public:
  OperationalSessionService(std::unique_ptr<OperationalProvider> provider, DataManager& data_manager);

  OperationalMode mode() const { return provider_->mode(); }
  bool is_local() const { return mode() == OperationalMode::LOCAL; }

  // Resolves the single local profile, authenticates it and activates it
  // (never creating one). (true, "Sessao local iniciada") or (false, why); a
  // refused activation or an error leaves no profile open and the provider
  // logged out. The arguments are not used in the LOCAL mode.
  std::pair<bool, std::string> login(const std::optional<std::string>& username = std::nullopt,
                                     const std::optional<std::string>& password = std::nullopt);
  // Closes the profile, then logs the provider out in every case; the
  // closing's error is passed on afterwards.
  void logout();
  bool is_authenticated() const { return provider_->is_authenticated(); }
  void bind_callbacks(const OperationalCallbacks& callbacks) { provider_->bind_callbacks(callbacks); }
  std::pair<bool, nlohmann::ordered_json> check_update() { return provider_->check_update(); }
  std::pair<bool, std::string> download_update(const ProgressCallback& on_progress = {}) {
    return provider_->download_update(on_progress);
  }
  std::pair<bool, nlohmann::ordered_json> load_cloud_settings() { return provider_->load_cloud_settings(); }
  bool save_cloud_settings(const std::optional<nlohmann::ordered_json>& calibration = std::nullopt,
                           const std::optional<nlohmann::ordered_json>& strategies = std::nullopt) {
    return provider_->save_cloud_settings(calibration, strategies);
  }

 private:
  // Closes the profile; its error, if any, is returned instead of thrown.
  std::exception_ptr clear_profile() noexcept;
  void clear_failed_login_state();
  void clear_failed_profile_activation_state();

  std::unique_ptr<OperationalProvider> provider_;
  DataManager& data_manager_;
};

// Throw std::invalid_argument("Modo operacional invalido: ...") for a mode
// other than LOCAL.
std::unique_ptr<OperationalProvider> create_operational_provider(OperationalMode mode);
std::unique_ptr<OperationalSessionService> create_operational_session(OperationalMode mode, DataManager& data_manager);

}  // namespace kvaro
