#pragma once
// The packaging self-test: loads the components whose presence in the package matters,
// drives one mouse click whose back-end calls are intercepted (no real pointer moves),
// checks that the mouse-information add-on is not in the package, and writes a JSON
// report. Runs on the main thread; no window, no logging set-up.
#include <filesystem>

namespace kvaro::app {

// Writes the report to `report`; throws on every failure (nothing written then).
void run_packaging_self_test(const std::filesystem::path& report);

}  // namespace kvaro::app
