// The result region's change test on a rendered set (tests/tools/gen_screen_recognition_set.py
// OUT --templates-per-number 3), per table: both sides of the evidence and what the
// change test makes of them.
//
// Per table (style_scale) it prints the figures the table's own templates give
// (change_limits.hpp: the smallest thumbnail difference between two numbers' templates,
// the largest between two of one number's, whether a threshold separates them, the
// gate), then the two sides among its captures:
// - changes of number within one colour (every ordered pair of two numbers of one colour,
//   one state, every pair of disturbances): how many, the smallest thumbnail difference
//   and its share of the templates' smallest, how many the gate lets pass unread, how
//   many under the region's threshold the digits miss (the new capture read with the
//   templates as no number, unsure, or the old number) and how many new captures those
//   are (a capture the templates cannot read ends every change to it);
// - the same number twice (every pair of two captures of one number, both states): how
//   many, how many lie under the gate (never read), how many the digits take for a change
//   (read as another number), how many reach the region's threshold (read anyway).
// Then the gate's share chosen per style with that style left out (half the smallest
// share the other styles show) and the changes of number it lets pass on the left-out
// style, and the share all styles give.
//   bench_screen_change <set dir> [--threshold=F (the region's threshold, 0.1)]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../../tests/core/screen/recognition_sample.hpp"
#include "core/runtime/logging.hpp"
#include "core/screen/change_limits.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/region_thumbnail.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"

namespace {

using namespace kvaro;

const std::set<int> kReds{1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
int colour_of(int n) { return n == 0 ? 0 : kReds.contains(n) ? 1 : 2; }

struct Capture {
  int number = -1;
  std::string state, variant;
  cv::Mat thumb;
  std::optional<int> read;  // the templates' confident read (the digits test's)
};

struct Table {
  std::string name, style;
  ChangeLimits limits;
  // Changes of number within one colour: each one's thumbnail difference, whether the
  // digits saw it, and the new capture's index.
  std::vector<std::tuple<double, bool, std::size_t>> changes;
  // The same number twice: difference, and whether the digits took it for a change.
  std::vector<std::pair<double, bool>> repeats;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path dir = argv[1];
  double threshold = 0.1;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--threshold=", 0) == 0) threshold = std::stod(a.substr(12));
  }
  load_screen_frame(std::filesystem::temp_directory_path());
  get_logger("")->set_level(Level::Error);

  std::map<std::string, std::vector<Capture>> captures;
  std::map<std::string, std::string> style_of;
  for (const auto& c : screentest::read_manifest(dir)) {
    if (c.expected < 0) continue;
    const std::string table = c.style + "_" + std::to_string(c.scale);
    style_of[table] = c.style;
    captures[table].push_back(Capture{c.expected, c.state, c.variant,
                                      region_thumbnail_f32(read_image_file((dir / c.file).string())), std::nullopt});
  }
  std::vector<Table> tables;
  for (auto& [name, caps] : captures) {
    MultiScaleTemplateMatcher matcher(dir / "templates" / name);
    Table t{name, style_of[name], change_limits_of(*matcher.library()), {}, {}};
    // The digits test reads a capture as ScreenCapture::digits_changed does.
    std::size_t k = 0;
    for (const auto& c : screentest::read_manifest(dir)) {
      if (c.expected < 0 || c.style + "_" + std::to_string(c.scale) != name) continue;
      const MatchResult m = matcher.match(read_image_file((dir / c.file).string()));
      const double floor = 0.85 - (matcher.confidence_threshold() - m.threshold);
      if (m.number && m.score >= floor) caps[k].read = m.number;
      ++k;
    }
    for (const Capture& a : caps) {
      for (std::size_t ib = 0; ib < caps.size(); ++ib) {
        const Capture& b = caps[ib];
        if (&a == &b || a.number < 0 || b.number < 0) continue;
        const double d = thumbnail_difference(a.thumb, b.thumb);
        if (a.number == b.number) {
          t.repeats.emplace_back(d, b.read && *b.read != a.number);
        } else if (a.state == b.state && colour_of(a.number) == colour_of(b.number)) {
          t.changes.emplace_back(d, b.read && *b.read != a.number, ib);
        }
      }
    }
    tables.push_back(std::move(t));
    std::fprintf(stderr, "%s\n", name.c_str());
  }

  std::printf(
      "table,templates,between numbers,closest,within number,widest,separates,gate,changes,smallest change,"
      "share of between,under gate,digits missed,their new captures,repeats,repeats under gate,digits false "
      "change,repeats over "
      "threshold\n");
  std::map<std::string, double> smallest_share;  // per style
  for (const Table& t : tables) {
    const ChangeLimits& l = t.limits;
    double smallest = 1.0;
    std::size_t under = 0, missed = 0;
    std::set<std::size_t> unread;  // the new captures of the changes the digits missed
    for (const auto& [d, seen, ib] : t.changes) {
      smallest = std::min(smallest, d);
      if (d < l.gate) {
        ++under;
      } else if (d < threshold && !seen) {
        ++missed;
        unread.insert(ib);
      }
    }
    std::size_t quiet = 0, false_change = 0, over = 0;
    for (const auto& [d, seen] : t.repeats) {
      if (d >= threshold) {
        ++over;
      } else if (d < l.gate || !(d > 0.0)) {
        ++quiet;
      } else if (seen) {
        ++false_change;
      }
    }
    const double share = smallest / l.between_numbers;
    auto& s = smallest_share.try_emplace(t.style, share).first->second;
    s = std::min(s, share);
    std::printf("%s,%d,%.4f,%d-%d,%.4f,%d,%d,%.4f,%zu,%.4f,%.2f,%zu,%zu,%zu,%zu,%zu,%zu,%zu\n", t.name.c_str(),
                l.templates, l.between_numbers, l.closest_a.value_or(-1), l.closest_b.value_or(-1), l.within_number,
                l.widest.value_or(-1), l.threshold_separates() ? 1 : 0, l.gate, t.changes.size(), smallest, share,
                under, missed, unread.size(), t.repeats.size(), quiet, false_change, over);
  }
  std::printf("\nleft-out style,share chosen without it,its smallest share,its changes under that gate\n");
  double all = 1.0;
  for (const auto& [style, share] : smallest_share) {
    all = std::min(all, share);
    double others = 1.0;
    for (const auto& [o, s] : smallest_share)
      if (o != style) others = std::min(others, s);
    const double chosen = others / 2;
    std::size_t under = 0;
    for (const Table& t : tables) {
      if (t.style != style) continue;
      for (const auto& [d, seen, ib] : t.changes) under += d < chosen * t.limits.between_numbers ? 1 : 0;
    }
    std::printf("%s,%.3f,%.3f,%zu\n", style.c_str(), chosen, share, under);
  }
  std::printf("\nall styles: smallest share %.3f, gate share %.3f (kChangeGateShare %.3f)\n", all, all / 2,
              kChangeGateShare);
  return 0;
}
