#include "gui/calibration_tools/calibration_window.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "gui/app/theme.hpp"
#include "gui/calibration_tools/collector_window.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

// One family of calibrated positions: a section of the window with one row each.
struct CalibRowFamily {
  const char* title;
  const char* description;
  const char* capture_type;
  const char* label_prefix;
  int name_width;
  const char* fill;                                                     // null: the row colour
  const char* hover;                                                    // null: widget default
  const char* text_color;                                               // null: widget default
  std::vector<std::tuple<std::string, std::string, std::string>> rows;  // key, name part, row colour
};

namespace {

namespace th = theme;

std::optional<bool>& calib_mouse_flag() {
  static std::optional<bool> flag;
  return flag;
}
std::optional<bool>& calib_grab_flag() {
  static std::optional<bool> flag;
  return flag;
}

int calib_screen_dim(tk::Interp& tcl, const char* which) {
  return static_cast<int>(tcl.call({"winfo", which, "."}).to_int());
}

std::string calib_size_text(int s) { return std::to_string(s) + "x" + std::to_string(s); }

std::string calib_point_text(int x, int y) { return "● (" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

bool calib_map_has_x(const PositionMap& m) {
  for (const auto& [key, pos] : m.entries()) {
    if (pos.x > 0) return true;
  }
  return false;
}

// The record's click-point field named by a key; null for a key that names none.
ClickPosition* calib_field(CalibrationConfig& c, const std::string& key) {
  if (key == "red_position") return &c.red_position;
  if (key == "black_position") return &c.black_position;
  if (key == "low_position") return &c.low_position;
  if (key == "high_position") return &c.high_position;
  if (key == "even_position") return &c.even_position;
  if (key == "odd_position") return &c.odd_position;
  if (key == "confirm_bet") return &c.confirm_bet;
  if (key == "clear_bet") return &c.clear_bet;
  return nullptr;
}
const ClickPosition* calib_field(const CalibrationConfig& c, const std::string& key) {
  return calib_field(const_cast<CalibrationConfig&>(c), key);
}

const std::vector<std::string>& calib_chip_denoms() {
  static const std::vector<std::string> denoms = {"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"};
  return denoms;
}

std::string calib_lookup(const std::vector<std::pair<std::string, std::string>>& table, const std::string& key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return key;
}

// One row family of the bet-position sections.

// The bet positions and buttons, family by family, in the order shown.
const std::vector<CalibRowFamily>& calib_row_families() {
  static const std::vector<CalibRowFamily> families = {
      {"3. Double Streets — Estratégia Original",
       "5 linhas duplas para cobertura de 30 números",
       "street",
       "Linha ",
       100,
       "original",
       "neutral",
       "bg_dark",
       {{"4-9", "4-9", "original"},
        {"10-15", "10-15", "original"},
        {"16-21", "16-21", "original"},
        {"22-27", "22-27", "original"},
        {"28-33", "28-33", "original"}}},
      {"4. Dúzias — Estratégia Ardelo",
       "3 dúzias para cobertura de 24 números",
       "dozen",
       "Dúzia ",
       150,
       "brand_btn",
       "brand_hover",
       nullptr,
       {{"1-12", "Primeira (1-12)", "ardelo"},
        {"13-24", "Segunda (13-24)", "ardelo"},
        {"25-36", "Terceira (25-36)", "ardelo"}}},
      {"4.5. Colunas — Estratégia Rerive",
       "3 colunas para cobertura de 24 números",
       "column",
       "Coluna ",
       170,
       "rerive",
       "neutral",
       nullptr,
       {{"col_1", "Primeira (1,4,7...34)", "rerive"},
        {"col_2", "Segunda (2,5,8...35)", "rerive"},
        {"col_3", "Terceira (3,6,9...36)", "rerive"}}},
      {"4.6. Apostas Simples — Divu / Rirudi / Reraza",
       "Vermelho/Preto, Alto/Baixo, Par/Ímpar",
       "simple_bet",
       "",
       200,
       nullptr,
       "hairline",
       nullptr,
       {{"red_position", "Vermelho (Divu)", "danger"},
        {"black_position", "Preto (Divu)", "neutral"},
        {"low_position", "Baixo 1-18 (Rirudi)", "rirudi"},
        {"high_position", "Alto 19-36 (Rirudi)", "rirudi"},
        {"even_position", "Par (Reraza)", "reraza"},
        {"odd_position", "Ímpar (Reraza)", "reraza"}}},
      {"5. Botões de Ação",
       "Confirmar e limpar aposta",
       "action",
       "",
       150,
       nullptr,
       nullptr,
       nullptr,
       {{"confirm_bet", "Confirmar Aposta", "success"}, {"clear_bet", "Limpar Aposta", "danger"}}},
  };
  return families;
}

}  // namespace

bool MOUSE_AUTOMATION_OK() {
  auto& flag = calib_mouse_flag();
  if (!flag) flag = platform().pointer_position().has_value();
  return *flag;
}

bool SCREEN_GRAB_OK() {
  auto& flag = calib_grab_flag();
  if (!flag) flag = platform().screen_size().has_value();
  return *flag;
}

void set_calibration_library_flags(std::optional<bool> mouse_ok, std::optional<bool> grab_ok) {
  calib_mouse_flag() = mouse_ok;
  calib_grab_flag() = grab_ok;
}

CalibrationPlacement calibration_placement(int sw, int sh) {
  CalibrationPlacement p{};
  p.w = std::min(980, sw - 80);
  p.h = std::min(800, sh - 100);
  p.x = std::max(0, static_cast<int>(py_floordiv_int(sw - p.w, 2)));
  p.y = std::max(0, static_cast<int>(py_floordiv_int(sh - p.h, 2)) - 10);
  p.min_w = std::min(900, p.w);
  p.min_h = std::min(560, p.h);
  return p;
}

std::optional<double> parse_delay_text(const std::string& text) { return py_float(text); }

CalibrationCompleteness calibration_completeness(const CalibrationConfig& c) {
  CalibrationCompleteness r;
  r.region = c.roi_result.width > 0;
  r.chips = calib_map_has_x(c.chips);
  r.streets = calib_map_has_x(c.double_streets);
  r.dozens = calib_map_has_x(c.dozens);
  r.columns = calib_map_has_x(c.columns);
  r.colors = c.red_position.is_valid() || c.black_position.is_valid();
  r.low_high = c.low_position.is_valid() || c.high_position.is_valid();
  r.even_odd = c.even_position.is_valid() || c.odd_position.is_valid();
  return r;
}

std::string capture_instruction(const std::string& type, const std::string& key) {
  static const std::vector<std::pair<std::string, std::string>> columns = {
      {"col_1", "1ª (1,4,7...)"}, {"col_2", "2ª (2,5,8...)"}, {"col_3", "3ª (3,6,9...)"}};
  static const std::vector<std::pair<std::string, std::string>> simple = {
      {"red_position", "VERMELHO"},      {"black_position", "PRETO"}, {"low_position", "BAIXO (1-18)"},
      {"high_position", "ALTO (19-36)"}, {"even_position", "PAR"},    {"odd_position", "ÍMPAR"}};
  static const std::vector<std::pair<std::string, std::string>> actions = {{"confirm_bet", "CONFIRMAR"},
                                                                           {"clear_bet", "LIMPAR"}};
  std::string head;
  if (type == "chip")
    head = "Posicione o mouse na FICHA R$" + key;
  else if (type == "street")
    head = "Posicione o mouse na LINHA " + key;
  else if (type == "dozen")
    head = "Posicione o mouse na DÚZIA " + key;
  else if (type == "column")
    head = "Posicione o mouse na COLUNA " + calib_lookup(columns, key);
  else if (type == "simple_bet")
    head = "Posicione o mouse na aposta " + calib_lookup(simple, key);
  else if (type == "action")
    head = "Posicione o mouse no botão " + calib_lookup(actions, key);
  else
    head = "Posicione o mouse em " + key;
  return head + " e pressione ESPAÇO";
}

// ================================================================== FixedRoiSelector

void take_overlay_grab(tk::Window& overlay) {
  // A global grab: an override-redirect window gets no keyboard focus from the window
  // manager, which may hand the focus to another program when the calibration window
  // hides; the grab keeps the keys on the overlay. When another program holds a grab,
  // the application's own grab is the fallback.
  if (!overlay.interp().try_call({"grab", "set", "-global", overlay.path()})) {
    try {
      overlay.grab_set();
    } catch (const std::exception&) {
      // Without the application's grab the overlay still works; keys may go elsewhere.
    }
  }
}

std::shared_ptr<FixedRoiSelector> FixedRoiSelector::open(tk::Widget& parent, const std::string& title, int size,
                                                         ConfirmFn confirm_callback) {
  std::shared_ptr<FixedRoiSelector> self(new FixedRoiSelector());
  tk::Interp& tcl = parent.interp();
  self->window = tk::make<tk::Window>(parent);
  self->_size = size;
  self->_confirm_callback = std::move(confirm_callback);
  self->_screen_w = calib_screen_dim(tcl, "screenwidth");
  self->_screen_h = calib_screen_dim(tcl, "screenheight");
  self->window->title(title);
  self->window->configure("fg_color", "black");
  self->window->attributes("-topmost", true);
  self->window->attributes("-alpha", 0.35);
  self->window->geometry(std::to_string(self->_screen_w) + "x" + std::to_string(self->_screen_h) + "+0+0");
  self->window->overrideredirect(true);
  self->_canvas = self->window->path() + ".roisel";
  tcl.call({"canvas", self->_canvas, "-background", "black", "-highlightthickness", 0, "-borderwidth", 0, "-cursor",
            "fleur"});
  tcl.call({"pack", self->_canvas, "-fill", "both", "-expand", 1});
  const int sx = static_cast<int>(py_floordiv_int(self->_screen_w - size, 2));
  const int sy = static_cast<int>(py_floordiv_int(self->_screen_h - size, 2));
  self->_rect = static_cast<int>(tcl.call({self->_canvas, "create", "rectangle", sx, sy, sx + size, sy + size,
                                           "-outline", th::C["calib_cross"], "-width", 3})
                                     .to_int());
  self->hint_text =
      "ARRASTE o quadrado " + calib_size_text(size) + " até o número | ENTER/ESPAÇO confirma | ESC cancela";
  tcl.call({self->_canvas, "create", "text", static_cast<int>(py_floordiv_int(self->_screen_w, 2)), 40, "-text",
            self->hint_text, "-fill", th::C["text"], "-font", tk::Obj::list({th::theme().FONT_FAMILY, -14, "bold"})});
  self->_bind_events();
  // Tk keeps the opacity only once the window exists on the server.
  tcl.call({"update", "idletasks"});
  self->window->attributes("-alpha", 0.35);
  self->window->focus_force();
  take_overlay_grab(*self->window);
  return self;
}

void FixedRoiSelector::_bind_events() {
  tk::Interp& tcl = window->interp();
  std::weak_ptr<FixedRoiSelector> weak = weak_from_this();
  auto xy = [weak](void (FixedRoiSelector::*fn)(int, int)) {
    return [weak, fn](const tk::Argv& a) {
      auto self = weak.lock();
      if (!self || a.size() < 2) return;
      ((*self).*fn)(static_cast<int>(a[0].to_int()), static_cast<int>(a[1].to_int()));
    };
  };
  commands_.emplace_back(tcl, xy(&FixedRoiSelector::_on_press));
  tcl.call({"bind", _canvas, "<ButtonPress-1>", commands_.back().name() + " %x %y"});
  commands_.emplace_back(tcl, xy(&FixedRoiSelector::_on_drag));
  tcl.call({"bind", _canvas, "<B1-Motion>", commands_.back().name() + " %x %y"});
  commands_.emplace_back(tcl, [weak](const tk::Argv&) {
    if (auto self = weak.lock()) self->_on_release();
  });
  tcl.call({"bind", _canvas, "<ButtonRelease-1>", commands_.back().name()});
  window->bind("<Return>", [weak](const tk::Event&) {
    if (auto self = weak.lock()) self->_confirm();
  });
  window->bind("<space>", [weak](const tk::Event&) {
    if (auto self = weak.lock()) self->_confirm();
  });
  window->bind("<Escape>", [weak](const tk::Event&) {
    if (auto self = weak.lock()) self->_cancel();
  });
}

std::vector<int> FixedRoiSelector::rect_coords() const {
  std::vector<int> out;
  for (const auto& v : window->interp().call({_canvas, "coords", _rect}).elements()) {
    out.push_back(static_cast<int>(std::trunc(v.to_double())));
  }
  return out;
}

void FixedRoiSelector::_on_press(int x, int y) {
  const auto c = rect_coords();
  if (c.size() < 4) return;
  if (c[0] <= x && x <= c[2] && c[1] <= y && y <= c[3]) {
    _dragging = true;
    _drag_dx = x - c[0];
    _drag_dy = y - c[1];
  } else {
    _move_rect_to(static_cast<double>(x - py_floordiv_int(_size, 2)),
                  static_cast<double>(y - py_floordiv_int(_size, 2)));
  }
}

void FixedRoiSelector::_on_drag(int x, int y) {
  if (!_dragging) return;
  _move_rect_to(x - _drag_dx, y - _drag_dy);
}

void FixedRoiSelector::_on_release() { _dragging = false; }

void FixedRoiSelector::_move_rect_to(double x, double y) {
  const int nx = std::max(0, std::min(static_cast<int>(std::trunc(x)), _screen_w - _size));
  const int ny = std::max(0, std::min(static_cast<int>(std::trunc(y)), _screen_h - _size));
  window->interp().call({_canvas, "coords", _rect, nx, ny, nx + _size, ny + _size});
}

void FixedRoiSelector::_confirm() {
  if (!exists()) return;
  const auto c = rect_coords();
  auto keep = shared_from_this();
  try {
    window->grab_release();
  } catch (const std::exception&) {
    // The grab is already gone with the window's own end.
  }
  window->destroy();
  if (c.size() >= 2 && _confirm_callback) _confirm_callback(c[0], c[1]);
}

void FixedRoiSelector::_cancel() {
  if (!exists()) return;
  try {
    window->grab_release();
  } catch (const std::exception&) {
    // The grab is already gone with the window's own end.
  }
  window->destroy();
}

// ================================================================== SimpleCalibrationDialog

std::shared_ptr<SimpleCalibrationDialog> SimpleCalibrationDialog::open(tk::Widget& parent, const std::string& title,
                                                                       const std::string& instruction,
                                                                       PointFn callback) {
  std::shared_ptr<SimpleCalibrationDialog> self(new SimpleCalibrationDialog());
  const th::Theme& t = th::theme();
  self->window = tk::make<tk::Window>(parent);
  self->callback = std::move(callback);
  self->window->title(title);
  self->window->geometry("400x200");
  self->window->configure("fg_color", th::C["bg_card"]);
  self->window->attributes("-topmost", true);
  tk::make<tk::Label>(*self->window, {{"text", "+"}, {"font", th::font(40)}})->pack({{"pady", tk::Pad{20, 10}}});
  tk::make<tk::Label>(
      *self->window,
      {{"text", instruction}, {"wraplength", 350}, {"font", th::font(12)}, {"text_color", th::C["text"]}})
      ->pack({{"pady", 10}});
  tk::make<tk::Label>(*self->window, {{"text", "Pressione ESPAÇO para capturar | ESC para cancelar"},
                                      {"font", t.FONT_LABEL},
                                      {"text_color", th::C["warning"]}})
      ->pack({{"pady", 10}});
  std::weak_ptr<SimpleCalibrationDialog> weak = self;
  self->window->bind("<space>", [weak](const tk::Event&) {
    if (auto s = weak.lock()) s->_capture();
  });
  self->window->bind("<Escape>", [weak](const tk::Event&) {
    if (auto s = weak.lock()) s->_cancel();
  });
  self->window->focus_force();
  try {
    self->window->grab_set();
  } catch (const std::exception&) {
    // Without the grab the dialog still works; it is only not modal.
  }
  return self;
}

void SimpleCalibrationDialog::_capture() {
  if (!exists()) return;
  auto keep = shared_from_this();
  if (MOUSE_AUTOMATION_OK()) {
    const auto p = platform().pointer_position();
    if (p) {
      result = std::make_pair(p->x, p->y);
      if (callback) callback(p->x, p->y);  // an error here leaves the dialog open
    }
  }
  window->destroy();
}

void SimpleCalibrationDialog::_cancel() {
  result.reset();
  if (exists()) window->destroy();
}

// ================================================================== CalibrationWindow

std::shared_ptr<CalibrationWindow> CalibrationWindow::open(tk::Window& parent, ScreenCapture& screen_capture) {
  std::shared_ptr<CalibrationWindow> self(new CalibrationWindow(parent, screen_capture));
  self->keep_alive_ = self;
  std::weak_ptr<CalibrationWindow> weak = self;
  // The object lives as long as its Tk window.
  self->window->bind("<Destroy>", [weak](const tk::Event& e) {
    auto s = weak.lock();
    if (!s || !s->window || e.widget != s->window->path()) return;
    if (s->poll_timer_) s->window->interp().after_cancel(s->poll_timer_);
    // A worker's late result finds the queue closed and is dropped.
    if (s->queue) s->queue->stop();
    s->keep_alive_.reset();
  });
  self->_check_dependencies();
  self->_create_ui();
  self->_update_all_status();
  self->window->transient(parent);
  try {
    self->window->grab_set();
  } catch (const std::exception&) {
    // Without the grab the window still works; it is only not modal.
  }
  self->window->focus_force();
  return self;
}

CalibrationWindow::CalibrationWindow(tk::Window& parent_window, ScreenCapture& sc)
    : screen_capture(sc), parent(parent_window) {
  window = tk::make<tk::Window>(parent_window);
  window->title("Calibração do Sistema");
  tk::Interp& tcl = window->interp();
  const CalibrationPlacement p =
      calibration_placement(calib_screen_dim(tcl, "screenwidth"), calib_screen_dim(tcl, "screenheight"));
  window->geometry(std::to_string(p.w) + "x" + std::to_string(p.h) + "+" + std::to_string(p.x) + "+" +
                   std::to_string(p.y));
  window->minsize(p.min_w, p.min_h);
  window->configure("fg_color", th::C["bg_dark"]);
  queue = tk::UiQueue::create(tcl, 50);
  queue->start();
}

void CalibrationWindow::info(const std::string& icon, const std::string& title, const std::string& text) {
  tk::message_box(window->interp(), {.title = title, .message = text, .icon = icon});
}

void CalibrationWindow::_check_dependencies() {
  if (!MOUSE_AUTOMATION_OK()) {
    info("error", "Erro", std::string(kMouseLibraryName) + " não está instalado!\n\nExecute: " + kMouseLibraryInstall);
  }
  if (!SCREEN_GRAB_OK()) {
    info("warning", "Aviso",
         std::string(kGrabLibraryName) + " não está instalado corretamente.\nAlgumas funções podem não funcionar.");
  }
}

void CalibrationWindow::_create_section_header(tk::Widget& where, const std::string& title,
                                               const std::string& description) {
  const th::Theme& t = th::theme();
  tk::make<tk::Label>(where, {{"text", title}, {"font", t.FONT_HEADER}, {"text_color", th::C["text"]}})
      ->pack({{"anchor", "w"}, {"pady", tk::Pad{15, 2}}});
  tk::make<tk::Label>(where, {{"text", description}, {"font", t.FONT_LABEL}, {"text_color", th::C["text3"]}})
      ->pack({{"anchor", "w"}, {"pady", tk::Pad{0, 8}}});
}

void CalibrationWindow::_create_ui() {
  const auto cfg = config();
  _create_header();
  auto main_scroll = tk::make<tk::ScrollableFrame>(*window, {{"fg_color", th::C["bg_dark"]}});
  main_scroll->pack({{"fill", "both"}, {"expand", true}, {"padx", 15}, {"pady", 10}});
  _create_roi_section(*main_scroll, *cfg);
  _create_chips_section(*main_scroll, *cfg);
  for (const CalibRowFamily& fam : calib_row_families()) _create_position_family(*main_scroll, fam);
  _create_templates_section(*main_scroll);
  _create_help(*main_scroll);
}

std::function<void()> CalibrationWindow::_command(void (CalibrationWindow::*fn)()) {
  return [weak = weak_from_this(), fn] {
    if (auto s = weak.lock()) ((*s).*fn)();
  };
}

// The title bar: the title, then from the right: save, the automatic calibrations, the extension.
void CalibrationWindow::_create_header() {
  const th::Theme& t = th::theme();
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  auto wrap = tk::make<tk::Frame>(*window, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 57}});
  wrap->pack({{"fill", "x"}});
  auto header = tk::make<tk::Frame>(*wrap, {{"fg_color", th::C["bg_medium"]}, {"height", 56}, {"corner_radius", 0}});
  header->pack({{"fill", "x"}});
  header->pack_propagate(false);
  tk::make<tk::Frame>(*wrap, {{"fg_color", th::C["brass_dim"]}, {"height", 1}, {"corner_radius", 0}})
      ->pack({{"fill", "x"}});
  tk::make<tk::Label>(*header,
                      {{"text", "Calibração do Sistema"}, {"font", th::font(18, true)}, {"text_color", th::C["brass"]}})
      ->pack({{"side", "left"}, {"padx", 20}, {"pady", 14}});
  save_btn = tk::make<tk::Button>(*header, {{"text", "Salvar e Fechar"},
                                            {"font", t.FONT_SMALL_BOLD},
                                            {"fg_color", th::C["baize"]},
                                            {"hover_color", th::C["success_hover"]},
                                            {"text_color", th::C["bg_dark"]},
                                            {"width", 130},
                                            {"height", 34},
                                            {"command", std::function<void()>([weak] {
                                               if (auto s = weak.lock()) s->_save_and_close();
                                             })}});
  save_btn->pack({{"side", "right"}, {"padx", tk::Pad{6, 18}}, {"pady", 11}});
  tk::make<tk::Frame>(*header, {{"fg_color", th::C["hairline"]}, {"width", 1}, {"height", 26}, {"corner_radius", 0}})
      ->pack({{"side", "right"}, {"padx", 8}});
  // The automatic calibrations, right to left.
  struct Ghost {
    const char* text;
    int width;
    void (CalibrationWindow::*command)();
  };
  for (const Ghost& g : {Ghost{"Auto", 70, &CalibrationWindow::_auto_calibrate_v2},
                         Ghost{"via DOM", 84, &CalibrationWindow::_auto_calibrate_from_dom},
                         Ghost{"AO VIVO", 90, &CalibrationWindow::_auto_calibrate_live}}) {
    tk::make<tk::Button>(*header, {{"text", std::string(g.text)},
                                   {"font", t.FONT_SMALL},
                                   {"fg_color", "transparent"},
                                   {"border_width", 1},
                                   {"border_color", th::C["brass_dim"]},
                                   {"text_color", th::C["brass"]},
                                   {"hover_color", th::C["bg_light"]},
                                   {"width", g.width},
                                   {"height", 34},
                                   {"command", _command(g.command)}})
        ->pack({{"side", "right"}, {"padx", 3}, {"pady", 11}});
  }
  tk::make<tk::Label>(*header, {{"text", "CALIBRAR"}, {"font", t.FONT_EYEBROW}, {"text_color", th::C["text3"]}})
      ->pack({{"side", "right"}, {"padx", tk::Pad{8, 4}}});
  tk::make<tk::Button>(*header, {{"text", "Instalar extensão"},
                                 {"font", t.FONT_SMALL},
                                 {"fg_color", "transparent"},
                                 {"border_width", 1},
                                 {"border_color", th::C["hairline"]},
                                 {"text_color", th::C["text2"]},
                                 {"hover_color", th::C["bg_light"]},
                                 {"width", 124},
                                 {"height", 34},
                                 {"command", _command(&CalibrationWindow::_open_extension_install)}})
      ->pack({{"side", "right"}, {"padx", tk::Pad{8, 6}}, {"pady", 11}});
}

