#pragma once
// The file a table's derived limits are kept in for its next load (MatcherOptions::
// limits_store): measuring them reads every template against the rest and every
// numberless face against every template, most of a table's load. The file holds one
// table's limits under the key of everything the derivation read: each template's
// pixels by number and order, every knob of the matcher, the score threshold, the
// image engine, the OpenCV build and the code of the screen reader itself (a digest of
// its sources made when the build is configured). Limits are taken from it only under
// the very same key, and the file is checked whole: a missing, unreadable, damaged,
// truncated or other table's file is no file, and the limits are measured as without
// one. Its name is the caller's: never inside the templates' folder.
//
// Safe on any thread; the matcher's limits worker alone reads and writes its file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/screen/template_library.hpp"

namespace kvaro::matching {

// The key of the limits `lib`'s templates derive under `options` and that threshold
// (64 lower-case hexadecimal digits).
std::string limits_key(const TemplateLibrary& lib, const MatcherOptions& options, double confidence_threshold);

// The limits kept in `file` under `key`; none where the file is missing or is not
// whole, or holds another key. Never throws.
std::optional<TemplateLibrary::Limits> stored_limits(const std::filesystem::path& file, std::string_view key);

// Keeps `limits` in `file` under `key`, replacing the file in one step (a reader sees
// the old one or the new one). False where it could not be written (logged); never
// throws.
bool store_limits(const std::filesystem::path& file, std::string_view key, const TemplateLibrary::Limits& limits);

}  // namespace kvaro::matching
