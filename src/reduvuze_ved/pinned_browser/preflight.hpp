#pragma once
// The preflight that the single-table session owner runs before it opens the
// browser in the packaged program: the pinned build is provisioned and
// verified, and the owner gets a private copy of its browser configuration
// that names the verified executable and no browser channel.
//
// Runs on the session-command worker, before the owner takes its command
// lease and outside its lock (a first run may download the whole browser);
// `cancel` is polled there. Holds no state and takes no lock.
#include <filesystem>

#include "reduvuze_ved/pinned_browser/provision.hpp"

namespace kvaro::pinned {

// The folder of the running program's executable (absolute). The page
// controller derives the folder it gives require_verified the same way.
std::filesystem::path frozen_app_root();

// A copy of `config` with `channel` cleared and `executable_path` set to the
// verified pinned executable. `Config` is the browser configuration record (a
// value type whose copy is deep) with optional-text members `channel` and
// `executable_path`. A provisioning failure passes through as
// BrowserBootstrapError; `config` is never changed.
template <class Config>
Config prepare_config(const Config& config, const CancelCheck& cancel) {
  const std::filesystem::path executable = ensure_pinned(frozen_app_root(), nullptr, cancel);
  Config copy = config;
  copy.channel.reset();
  copy.executable_path = executable.string();
  return copy;
}

}  // namespace kvaro::pinned
