#pragma once
// The tests' key to the DevTools port switch. The program never includes this.
#include "reduvuze_ved/config/browser_config.hpp"

namespace kvaro::testing {

struct RemoteDebuggingGrant {
  static void open() { enable_remote_debugging_port(RemoteDebuggingKey{}); }
};

}  // namespace kvaro::testing