// The result regions and the delay after a result.
void CalibrationWindow::_create_roi_section(tk::Widget& main_scroll, const CalibrationConfig& cfg) {
  _create_section_header(main_scroll, "1. Região do Resultado (ROI)", "Área onde aparece o número vencedor");
  auto roi_frame = tk::make<tk::Frame>(main_scroll, {{"fg_color", th::C["bg_card"]}, {"corner_radius", 10}});
  roi_frame->pack({{"fill", "x"}, {"pady", tk::Pad{0, 15}}});
  auto roi_inner = tk::make<tk::Frame>(*roi_frame, {{"fg_color", "transparent"}});
  roi_inner->pack({{"fill", "x"}, {"padx", 15}, {"pady", 15}});
  _create_roi_current(*roi_inner);
  _create_roi_previous(*roi_inner);
  _create_delay_row(*roi_inner, cfg);
}

void CalibrationWindow::_create_roi_current(tk::Widget& roi_inner) {
  const th::Theme& t = th::theme();
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  roi_status = tk::make<tk::Label>(
      roi_inner, {{"text", "● Não configurado"}, {"font", th::font(11)}, {"text_color", th::C["danger"]}});
  roi_status->pack({{"anchor", "w"}});
  roi_coords = tk::make<tk::Label>(
      roi_inner, {{"text", "Coordenadas: --"}, {"font", t.FONT_LABEL}, {"text_color", th::C["text3"]}});
  roi_coords->pack({{"anchor", "w"}, {"pady", tk::Pad{3, 10}}});
  auto roi_size_frame = tk::make<tk::Frame>(roi_inner, {{"fg_color", "transparent"}, {"height", 30}});
  roi_size_frame->pack({{"fill", "x"}, {"pady", tk::Pad{0, 8}}});
  tk::make<tk::Label>(*roi_size_frame,
                      {{"text", "Tamanho ROI:"}, {"font", t.FONT_LABEL}, {"text_color", th::C["text2"]}})
      ->pack({{"side", "left"}, {"padx", tk::Pad{0, 8}}});
  std::vector<std::string> sizes;
  for (int s : ROI_SIZE_OPTIONS) sizes.push_back(calib_size_text(s));
  roi_size_menu = tk::make<tk::OptionMenu>(
      *roi_size_frame, {{"values", sizes},
                        {"width", 120},
                        {"height", 30},
                        {"command", std::function<void(const std::string&)>([weak](const std::string& v) {
                           if (auto s = weak.lock()) s->_on_roi_size_change(v);
                         })}});
  roi_size_menu->set(calib_size_text(roi_fixed_size));
  roi_size_menu->pack({{"side", "left"}});
  auto roi_btns = tk::make<tk::Frame>(roi_inner, {{"fg_color", "transparent"}, {"height", 38}});
  roi_btns->pack({{"fill", "x"}});
  roi_select_btn =
      tk::make<tk::Button>(*roi_btns, {{"text", "Selecionar ROI (" + calib_size_text(roi_fixed_size) + ")"},
                                       {"fg_color", th::C["accent"]},
                                       {"hover_color", th::C["brand_hover"]},
                                       {"text_color", th::C["bg_dark"]},
                                       {"height", 38},
                                       {"width", 200},
                                       {"command", std::function<void()>([weak] {
                                          if (auto s = weak.lock()) s->_start_fixed_roi_selector("current");
                                        })}});
  roi_select_btn->pack({{"side", "left"}});
}

