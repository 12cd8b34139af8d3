#pragma once
// The window tests' one way into the window's private parts: KvaroApp and the classes
// of its parts name this struct as their only friend. Tests read state and set the
// test seams (a replacement for a dialog or a factory) through its static functions;
// nothing here is reachable from the program.
#include "gui/app/kvaro_app.hpp"

namespace kvaro::testing {

struct KvaroAppTestAccess {
  // Sections per part of the window follow (window and mission, main screen, compact
  // view and reactions).
};

}  // namespace kvaro::testing
