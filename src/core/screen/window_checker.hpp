#pragma once
// Tells whether the casino window is the one in front, through the platform layer's
// foreground-window query (no outside program).
//
// Fails closed: with a target title set, a front window that cannot be read counts as
// "not in front" (the reason is logged), so screen play never clicks into a window it
// could not identify. An empty target answers true (nothing to watch).
//
// Thread contract: stateless apart from the platform reference; any thread.
#include <string>

#include "core/platform/platform.hpp"

namespace kvaro {

class WindowChecker {
 public:
  explicit WindowChecker(Platform& platform);

  // The front window's title, "" when there is none or it cannot be read. Never throws.
  std::string get_active_window_title();

  // Whether the front window's title contains `target_title`, both lower-cased with
  // the full Unicode mapping.
  bool is_target_window_active(const std::string& target_title);

  // Why the last query found no readable window ("" after a readable one).
  std::string last_failure() const { return last_failure_; }

 private:
  Platform& platform_;
  std::string last_failure_;
};

// Full Unicode lower-casing (root locale), as ICU's u_strToLower does it.
std::string unicode_lower(const std::string& utf8);

}  // namespace kvaro
