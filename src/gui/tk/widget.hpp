#pragma once
// The themed widget set: widgets drawn on Tk canvases with rounded shapes, options read
// and written by name (configure/cget), logical lengths multiplied by one widget scaling
// factor, colours given once or as a (light, dark) pair for the two appearances.
//
// Thread contract: Tk thread only. Ownership: a widget is made with make<W>(parent, opts)
// and owned by its parent (shared_ptr), so keeping the root window keeps the tree; a
// caller may keep further shared_ptrs. destroy() (or Tk destroying the window) releases
// the widget's callbacks at once: its Tcl commands are deleted and its command options
// cleared.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/tk/interp.hpp"
#include "gui/tk/value.hpp"

// Xlib's own event tag, declared here so that no X11 header is needed.
union _XEvent;  // NOLINT(bugprone-reserved-identifier)
using XEvent = union _XEvent;

namespace kvaro::tk {

// Appearance ("dark" or "light") and the widget scaling factor, shared by all widgets of
// the process. Changing either redraws every live widget.
void set_appearance_mode(const std::string& mode);
const std::string& appearance_mode();
bool dark_mode();
void set_widget_scaling(double factor);
double widget_scaling();

class Widget;
// Makes a widget of type W as a child of parent (see the ownership note above).
template <class W, class... A>
std::shared_ptr<W> make(Widget& parent, const Options& opts = {}, A&&... args);

struct Event {
  int x = 0, y = 0, x_root = 0, y_root = 0, delta = 0, width = 0, height = 0;
  std::string keysym, character, widget;
};
using EventFn = std::function<void(const Event&)>;

class Widget : public std::enable_shared_from_this<Widget> {
 public:
  virtual ~Widget();
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;

  Interp& interp() const { return interp_; }
  const std::string& path() const { return path_; }           // the outer Tk window
  virtual std::string content_path() const { return path_; }  // Tk parent of children
  virtual std::string event_path() const { return path_; }    // where bind() attaches
  Widget* parent() const { return parent_; }
  const std::vector<std::shared_ptr<Widget>>& children() const { return children_; }

  // Options. Unknown names throw std::invalid_argument; a configure that changes nothing
  // does not touch Tk.
  Value cget(const std::string& name) const;
  void configure(const Options& opts);
  void configure(const std::string& name, Value value) { configure(Options{{name, std::move(value)}}); }
  bool has_option(const std::string& name) const { return spec_.find(name) != Spec::npos; }
  // How many configure calls (and progress-bar moves) of any widget changed something
  // and so redrew a widget since the process started; for measuring change-only updates.
  static std::uint64_t redraw_count();
  std::vector<std::string> option_names() const;

  // Geometry managers; lengths (paddings, place x/y/width/height) are logical.
  void pack(const Options& opts = {});
  void pack_forget();
  Options pack_info() const;  // throws TclError unless the widget is managed by pack
  void grid(const Options& opts = {});
  void grid_forget();
  void grid_remove();
  void place(const Options& opts);
  void place_forget();
  void pack_propagate(bool on);
  void grid_propagate(bool on);
  void grid_columnconfigure(int index, const Options& opts) { grid_line_configure("columnconfigure", index, opts); }
  void grid_rowconfigure(int index, const Options& opts) { grid_line_configure("rowconfigure", index, opts); }

  std::string winfo_manager() const;
  bool winfo_exists() const;
  bool winfo_ismapped() const;
  int winfo_width() const;  // physical pixels
  int winfo_height() const;
  int winfo_reqwidth() const;
  int winfo_reqheight() const;
  int winfo_rootx() const;
  int winfo_rooty() const;
  void lift();
  void lower();
  void focus_set();

  // Adds (add true) or replaces the caller's handler of an event sequence such as
  // "<Enter>"; the widget's own behaviour (hover, click) is kept apart and stays.
  void bind(const std::string& sequence, EventFn fn, bool add = true);
  void unbind(const std::string& sequence);
  // Runs the handlers of a sequence as if the event came (Tk "event generate").
  void generate(const std::string& sequence, const Options& fields = {});

