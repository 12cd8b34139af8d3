#pragma once
// The browser package's public names, and the browser group that the main
// window takes when it starts.
//
// The browser runtime is optional: every public name lives in one unit of the
// package, and a unit is part of a build only when its component is. A unit is
// initialised at most once, on the first use of one of its names; one that
// fails to initialise is tried again on the next use. Safe on any thread.
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvaro {

struct PublicExport {
  std::string_view name;  // the public name, also its name inside the unit
  std::string_view unit;
};

// The 29 public names in their fixed order.
std::span<const PublicExport> public_exports();
std::vector<std::string> public_names();

// A name that is not a public name; the message is exactly the name.
class PublicNameError : public std::out_of_range {
 public:
  explicit PublicNameError(const std::string& name) : std::out_of_range(name) {}
};
// A public name whose unit is not part of this build, or failed to initialise.
class UnitUnavailableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The unit of a public name, initialised. Throws PublicNameError or UnitUnavailableError.
std::string_view resolve_public_name(std::string_view name);

// The public names and the units loaded so far, sorted by code point.
std::vector<std::string> list_package_names();

// The browser group, all or nothing: get_default_poc_config, then the five
// start-address operations, then the four session names. Available only when
// every unit they need is part of the build and initialises.
struct BrowserGroup {
  bool available = false;
  std::string missing;  // the first name that could not be taken
};
BrowserGroup probe_browser_group();

}  // namespace kvaro
