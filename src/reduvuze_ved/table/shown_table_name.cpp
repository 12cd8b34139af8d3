#include "reduvuze_ved/table/shown_table_name.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>

#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_value.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro::table {
namespace {

// A name is a short line: a longer text is a sentence, a rule or a page's filler.
constexpr std::int64_t NAME_CUT = 60;
constexpr std::int64_t NAME_SHORTEST = 2;
// The top of the game area, where a table's header bar sits: its first 160 px, or
// its first quarter where that reaches further.
constexpr double TOP_BAND_PX = 160;
constexpr double TOP_BAND_SHARE = 0.25;
// How far above the frame the page's own header bar for it may sit.
constexpr double ABOVE_FRAME_PX = 200;
// Two texts whose middles lie this close are on one line of a header bar.
constexpr double SAME_LINE_PX = 8;
// A text stands out from the page's common text when it is this much larger, or
// bold and a little larger (bold at the common size is a status or a figure).
constexpr double LARGER = 1.2;
constexpr double BOLD_LARGER = 1.1;
constexpr int BOLD = 600;
// The page around the frame is read within 1.5 s, ending 0.5 s before the whole
// reading's limit.
constexpr std::chrono::milliseconds PARENT_LONGEST{1500};
constexpr std::chrono::milliseconds PARENT_MARGIN{500};
// The most texts read of one document; the script keeps the first 150.
constexpr std::size_t TEXTS_READ = 200;

// Whole texts of a casino's chrome that name no table, case-folded.
constexpr std::array<std::string_view, 34> CHROME_WORDS = {
    "lobby",           "saldo",      "balance",       "menu",     "ajuda",     "help",    "sair",         "entrar",
    "login",           "ao vivo",    "live",          "chat",     "depositar", "deposit", "depósito",     "cadastre-se",
    "registrar",       "register",   "configurações", "settings", "histórico", "history", "estatísticas", "statistics",
    "regras",          "rules",      "fechar",        "close",    "voltar",    "back",    "início",       "home",
    "cassino ao vivo", "live casino"};

bool invisible(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return true;
  // Bidi marks, embeddings, overrides and isolates: they reorder what the user reads.
  if (cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
    return true;
  // Zero-width and invisible formatting characters.
  return cp == 0x00ad || (cp >= 0x200b && cp <= 0x200d) || cp == 0x2060 || cp == 0xfeff || cp == 0x180e;
}

std::string folded(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = utf8::decode(text, pos);
    if (cp != utf8::kInvalid) utf8::append(out, static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), 0)));
  }
  return out;
}

bool separator(char32_t cp) {
  return cp == ' ' || cp == 0x00b7 || cp == '|' || cp == 0x2022 || cp == '-' || cp == 0x2013 || cp == 0x2014 ||
         cp == ':' || cp == '/' || cp == '>' || cp == 0x00bb || cp == 0x00ab || cp == 0x203a || cp == 0x2039;
}

// `text` as a table's name, or empty when it cannot be one: too short or long, no
// word in it, a figure (more digits than letters, a currency sign, a label and its
// value) or a word of the casino's chrome.
std::string as_name(std::string_view text) {
  std::string line = shown_line(text, NAME_CUT + 1);
  std::vector<std::pair<std::size_t, char32_t>> points;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t start = pos;
    points.emplace_back(start, utf8::decode(line, pos));
  }
  std::size_t first = 0, last = points.size();
  while (first < last && separator(points[first].second)) ++first;
  while (last > first && separator(points[last - 1].second)) --last;
  if (first == last) return {};
  line = line.substr(points[first].first,
                     (last == points.size() ? line.size() : points[last].first) - points[first].first);
  const auto count = static_cast<std::int64_t>(last - first);
  if (count < NAME_SHORTEST || count > NAME_CUT) return {};
  int letters = 0, digits = 0, letters_after_colon = 0;
  bool colon = false;
  for (std::size_t i = first; i < last; ++i) {
    const auto cp = static_cast<UChar32>(points[i].second);
    if (u_charType(cp) == U_CURRENCY_SYMBOL) return {};
    if (cp == ':') {
      colon = true;
      letters_after_colon = 0;
    } else if (u_isalpha(cp)) {
      ++letters;
      ++letters_after_colon;
    } else if (u_isdigit(cp)) {
      ++digits;
    }
  }
  if (letters < NAME_SHORTEST || digits >= letters) return {};
  if (colon && letters_after_colon == 0) return {};
  const std::string key = folded(line);
  for (const std::string_view word : CHROME_WORDS)
    if (key == word) return {};
  return line;
}