  void destroy();
  bool destroyed() const { return destroyed_; }

  // The colour that this widget shows behind its children.
  virtual std::string surface_color() const;
  // Applies every option again (after a scaling or appearance change).
  void refresh();

  // A widget kind: its name in Tk paths and its options with their defaults, kept in
  // name order so that an option is found by a binary search.
  struct Spec {
    Spec(const char* kind, std::vector<std::pair<std::string, Value>> defaults);
    // The option's place in `defaults`, or npos for a name the kind does not have.
    std::size_t find(const std::string& name) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    const char* kind;
    std::vector<std::pair<std::string, Value>> defaults;
  };

 protected:
  Widget(Widget* parent, Interp& interp, const Spec& spec, std::string path = {});

  // Creates the Tk windows (once), then apply() draws them from the options.
  virtual void build() = 0;
  virtual void apply() = 0;
  // The Tk windows that get the widget's internal and caller bindings.
  virtual std::vector<std::string> event_windows() const { return {event_path()}; }

  // Helpers for subclasses.
  int px(double logical) const;             // logical length to physical pixels
  std::string color(const Value& v) const;  // resolves a pair by appearance
  std::string color_of(const std::string& option) const { return color(cget(option)); }
  std::string behind() const;                                   // colour behind this widget
  std::string fill_or_behind(const std::string& option) const;  // "transparent" -> behind()
  Obj font_obj(const Value& font) const;
  int font_line_height(const Value& font) const;
  int text_width(const Value& font, const std::string& text) const;
  std::string internal_tag() const { return "kvw" + std::to_string(serial_); }
  // An internal binding (on the internal tag of every event window).
  void bind_internal(const std::string& sequence, EventFn fn);
  // A binding straight on one of the widget's own Tk windows (replacing its script).
  void bind_window(const std::string& window, const std::string& sequence, EventFn fn);
  // Resizes the outer window when the requested physical size changed.
  void request_size(int width, int height);
  // A callback as a Tcl command owned by this widget; returns its name.
  std::string own_command(Interp::CommandFn fn);
  void run_action(const std::string& option);  // runs an Action option
  void run_text_action(const std::string& option, const std::string& text);
  bool enabled() const;
  void watch_variable(const std::string& option);
  virtual void on_variable_changed() {}

  void init(const Options& opts);  // called by make<>()
  template <class W, class... A>
  friend std::shared_ptr<W> make(Widget& parent, const Options& opts, A&&... args);
  friend class Window;

  Interp& interp_;
  Widget* parent_;
  std::string path_;
  std::uint64_t serial_;
  const Spec& spec_;

 private:
  static void structure_event(void* data, void* event);
  void grid_line_configure(const char* what, int index, const Options& opts);
  void manage(const char* manager, Options& given, const Options& opts);
  void tk_destroyed();
  void release_callbacks();
  void add_scroll_tags();
  // The value of the option at `index` of the spec's defaults: the one set, else the default.
  const Value& value_at(std::size_t index) const;
  // The option's set value, made from its default the first time.
  Value& set_value_at(std::size_t index);
  std::size_t index_of(const std::string& name) const;  // throws for an unknown name
  // Only the options given a value of their own are kept per widget (most keep most of
  // their defaults), by their place in the spec's defaults.
  std::vector<std::pair<std::uint16_t, Value>> set_options_;
  Options packed_;  // logical pack options as last given
  Options gridded_;
  Options placed_;
  std::vector<std::shared_ptr<Widget>> children_;
  std::vector<Command> commands_;
  std::map<std::string, std::vector<Command>> user_bindings_;
  std::shared_ptr<Variable> watched_;
  int watch_id_ = 0;
  int req_w_ = -1, req_h_ = -1;
  void* tkwin_ = nullptr;
  bool destroyed_ = false;
  bool built_ = false;
};

// Counts one redraw for Widget::redraw_count (widgets that redraw outside configure).
void count_widget_redraw();

template <class W, class... A>
std::shared_ptr<W> make(Widget& parent, const Options& opts, A&&... args) {
  std::shared_ptr<W> w(new W(parent, std::forward<A>(args)...));
  std::erase_if(parent.children_, [](const auto& c) { return c->destroyed(); });
  parent.children_.push_back(w);
  w->init(opts);
  return w;
}

// ---- the widgets ----

// A widget drawn on a canvas that fills its outer frame; redrawn when its size changes.
class CanvasWidget : public Widget {
 public:
  ~CanvasWidget() override;
  std::string event_path() const override { return canvas_; }

