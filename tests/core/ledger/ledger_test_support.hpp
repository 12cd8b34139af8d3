#pragma once
// Helpers shared by the ledger and observation report tests, beside the
// temporary folders and file helpers of the start-up tests.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "../runtime/test_support.hpp"

namespace kvaro::test {

inline fs::path fixture(const std::string& name) {
  return fs::path(KVARO_SOURCE_DIR) / "tests" / "fixtures" / "ledger" / name;
}

// Sets TZ for the scope and re-reads the zone rules.
class ScopedTz {
 public:
  explicit ScopedTz(const std::string& zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
  }
  ~ScopedTz() {
    old_ ? ::setenv("TZ", old_->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The message of `fn`'s exception of type E; fails the test when it throws
// nothing or something else.
template <class E, class F>
std::string error_text(F&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  }
  throw std::logic_error("expected exception was not thrown");
}

}  // namespace kvaro::test
