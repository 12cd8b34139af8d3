#pragma once
// The road a mission bets by: the generic screen road or the browser's
// (Chromium through the pinned driver). Callers compare the value; its text
// is for log lines and test output only. A text that names no backend is
// refused (none), never taken for one. Pure and constant; any thread.
#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string_view>

namespace kvaro::mission {

enum class MissionBackend { generic, chromium };

inline constexpr std::array<MissionBackend, 2> ALL_MISSION_BACKENDS = {MissionBackend::generic,
                                                                       MissionBackend::chromium};

// The text of each value, in the order of the enum.
inline constexpr std::array<std::string_view, ALL_MISSION_BACKENDS.size()> MISSION_BACKEND_TEXTS = {"generic",
                                                                                                    "chromium"};

constexpr std::string_view to_text(MissionBackend backend) {
  return MISSION_BACKEND_TEXTS.at(static_cast<std::size_t>(backend));
}

// The backend an exact text names; none for any other text (no trimming, no
// case folding).
constexpr std::optional<MissionBackend> mission_backend_from_text(std::string_view text) {
  for (const MissionBackend backend : ALL_MISSION_BACKENDS)
    if (to_text(backend) == text) return backend;
  return std::nullopt;
}

inline std::ostream& operator<<(std::ostream& out, MissionBackend backend) { return out << to_text(backend); }

}  // namespace kvaro::mission
