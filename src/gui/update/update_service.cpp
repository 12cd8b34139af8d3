#include "gui/update/update_service.hpp"

#include "core/update/server_client.hpp"

namespace kvaro::gui {

std::shared_ptr<const UpdateService> server_update_service() {
  auto service = std::make_shared<UpdateService>();
  // Each call asks the process-wide client afresh, so a client made for a test's
  // release service (or after a reset) is the one the window talks to.
  service->download_update = [](const UpdateService::Progress& on_progress) {
    return update::get_server_client()->download_update(
        std::nullopt, [on_progress](std::uint64_t downloaded, std::uint64_t total) {
          if (on_progress) on_progress(static_cast<std::int64_t>(downloaded), static_cast<std::int64_t>(total));
        });
  };
  service->install_downloaded_update = [](const std::string& filepath) {
    return update::get_server_client()->install_downloaded_update(filepath);
  };
  service->update_required = [] { return update::get_server_client()->update_required(); };
  service->latest_release = [] { return update::get_server_client()->latest_release(); };
  return service;
}

ReleaseCheck server_release_check() {
  return []() -> std::optional<nlohmann::ordered_json> {
    auto [available, data] = update::get_server_client()->check_update();
    if (!available) return std::nullopt;
    return data;
  };
}

}  // namespace kvaro::gui
