#pragma once
// OpenCV's dnn module, loaded on first use (see dnn_module.cpp).
//
// Thread contract: any thread; the module is loaded once, under the guard of a
// function-local static.
#include <string>

namespace kvaro {

// Loads the module on the first call; true when it and every function the
// program calls in it are there. Never throws. The answer is kept.
bool opencv_dnn_available();

// Why the module cannot be used ("" when it can); loads it first when needed.
std::string opencv_dnn_error();

}  // namespace kvaro