 protected:
  CanvasWidget(Widget& parent, const Spec& spec) : Widget(&parent, parent.interp(), spec) {}
  // Creates the frame and the canvas; with hover, Enter and Leave set hovered_ and redraw.
  void build_canvas(bool hover);
  virtual void redraw() = 0;
  // The current size (or the requested one before the first layout), the corner radius
  // and the border width, in physical pixels.
  struct Box {
    int w, h, r, bw;
  };
  Box box() const;
  // Empties the canvas, sets its background and draws the bordered shape.
  Box draw_box(const std::string& fill, const std::string& border);
  std::string canvas_;
  int cur_w_ = 0, cur_h_ = 0;
  bool hovered_ = false;

 private:
  // The canvas's size changes reach the widget through a Tk event handler, not a Tcl
  // binding: no command and no script per widget, and no words to parse per event.
  static void canvas_structure_event(void* data, XEvent* event);
  void* canvas_win_ = nullptr;  // the canvas's Tk window while it lives
};

// A rounded frame. fg_color "transparent" shows the parent's colour.
class Frame : public CanvasWidget {
 public:
  explicit Frame(Widget& parent);
  std::string event_path() const override { return path_; }

 protected:
  Frame(Widget& parent, const Spec& spec);
  void build() override;
  void apply() override;
  std::vector<std::string> event_windows() const override { return {path_, canvas_}; }
  void redraw() override;
};

// A label: text over an optional image, on an optional rounded fill.
class Label : public CanvasWidget {
 public:
  explicit Label(Widget& parent);

 protected:
  Label(Widget& parent, const Spec& spec);
  void build() override;
  void apply() override;
  void redraw() override;
  // Draws fill, border, image and text into the canvas at the current size.
  void draw_face(const std::string& fill, const std::string& border, const std::string& text_color);
  std::pair<int, int> content_size() const;  // physical
};

// A button: a label with hover colour, border, state and a command run on click.
class Button : public Label {
 public:
  explicit Button(Widget& parent);
  void invoke();  // runs the command when the button is enabled

 protected:
  void build() override;
  void apply() override;
  void redraw() override { apply(); }
};

// A one-line entry with placeholder text.
class Entry : public CanvasWidget {
 public:
  explicit Entry(Widget& parent);
  std::string event_path() const override { return entry_; }
  std::string get() const;
  void insert(int index, const std::string& text);  // index -1 is the end
  void delete_text(int first, int last = -1);       // last -1 is the end
  void set(const std::string& text);                // replaces the whole text

 protected:
  void build() override;
  void apply() override;
  void redraw() override;
  void show_placeholder(bool on);
  std::string entry_;
  bool placeholder_shown_ = false;
  bool placeholder_checked_ = false;
};

// A multi-line text box with an optional vertical scroll bar.
class Textbox : public CanvasWidget {
 public:
  explicit Textbox(Widget& parent);
  std::string event_path() const override { return text_; }
  std::string get(const std::string& first = "1.0", const std::string& last = "end-1c") const;
  void insert(const std::string& index, const std::string& text, const std::string& tag = {});
  void delete_text(const std::string& first, const std::string& last = {});
  void see(const std::string& index);
  void tag_config(const std::string& tag, const Options& opts);  // foreground colour, font
  int line_count() const;
  std::string text_path() const { return text_; }

