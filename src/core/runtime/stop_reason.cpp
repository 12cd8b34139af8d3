#include "core/runtime/stop_reason.hpp"

#include <ostream>

namespace kvaro {

std::ostream& operator<<(std::ostream& out, StopReason reason) { return out << to_upper_text(reason); }

}  // namespace kvaro
