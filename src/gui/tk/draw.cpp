#include "gui/tk/draw.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kvaro::tk {

Obj round_rect_points(double x0, double y0, double x1, double y1, double r) {
  r = std::max(0.0, std::min({r, (x1 - x0) / 2.0, (y1 - y0) / 2.0}));
  std::vector<Obj> pts;
  int steps = std::clamp(static_cast<int>(r / 1.5), 2, 12);
  auto corner = [&](double cx, double cy, double start_deg) {
    for (int i = 0; i <= steps; ++i) {
      double a = (start_deg + 90.0 * i / steps) * std::numbers::pi / 180.0;
      pts.emplace_back(cx + r * std::cos(a));
      pts.emplace_back(cy - r * std::sin(a));
    }
  };
  corner(x1 - r, y0 + r, 0);    // top right
  corner(x0 + r, y0 + r, 90);   // top left
  corner(x0 + r, y1 - r, 180);  // bottom left
  corner(x1 - r, y1 - r, 270);  // bottom right
  return Obj::list(pts);
}

void fill_round_rect(Interp& interp, const std::string& canvas, double x0, double y0, double x1, double y1,
                     double radius, const std::string& fill, const std::string& tag) {
  if (x1 <= x0 || y1 <= y0 || fill.empty() || fill == "transparent") return;
  if (radius < 1.0) {
    interp.call({canvas, "create", "rectangle", x0, y0, x1, y1, "-fill", fill, "-width", 0, "-tags", tag});
    return;
  }
  interp.call({canvas, "create", "polygon", round_rect_points(x0, y0, x1, y1, radius), "-fill", fill, "-outline", fill,
               "-width", 1, "-tags", tag});
}

void fill_bordered(Interp& interp, const std::string& canvas, int w, int h, double radius, int bw,
                   const std::string& fill, const std::string& border, const std::string& tag) {
  // Polygons cover one pixel more than their outline, hence the -1.
  if (bw > 0 && border != "transparent") {
    fill_round_rect(interp, canvas, 0, 0, w - 1, h - 1, radius, border, tag);
    fill_round_rect(interp, canvas, bw, bw, w - 1 - bw, h - 1 - bw, std::max(0.0, radius - bw), fill, tag);
  } else {
    fill_round_rect(interp, canvas, 0, 0, w - 1, h - 1, radius, fill, tag);
  }
}

}  // namespace kvaro::tk
