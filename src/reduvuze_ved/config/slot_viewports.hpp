#pragma once
// The page size of one table slot of a browser that serves several tables.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "reduvuze_ved/config/browser_config.hpp"

namespace kvaro {

// (width, height) of slot `table_index` (from 0): the base viewport (0 counts as
// 1280 by 720), each dimension replaced by its positive per-slot override, then
// a Pragmatic Play slot raised to pragmatic_viewport_height when that is
// positive. A negative index has no overrides. Pure.
std::pair<std::int64_t, std::int64_t> slot_viewport_dimensions(
    const ReduvuzeVEDConfig& config, std::int64_t table_index,
    const std::optional<std::string>& provider = std::nullopt);

}  // namespace kvaro
