#pragma once
// What the window asks of the release service: the download of the remembered release,
// the hand-over of a verified installer, whether a mandatory release is remembered and
// which release that is. The program's service is the process-wide server client
// (server_update_service); without one the window has no release service at all.
//
// Thread contract: download_update and install_downloaded_update block and run on the
// window's worker threads; update_required and latest_release are quick reads that any
// thread may make. None of them touches the window.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "gui/app/kvaro_app.hpp"

namespace kvaro::gui {

struct UpdateService {
  // Bytes received so far and the expected size (0 or less: not given); called on the
  // download's own thread after each received chunk.
  using Progress = std::function<void(std::int64_t downloaded, std::int64_t total)>;
  // (true, path of the verified installer) or (false, the failure's message).
  std::function<std::pair<bool, std::string>(const Progress& on_progress)> download_update;
  // (false, message) when the hand-over failed; a successful hand-over ends the process.
  std::function<std::pair<bool, std::string>(const std::string& filepath)> install_downloaded_update;
  // True once a mandatory release has been seen; it stays true for the process.
  std::function<bool()> update_required;
  // The latest validated release, a copy; none when no release is remembered.
  std::function<std::optional<nlohmann::ordered_json>()> latest_release;
};

// The process-wide server client as the window's release service, and its release check
// (the record when a release is available, nothing when none is).
std::shared_ptr<const UpdateService> server_update_service();
ReleaseCheck server_release_check();

}  // namespace kvaro::gui
