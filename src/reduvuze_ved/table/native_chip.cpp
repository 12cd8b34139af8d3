#include "reduvuze_ved/table/native_chip.hpp"

#include <algorithm>
#include <chrono>

#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/providers/chip_label.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kChipPrefix = "evolution.chip.";
constexpr int kMaxChips = 100;

}  // namespace

void native_evolution_chip_candidates(const std::shared_ptr<pw::Frame>& frame, const std::string& locator,
                                      const std::function<bool(const pw::Locator&)>& on_candidate) {
  if (locator.rfind(kChipPrefix, 0) != 0) return;
  std::string rest = locator;
  rest.erase(0, kChipPrefix.size());
  const std::string wanted = providers::normal_chip_label(rest);
  // A value without a chip label (a multiplier, a grouping, nothing) names no
  // chip: an empty wanted label must not meet a chip whose label is empty too.
  if (wanted.empty()) return;
  int count = 0;
  std::optional<pw::Locator> chips;
  try {
    chips.emplace(frame->locator("[data-role=\"chip\"]"));
    count = std::min(chips->count(pw::Deadline::in(1s)), kMaxChips);
  } catch (...) {
    return;  // the frame's chips cannot be listed: no candidates
  }
  for (int i = 0; i < count; ++i) {
    std::optional<pw::Locator> chip;
    try {
      chip.emplace(chips->nth(i));
      if (providers::normal_chip_label(chip->inner_text(pw::Deadline::in(500ms))) != wanted) continue;
    } catch (...) {
      continue;  // the chip vanished or its text did not come within 500 ms: skip this position only
    }
    if (on_candidate(*chip)) return;
  }
}

std::optional<pw::Rect> native_evolution_chip_geometry(const pw::Locator& chip) {
  try {
    const auto box = chip.bounding_box(pw::Deadline::in(500ms));
    if (!box || !(box->width > 0) || !(box->height > 0)) return std::nullopt;
    return box;
  } catch (...) {
    return std::nullopt;  // an unreadable box is no geometry
  }
}

std::optional<LocatorBox> native_evolution_chip_box(const std::shared_ptr<pw::Frame>& frame,
                                                    const std::string& locator) {
  std::optional<LocatorBox> found;
  native_evolution_chip_candidates(frame, locator, [&](const pw::Locator& chip) {
    const auto g = native_evolution_chip_geometry(chip);
    if (!g) return false;
    found = LocatorBox{locator, g->x, g->y, g->width, g->height};
    return true;
  });
  return found;
}

bool native_evolution_chip_click(const std::shared_ptr<pw::Frame>& frame, const std::string& locator) {
  bool clicked = false;
  native_evolution_chip_candidates(frame, locator, [&](const pw::Locator& chip) {
    if (!native_evolution_chip_geometry(chip)) return false;
    try {
      chip.click({}, pw::Deadline::in(1s));
      clicked = true;
      return true;
    } catch (...) {
      return false;  // covered, detached or not stable within 1000 ms: the next candidate is tried
    }
  });
  return clicked;
}

}  // namespace kvaro::table