// The region of the result before the last, which tells a repeated number from no spin.
void CalibrationWindow::_create_roi_previous(tk::Widget& roi_inner) {
  const th::Theme& t = th::theme();
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  tk::make<tk::Frame>(roi_inner, {{"fg_color", th::C["text3"]}, {"height", 1}, {"corner_radius", 0}})
      ->pack({{"fill", "x"}, {"pady", tk::Pad{15, 10}}});
  tk::make<tk::Label>(roi_inner, {{"text", "Penúltimo Resultado (ROI Previous) — v4.8"},
                                  {"font", th::font(12, true)},
                                  {"text_color", th::C["ardelo"]}})
      ->pack({{"anchor", "w"}});
  tk::make<tk::Label>(roi_inner,
                      {{"text",
                        "Detecta novo spin mesmo quando o MESMO número cai seguido.\nSelecione a área do resultado "
                        "ANTERIOR ao último na faixa de resultados."},
                       {"font", t.FONT_SMALL},
                       {"text_color", th::C["text3"]},
                       {"justify", "left"},
                       {"height", 40}})
      ->pack({{"anchor", "w"}, {"pady", tk::Pad{2, 8}}});
  roi_prev_status = tk::make<tk::Label>(
      roi_inner, {{"text", "○ Não configurado (opcional)"}, {"font", th::font(11)}, {"text_color", th::C["text3"]}});
  roi_prev_status->pack({{"anchor", "w"}});
  roi_prev_coords = tk::make<tk::Label>(
      roi_inner, {{"text", "Coordenadas: --"}, {"font", t.FONT_LABEL}, {"text_color", th::C["text3"]}});
  roi_prev_coords->pack({{"anchor", "w"}, {"pady", tk::Pad{3, 10}}});
  auto roi_prev_btns = tk::make<tk::Frame>(roi_inner, {{"fg_color", "transparent"}, {"height", 38}});
  roi_prev_btns->pack({{"fill", "x"}});
  roi_prev_select_btn = tk::make<tk::Button>(
      *roi_prev_btns, {{"text", "Selecionar ROI Previous (" + calib_size_text(roi_fixed_size) + ")"},
                       {"fg_color", th::C["brand_btn"]},
                       {"hover_color", th::C["brand_hover"]},
                       {"height", 38},
                       {"width", 260},
                       {"command", std::function<void()>([weak] {
                          if (auto s = weak.lock()) s->_start_fixed_roi_selector("previous");
                        })}});
  roi_prev_select_btn->pack({{"side", "left"}});
}