struct Candidate {
  std::string name;
  const ShownText* text = nullptr;
  bool prominent = false;
  // The text repeats a document's title, which tables of one casino or provider
  // often share: another text beside it is the likelier name of this one.
  bool titled = false;
};

bool prominent(const ShownText& t, double body_font_px) {
  const double base = body_font_px > 0 ? body_font_px : t.font_px;
  return t.heading > 0 || t.font_px >= LARGER * base || (t.weight >= BOLD && t.font_px >= BOLD_LARGER * base);
}

// What the user reads first: a text that stands out, then one that does more than
// repeat a title, then the larger, then the higher line, then the one further left.
bool reads_before(const Candidate& a, const Candidate& b) {
  if (a.prominent != b.prominent) return a.prominent;
  if (a.titled != b.titled) return b.titled;
  if (std::abs(a.text->font_px - b.text->font_px) > 0.5) return a.text->font_px > b.text->font_px;
  const double line_a = a.text->y + a.text->height / 2, line_b = b.text->y + b.text->height / 2;
  if (std::abs(line_a - line_b) > SAME_LINE_PX) return line_a < line_b;
  return a.text->x < b.text->x;
}

template <class Where>
std::optional<Candidate> first_read(const ShownTexts& doc, const std::vector<std::string>& titles, Where&& where) {
  std::optional<Candidate> best;
  for (const ShownText& t : doc.texts) {
    if (!where(t)) continue;
    std::string name = as_name(t.text);
    if (name.empty()) continue;
    const std::string key = folded(name);
    const bool titled = std::find(titles.begin(), titles.end(), key) != titles.end();
    Candidate c{std::move(name), &t, prominent(t, doc.body_font_px), titled};
    if (!best || reads_before(c, *best)) best = std::move(c);
  }
  return best;
}

double number_of(const pw::JsValue* v) {
  if (!v || !v->is_number()) return 0;
  const double d = v->as_number();
  return std::isfinite(d) ? d : 0;
}

std::string string_of(const pw::JsValue* v) { return v && v->is<std::string>() ? v->as_string() : std::string(); }

ShownText text_of(const pw::JsValue& v) {
  ShownText t;
  t.text = string_of(v.find("t"));
  t.x = number_of(v.find("x"));
  t.y = number_of(v.find("y"));
  t.width = number_of(v.find("w"));
  t.height = number_of(v.find("h"));
  t.font_px = number_of(v.find("f"));
  t.weight = static_cast<int>(std::clamp(number_of(v.find("b")), 0.0, 1000.0));
  t.heading = static_cast<int>(std::clamp(number_of(v.find("l")), 0.0, 6.0));
  return t;
}

}  // namespace

