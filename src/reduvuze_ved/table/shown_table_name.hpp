#pragma once
// The name a table's page shows the user, found the way a user finds it: the
// prominent text at the top of the game area (a heading, a larger or bolder text,
// the first one in the header bar's reading order), in the table's own frame or,
// where the frame shows none, in the page just above the frame (the casino's
// header bar or tile). No casino's markup is named: every page is read alike.
//
// The page's text is untrusted: the script is a constant that takes the frame's
// holder element as its argument (data, never source), each text comes back cut,
// and choose_shown_name keeps only a short printable line with no control, bidi
// or zero-width character.
//
// read_shown_name runs on the page thread; the rest is pure.
#include <optional>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/deadline.hpp"

namespace kvaro::pw {
class Frame;
class JsValue;
}  // namespace kvaro::pw

namespace kvaro::table {

// One visible text of a document, as the script measured it (CSS pixels of that
// document's viewport).
struct ShownText {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;
  double font_px = 0;
  int weight = 400;
  int heading = 0;  // 1-6 inside a heading, else 0
};

// What the script read of one document.
struct ShownTexts {
  double view_height = 0;
  double body_font_px = 0;  // the most common font size of its visible text
  std::string title;        // the document's title
  std::vector<ShownText> texts;
  // In the parent document: the box of the element holding the table's frame.
  std::optional<ShownText> holder;
};

// The script, a function of one argument: none for the table's own document, the
// frame's holder element for its parent's.
extern const char* const SHOWN_TEXTS_JS;

// The script's answer; nullopt for any other shape.
std::optional<ShownTexts> shown_texts_of(const pw::JsValue& value);

// The table's name as the user sees it: the best text of the frame's top, or of the
// parent just above the frame where that one stands out more (or the frame shows
// none), else the frame's document title; empty when none of them is a name. Of
// texts that stand out alike, one that merely repeats a document's title comes last.
std::string choose_shown_name(const ShownTexts& frame, const std::optional<ShownTexts>& parent);

// A page's text made one short line the user can read: control, bidi and zero-width
// characters dropped, white space runs one blank, cut to `limit` code points with an
// ellipsis.
std::string shown_line(std::string_view text, std::int64_t limit);

// choose_shown_name of `frame` and its parent, read with SHOWN_TEXTS_JS. Throws what
// the driver throws for the frame itself; a parent that cannot be read is left out.
std::string read_shown_name(pw::Frame& frame, pw::Deadline deadline);

}  // namespace kvaro::table