void CalibrationWindow::_create_delay_row(tk::Widget& roi_inner, const CalibrationConfig& cfg) {
  auto delay_frame = tk::make<tk::Frame>(roi_inner, {{"fg_color", "transparent"}, {"height", 32}});
  delay_frame->pack({{"fill", "x"}, {"pady", tk::Pad{15, 0}}});
  tk::make<tk::Label>(
      *delay_frame,
      {{"text", "Delay após resultado (segundos):"}, {"font", th::font(11)}, {"text_color", th::C["text2"]}})
      ->pack({{"side", "left"}});
  delay_entry = tk::make<tk::Entry>(*delay_frame, {{"width", 80}, {"height", 32}});
  delay_entry->pack({{"side", "right"}});
  delay_entry->insert(0, py_float_repr(cfg.delay_after_result));
}

// The chips: one card per denomination, then the chip the bets are made of.
void CalibrationWindow::_create_chips_section(tk::Widget& main_scroll, const CalibrationConfig& cfg) {
  _create_section_header(main_scroll, "2. Fichas de Aposta", "Clique no centro de cada ficha");
  auto chips_frame = tk::make<tk::Frame>(main_scroll, {{"fg_color", th::C["bg_card"]}, {"corner_radius", 10}});
  chips_frame->pack({{"fill", "x"}, {"pady", tk::Pad{0, 15}}});
  _create_chip_cards(*chips_frame);
  _create_base_chip_row(*chips_frame, cfg);
}

