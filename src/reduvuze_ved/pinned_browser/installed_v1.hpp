#pragma once
// The version 1 contract of an installed browser: the Chromium build kept in
// the automation driver's own package folder
// ("playwright/driver/package/.local-browsers/chromium-<revision>"), described by
// the "browser" member of the program folder's "build_info.json". Read-only:
// checks the record, the driver's descriptor and version, and every installed
// byte, and returns the record. Nothing in the program calls it today; the pin
// of the provisioning (schema 2) is a separate contract.
#include <optional>

#include "reduvuze_ved/pinned_browser/integrity.hpp"

namespace kvaro::pinned {

Json validate_installed(const fs::path& payload, const std::optional<Json>& browser = std::nullopt);

}  // namespace kvaro::pinned
