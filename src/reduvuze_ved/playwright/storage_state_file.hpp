#pragma once
// The browser's saved login state (cookies and local storage) as a file. It
// holds the casino session's secrets, so it is owner-only (0600) from its
// first byte on, and it is replaced through util/files in one atomic step: a
// crash or a failure at any point leaves the old file or the new one, never a
// mix. Any thread.
#include <filesystem>

#include <nlohmann/json.hpp>

namespace kvaro::pw {

// Replaces `path` with `state` as JSON indented by two spaces. Throws
// pw::Error("IOError", "não consegui gravar <path>: <reason>").
void write_storage_state_file(const std::filesystem::path& path, const nlohmann::json& state);

}  // namespace kvaro::pw