void CalibrationWindow::_create_chip_cards(tk::Widget& chips_frame) {
  const th::Theme& t = th::theme();
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  chip_labels.clear();
  auto chips_grid = tk::make<tk::Frame>(chips_frame, {{"fg_color", "transparent"}});
  chips_grid->pack({{"fill", "x"}, {"padx", 15}, {"pady", 15}});
  const auto& denoms = calib_chip_denoms();
  for (std::size_t i = 0; i < denoms.size(); ++i) {
    const std::string& denom = denoms[i];
    const int row = static_cast<int>(i / 3), col = static_cast<int>(i % 3);
    auto card =
        tk::make<tk::Frame>(*chips_grid, {{"fg_color", th::C["bg_light"]}, {"corner_radius", 8}, {"height", 100}});
    card->grid({{"row", row}, {"column", col}, {"padx", 5}, {"pady", 5}, {"sticky", "ew"}});
    chips_grid->grid_columnconfigure(col, {{"weight", 1}});
    auto inner = tk::make<tk::Frame>(*card, {{"fg_color", "transparent"}});
    inner->pack({{"fill", "x"}, {"padx", 10}, {"pady", 10}});
    tk::make<tk::Label>(*inner, {{"text", "R$ " + denom}, {"font", t.FONT_SECTION}, {"text_color", th::C["success"]}})
        ->pack({{"anchor", "w"}});
    auto status = tk::make<tk::Label>(*inner, {{"text", "●"}, {"font", t.FONT_SMALL}, {"text_color", th::C["text3"]}});
    status->pack({{"anchor", "w"}});
    chip_labels[denom] = status;
    auto btn = tk::make<tk::Button>(*inner, {{"text", "Calibrar"},
                                             {"fg_color", th::C["accent"]},
                                             {"text_color", th::C["bg_dark"]},
                                             {"width", 80},
                                             {"height", 28},
                                             {"command", std::function<void()>([weak, denom] {
                                                if (auto s = weak.lock()) s->_start_capture("chip", denom);
                                              })}});
    btn->pack({{"anchor", "w"}, {"pady", tk::Pad{5, 0}}});
    capture_buttons[{"chip", denom}] = btn;
  }
}

void CalibrationWindow::_create_base_chip_row(tk::Widget& chips_frame, const CalibrationConfig& cfg) {
  const th::Theme& t = th::theme();
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  auto base_frame = tk::make<tk::Frame>(chips_frame, {{"fg_color", "transparent"}, {"height", 30}});
  base_frame->pack({{"fill", "x"}, {"padx", 15}, {"pady", tk::Pad{0, 12}}});
  tk::make<tk::Label>(*base_frame,
                      {{"text", "Ficha base das apostas:"}, {"font", t.FONT_SECTION}, {"text_color", th::C["accent"]}})
      ->pack({{"side", "left"}});
  _bet_chip_opts.clear();
  for (const auto& d : calib_chip_denoms()) _bet_chip_opts.push_back("R$ " + d);
  _bet_chip_opts.push_back("Guloso (combinar)");
  std::string initial = cfg.bet_chip.empty() ? "Guloso (combinar)" : "R$ " + cfg.bet_chip;
  if (std::find(_bet_chip_opts.begin(), _bet_chip_opts.end(), initial) == _bet_chip_opts.end()) initial = "R$ 5";
  bet_chip_menu = tk::make<tk::OptionMenu>(
      *base_frame, {{"values", _bet_chip_opts},
                    {"width", 170},
                    {"command", std::function<void(const std::string&)>([weak](const std::string& v) {
                       if (auto s = weak.lock()) s->_on_bet_chip_change(v);
                     })}});
  bet_chip_menu->set(initial);
  bet_chip_menu->pack({{"side", "left"}, {"padx", 10}});
  tk::make<tk::Button>(*base_frame, {{"text", "Propagar do trilho"},
                                     {"fg_color", th::C["bg_light"]},
                                     {"hover_color", th::C["hairline"]},
                                     {"width", 150},
                                     {"height", 28},
                                     {"command", _command(&CalibrationWindow::_propagate_chips)}})
      ->pack({{"side", "left"}, {"padx", tk::Pad{0, 10}}});
  bet_chip_tip = "calibre 1 ficha e clique acima → posiciona todas; escala p/ maior se passar de " +
                 std::to_string(cfg.max_chip_clicks) + " cliques";
  tk::make<tk::Label>(*base_frame, {{"text", bet_chip_tip}, {"font", t.FONT_SMALL}, {"text_color", th::C["text3"]}})
      ->pack({{"side", "left"}});
}

