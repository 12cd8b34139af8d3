// The unit-alone check's planted pair: this file compiles alone, and gives the
// next file of its batch a helper that the next file does not include.
#include <string>

namespace planted {
inline std::string greeting() { return "ola"; }
}  // namespace planted
