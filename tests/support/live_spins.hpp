#pragma once
// A real live number source on a loopback port, and spins fed to it as the extension
// relays them: for the spin-flow tests of the mission and of the window.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/live_source/live_number_source.hpp"

namespace kvaro::testing {

// A Playtech round-over frame with the winning number 26, as the extension relays it.
inline const std::string kRoundOverFrame = "[b64]Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBAoCEH4=";

inline std::shared_ptr<LiveNumberSource> loopback_source() {
  LiveNumberSourceOptions o;
  o.port = 0;
  return std::make_shared<LiveNumberSource>(o);
}

inline void spin(LiveNumberSource& source) { source._on_frame("msg", "", nlohmann::json(kRoundOverFrame)); }

}  // namespace kvaro::testing