// One family of bet positions or buttons: a section with one row per position.
void CalibrationWindow::_create_position_family(tk::Widget& main_scroll, const CalibRowFamily& fam) {
  const th::Theme& t = th::theme();
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  _create_section_header(main_scroll, fam.title, fam.description);
  auto card = tk::make<tk::Frame>(main_scroll, {{"fg_color", th::C["bg_card"]}, {"corner_radius", 10}});
  card->pack({{"fill", "x"}, {"pady", tk::Pad{0, 15}}});
  const std::string type = fam.capture_type;
  auto& labels = type == "street"       ? street_labels
                 : type == "dozen"      ? dozen_labels
                 : type == "column"     ? column_labels
                 : type == "simple_bet" ? simple_bet_labels
                                        : action_labels;
  labels.clear();
  for (const auto& [key, name, colour] : fam.rows) {
    auto row = tk::make<tk::Frame>(*card, {{"fg_color", th::C["bg_light"]}, {"corner_radius", 8}, {"height", 44}});
    row->pack({{"fill", "x"}, {"padx", 15}, {"pady", 4}});
    auto inner = tk::make<tk::Frame>(*row, {{"fg_color", "transparent"}, {"height", 28}});
    inner->pack({{"fill", "x"}, {"padx", 10}, {"pady", 8}});
    tk::make<tk::Label>(*inner, {{"text", std::string(fam.label_prefix) + name + ":"},
                                 {"font", t.FONT_SECTION},
                                 {"text_color", th::C[colour]},
                                 {"width", fam.name_width},
                                 {"anchor", "w"}})
        ->pack({{"side", "left"}});
    auto status = tk::make<tk::Label>(*inner, {{"text", "● Não configurado"},
                                               {"font", t.FONT_LABEL},
                                               {"text_color", th::C["text3"]},
                                               {"width", 150},
                                               {"anchor", "w"}});
    status->pack({{"side", "left"}, {"padx", 10}});
    labels[key] = status;
    tk::Options opts = {{"text", "Calibrar"},
                        {"width", 80},
                        {"height", 28},
                        {"fg_color", th::C[fam.fill ? fam.fill : colour]},
                        {"command", std::function<void()>([weak, type, key = key] {
                           if (auto s = weak.lock()) s->_start_capture(type, key);
                         })}};
    if (fam.hover) opts.emplace_back("hover_color", th::C[fam.hover]);
    if (fam.text_color) opts.emplace_back("text_color", th::C[fam.text_color]);
    auto btn = tk::make<tk::Button>(*inner, opts);
    btn->pack({{"side", "right"}});
    capture_buttons[{type, key}] = btn;
  }
}

void CalibrationWindow::_create_templates_section(tk::Widget& main_scroll) {
  const th::Theme& t = th::theme();
  _create_section_header(main_scroll, "6. Templates de Números", "Imagens dos números para reconhecimento automático");
  auto tcard = tk::make<tk::Frame>(main_scroll, {{"fg_color", th::C["bg_card"]}, {"corner_radius", 10}});
  tcard->pack({{"fill", "x"}, {"pady", tk::Pad{0, 15}}});
  auto tinner = tk::make<tk::Frame>(*tcard, {{"fg_color", "transparent"}});
  tinner->pack({{"fill", "x"}, {"padx", 15}, {"pady", 15}});
  const int total = screen_capture.template_matcher().get_total_templates();
  const int missing = static_cast<int>(screen_capture.template_matcher().get_missing_numbers().size());
  const std::string count_color = missing == 0 ? "success" : missing < 20 ? "warning" : "danger";
  templates_status = tk::make<tk::Label>(
      *tinner, {{"text", std::to_string(total) + " templates salvos | " + std::to_string(37 - missing) + "/37 números"},
                {"font", th::font(11)},
                {"text_color", th::C[count_color]}});
  templates_status->pack({{"anchor", "w"}});
  missing_text.clear();
  if (missing > 0) {
    const auto nums = screen_capture.template_matcher().get_missing_numbers();
    missing_text = "Faltam: ";
    for (std::size_t i = 0; i < nums.size() && i < 10; ++i) missing_text += (i ? ", " : "") + std::to_string(nums[i]);
    if (missing > 10) missing_text += "... (+" + std::to_string(missing - 10) + ")";
    tk::make<tk::Label>(*tinner, {{"text", missing_text}, {"font", t.FONT_SMALL}, {"text_color", th::C["text3"]}})
        ->pack({{"anchor", "w"}, {"pady", tk::Pad{3, 0}}});
  }
  auto tbtns = tk::make<tk::Frame>(*tinner, {{"fg_color", "transparent"}, {"height", 38}});
  tbtns->pack({{"fill", "x"}, {"pady", tk::Pad{10, 0}}});
  tk::make<tk::Button>(*tbtns, {{"text", "Coletor de Templates"},
                                {"height", 38},
                                {"fg_color", th::C["brand_btn"]},
                                {"hover_color", th::C["brand_hover"]},
                                {"command", _command(&CalibrationWindow::_open_template_collector)}})
      ->pack({{"side", "left"}, {"padx", tk::Pad{0, 10}}});
  tk::make<tk::Button>(*tbtns, {{"text", "Testar Leitura"},
                                {"height", 38},
                                {"fg_color", th::C["accent"]},
                                {"text_color", th::C["bg_dark"]},
                                {"command", _command(&CalibrationWindow::_test_template_reading)}})
      ->pack({{"side", "left"}});
}

void CalibrationWindow::_create_help(tk::Widget& main_scroll) {
  const th::Theme& t = th::theme();
  auto help = tk::make<tk::Frame>(main_scroll, {{"fg_color", th::C["bg_medium"]}, {"corner_radius", 10}});
  help->pack({{"fill", "x"}, {"pady", 15}});
  tk::make<tk::Label>(*help, {{"text", "Como Calibrar:"}, {"font", t.FONT_SECTION}, {"text_color", th::C["accent"]}})
      ->pack({{"anchor", "w"}, {"padx", 15}, {"pady", tk::Pad{10, 5}}});
  help_text =
      "1. Para ROI, clique em \"Selecionar ROI\" e ARRASTE o quadrado fixo (" + calib_size_text(roi_fixed_size) +
      ")\n2. Pressione ENTER/ESPAÇO para confirmar o ROI (ESC para cancelar)\n3. Para os demais itens, clique no "
      "botão \"Calibrar\" do item desejado\n4. Uma barra amarela aparecerá no topo com instruções\n5. "
      "Posicione o mouse no local correto e pressione ESPAÇO";
  tk::make<tk::Label>(*help, {{"text", help_text},
                              {"font", t.FONT_LABEL},
                              {"text_color", th::C["text2"]},
                              {"justify", "left"},
                              {"height", 110}})
      ->pack({{"anchor", "w"}, {"padx", 15}, {"pady", tk::Pad{0, 10}}});
}

void CalibrationWindow::_update_all_status() {
  const auto c = config();
  auto set = [](const std::shared_ptr<tk::Label>& l, const std::string& text, const std::string& colour) {
    l->configure({{"text", text}, {"text_color", th::C[colour]}});
  };
  auto region = [&](const Region& r, const std::shared_ptr<tk::Label>& status, const std::shared_ptr<tk::Label>& coords,
                    const char* missing_text_, const char* missing_colour) {
    // Any region with a width: also the record's default box, which "Testar Leitura"
    // reads as it stands.
    if (r.width > 0) {
      set(status, "● Configurado", "success");
      coords->configure("text", "Área: (" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") - " +
                                    std::to_string(r.width) + "x" + std::to_string(r.height));
    } else {
      set(status, missing_text_, missing_colour);
      coords->configure("text", "Coordenadas: --");
    }
  };
  region(c->roi_result, roi_status, roi_coords, "● Não configurado", "danger");
  region(c->roi_result_previous, roi_prev_status, roi_prev_coords, "○ Não configurado (opcional)", "text3");
  auto maps = [&](const std::map<std::string, std::shared_ptr<tk::Label>>& labels, const PositionMap& m,
                  const char* missing) {
    for (const auto& [key, label] : labels) {
      const ClickPosition* p = m.find(key);
      if (p && p->x > 0)
        set(label, calib_point_text(p->x, p->y), "success");
      else
        set(label, missing, "text3");
    }
  };
  maps(chip_labels, c->chips, "●");
  maps(street_labels, c->double_streets, "● Não configurado");
  maps(dozen_labels, c->dozens, "● Não configurado");
  maps(column_labels, c->columns, "● Não configurado");
  for (const auto* labels : {&simple_bet_labels, &action_labels}) {
    for (const auto& [key, label] : *labels) {
      const ClickPosition* p = calib_field(*c, key);
      if (p && p->x > 0)
        set(label, calib_point_text(p->x, p->y), "success");
      else
        set(label, "● Não configurado", "text3");
    }
  }
}

