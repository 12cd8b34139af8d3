#pragma once
// OpenCV's features2d and calib3d modules, loaded on first use (see
// features_module.cpp).
//
// Thread contract: any thread; the modules are loaded once, under the guard of a
// function-local static.

#include <optional>
#include <string>

namespace kvaro {

// Loads the modules on the first call; nothing when they and every function the
// program calls in them are there, else why not (the loader's own words). Never
// throws. The answer is kept.
std::optional<std::string> opencv_features_missing();

}  // namespace kvaro
