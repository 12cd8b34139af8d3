#pragma once
// Native Evolution chip resolution: Evolution tables keep their chips inside
// shadow roots of an out-of-process frame, where our page scripts do not look;
// the platform's own selector engine does. For "evolution.chip.<value>" keys
// only, these find the chips of one frame whose label is the value's, take the
// first with positive geometry (which leaves out the hidden twin layout), and
// measure or click it. All static, page thread only, inside the caller's page
// task; nothing is kept.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/playwright/locator.hpp"
#include "reduvuze_ved/playwright/types.hpp"
#include "reduvuze_ved/table/locator_box.hpp"

namespace kvaro::pw {
class Frame;
}

namespace kvaro::table {

// Calls `on_candidate` with each chip of `frame` (one of at most the first 100
// matches of [data-role="chip"], piercing open shadow roots) whose inner text
// (read within 500 ms) normalises to the key's value, in document order, until
// it returns true. Nothing for a key that is not an Evolution chip key, for a
// key whose value has no chip label (a multiplier or grouping), and when the
// chips cannot be listed; a chip that cannot be read is skipped.
void native_evolution_chip_candidates(const std::shared_ptr<pw::Frame>& frame, const std::string& locator,
                                      const std::function<bool(const pw::Locator&)>& on_candidate);
// The chip's box (x, y, width, height) read within 500 ms, or none when it has
// no box, a width or height of 0 or less, or the box cannot be read.
std::optional<pw::Rect> native_evolution_chip_geometry(const pw::Locator& chip);
// The box of the first candidate with geometry, or none.
std::optional<LocatorBox> native_evolution_chip_box(const std::shared_ptr<pw::Frame>& frame,
                                                    const std::string& locator);
// Clicks (1000 ms each) the candidates with geometry in order until one click
// completes: true; false when none did.
bool native_evolution_chip_click(const std::shared_ptr<pw::Frame>& frame, const std::string& locator);

}  // namespace kvaro::table