void CalibrationWindow::_on_bet_chip_change(const std::string& value) {
  std::string chip;
  if (value.size() >= 3 && value.compare(0, 3, "R$ ") == 0) {
    chip = value.substr(3);
    const auto first = chip.find_first_not_of(" \t\r\n\f\v");
    const auto last = chip.find_last_not_of(" \t\r\n\f\v");
    chip = first == std::string::npos ? "" : chip.substr(first, last - first + 1);
  }
  edit([&](CalibrationConfig& c) { c.bet_chip = chip; });
}

// ---- result regions

void CalibrationWindow::_on_roi_size_change(const std::string& value) {
  const auto cut = value.find('x');
  const auto size = py_int(cut == std::string::npos ? value : value.substr(0, cut));
  if (!size) return;
  if (std::find(std::begin(ROI_SIZE_OPTIONS), std::end(ROI_SIZE_OPTIONS), *size) == std::end(ROI_SIZE_OPTIONS)) return;
  roi_fixed_size = static_cast<int>(*size);
  _refresh_roi_selector_labels();
}

void CalibrationWindow::_refresh_roi_selector_labels() {
  const std::string s = calib_size_text(roi_fixed_size);
  if (roi_select_btn) roi_select_btn->configure("text", "Selecionar ROI (" + s + ")");
  if (roi_prev_select_btn) roi_prev_select_btn->configure("text", "Selecionar ROI Previous (" + s + ")");
}

void CalibrationWindow::_start_fixed_roi_selector(const std::string& roi_kind) {
  if (capturing || roi_selector) return;
  auto keep = shared_from_this();
  std::weak_ptr<CalibrationWindow> weak = keep;
  roi_selector = FixedRoiSelector::open(*window, "Selecionar ROI", roi_fixed_size, [weak, roi_kind](int x, int y) {
    if (auto s = weak.lock()) s->_apply_fixed_roi(roi_kind, x, y);
  });
  auto selector = roi_selector;
  window->withdraw();
  selector->window->wait_window();
  roi_selector.reset();
  if (exists()) {
    window->deiconify();
    window->focus_force();
  }
}

void CalibrationWindow::_apply_fixed_roi(const std::string& roi_kind, int x, int y) {
  const Region r{.x = x,
                 .y = y,
                 .width = roi_fixed_size,
                 .height = roi_fixed_size,
                 .name = roi_kind == "current" ? "resultado" : "resultado_anterior"};
  edit([&](CalibrationConfig& c) { (roi_kind == "current" ? c.roi_result : c.roi_result_previous) = r; });
  _update_all_status();
  info("info", "ROI configurado",
       std::string(roi_kind == "current" ? "ROI" : "ROI Previous") + " salvo em (" + std::to_string(r.x) + ", " +
           std::to_string(r.y) + ") com tamanho " + std::to_string(r.width) + "x" + std::to_string(r.height) + ".");
}

// ---- point capture

void CalibrationWindow::_start_capture(const std::string& type, const std::string& target) {
  if (!MOUSE_AUTOMATION_OK()) {
    info("error", "Erro", std::string(kMouseLibraryName) + " não está instalado!");
    return;
  }
  capturing = true;
  capture_type = type;
  capture_target = target;
  _show_capture_dialog(capture_instruction(type, target));
}

void CalibrationWindow::_show_capture_dialog(const std::string& instruction) {
  const th::Theme& t = th::theme();
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  auto call = [weak](void (CalibrationWindow::*fn)()) {
    return std::function<void()>([weak, fn] {
      if (auto s = weak.lock()) ((*s).*fn)();
    });
  };
  if (capture_dialog && !capture_dialog->destroyed() && capture_dialog->winfo_exists()) capture_dialog->destroy();
  last_outside_pointer.reset();
  capture_dialog = tk::make<tk::Window>(*window);
  capture_dialog->title("Capturando...");
  capture_dialog->geometry("500x180");
  capture_dialog->configure("fg_color", th::C["warning"]);
  capture_dialog->attributes("-topmost", true);
  window->interp().update();
  const int sw = calib_screen_dim(window->interp(), "screenwidth");
  capture_dialog->geometry("500x180+" + std::to_string(py_floordiv_int(sw - 500, 2)) + "+50");
  tk::make<tk::Label>(
      *capture_dialog,
      {{"text", "MODO DE CAPTURA ATIVO"}, {"font", th::font(16, true)}, {"text_color", th::C["bg_dark"]}})
      ->pack({{"pady", tk::Pad{20, 10}}});
  tk::make<tk::Label>(
      *capture_dialog,
      {{"text", instruction}, {"wraplength", 450}, {"font", th::font(11)}, {"text_color", th::C["bg_dark"]}})
      ->pack({{"pady", 5}});
  pos_label = tk::make<tk::Label>(
      *capture_dialog, {{"text", "Mouse: (0, 0)"}, {"font", t.FONT_LABEL_BOLD}, {"text_color", th::C["bg_medium"]}});
  pos_label->pack({{"pady", 5}});
  auto row = tk::make<tk::Frame>(*capture_dialog, {{"fg_color", "transparent"}, {"height", 35}, {"width", 320}});
  row->pack({{"pady", 10}});
  capture_btn = tk::make<tk::Button>(*row, {{"text", "✓ CAPTURAR (ESPAÇO)"},
                                            {"fg_color", th::C["success"]},
                                            {"hover_color", th::C["success_hover"]},
                                            {"text_color", th::C["bg_dark"]},
                                            {"width", 150},
                                            {"height", 35},
                                            {"command", call(&CalibrationWindow::_do_capture_from_button)}});
  capture_btn->pack({{"side", "left"}, {"padx", 5}});
  cancel_btn = tk::make<tk::Button>(*row, {{"text", "✗ CANCELAR (ESC)"},
                                           {"fg_color", th::C["danger"]},
                                           {"hover_color", th::C["danger_hover"]},
                                           {"text_color", th::C["on_brand"]},
                                           {"width", 150},
                                           {"height", 35},
                                           {"command", call(&CalibrationWindow::_cancel_capture)}});
  cancel_btn->pack({{"side", "left"}, {"padx", 5}});
  auto key = [weak](void (CalibrationWindow::*fn)(), bool only_when_capturing) {
    return [weak, fn, only_when_capturing](const tk::Event&) {
      auto s = weak.lock();
      if (!s || (only_when_capturing && !s->capturing)) return;
      ((*s).*fn)();
    };
  };
  capture_dialog->bind("<space>", key(&CalibrationWindow::_do_capture, false));
  capture_dialog->bind("<Escape>", key(&CalibrationWindow::_cancel_capture, false));
  capture_dialog->bind("<Return>", key(&CalibrationWindow::_do_capture, false));
  window->bind("<space>", key(&CalibrationWindow::_do_capture, true), false);
  window->bind("<Escape>", key(&CalibrationWindow::_cancel_capture, true), false);
  capture_dialog->focus_force();
  try {
    capture_dialog->grab_set();
  } catch (const std::exception&) {
    // Without the grab the dialog still works; it is only not modal.
  }
  _update_mouse_position();
}

