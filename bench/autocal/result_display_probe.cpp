// Prints what the fingerprint check reads in result regions, one line per region, to
// weigh its limits on both sides (bench/autocal/result_display_limits.py runs it):
//
//   bench_autocal_display_probe < LIST
//
// LIST: lines "PNG X Y W H LABEL [PX PY PW PH]" (W 0: the whole image; P: the
// previous-result region beside it). Output: "LABEL PNG contrast glyphs glyph_height
// shapes off_centre solidity blank shows_number refused figure", figure the offset
// "DX,DY" the refusal names or "-" where it names none, or "LABEL offpicture".
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "core/autocal/fingerprint_checks.hpp"

int main() {
  std::map<std::string, cv::Mat> images;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string png, label;
    int x = 0, y = 0, w = 0, h = 0;
    if (!(in >> png >> x >> y >> w >> h >> label)) continue;
    cv::Rect previous;
    if (!(in >> previous.x >> previous.y >> previous.width >> previous.height)) previous = {};
    cv::Mat& image = images[png];
    if (image.empty()) image = cv::imread(png, cv::IMREAD_COLOR);
    if (image.empty()) {
      std::cerr << "não foi possível ler " << png << "\n";
      return 1;
    }
    const cv::Rect r = w > 0 ? cv::Rect(x, y, w, h) : cv::Rect(0, 0, image.cols, image.rows);
    if ((r & cv::Rect(0, 0, image.cols, image.rows)) != r) {
      std::cout << label << " offpicture\n";
      continue;
    }
    const kvaro::ResultDisplayReading m = kvaro::read_result_display(image, r);
    const bool refused = kvaro::result_region_refusal(image, r, previous).has_value();
    std::string figure = "-";
    if (refused)
      if (const auto at = kvaro::table_number_offset(image, r, previous))
        figure = std::to_string(at->x) + "," + std::to_string(at->y);
    std::cout << label << " " << png << " " << m.contrast << " " << m.glyphs << " " << m.glyph_height << " " << m.shapes
              << " " << m.off_centre << " " << m.solidity << " " << m.blank << " " << m.shows_number << " " << refused
              << " " << figure << "\n";
  }
  return 0;
}