const char* const SHOWN_TEXTS_JS = R"JS((holder) => {
  const TEXT_NODES = 3000, KEPT = 150, CUT = 200;
  const SKIPPED_TAGS = new Set(['A', 'BUTTON', 'NAV', 'MENU', 'SELECT', 'OPTION', 'INPUT', 'TEXTAREA', 'LABEL',
    'SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'FOOTER', 'ASIDE', 'DIALOG', 'SUMMARY']);
  const SKIPPED_ROLES = new Set(['button', 'link', 'menu', 'menubar', 'menuitem', 'navigation', 'tab', 'tablist',
    'dialog', 'alertdialog', 'alert', 'status', 'timer', 'marquee', 'log', 'progressbar', 'tooltip', 'listbox',
    'option', 'combobox', 'contentinfo', 'complementary', 'switch', 'checkbox', 'radio', 'slider', 'spinbutton',
    'textbox']);
  const cut = (value) => {
    let s = String(value || '');
    if (s.length > 4 * CUT) s = s.slice(0, 4 * CUT);
    s = s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '');
    const points = Array.from(s);
    return points.length > CUT ? points.slice(0, CUT).join('') : s;
  };
  const attr = (e, name) => String(e.getAttribute(name) || '').trim().toLowerCase();
  const verdicts = new Map();
  const skipped = (el) => {
    const path = [];
    let verdict = false;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      if (verdicts.has(e)) { verdict = verdicts.get(e); break; }
      path.push(e);
      const live = attr(e, 'aria-live');
      if (SKIPPED_TAGS.has(String(e.tagName).toUpperCase()) || SKIPPED_ROLES.has(attr(e, 'role')) ||
          attr(e, 'aria-hidden') === 'true' || e.hidden === true || (live && live !== 'off')) { verdict = true; break; }
    }
    for (const e of path) verdicts.set(e, verdict);
    return verdict;
  };
  const headingOf = (el) => {
    for (let e = el, d = 0; e && e.nodeType === 1 && d < 4; e = e.parentElement, d++) {
      const m = /^H([1-6])$/.exec(String(e.tagName).toUpperCase());
      if (m) return [e, Number(m[1])];
      if (attr(e, 'role') === 'heading') {
        const level = parseInt(attr(e, 'aria-level'), 10);
        return [e, level >= 1 && level <= 6 ? level : 2];
      }
    }
    return null;
  };
  const ownText = (el) => {
    if (!el.querySelector('a, button, input, select, textarea, [role], [aria-hidden="true"]'))
      return el.innerText || el.textContent;
    let s = '';
    for (const n of el.childNodes) if (n.nodeType === 3) s += ' ' + n.nodeValue;
    return s;
  };
  const texts = [], seen = new Set(), fonts = new Map();
  const root = document.body || document.documentElement;
  const walker = root ? document.createTreeWalker(root, NodeFilter.SHOW_TEXT) : null;
  for (let n = walker && walker.nextNode(), count = 0; n && count < TEXT_NODES; n = walker.nextNode(), count++) {
    if (!/\S/.test(n.nodeValue || '')) continue;
    const el = n.parentElement;
    if (!el || skipped(el)) continue;
    const heading = headingOf(el);
    const target = heading ? heading[0] : el;
    if (seen.has(target)) continue;
    seen.add(target);
    const r = target.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0) || r.bottom <= 0 || r.right <= 0 || r.left >= innerWidth || r.top >= innerHeight)
      continue;
    if (target.checkVisibility && !target.checkVisibility({opacityProperty: true, visibilityProperty: true})) continue;
    const style = getComputedStyle(target);
    const font = parseFloat(style.fontSize) || 0;
    const text = cut(ownText(target));
    fonts.set(font, (fonts.get(font) || 0) + text.length);
    if (texts.length < KEPT)
      texts.push({t: text, x: r.left, y: r.top, w: r.width, h: r.height, f: font,
                  b: parseInt(style.fontWeight, 10) || 400, l: heading ? heading[1] : 0});
  }
  let common = 0, most = -1;
  for (const [font, chars] of fonts) if (chars > most) { most = chars; common = font; }
  let box = null;
  if (holder && holder.nodeType === 1) {
    const r = holder.getBoundingClientRect();
    box = {x: r.left, y: r.top, w: r.width, h: r.height};
  }
  return {vh: innerHeight, font: common, title: cut(document.title), texts, holder: box};
})JS";