bool CalibrationWindow::pointer_on_bar(const PointerPoint& p) const {
  if (!capture_dialog || capture_dialog->destroyed() || !capture_dialog->winfo_exists()) return false;
  // Until the bar is on the screen its place is unknown: no position counts as outside it.
  if (!capture_dialog->winfo_ismapped()) return true;
  // The bar's own area, its window frame and title bar above it, and a small margin.
  const int x = capture_dialog->winfo_rootx(), y = capture_dialog->winfo_rooty();
  const int w = capture_dialog->winfo_width(), h = capture_dialog->winfo_height();
  constexpr int kMargin = 10, kTitleBar = 40;
  return p.x >= x - kMargin && p.x < x + w + kMargin && p.y >= y - kTitleBar && p.y < y + h + kMargin;
}

void CalibrationWindow::_update_mouse_position() {
  poll_timer_ = 0;
  if (!capturing || !capture_dialog || capture_dialog->destroyed() || !capture_dialog->winfo_exists()) return;
  try {
    if (const auto p = platform().pointer_position()) {
      if (!pointer_on_bar(*p)) last_outside_pointer = *p;
      pos_label->configure("text", "Mouse: (" + std::to_string(p->x) + ", " + std::to_string(p->y) + ")");
    }
  } catch (const std::exception&) {
    // A failed read leaves the label as it was; polling goes on.
  }
  std::weak_ptr<CalibrationWindow> weak = weak_from_this();
  poll_timer_ = window->interp().after(100, [weak] {
    if (auto s = weak.lock()) s->_update_mouse_position();
  });
}

void CalibrationWindow::end_capture_mode() {
  capturing = false;
  capture_type.reset();
  capture_target.reset();
  if (exists()) {
    window->deiconify();
    window->focus_force();
  }
}

void CalibrationWindow::store_point(int x, int y) {
  if (capture_dialog && !capture_dialog->destroyed() && capture_dialog->winfo_exists()) {
    try {
      capture_dialog->grab_release();
    } catch (const std::exception&) {
      // The grab is already gone with the dialog's own end.
    }
    capture_dialog->destroy();
  }
  const std::string type = capture_type.value_or("");
  const std::string key = capture_target.value_or("");
  edit([&](CalibrationConfig& c) {
    if (type == "chip")
      c.chips.set(key, {x, y, "ficha_" + key});
    else if (type == "street")
      c.double_streets.set(key, {x, y, "linha_" + key});
    else if (type == "dozen")
      c.dozens.set(key, {x, y, "duzia_" + key});
    else if (type == "column")
      c.columns.set(key, {x, y, "coluna_" + key});
    else if (ClickPosition* f = calib_field(c, key))
      *f = {x, y, key};
    else
      throw std::invalid_argument("item de calibração desconhecido: " + key);
  });
  _update_all_status();
}

void CalibrationWindow::_do_capture() {
  if (!MOUSE_AUTOMATION_OK() || !capturing) {
    _cancel_capture();
    return;
  }
  auto keep = shared_from_this();
  try {
    const auto p = platform().pointer_position();
    if (!p) throw std::runtime_error("posição do mouse indisponível");
    store_point(p->x, p->y);
  } catch (const std::exception& e) {
    info("error", "Erro", std::string("Erro ao capturar: ") + e.what());
  }
  end_capture_mode();
}

void CalibrationWindow::_do_capture_from_button() {
  if (!MOUSE_AUTOMATION_OK() || !capturing) {
    _cancel_capture();
    return;
  }
  if (!last_outside_pointer) {
    if (pos_label && !pos_label->destroyed())
      pos_label->configure("text", "Nenhuma posição fora da barra: posicione o mouse no ponto e pressione ESPAÇO");
    return;
  }
  auto keep = shared_from_this();
  try {
    store_point(last_outside_pointer->x, last_outside_pointer->y);
  } catch (const std::exception& e) {
    info("error", "Erro", std::string("Erro ao capturar: ") + e.what());
  }
  end_capture_mode();
}

void CalibrationWindow::_cancel_capture() {
  capturing = false;
  capture_type.reset();
  capture_target.reset();
  if (capture_dialog && !capture_dialog->destroyed() && capture_dialog->winfo_exists()) {
    try {
      capture_dialog->grab_release();
    } catch (const std::exception&) {
      // The grab is already gone with the dialog's own end.
    }
    capture_dialog->destroy();
  }
  if (exists()) {
    window->deiconify();
    window->focus_force();
  }
}

// ---- template tools and automatic flows

void CalibrationWindow::_open_template_collector() {
  template_collector = TemplateCollectorWindow::open(*window, screen_capture);
}

void CalibrationWindow::_test_template_reading() {
  const auto c = config();
  if (!c->roi_result.is_valid()) {
    info("warning", "Aviso", "Configure o ROI primeiro!");
    return;
  }
  try {
    const auto [number, confidence] = screen_capture.read_current_number();
    if (number) {
      info("info", "Resultado",
           "● Número detectado: " + std::to_string(*number) + "\nConfiança: " + py_format_fixed(confidence * 100, 1) +
               "%");
    } else {
      info("warning", "Resultado",
           "● Não foi possível reconhecer o número\nMelhor confiança: " + py_format_fixed(confidence * 100, 1) +
               "%\n\nDicas:\n• Verifique se o ROI está correto\n• Colete mais templates usando o Coletor");
    }
  } catch (const std::exception& e) {
    info("error", "Erro", std::string("Erro na leitura: ") + e.what());
  }
}

// ---- saving

bool CalibrationWindow::_save_and_close() {
  auto keep = shared_from_this();
  const auto delay = parse_delay_text(delay_entry->get());
  if (delay && !std::isfinite(*delay)) {
    info("error", "Erro",
         "O delay após resultado precisa ser um número finito de segundos (por exemplo 3.0).\nNada foi salvo.");
    return false;
  }
  // The calibration file refuses a delay outside this range when it is loaded again.
  if (delay && (*delay < 0 || *delay > kCalibrationMaxSeconds)) {
    info("error", "Erro",
         fmt::format("O delay após resultado precisa ficar entre 0 e {:g} segundos (por exemplo 3.0).\nNada foi salvo.",
                     kCalibrationMaxSeconds));
    return false;
  }
  edit([&](CalibrationConfig& c) {
    if (delay) c.delay_after_result = *delay;
    if (calibration_completeness(c).marks_calibrated()) c.is_calibrated = true;
  });
  if (!screen_capture.save_config()) {
    info("error", "Erro",
         "Não foi possível salvar a calibração em " + screen_capture.config_path().string() +
             ".\nA janela continua aberta; verifique a pasta e tente de novo.");
    return false;
  }
  try {
    window->grab_release();
  } catch (const std::exception&) {
    // The grab is already gone with the window's own end.
  }
  window->destroy();
  return true;
}

}  // namespace kvaro::gui
