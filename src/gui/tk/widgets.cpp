// The concrete themed widgets. Each is an outer Tk frame with a canvas that draws its
// rounded shape; entries, text boxes and lists add a plain Tk widget on top.
#include <algorithm>
#include <cmath>

#include <tcl.h>
#include <tk.h>

#include "gui/tk/draw.hpp"
#include "gui/tk/image.hpp"
#include "gui/tk/palette.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::tk {
namespace {

using P = ColorPair;

Argv plain_window_options(const std::string& bg) { return {"-bg", bg, "-highlightthickness", 0, "-bd", 0}; }

void make_frame_and_canvas(Interp& tk, const std::string& path, const std::string& canvas, const std::string& bg) {
  Argv f = {"frame", path};
  for (auto& o : plain_window_options(bg)) f.push_back(o);
  tk.call(f);
  Argv c = {"canvas", canvas};
  for (auto& o : plain_window_options(bg)) c.push_back(o);
  tk.call(c);
  tk.call({"place", canvas, "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1});
}

// Horizontal and vertical position of an anchor ("w", "ne", "center"...) in a box.
std::pair<double, double> anchor_point(const std::string& anchor, int w, int h, int padx, int pady) {
  double x = w / 2.0, y = h / 2.0;
  if (anchor == "center") return {x, y};
  if (anchor.find('w') != std::string::npos) x = padx;
  if (anchor.find('e') != std::string::npos) x = w - padx;
  if (anchor.find('n') != std::string::npos) y = pady;
  if (anchor.find('s') != std::string::npos) y = h - pady;
  return {x, y};
}

std::vector<std::pair<std::string, Value>> with(std::vector<std::pair<std::string, Value>> base,
                                                const std::vector<std::pair<std::string, Value>>& more) {
  for (const auto& m : more) {
    auto it = std::find_if(base.begin(), base.end(), [&](const auto& b) { return b.first == m.first; });
    if (it != base.end())
      it->second = m.second;
    else
      base.push_back(m);
  }
  return base;
}

const std::vector<std::pair<std::string, Value>> kBox = {{"width", 200},
                                                         {"height", 200},
                                                         {"corner_radius", 6},
                                                         {"border_width", 0},
                                                         {"fg_color", palette::frame},
                                                         {"border_color", palette::border},
                                                         {"bg_color", "transparent"}};

const Widget::Spec kFrameSpec{"frame", kBox};
const Widget::Spec kLabelSpec{"label", with(kBox, {{"width", 0},
                                                   {"height", 28},
                                                   {"corner_radius", 0},
                                                   {"fg_color", "transparent"},
                                                   {"text", ""},
                                                   {"text_color", palette::text},
                                                   {"text_color_disabled", palette::text_disabled},
                                                   {"font", Value()},
                                                   {"image", Value()},
                                                   {"anchor", "center"},
                                                   {"justify", "center"},
                                                   {"wraplength", 0},
                                                   {"compound", "center"},
                                                   {"padx", 1},
                                                   {"pady", 0},
                                                   {"state", "normal"}})};
const Widget::Spec kButtonSpec{"button", with(kLabelSpec.defaults, {{"width", 140},
                                                                    {"height", 28},
                                                                    {"corner_radius", 6},
                                                                    {"fg_color", palette::accent},
                                                                    {"hover_color", palette::accent_hover},
                                                                    {"text_color", palette::on_accent},
                                                                    {"text", "Button"},
                                                                    {"hover", true},
                                                                    {"command", Value()},
                                                                    {"compound", "left"}})};
const Widget::Spec kEntrySpec{"entry", with(kBox, {{"width", 140},
                                                   {"height", 28},
                                                   {"border_width", 2},
                                                   {"fg_color", palette::field},
                                                   {"border_color", palette::field_border},
                                                   {"text_color", palette::text},
                                                   {"placeholder_text", ""},
                                                   {"placeholder_text_color", palette::placeholder},
                                                   {"font", Value()},
                                                   {"state", "normal"},
                                                   {"show", ""},
                                                   {"justify", "left"}})};
const Widget::Spec kTextboxSpec{"textbox", with(kBox, {{"fg_color", palette::field},
                                                       {"border_color", palette::field_border},
                                                       {"text_color", palette::text},
                                                       {"font", Value()},
                                                       {"wrap", "char"},
                                                       {"state", "normal"},
                                                       {"activate_scrollbars", true},
                                                       {"scrollbar_button_color", palette::scroll},
                                                       {"scrollbar_button_hover_color", palette::scroll_hover},
                                                       {"border_spacing", 3}})};
const Widget::Spec kCheckSpec{"checkbox", with(kBox, {{"width", 100},
                                                      {"height", 24},
                                                      {"checkbox_width", 24},
                                                      {"checkbox_height", 24},
                                                      {"border_width", 3},
                                                      {"fg_color", palette::accent},
                                                      {"hover_color", palette::accent_hover},
                                                      {"border_color", palette::check_border},
                                                      {"checkmark_color", palette::on_accent},
                                                      {"text_color", palette::text},
                                                      {"text_color_disabled", palette::text_disabled},
                                                      {"text", "CheckBox"},
                                                      {"font", Value()},
                                                      {"state", "normal"},
                                                      {"hover", true},
                                                      {"command", Value()},
                                                      {"variable", Value()}})};
const Widget::Spec kProgressSpec{"progressbar", with(kBox, {{"width", 200},
                                                            {"height", 8},
                                                            {"corner_radius", 4},
                                                            {"fg_color", palette::track},
                                                            {"progress_color", palette::accent}})};
const std::vector<std::pair<std::string, Value>> kDropdownOptions = {{"width", 140},
                                                                     {"height", 28},
                                                                     {"button_color", palette::accent_hover},
                                                                     {"button_hover_color", palette::accent},
                                                                     {"dropdown_fg_color", palette::dropdown},
                                                                     {"dropdown_hover_color", palette::dropdown_hover},
                                                                     {"dropdown_text_color", palette::text},
                                                                     {"dropdown_font", Value()},
                                                                     {"text_color", palette::text},
                                                                     {"text_color_disabled", palette::text_disabled},
                                                                     {"font", Value()},
                                                                     {"values", std::vector<std::string>{}},
                                                                     {"state", "normal"},
                                                                     {"hover", true},
                                                                     {"command", Value()}};
const Widget::Spec kComboSpec{"combobox", with(with(kBox, kDropdownOptions), {{"border_width", 2},
                                                                              {"fg_color", palette::field},
                                                                              {"border_color", palette::field_border},
                                                                              {"justify", "left"}})};
const Widget::Spec kOptionSpec{
    "optionmenu", with(with(kBox, kDropdownOptions),
                       {{"fg_color", palette::accent}, {"text_color", palette::on_accent}, {"variable", Value()}})};
const Widget::Spec kCanvasSpec{"canvas", {{"width", 100}, {"height", 100}, {"bg_color", "transparent"}}};
const Widget::Spec kScrollSpec{"scrollableframe",
                               with(kBox, {{"scrollbar_fg_color", "transparent"},
                                           {"scrollbar_button_color", palette::scroll},
                                           {"scrollbar_button_hover_color", palette::scroll_hover}})};

void style_scrollbar(Interp& tk, const std::string& sb, const std::string& trough, const std::string& thumb,
                     const std::string& hover, int width) {
  tk.call({sb,
           "configure",
           "-troughcolor",
           trough,
           "-bg",
           thumb,
           "-activebackground",
           hover,
           "-width",
           width,
           "-bd",
           0,
           "-elementborderwidth",
           0,
           "-highlightthickness",
           0,
           "-relief",
           "flat",
           "-jump",
           0});
}

// A small downward triangle centred at (cx, cy).
void draw_arrow(Interp& tk, const std::string& canvas, double cx, double cy, double size, const std::string& color) {
  tk.call({canvas, "create", "polygon",
           Obj::list({cx - size, cy - size / 2, cx + size, cy - size / 2, cx, cy + size / 2}), "-fill", color,
           "-outline", color, "-tags", "arrow"});
}

}  // namespace

// ---- CanvasWidget ----

CanvasWidget::~CanvasWidget() {
  if (canvas_win_)
    Tk_DeleteEventHandler(static_cast<Tk_Window>(canvas_win_), StructureNotifyMask,
                          &CanvasWidget::canvas_structure_event, this);
}

void CanvasWidget::canvas_structure_event(void* data, XEvent* x) {
  auto* self = static_cast<CanvasWidget*>(data);
  if (x->type == DestroyNotify) {
    self->canvas_win_ = nullptr;  // Tk drops the window's handlers with it
    return;
  }
  if (x->type != ConfigureNotify) return;
  if (x->xconfigure.width == self->cur_w_ && x->xconfigure.height == self->cur_h_) return;
  const std::shared_ptr<Widget> keep = self->weak_from_this().lock();
  if (!keep || self->destroyed()) return;
  self->cur_w_ = x->xconfigure.width;
  self->cur_h_ = x->xconfigure.height;
  try {
    self->redraw();
  } catch (...) {
    log_exception("callback");
  }
}

void CanvasWidget::build_canvas(bool hover) {
  canvas_ = path_ + ".c";
  make_frame_and_canvas(interp_, path_, canvas_, behind());
  Tk_Window win = Tk_NameToWindow(interp_.raw(), canvas_.c_str(), Tk_MainWindow(interp_.raw()));
  if (!win) throw TclError("janela Tk inexistente: " + canvas_);
  canvas_win_ = win;
  Tk_CreateEventHandler(win, StructureNotifyMask, &CanvasWidget::canvas_structure_event, this);
  if (!hover) return;
  for (auto [seq, on] : {std::pair{"<Enter>", true}, std::pair{"<Leave>", false}}) {
    bind_internal(seq, [this, on = on](const Event&) {
      hovered_ = on;
      redraw();
    });
  }
}

CanvasWidget::Box CanvasWidget::box() const {
  return Box{cur_w_ > 1 ? cur_w_ : px(cget("width").number()), cur_h_ > 1 ? cur_h_ : px(cget("height").number()),
             px(cget("corner_radius").number()), has_option("border_width") ? px(cget("border_width").number()) : 0};
}

CanvasWidget::Box CanvasWidget::draw_box(const std::string& fill, const std::string& border) {
  Box b = box();
  interp_.call({canvas_, "delete", "all"});
  interp_.call({canvas_, "configure", "-bg", behind()});
  fill_bordered(interp_, canvas_, b.w, b.h, b.r, b.bw, fill, border);
  return b;
}

// ---- Frame ----

Frame::Frame(Widget& parent) : Frame(parent, kFrameSpec) {}
Frame::Frame(Widget& parent, const Spec& spec) : CanvasWidget(parent, spec) {}

void Frame::build() { build_canvas(false); }

void Frame::apply() {
  interp_.call({path_, "configure", "-bg", surface_color(), "-width", px(cget("width").number()), "-height",
                px(cget("height").number())});
  redraw();
}

void Frame::redraw() { draw_box(surface_color(), color_of("border_color")); }

// ---- Label ----

Label::Label(Widget& parent) : Label(parent, kLabelSpec) {}
Label::Label(Widget& parent, const Spec& spec) : CanvasWidget(parent, spec) {}

void Label::build() { build_canvas(false); }

void Label::apply() {
  interp_.call({path_, "configure", "-bg", behind()});
  redraw();
}

std::pair<int, int> Label::content_size() const {
  const std::string text = cget("text").text();
  int tw = 0, th = 0;
  if (!text.empty()) {
    // Measure through a hidden item so wrapping is counted.
    Obj id = interp_.call({canvas_, "create", "text", -10000, -10000, "-text", text, "-font", font_obj(cget("font")),
                           "-width", px(cget("wraplength").number()), "-anchor", "nw"});
    auto box = interp_.call({canvas_, "bbox", id}).elements();
    if (box.size() == 4) {
      tw = static_cast<int>(box[2].to_int() - box[0].to_int());
      th = static_cast<int>(box[3].to_int() - box[1].to_int());
    }
    interp_.call({canvas_, "delete", id});
  }
  int iw = 0, ih = 0;
  if (auto img = cget("image").image()) {
    iw = px(img->width());
    ih = px(img->height());
  }
  bool side = cget("compound").text() == "left" && tw > 0 && iw > 0;
  int w = side ? iw + px(4) + tw : std::max(iw, tw);
  int h = side ? std::max(ih, th) : std::max(ih, th);
  return {w, h};
}

void Label::redraw() {
  bool disabled = !enabled();
  std::string fill = fill_or_behind("fg_color");
  std::string text_color = color_of(disabled ? "text_color_disabled" : "text_color");
  std::string border = has_option("border_color") ? color_of("border_color") : fill;
  draw_face(fill, border, text_color);
}

void Label::draw_face(const std::string& fill, const std::string& border, const std::string& text_color) {
  auto [cw, ch] = content_size();
  int r = px(cget("corner_radius").number());
  int bw = px(cget("border_width").number());
  int padx = std::max(px(cget("padx").number()), r > 0 ? std::min(r, px(12)) / 2 + bw : bw);
  int pady = px(cget("pady").number()) + bw;
  int want_w = std::max(px(cget("width").number()), cw + 2 * padx);
  int want_h = std::max(px(cget("height").number()), ch + 2 * pady);
  request_size(want_w, want_h);
  int w = cur_w_ > 1 ? cur_w_ : want_w;
  int h = cur_h_ > 1 ? cur_h_ : want_h;
  interp_.call({canvas_, "delete", "all"});
  interp_.call({canvas_, "configure", "-bg", behind()});
  fill_bordered(interp_, canvas_, w, h, r, bw, fill, border);

  const std::string text = cget("text").text();
  auto img = cget("image").image();
  std::string anchor = cget("anchor").text();
  auto [ax, ay] = anchor_point(anchor, w, h, padx, pady);
  bool side = cget("compound").text() == "left" && img && !text.empty();
  if (img) {
    std::string photo = img->photo(interp_, widget_scaling(), dark_mode());
    double ix = side ? ax - cw / 2.0 + px(img->width()) / 2.0 : ax;
    if (!side && anchor != "center" && anchor.find('w') != std::string::npos) ix = padx + px(img->width()) / 2.0;
    interp_.call({canvas_, "create", "image", ix, ay, "-image", photo, "-anchor", "center", "-tags", "image"});
  }
  if (!text.empty()) {
    double tx = side ? ax - cw / 2.0 + px(img->width()) + px(4) : ax;
    std::string text_anchor = side ? "w" : anchor;
    interp_.call({canvas_, "create", "text", tx, ay, "-text", text, "-font", font_obj(cget("font")), "-fill",
                  text_color, "-anchor", text_anchor, "-justify", cget("justify").text(), "-width",
                  px(cget("wraplength").number()), "-tags", "text"});
  }
}

// ---- Button ----

Button::Button(Widget& parent) : Label(parent, kButtonSpec) {}

void Button::build() {
  build_canvas(true);
  bind_internal("<ButtonRelease-1>", [this](const Event& e) {
    if (e.x >= 0 && e.y >= 0 && e.x < std::max(cur_w_, 1) && e.y < std::max(cur_h_, 1)) invoke();
  });
  interp_.call({canvas_, "configure", "-cursor", "hand2"});
}

void Button::apply() {
  interp_.call({path_, "configure", "-bg", behind()});
  bool disabled = !enabled();
  bool hover = hovered_ && !disabled && cget("hover").truth();
  std::string fill = fill_or_behind(hover ? "hover_color" : "fg_color");
  if (fill == "transparent") fill = behind();
  std::string border = color_of("border_color");
  draw_face(fill, border == "transparent" ? fill : border, color_of(disabled ? "text_color_disabled" : "text_color"));
}

void Button::invoke() {
  if (destroyed() || !enabled()) return;
  run_action("command");
}

// ---- Entry ----

Entry::Entry(Widget& parent) : CanvasWidget(parent, kEntrySpec) {}

void Entry::build() {
  build_canvas(false);
  entry_ = path_ + ".e";
  interp_.call({"entry", entry_, "-bd", 0, "-highlightthickness", 0, "-relief", "flat"});
  bind_internal("<FocusIn>", [this](const Event&) { show_placeholder(false); });
  // A key can come before the FocusIn that clears the placeholder (the focus moved
  // while keys were already queued): the placeholder goes before the key is inserted,
  // or clearing it later would take the typed text with it.
  bind_internal("<KeyPress>", [this](const Event&) { show_placeholder(false); });
  bind_internal("<FocusOut>", [this](const Event&) { show_placeholder(true); });
}

void Entry::show_placeholder(bool on) {
  std::string placeholder = cget("placeholder_text").text();
  if (!on) {
    if (placeholder_shown_) {
      placeholder_shown_ = false;
      interp_.call({entry_, "configure", "-state", "normal"});
      interp_.call({entry_, "delete", 0, "end"});
      apply();
    }
    return;
  }
  Obj focus;
  bool focused = interp_.try_call({"focus"}, &focus) && focus.str() == entry_;
  if (placeholder.empty() || focused || placeholder_shown_) return;
  if (!interp_.call({entry_, "get"}).str().empty()) return;
  placeholder_shown_ = true;
  apply();
}

void Entry::apply() {
  std::string fill = fill_or_behind("fg_color");
  std::string text_color = color_of(placeholder_shown_ ? "placeholder_text_color" : "text_color");
  bool disabled = !enabled();
  interp_.call({path_, "configure", "-bg", behind()});
  interp_.call({entry_, "configure", "-state", "normal"});
  if (placeholder_shown_) {
    interp_.call({entry_, "delete", 0, "end"});
    interp_.call({entry_, "insert", 0, cget("placeholder_text").text()});
  }
  interp_.call({entry_,
                "configure",
                "-bg",
                fill,
                "-fg",
                text_color,
                "-insertbackground",
                color_of("text_color"),
                "-disabledbackground",
                fill,
                "-disabledforeground",
                color_of("placeholder_text_color"),  // a locked field reads as locked
                "-readonlybackground",
                fill,
                "-font",
                font_obj(cget("font")),
                "-justify",
                cget("justify").text(),
                "-show",
                placeholder_shown_ ? std::string() : cget("show").text(),
                "-state",
                disabled ? "disabled" : "normal"});
  request_size(px(cget("width").number()), px(cget("height").number()));
  redraw();
  if (!placeholder_checked_) {
    placeholder_checked_ = true;
    show_placeholder(true);
  }
}

void Entry::redraw() {
  Box b = draw_box(fill_or_behind("fg_color"), color_of("border_color"));
  int left = std::max(b.bw + px(6), b.r / 2 + b.bw);
  int top = b.bw + 1;
  interp_.call({"place", entry_, "-x", left, "-y", top, "-relwidth", 1, "-width", -2 * left, "-relheight", 1, "-height",
                -2 * top});
}

std::string Entry::get() const {
  if (placeholder_shown_ || destroyed()) return "";
  return interp_.call({entry_, "get"}).str();
}

void Entry::insert(int index, const std::string& text) {
  show_placeholder(false);
  Obj where = index < 0 ? Obj("end") : Obj(index);
  std::string state = interp_.call({entry_, "cget", "-state"}).str();
  interp_.call({entry_, "configure", "-state", "normal"});
  interp_.call({entry_, "insert", where, text});
  interp_.call({entry_, "configure", "-state", state});
}

void Entry::delete_text(int first, int last) {
  if (placeholder_shown_) return;
  std::string state = interp_.call({entry_, "cget", "-state"}).str();
  interp_.call({entry_, "configure", "-state", "normal"});
  interp_.call({entry_, "delete", first, last < 0 ? Obj("end") : Obj(last)});
  interp_.call({entry_, "configure", "-state", state});
  show_placeholder(true);
}

void Entry::set(const std::string& text) {
  show_placeholder(false);
  delete_text(0);
  if (!text.empty())
    insert(0, text);
  else
    show_placeholder(true);
}

// ---- Textbox ----

Textbox::Textbox(Widget& parent) : CanvasWidget(parent, kTextboxSpec) {}

void Textbox::build() {
  build_canvas(false);
  text_ = path_ + ".t";
  scrollbar_ = path_ + ".s";
  interp_.call(
      {"text", text_, "-bd", 0, "-highlightthickness", 0, "-relief", "flat", "-padx", 2, "-pady", 2, "-undo", 0});
  interp_.call({"scrollbar", scrollbar_, "-orient", "vertical", "-command", Obj::list({text_, "yview"})});
  interp_.call({text_, "configure", "-yscrollcommand", Obj::list({scrollbar_, "set"})});
}

void Textbox::apply() {
  std::string fill = fill_or_behind("fg_color");
  interp_.call({path_, "configure", "-bg", behind()});
  interp_.call({text_, "configure", "-bg", fill, "-fg", color_of("text_color"), "-insertbackground",
                color_of("text_color"), "-font", font_obj(cget("font")), "-wrap", cget("wrap").text(), "-state",
                cget("state").text() == "disabled" ? "disabled" : "normal", "-selectbackground",
                color(palette::accent)});
  style_scrollbar(interp_, scrollbar_, fill, color_of("scrollbar_button_color"),
                  color_of("scrollbar_button_hover_color"), px(8));
  request_size(px(cget("width").number()), px(cget("height").number()));
  redraw();
}

void Textbox::redraw() {
  Box b = draw_box(fill_or_behind("fg_color"), color_of("border_color"));
  int m = b.bw + px(cget("border_spacing").number()) + b.r / 3;
  int sbw = cget("activate_scrollbars").truth() ? px(8) : 0;
  interp_.call(
      {"place", text_, "-x", m, "-y", m, "-relwidth", 1, "-width", -(2 * m + sbw), "-relheight", 1, "-height", -2 * m});
  if (sbw > 0) {
    interp_.call({"place", scrollbar_, "-relx", 1, "-x", -(m + sbw) + m / 2, "-y", m, "-width", sbw, "-relheight", 1,
                  "-height", -2 * m});
  } else {
    interp_.call({"place", "forget", scrollbar_});
  }
}

std::string Textbox::get(const std::string& first, const std::string& last) const {
  return interp_.call({text_, "get", first, last}).str();
}

void Textbox::insert(const std::string& index, const std::string& text, const std::string& tag) {
  if (tag.empty())
    interp_.call({text_, "insert", index, text});
  else
    interp_.call({text_, "insert", index, text, tag});
}

void Textbox::delete_text(const std::string& first, const std::string& last) {
  if (last.empty())
    interp_.call({text_, "delete", first});
  else
    interp_.call({text_, "delete", first, last});
}

void Textbox::see(const std::string& index) { interp_.call({text_, "see", index}); }

void Textbox::tag_config(const std::string& tag, const Options& opts) {
  Argv argv = {text_, "tag", "configure", tag};
  for (const auto& [name, value] : opts) {
    if (name == "font") {
      argv.push_back("-font");
      argv.push_back(font_obj(value));
    } else {
      argv.push_back("-" + (name == "text_color" ? std::string("foreground") : name));
      argv.push_back(color(value));
    }
  }
  interp_.call(argv);
}

int Textbox::line_count() const {
  std::string end = interp_.call({text_, "index", "end-1c"}).str();
  return std::stoi(end.substr(0, end.find('.')));
}

// ---- CheckBox ----

CheckBox::CheckBox(Widget& parent) : CanvasWidget(parent, kCheckSpec) {}

void CheckBox::build() {
  build_canvas(true);
  bind_internal("<ButtonRelease-1>", [this](const Event&) { toggle(); });
  interp_.call({canvas_, "configure", "-cursor", "hand2"});
}

void CheckBox::apply() {
  interp_.call({path_, "configure", "-bg", behind()});
  redraw();
}

bool CheckBox::get() const {
  if (auto var = cget("variable").variable()) return var->get().truth();
  return value_;
}

void CheckBox::set_value(bool on) {
  value_ = on;
  if (auto var = cget("variable").variable())
    var->set(on);  // redraws through the watch
  else
    redraw();
}

void CheckBox::select() { set_value(true); }
void CheckBox::deselect() { set_value(false); }

void CheckBox::toggle() {
  if (destroyed() || !enabled()) return;
  set_value(!get());
  run_action("command");
}

void CheckBox::redraw() {
  if (destroyed()) return;
  int bwid = px(cget("checkbox_width").number()), bhei = px(cget("checkbox_height").number());
  std::string text = cget("text").text();
  int gap = text.empty() ? 0 : px(6);
  int tw = text_width(cget("font"), text);
  int lh = text.empty() ? 0 : font_line_height(cget("font"));
  request_size(std::max(px(cget("width").number()), bwid + gap + tw),
               std::max({px(cget("height").number()), bhei, lh}));
  int h = cur_h_ > 1 ? cur_h_ : std::max({px(cget("height").number()), bhei, lh});
  bool on = get();
  bool disabled = !enabled();
  bool hover = hovered_ && !disabled && cget("hover").truth();
  int r = px(cget("corner_radius").number());
  int bw = px(cget("border_width").number());
  double y0 = (h - bhei) / 2.0;
  interp_.call({canvas_, "delete", "all"});
  interp_.call({canvas_, "configure", "-bg", behind()});
  std::string fill = on ? color_of(hover ? "hover_color" : "fg_color") : behind();
  std::string border = on ? fill : (hover ? color_of("hover_color") : color_of("border_color"));
  fill_round_rect(interp_, canvas_, 0, y0, bwid - 1, y0 + bhei - 1, r, border);
  if (!on) fill_round_rect(interp_, canvas_, bw, y0 + bw, bwid - 1 - bw, y0 + bhei - 1 - bw, std::max(0, r - bw), fill);
  if (on) {
    interp_.call(
        {canvas_, "create", "line",
         Obj::list({bwid * 0.25, y0 + bhei * 0.52, bwid * 0.43, y0 + bhei * 0.70, bwid * 0.76, y0 + bhei * 0.32}),
         "-fill", color_of("checkmark_color"), "-width", std::max(2, px(2.5)), "-capstyle", "round", "-joinstyle",
         "round", "-tags", "check"});
  }
  if (!text.empty()) {
    interp_.call({canvas_, "create", "text", bwid + gap, h / 2.0, "-text", text, "-font", font_obj(cget("font")),
                  "-fill", color_of(disabled ? "text_color_disabled" : "text_color"), "-anchor", "w", "-tags", "text"});
  }
}

// ---- ProgressBar ----

ProgressBar::ProgressBar(Widget& parent) : CanvasWidget(parent, kProgressSpec) {}

void ProgressBar::build() { build_canvas(false); }

void ProgressBar::apply() {
  interp_.call({path_, "configure", "-bg", behind()});
  request_size(px(cget("width").number()), px(cget("height").number()));
  redraw();
}

void ProgressBar::set(double value) {
  value_ = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 1.0);
  count_widget_redraw();
  redraw();
}

void ProgressBar::redraw() {
  if (destroyed()) return;
  auto [w, h, r, bw] = draw_box(fill_or_behind("fg_color"), color_of("border_color"));
  double inner = w - 2.0 * bw;
  double end = bw + inner * value_;
  if (value_ > 0) {
    fill_round_rect(interp_, canvas_, bw, bw, std::max(end, bw + 1.0) - 1, h - 1 - bw,
                    std::min<double>(std::max(0, r - bw), (end - bw) / 2.0), color_of("progress_color"), "progress");
  }
}

// ---- drop-down lists ----

void DropdownBase::build_dropdown() {
  build_canvas(true);
  menu_ = path_ + ".m";
  interp_.call({"menu", menu_, "-tearoff", 0, "-bd", 0, "-relief", "flat", "-activeborderwidth", 0});
  bind_internal("<ButtonRelease-1>", [this](const Event&) { open_dropdown(); });
}

void DropdownBase::fill_menu() {
  interp_.call({menu_, "configure", "-bg", color_of("dropdown_fg_color"), "-fg", color_of("dropdown_text_color"),
                "-activebackground", color_of("dropdown_hover_color"), "-activeforeground",
                color_of("dropdown_text_color"), "-font", font_obj(cget("dropdown_font"))});
  interp_.call({menu_, "delete", 0, "end"});
  menu_commands_.clear();
  const std::vector<std::string> values = cget("values").texts();
  for (std::size_t i = 0; i < values.size(); ++i) {
    menu_commands_.emplace_back(interp_, [this, i](const Argv&) { choose(i); });
    interp_.call({menu_, "add", "command", "-label", values[i], "-command", Obj::list({menu_commands_.back().name()})});
  }
}

void DropdownBase::choose(std::size_t index) {
  const auto values = cget("values").texts();
  if (index >= values.size() || !enabled()) return;
  set(values[index]);
  run_text_action("command", values[index]);
}

void DropdownBase::open_dropdown() {
  if (!enabled() || cget("values").texts().empty()) return;
  interp_.call({"tk_popup", menu_, winfo_rootx(), winfo_rooty() + winfo_height()});
}

namespace {
void draw_dropdown_face(Interp& tk, const std::string& canvas, int cw, int ch, int r, int bw, const std::string& body,
                        const std::string& border, const std::string& button, const std::string& arrow, int button_w) {
  tk.call({canvas, "delete", "all"});
  fill_bordered(tk, canvas, cw, ch, r, bw, body, border);
  // The button part at the right end, inside the border.
  fill_round_rect(tk, canvas, cw - button_w - bw, bw, cw - 1 - bw, ch - 1 - bw, std::max(0, r - bw), button, "button");
  fill_round_rect(tk, canvas, cw - button_w - bw, bw, cw - button_w - bw + std::max(0, r - bw) + 1, ch - 1 - bw, 0,
                  button, "button");
  draw_arrow(tk, canvas, cw - bw - button_w / 2.0, ch / 2.0, std::max(3.0, button_w / 6.0), arrow);
}
}  // namespace

ComboBox::ComboBox(Widget& parent) : DropdownBase(parent, kComboSpec) {}

void ComboBox::build() {
  build_dropdown();
  entry_ = path_ + ".e";
  interp_.call({"entry", entry_, "-bd", 0, "-highlightthickness", 0, "-relief", "flat"});
}

void ComboBox::apply() {
  interp_.call({path_, "configure", "-bg", behind()});
  bool disabled = !enabled();
  std::string fill = fill_or_behind("fg_color");
  std::string fg = color_of(disabled ? "text_color_disabled" : "text_color");
  std::string state = cget("state").text();
  interp_.call({entry_,
                "configure",
                "-bg",
                fill,
                "-fg",
                fg,
                "-insertbackground",
                fg,
                "-disabledbackground",
                fill,
                "-disabledforeground",
                fg,
                "-readonlybackground",
                fill,
                "-font",
                font_obj(cget("font")),
                "-justify",
                cget("justify").text(),
                "-state",
                state == "readonly" || state == "disabled" ? state : std::string("normal")});
  fill_menu();
  request_size(px(cget("width").number()), px(cget("height").number()));
  redraw();
}

void ComboBox::redraw() {
  if (destroyed()) return;
  auto [w, h, r, bw] = box();
  int button_w = h - 2 * bw;
  interp_.call({canvas_, "configure", "-bg", behind()});
  draw_dropdown_face(interp_, canvas_, w, h, r, bw, fill_or_behind("fg_color"), color_of("border_color"),
                     color_of(hovered_ && enabled() ? "button_hover_color" : "button_color"),
                     color_of(enabled() ? "text_color" : "text_color_disabled"), button_w);
  int left = std::max(bw + px(6), r / 2 + bw);
  interp_.call({"place", entry_, "-x", left, "-y", bw + 1, "-relwidth", 1, "-width", -(left + button_w + bw + px(3)),
                "-relheight", 1, "-height", -2 * (bw + 1)});
}

std::string ComboBox::get() const { return interp_.call({entry_, "get"}).str(); }

void ComboBox::set(const std::string& value) {
  current_ = value;
  std::string state = interp_.call({entry_, "cget", "-state"}).str();
  interp_.call({entry_, "configure", "-state", "normal"});
  interp_.call({entry_, "delete", 0, "end"});
  interp_.call({entry_, "insert", 0, value});
  interp_.call({entry_, "configure", "-state", state});
}

OptionMenu::OptionMenu(Widget& parent) : DropdownBase(parent, kOptionSpec) {}

void OptionMenu::build() {
  build_dropdown();
  interp_.call({canvas_, "configure", "-cursor", "hand2"});
  const std::vector<std::string> values = cget("values").texts();
  if (auto var = cget("variable").variable(); var && var->get().is_text())
    current_ = var->get().text();
  else if (!values.empty())
    current_ = values.front();
}

void OptionMenu::apply() {
  interp_.call({path_, "configure", "-bg", behind()});
  fill_menu();
  request_size(px(cget("width").number()), px(cget("height").number()));
  redraw();
}

void OptionMenu::set(const std::string& value) {
  current_ = value;
  if (auto var = cget("variable").variable())
    var->set(value);
  else
    redraw();
}

void OptionMenu::on_variable_changed() {
  auto var = cget("variable").variable();
  if (var && var->get().is_text()) current_ = var->get().text();
  redraw();
}

void OptionMenu::redraw() {
  if (destroyed()) return;
  auto [w, h, r, bw] = box();
  bool disabled = !enabled();
  int button_w = h;
  interp_.call({canvas_, "configure", "-bg", behind()});
  std::string text_color = color_of(disabled ? "text_color_disabled" : "text_color");
  draw_dropdown_face(interp_, canvas_, w, h, r, 0, fill_or_behind("fg_color"), fill_or_behind("fg_color"),
                     color_of(hovered_ && !disabled ? "button_hover_color" : "button_color"), text_color, button_w);
  interp_.call({canvas_, "create", "text", std::max(px(8), r / 2 + px(4)), h / 2.0, "-text", current_, "-font",
                font_obj(cget("font")), "-fill", text_color, "-anchor", "w", "-tags", "text"});
}

// ---- Canvas ----

namespace {
Argv item_words(Argv argv, const Options& opts) {
  for (const auto& [name, value] : opts) {
    argv.push_back("-" + name);
    if (auto p = std::get_if<ColorPair>(&value.data()))
      argv.push_back(dark_mode() ? p->dark : p->light);
    else if (auto i = std::get_if<long long>(&value.data()))
      argv.push_back(Obj(*i));
    else if (auto d = std::get_if<double>(&value.data()))
      argv.push_back(Obj(*d));
    else
      argv.push_back(value.text());
  }
  return argv;
}

Obj coord_list(const std::vector<double>& coords) {
  std::vector<Obj> words;
  words.reserve(coords.size());
  for (double c : coords) words.emplace_back(c);
  return Obj::list(words);
}
}  // namespace

Canvas::Canvas(Widget& parent) : Widget(&parent, parent.interp(), kCanvasSpec) {}

void Canvas::build() { interp_.call({"canvas", path_, "-highlightthickness", 0, "-bd", 0}); }

void Canvas::apply() {
  interp_.call({path_, "configure", "-bg", behind(), "-width", px(cget("width").number()), "-height",
                px(cget("height").number())});
}

int Canvas::create(const std::string& kind, const std::vector<double>& coords, const Options& item_options) {
  return static_cast<int>(interp_.call(item_words({path_, "create", kind, coord_list(coords)}, item_options)).to_int());
}

void Canvas::itemconfigure(const std::string& tag_or_id, const Options& item_options) {
  interp_.call(item_words({path_, "itemconfigure", tag_or_id}, item_options));
}

Value Canvas::itemcget(const std::string& tag_or_id, const std::string& option) const {
  return Value(interp_.call({path_, "itemcget", tag_or_id, "-" + option}).str());
}

void Canvas::coords(const std::string& tag_or_id, const std::vector<double>& coords) {
  interp_.call({path_, "coords", tag_or_id, coord_list(coords)});
}

void Canvas::delete_items(const std::string& tag_or_id) { interp_.call({path_, "delete", tag_or_id}); }
void Canvas::raise_items(const std::string& tag_or_id) { interp_.call({path_, "raise", tag_or_id}); }
void Canvas::lower_items(const std::string& tag_or_id) { interp_.call({path_, "lower", tag_or_id}); }

// ---- ScrollableFrame ----

ScrollableFrame::ScrollableFrame(Widget& parent) : Frame(parent, kScrollSpec) {}

void ScrollableFrame::build() {
  Frame::build();
  viewport_ = path_ + ".v";
  content_ = viewport_ + ".f";
  scrollbar_ = path_ + ".s";
  interp_.call({"canvas", viewport_, "-highlightthickness", 0, "-bd", 0, "-yscrollincrement", px(12)});
  interp_.call({"frame", content_, "-highlightthickness", 0, "-bd", 0});
  interp_.call({viewport_, "create", "window", 0, 0, "-window", content_, "-anchor", "nw", "-tags", "content"});
  interp_.call({"scrollbar", scrollbar_, "-orient", "vertical", "-command", Obj::list({viewport_, "yview"})});
  interp_.call({viewport_, "configure", "-yscrollcommand", Obj::list({scrollbar_, "set"})});
  bind_window(content_, "<Configure>", [this](const Event&) {
    Obj box = interp_.call({viewport_, "bbox", "all"});
    interp_.call({viewport_, "configure", "-scrollregion", box});
  });
  bind_window(viewport_, "<Configure>", [this](const Event& e) {
    interp_.call({viewport_, "itemconfigure", "content", "-width", e.width});
  });
  auto wheel = [this](int units) {
    return [this, units](const Event& e) {
      int step = units != 0 ? units : (e.delta > 0 ? -1 : 1);
      Obj view = interp_.call({viewport_, "yview"});
      auto parts = view.elements();
      if (parts.size() == 2 && parts[0].to_double() <= 0.0 && parts[1].to_double() >= 1.0) return;
      interp_.call({viewport_, "yview", "scroll", step, "units"});
    };
  };
  for (auto [seq, units] : {std::pair{"<Button-4>", -1}, std::pair{"<Button-5>", 1}, std::pair{"<MouseWheel>", 0}}) {
    std::string name = own_command([weak = weak_from_this(), fn = wheel(units)](const Argv& a) {
      if (auto self = weak.lock(); self && !self->destroyed()) {
        Event e;
        if (!a.empty()) e.delta = static_cast<int>(a[0].to_int());
        fn(e);
      }
    });
    // Only <MouseWheel> has a delta; X11's wheel buttons give %D as "??".
    interp_.call({"bind", wheel_tag(), seq, units == 0 ? name + " %D" : name});
  }
  for (const std::string& w : {viewport_, content_}) {
    auto tags = interp_.call({"bindtags", w}).elements();
    tags.push_back(Obj(wheel_tag()));
    interp_.call({"bindtags", w, Obj::list(tags)});
  }
}

std::string ScrollableFrame::surface_color() const { return fill_or_behind("fg_color"); }

void ScrollableFrame::apply() {
  Frame::apply();
  std::string fill = surface_color();
  interp_.call({viewport_, "configure", "-bg", fill});
  interp_.call({content_, "configure", "-bg", fill});
  std::string trough = color_of("scrollbar_fg_color");
  style_scrollbar(interp_, scrollbar_, trough == "transparent" ? fill : trough, color_of("scrollbar_button_color"),
                  color_of("scrollbar_button_hover_color"), px(8));
  layout();
}

void ScrollableFrame::layout() {
  int r = px(cget("corner_radius").number());
  int bw = px(cget("border_width").number());
  int m = bw + r / 3 + 1;
  int sbw = scrollbar_on_ ? px(8) : 0;
  interp_.call({"place", viewport_, "-x", m, "-y", m, "-relwidth", 1, "-width", -(2 * m + sbw), "-relheight", 1,
                "-height", -2 * m});
  if (scrollbar_on_) {
    interp_.call({"place", scrollbar_, "-relx", 1, "-x", -(m + sbw), "-y", m, "-width", sbw, "-relheight", 1, "-height",
                  -2 * m});
  } else {
    interp_.call({"place", "forget", scrollbar_});
  }
}

void ScrollableFrame::set_scrollbar_visible(bool on) {
  if (on == scrollbar_on_) return;
  scrollbar_on_ = on;
  layout();
}

void ScrollableFrame::scroll_to(double fraction) { interp_.call({viewport_, "yview", "moveto", fraction}); }

double ScrollableFrame::scroll_fraction() const {
  auto parts = interp_.call({viewport_, "yview"}).elements();
  return parts.empty() ? 0.0 : parts[0].to_double();
}

}  // namespace kvaro::tk
