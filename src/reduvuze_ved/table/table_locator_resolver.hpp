#pragma once
// The table locator resolver: the one page script that reads, in one frame,
// every element carrying a table locator, with its box and its visible,
// laid-out, enabled and hit-test states. The table probe and the plan's frame
// binding evaluate it as the frame script; the plan click snapshot embeds the
// same text and calls it once without a request (its evidence) and once with
// the locator to click.
//
// The resolver only reads the page and ignores the marker boxes the program
// draws (data-kvaro-marker "1"). Its evidence carries no address.
#include <string>

namespace kvaro::table {

// A page function of one optional request:
// - no request, or one that is neither a text nor a record whose "covered" is
//   true: the frame's raw evidence list, at most 2000 items of exactly the keys
//   "locator", "x", "y", "width", "height", "visible", "enabled", "hit_test",
//   "layout_visible" (one item per locator of an element, in scan order);
// - a locator text: the one element of the frame's own document that carries
//   exactly that locator, is visible and may be clicked (enabled, hit-test), or
//   null;
// - {"covered": true, "locator": key}: that target's element when it may be
//   clicked, or when it is enabled and covered only by its own chip stack; else
//   null.
// Open shadow roots are walked; a chip clone placed on the table gives no
// "chipsPanel." locator; a chip label with a multiplier or thousands grouping
// gives no chip locator.
const std::string& resolve_table_locator_js();

// "(" + the resolver + ")()": the frame script that evaluates to the raw
// evidence list.
const std::string& table_probe_frame_js();

}  // namespace kvaro::table
