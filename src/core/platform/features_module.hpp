#pragma once
// OpenCV's features2d and calib3d modules, loaded on first use (see
// features_module.cpp).
//
// Thread contract: any thread; the modules are loaded once, under the guard of a
// function-local static.

namespace kvaro {

// Loads the modules on the first call; true when they and every function the
// program calls in them are there. Never throws. The answer is kept.
bool opencv_features_available();

}  // namespace kvaro