 protected:
  void build() override;
  void apply() override;
  void redraw() override;
  std::string text_, scrollbar_;
};

// A check box: a rounded box with a check mark and a text to its right.
class CheckBox : public CanvasWidget {
 public:
  explicit CheckBox(Widget& parent);
  bool get() const;
  void select();  // ticks without running the command
  void deselect();
  void toggle();  // as a click: changes the value and runs the command

 protected:
  void build() override;
  void apply() override;
  void redraw() override;
  void on_variable_changed() override { redraw(); }
  void set_value(bool on);
  bool value_ = false;
};

// A horizontal progress bar, value 0..1.
class ProgressBar : public CanvasWidget {
 public:
  explicit ProgressBar(Widget& parent);
  void set(double value);
  double get() const { return value_; }

 protected:
  void build() override;
  void apply() override;
  void redraw() override;
  double value_ = 0.5;
};

// Shared by ComboBox and OptionMenu: the drop-down list of "values".
class DropdownBase : public CanvasWidget {
 public:
  virtual std::string get() const { return current_; }
  virtual void set(const std::string& value) = 0;
  void open_dropdown();  // posts the list under the widget
  std::string menu_path() const { return menu_; }

 protected:
  using CanvasWidget::CanvasWidget;
  void build_dropdown();  // canvas, hover, the list, a click opens it
  void build_menu();
  void fill_menu();
  void choose(std::size_t index);
  std::string menu_;
  std::vector<Command> menu_commands_;
  std::string current_;
};

// An entry with a list of values to choose from.
class ComboBox : public DropdownBase {
 public:
  explicit ComboBox(Widget& parent);
  std::string get() const override;
  void set(const std::string& value) override;
  std::string entry_path() const { return entry_; }

 protected:
  void build() override;
  void apply() override;
  void redraw() override;
  std::string entry_;
};

// A button that shows the chosen value and opens the list of values.
class OptionMenu : public DropdownBase {
 public:
  explicit OptionMenu(Widget& parent);
  void set(const std::string& value) override;

 protected:
  void build() override;
  void apply() override;
  void redraw() override;
  void on_variable_changed() override;
};

// A plain drawing canvas (LEDs, dots, bars). Items are made and changed by tag; options
// of items are Tk's ("fill", "outline", "width"...), lengths in physical pixels.
class Canvas : public Widget {
 public:
  explicit Canvas(Widget& parent);
  // Creates an item ("oval", "rectangle", "line", "polygon", "text", "arc") and answers
  // its id; coordinates are physical pixels.
  int create(const std::string& kind, const std::vector<double>& coords, const Options& item_options = {});
  void itemconfigure(const std::string& tag_or_id, const Options& item_options);
  Value itemcget(const std::string& tag_or_id, const std::string& option) const;
  void coords(const std::string& tag_or_id, const std::vector<double>& coords);
  void delete_items(const std::string& tag_or_id = "all");
  void raise_items(const std::string& tag_or_id);
  void lower_items(const std::string& tag_or_id);

 protected:
  void build() override;
  void apply() override;
};

// A rounded frame whose content scrolls vertically; children go into the content.
class ScrollableFrame : public Frame {
 public:
  explicit ScrollableFrame(Widget& parent);
  std::string content_path() const override { return content_; }
  std::string viewport_path() const { return viewport_; }
  std::string scrollbar_path() const { return scrollbar_; }
  std::string wheel_tag() const { return "kvscroll" + std::to_string(serial_); }
  void set_scrollbar_visible(bool on);
  bool scrollbar_visible() const { return scrollbar_on_; }
  void scroll_to(double fraction);  // 0 top, 1 bottom
  double scroll_fraction() const;   // first visible fraction
  std::string surface_color() const override;

 protected:
  void build() override;
  void apply() override;
  void layout();
  std::string viewport_, content_, scrollbar_;
  bool scrollbar_on_ = true;
};

}  // namespace kvaro::tk
