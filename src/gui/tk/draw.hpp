#pragma once
// Rounded shapes on a Tk canvas.
#include <string>

#include "gui/tk/interp.hpp"

namespace kvaro::tk {

// Corner points of a rectangle with rounded corners, as one flat coordinate list.
Obj round_rect_points(double x0, double y0, double x1, double y1, double radius);

// A filled rounded rectangle item (a plain rectangle for radius 0); returns its id.
void fill_round_rect(Interp& interp, const std::string& canvas, double x0, double y0, double x1, double y1,
                     double radius, const std::string& fill, const std::string& tag = "shape");

// Border of width bw in border colour, then the inside in fill.
void fill_bordered(Interp& interp, const std::string& canvas, int w, int h, double radius, int bw,
                   const std::string& fill, const std::string& border, const std::string& tag = "shape");

}  // namespace kvaro::tk
