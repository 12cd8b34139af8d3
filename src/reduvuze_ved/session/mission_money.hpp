#pragma once
// The money rule of a mission's limits: an integer, a floating-point number (by
// its shortest text), a text or a decimal that is finite, not negative and a
// whole number of cents, kept exactly as converted (the text 1.500 stays
// 1.500). Anything else is SessionError "invalid_mission_limits".
#include <cstdint>
#include <string>
#include <variant>

#include "util/decimal.hpp"

namespace kvaro::session {

// A loosely typed input as callers hand it over; std::monostate is "none".
using MissionValue = std::variant<std::monostate, bool, std::int64_t, double, Decimal, std::string>;

Decimal mission_money(const MissionValue& value);

}  // namespace kvaro::session
