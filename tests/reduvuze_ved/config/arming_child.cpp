// A second program on one storage folder: runs the arm operations named on its
// command line against the folder and prints one answer per line (the status
// of a lookup or an arming, "true"/"false" for a disarm).
#include <iostream>
#include <string>

#include "reduvuze_ved/config/arm_lookup.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string store = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string command = argv[i];
    if (command == "lookup") {
      std::cout << kvaro::get_active_real_bet_arm(store).status << std::endl;
    } else if (command == "arm") {
      const auto r = kvaro::create_plan_real_bet_arm(store, std::string("playtech"), std::string("single"),
                                                     std::string("5.00"), std::string("25.00"), 300.0);
      std::cout << r.status << (r.ok ? " " + r.arm_id : std::string()) << std::endl;
    } else if (command == "disarm") {
      std::cout << (kvaro::disarm_real_bets_arm_file(store, "operator_disarmed") ? "true" : "false") << std::endl;
    } else {
      return 2;
    }
  }
  return 0;
}