std::string shown_line(std::string_view text, std::int64_t limit) {
  std::string kept;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::decode(text, pos);
    if (cp == utf8::kInvalid) continue;
    if (invisible(cp)) {
      // A line break or tab between words still parts them.
      if (py_isspace(cp)) kept.push_back(' ');
      continue;
    }
    kept.append(text.substr(start, pos - start));
  }
  std::string line = py_split_join(kept);
  if (static_cast<std::int64_t>(py_len(line)) > limit) line = py_slice(line, 0, limit - 1) + "…";
  return line;
}

std::optional<ShownTexts> shown_texts_of(const pw::JsValue& value) {
  if (!value.is<pw::JsObject>()) return std::nullopt;
  const pw::JsValue* texts = value.find("texts");
  if (!texts || !texts->is<pw::JsArray>()) return std::nullopt;
  ShownTexts doc;
  doc.view_height = number_of(value.find("vh"));
  doc.body_font_px = number_of(value.find("font"));
  doc.title = string_of(value.find("title"));
  for (const pw::JsValue& t : texts->as_array()) {
    if (doc.texts.size() == TEXTS_READ) break;
    if (t.is<pw::JsObject>()) doc.texts.push_back(text_of(t));
  }
  if (const pw::JsValue* holder = value.find("holder"); holder && holder->is<pw::JsObject>())
    doc.holder = text_of(*holder);
  return doc;
}

std::string choose_shown_name(const ShownTexts& frame, const std::optional<ShownTexts>& parent) {
  std::vector<std::string> titles{folded(shown_line(frame.title, NAME_CUT))};
  if (parent) titles.push_back(folded(shown_line(parent->title, NAME_CUT)));
  const double band = std::max(TOP_BAND_PX, TOP_BAND_SHARE * frame.view_height);
  const std::optional<Candidate> own =
      first_read(frame, titles, [&](const ShownText& t) { return t.y < band && t.y + t.height > 0; });
  std::optional<Candidate> above;
  if (parent && parent->holder) {
    const ShownText& h = *parent->holder;
    above = first_read(*parent, titles, [&](const ShownText& t) {
      return t.y + t.height <= h.y + SAME_LINE_PX && t.y >= h.y - ABOVE_FRAME_PX && t.x < h.x + h.width &&
             t.x + t.width > h.x;
    });
  }
  // The frame's own header first; the page's header bar above it where the frame
  // shows nothing, or only plain text beside the page's prominent one.
  if (own && (!above || own->prominent || !above->prominent)) return own->name;
  if (above) return above->name;
  return shown_line(frame.title, NAME_CUT);
}

std::string read_shown_name(pw::Frame& frame, pw::Deadline deadline) {
  const std::optional<ShownTexts> own = shown_texts_of(frame.evaluate(SHOWN_TEXTS_JS, pw::JsUndefined{}, deadline));
  if (!own) return {};
  std::optional<ShownTexts> around;
  // The page around the frame gets what is left but a margin, so that a parent slow
  // to answer never costs the frame's own reading.
  const pw::Deadline parent_deadline =
      pw::Deadline::at(std::min(deadline.time() - PARENT_MARGIN, pw::Deadline::in(PARENT_LONGEST).time()));
  const std::shared_ptr<pw::Frame> parent = frame.parent_frame();
  if (parent && !parent_deadline.expired()) {
    std::shared_ptr<pw::ElementHandle> holder;
    try {
      holder = frame.frame_element(parent_deadline);
      around = shown_texts_of(
          parent->evaluate(SHOWN_TEXTS_JS, pw::JsValue(std::shared_ptr<pw::JSHandle>(holder)), parent_deadline));
    } catch (const std::exception&) {
      // A parent that does not answer leaves the frame's own reading.
      around.reset();
    }
    if (holder && !parent_deadline.expired()) {
      try {
        holder->dispose(parent_deadline);
      } catch (const std::exception&) {
        // The page's end releases it too.
      }
    }
  }
  return choose_shown_name(*own, around);
}

}  // namespace kvaro::table
