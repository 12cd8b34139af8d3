#pragma once
// What the profile store needs of the spin history: one appended record per
// winning number. The spin history store implements it; the program plugs a
// factory for it into DataManager.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kvaro {

class SpinHistorySink {
 public:
  virtual ~SpinHistorySink() = default;
  // Appends the spin (time: now; table: none) under the sink's own mutex and
  // flushes it. Throws for a number outside 0..36 and for a file-system error.
  virtual void append(int number, const std::optional<std::string>& session, std::string_view source) = 0;
};

// Builds the store at its default location; throws when it cannot.
using SpinHistoryFactory = std::function<std::shared_ptr<SpinHistorySink>()>;

}  // namespace kvaro
