#include "reduvuze_ved/config/arm_lookup.hpp"

#include "reduvuze_ved/config/browser_config.hpp"

namespace kvaro {

bool real_bets_armed_by_file(const std::string& storage_dir) {
  real_bets_arm_file(storage_dir);
  // No journal in this build: nothing proves an arm (fail closed).
  return false;
}

}  // namespace kvaro
