#pragma once
// The tests' key to the bet executor's crash seam: a child program sets the
// hook that ends it after its N-th journal write or native click. Include it
// in one file of a program only.
#include <functional>
#include <string_view>
#include <utility>

#include "reduvuze_ved/execution/bet_executor.hpp"

namespace kvaro::execution::testing {
struct BetExecutorSeamGrant {
  static void set(std::function<void(std::string_view)> hook) {
    set_bet_executor_seam(BetExecutorSeamKey{}, std::move(hook));
  }
};
}  // namespace kvaro::execution::testing
