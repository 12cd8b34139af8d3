// The calibration window under a real Tk on a private X server with openbox: layout and
// status lines, point capture by Space and by the bar's button (XTest), the fixed-size
// region selector, saving (completeness, delay, failures) and the one-point dialog.
#include <fstream>
#include <thread>

#include "calibration_test_support.hpp"
#include "util/pynum.hpp"

namespace kvaro::testing {
namespace {

using gui::CalibrationWindow;

TEST(CalibrationPlacement, FollowsTheScreenSize) {
  struct Case {
    int sw, sh, w, h, x, y, min_w, min_h;
  };
  for (const Case& c : {Case{1920, 1080, 980, 800, 470, 130, 900, 560}, Case{1366, 768, 980, 668, 193, 40, 900, 560},
                        Case{1024, 768, 944, 668, 40, 40, 900, 560}, Case{800, 600, 720, 500, 40, 40, 720, 500}}) {
    const auto p = gui::calibration_placement(c.sw, c.sh);
    EXPECT_EQ(std::vector<int>({p.w, p.h, p.x, p.y, p.min_w, p.min_h}),
              std::vector<int>({c.w, c.h, c.x, c.y, c.min_w, c.min_h}))
        << c.sw << "x" << c.sh;
  }
}

TEST(CalibrationCompleteness, EachOfTheEightTests) {
  CalibrationConfig full;
  full.chips.set("5", {10, 0, "ficha_5"});  // x alone counts for the maps
  full.double_streets.set("4-9", {10, 0, "l"});
  full.dozens.set("1-12", {10, 0, "d"});
  full.columns.set("col_1", {10, 0, "c"});
  full.black_position = {5, 5, "preto"};
  full.high_position = {5, 5, "alto"};
  full.odd_position = {5, 5, "impar"};
  const auto all = gui::calibration_completeness(full);
  EXPECT_TRUE(all.region && all.chips && all.streets && all.dozens && all.columns && all.colors && all.low_high &&
              all.even_odd);
  using Edit = std::function<void(CalibrationConfig&)>;
  using Flag = bool gui::CalibrationCompleteness::*;
  const std::vector<std::tuple<const char*, Edit, Flag>> failures = {
      {"region 0 wide", [](CalibrationConfig& c) { c.roi_result.width = 0; }, &gui::CalibrationCompleteness::region},
      {"no chip", [](CalibrationConfig& c) { c.chips = CalibrationConfig::default_chips(); },
       &gui::CalibrationCompleteness::chips},
      {"no street", [](CalibrationConfig& c) { c.double_streets = CalibrationConfig::default_double_streets(); },
       &gui::CalibrationCompleteness::streets},
      {"no dozen", [](CalibrationConfig& c) { c.dozens = CalibrationConfig::default_dozens(); },
       &gui::CalibrationCompleteness::dozens},
      {"no column", [](CalibrationConfig& c) { c.columns = CalibrationConfig::default_columns(); },
       &gui::CalibrationCompleteness::columns},
      {"colour with y 0",
       [](CalibrationConfig& c) {
         c.black_position = {5, 0, "preto"};
       },
       &gui::CalibrationCompleteness::colors},
      {"no low/high", [](CalibrationConfig& c) { c.high_position = {}; }, &gui::CalibrationCompleteness::low_high},
      {"no even/odd",
       [](CalibrationConfig& c) {
         c.odd_position = {0, 9, "impar"};
       },
       &gui::CalibrationCompleteness::even_odd},
  };
  for (const auto& [what, edit, flag] : failures) {
    CalibrationConfig c = full;
    edit(c);
    const auto r = gui::calibration_completeness(c);
    EXPECT_FALSE(r.*flag) << what;
    // Region and chips are both needed; one bet-spot family is enough.
    const bool essential =
        flag == &gui::CalibrationCompleteness::region || flag == &gui::CalibrationCompleteness::chips;
    EXPECT_EQ(r.marks_calibrated(), !essential) << what;
  }
  CalibrationConfig no_spots = full;
  no_spots.double_streets = CalibrationConfig::default_double_streets();
  no_spots.dozens = CalibrationConfig::default_dozens();
  no_spots.columns = CalibrationConfig::default_columns();
  no_spots.black_position = no_spots.high_position = no_spots.odd_position = {};
  EXPECT_FALSE(gui::calibration_completeness(no_spots).marks_calibrated());
}

TEST(CalibrationCaptureText, InstructionsPerKind) {
  EXPECT_EQ(gui::capture_instruction("chip", "2.5"), "Posicione o mouse na FICHA R$2.5 e pressione ESPAÇO");
  EXPECT_EQ(gui::capture_instruction("column", "col_1"),
            "Posicione o mouse na COLUNA 1ª (1,4,7...) e pressione ESPAÇO");
  EXPECT_EQ(gui::capture_instruction("dozen", "13-24"), "Posicione o mouse na DÚZIA 13-24 e pressione ESPAÇO");
  EXPECT_EQ(gui::capture_instruction("simple_bet", "odd_position"),
            "Posicione o mouse na aposta ÍMPAR e pressione ESPAÇO");
  EXPECT_EQ(gui::capture_instruction("action", "clear_bet"), "Posicione o mouse no botão LIMPAR e pressione ESPAÇO");
  EXPECT_EQ(gui::capture_instruction("street", "4-9"), "Posicione o mouse na LINHA 4-9 e pressione ESPAÇO");
}

// ---- opening, layout and status

TEST_F(CalibrationTest, OpensSizedWithItsControlsAndLeavesTheRecordAlone) {
  sc = make_reader();
  sc->update_config([](CalibrationConfig& c) {
    c.bet_chip = "2.5";
    c.max_chip_clicks = 25;
  });
  const CalibrationConfig before = *sc->config();
  open_window();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(win->window->geometry(), "980x800+470+130");
  EXPECT_EQ(win->window->title(), "Calibração do Sistema");
  EXPECT_EQ(win->roi_fixed_size, 23);
  EXPECT_EQ(win->roi_size_menu->get(), "23x23");
  EXPECT_EQ(win->roi_size_menu->cget("values").texts(), (std::vector<std::string>{"21x21", "23x23", "25x25"}));
  EXPECT_EQ(win->roi_select_btn->cget("text").text(), "Selecionar ROI (23x23)");
  EXPECT_EQ(win->roi_prev_select_btn->cget("text").text(), "Selecionar ROI Previous (23x23)");
  EXPECT_EQ(win->delay_entry->get(), "3.0");
  EXPECT_EQ(win->bet_chip_menu->get(), "R$ 2.5");
  EXPECT_EQ(win->_bet_chip_opts.size(), 11u);
  EXPECT_EQ(win->_bet_chip_opts.back(), "Guloso (combinar)");
  EXPECT_NE(win->bet_chip_tip.find("se passar de 25 cliques"), std::string::npos);
  EXPECT_EQ(text(win->templates_status), "0 templates salvos | 0/37 números");
  EXPECT_EQ(color(win->templates_status), gui::theme::C["danger"]);
  EXPECT_EQ(win->missing_text, "Faltam: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9... (+27)");
  EXPECT_NE(win->help_text.find("fixo (23x23)\n2."), std::string::npos);
  auto keys = [](const auto& m) {
    std::vector<std::string> k;
    for (const auto& [key, v] : m) k.push_back(key);
    return k;
  };
  EXPECT_EQ(win->chip_labels.size(), 10u);
  EXPECT_EQ(keys(win->dozen_labels), (std::vector<std::string>{"1-12", "13-24", "25-36"}));
  EXPECT_EQ(win->simple_bet_labels.size(), 6u);
  EXPECT_EQ(keys(win->action_labels), (std::vector<std::string>{"clear_bet", "confirm_bet"}));
  EXPECT_EQ(win->capture_buttons.size(), 29u);
  EXPECT_EQ(*sc->config(), before);
  // Fresh record: the default regions count as configured, no point does.
  EXPECT_EQ(text(win->roi_status), "● Configurado");
  EXPECT_EQ(text(win->roi_coords), "Área: (0, 0) - 100x100");
  EXPECT_EQ(text(win->roi_prev_status), "● Configurado");
  EXPECT_EQ(text(win->roi_prev_coords), "Área: (0, 0) - 100x100");
  EXPECT_EQ(text(win->chip_labels.at("2.5")), "●");
  EXPECT_EQ(text(win->street_labels.at("4-9")), "● Não configurado");
}

TEST_F(CalibrationTest, BaseChipMenuShowsTheStoredChipAndWritesTheChoice) {
  for (const auto& [stored, shown] : std::vector<std::pair<std::string, std::string>>{
           {"", "Guloso (combinar)"}, {"5000", "R$ 5000"}, {"10", "R$ 5"}}) {
    sc = make_reader();
    sc->update_config([&stored = stored](CalibrationConfig& c) { c.bet_chip = stored; });
    open_window();
    EXPECT_EQ(win->bet_chip_menu->get(), shown) << stored;
    EXPECT_EQ(sc->config()->bet_chip, stored);
    win->window->destroy();
    win.reset();
  }
  open_window();
  for (const auto& [choice, stored] : std::vector<std::pair<std::string, std::string>>{
           {"R$ 2.5", "2.5"}, {"R$ 5000", "5000"}, {"Guloso (combinar)", ""}, {"R$", ""}, {"R$ ", ""}}) {
    win->_on_bet_chip_change(choice);
    EXPECT_EQ(sc->config()->bet_chip, stored) << choice;
  }
}

TEST_F(CalibrationTest, StatusLinesFollowTheRecord) {
  sc = make_reader();
  sc->update_config([](CalibrationConfig& c) {
    c.roi_result = {812, 164, 23, 0, "resultado"};
    c.roi_result_previous.width = 0;
    c.chips.set("5", {1034, 655, "ficha_5"});
    c.chips.set("1", {-4, 10, "ficha_1"});
    c.double_streets = PositionMap{{"4-9", {500, 0, "x"}}};  // the other keys are missing
    c.red_position = {0, 300, "vermelho"};
    c.clear_bet = {7, 8, "limpar"};
  });
  open_window();
  EXPECT_EQ(text(win->roi_status), "● Configurado");
  EXPECT_EQ(color(win->roi_status), gui::theme::C["success"]);
  EXPECT_EQ(text(win->roi_coords), "Área: (812, 164) - 23x0");
  EXPECT_EQ(text(win->roi_prev_status), "○ Não configurado (opcional)");
  EXPECT_EQ(text(win->roi_prev_coords), "Coordenadas: --");
  EXPECT_EQ(text(win->chip_labels.at("5")), "● (1034, 655)");
  EXPECT_EQ(text(win->chip_labels.at("1")), "●");
  EXPECT_EQ(color(win->chip_labels.at("1")), gui::theme::C["text3"]);
  EXPECT_EQ(text(win->street_labels.at("4-9")), "● (500, 0)");
  EXPECT_EQ(text(win->street_labels.at("16-21")), "● Não configurado");
  EXPECT_EQ(text(win->simple_bet_labels.at("red_position")), "● Não configurado");
  EXPECT_EQ(text(win->action_labels.at("clear_bet")), "● (7, 8)");
  sc->update_config([](CalibrationConfig& c) { c.roi_result.width = 0; });
  win->_update_all_status();
  EXPECT_EQ(text(win->roi_status), "● Não configurado");
  EXPECT_EQ(color(win->roi_status), gui::theme::C["danger"]);
}

TEST_F(CalibrationTest, MissingLibrariesAreReportedAndCaptureRefusesToStart) {
  gui::set_calibration_library_flags(false, false);
  open_window();
  EXPECT_TRUE(win->exists());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Erro|XTest (libxtst6) não está instalado!\n\nExecute: sudo apt-get install libxtst6 libx11-6");
  EXPECT_EQ(boxes[1], "Aviso|Xlib (libx11-6) não está instalado corretamente.\nAlgumas funções podem não funcionar.");
  win->capture_buttons.at({"chip", "5"})->invoke();
  ASSERT_TRUE(wait_until([&] { return boxes.size() == 3; }));
  EXPECT_EQ(boxes[2], "Erro|XTest (libxtst6) não está instalado!");
  EXPECT_FALSE(win->capturing);
  EXPECT_FALSE(win->capture_dialog);
  // The one-point dialog closes on Space without a point.
  bool called = false;
  auto dlg = gui::SimpleCalibrationDialog::open(*root, "Ponto", "Aponte", [&](int, int) { called = true; });
  dlg->_capture();
  EXPECT_FALSE(dlg->exists());
  EXPECT_FALSE(called);
  EXPECT_FALSE(dlg->result.has_value());
}

// ---- point capture

struct CaptureCase {
  std::string type, key;
  std::function<ClickPosition(const CalibrationConfig&)> read;
  std::string name;
};
std::vector<CaptureCase> capture_cases() {
  return {
      {"chip", "2.5", [](const CalibrationConfig& c) { return *c.chips.find("2.5"); }, "ficha_2.5"},
      {"street", "4-9", [](const CalibrationConfig& c) { return *c.double_streets.find("4-9"); }, "linha_4-9"},
      {"dozen", "13-24", [](const CalibrationConfig& c) { return *c.dozens.find("13-24"); }, "duzia_13-24"},
      {"column", "col_3", [](const CalibrationConfig& c) { return *c.columns.find("col_3"); }, "coluna_col_3"},
      {"simple_bet", "red_position", [](const CalibrationConfig& c) { return c.red_position; }, "red_position"},
      {"action", "confirm_bet", [](const CalibrationConfig& c) { return c.confirm_bet; }, "confirm_bet"},
  };
}

TEST_F(CalibrationTest, SpaceStoresThePointerForEachKind) {
  open_window();
  int i = 0;
  for (const auto& c : capture_cases()) {
    const int x = 640 + 13 * i, y = 512 + 7 * i;
    ++i;
    win->capture_buttons.at({c.type, c.key})->invoke();
    ASSERT_TRUE(win->capturing) << c.type;
    ASSERT_TRUE(wait_until([&] { return win->capture_dialog->winfo_ismapped(); })) << c.type;
    xin->move(x, y);
    const std::string shown = "Mouse: (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    ASSERT_TRUE(wait_until([&] { return text(win->pos_label) == shown; })) << c.type;
    xin->key(XK_space);
    ASSERT_TRUE(wait_until([&] { return !win->capturing; })) << c.type;
    EXPECT_EQ(c.read(*sc->config()), (ClickPosition{x, y, c.name})) << c.type;
    EXPECT_FALSE(win->capture_type.has_value());
    EXPECT_TRUE(win->capture_dialog->destroyed());
  }
  EXPECT_EQ(text(win->dozen_labels.at("13-24")), "● (666, 526)");
  // The other dozens are untouched; Space and Escape while idle do nothing.
  EXPECT_EQ(*sc->config()->dozens.find("1-12"), (ClickPosition{0, 0, "duzia_1"}));
  const CalibrationConfig before = *sc->config();
  win->window->focus_force();
  xin->key(XK_space);
  xin->key(XK_Escape);
  settle(200);
  EXPECT_EQ(*sc->config(), before);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(CalibrationTest, TheBarsButtonStoresTheLastPointerOutsideTheBar) {
  open_window();
  int i = 0;
  for (const auto& c : capture_cases()) {
    const int x = 300 + 11 * i, y = 700 + 5 * i;
    ++i;
    win->capture_buttons.at({c.type, c.key})->invoke();
    ASSERT_TRUE(wait_until([&] { return win->capture_dialog->winfo_ismapped(); }));
    xin->move(x, y);
    ASSERT_TRUE(wait_until([&] { return win->last_outside_pointer && win->last_outside_pointer->x == x; }));
    // Click the bar's capture button with the pointer.
    const int bx = win->capture_btn->winfo_rootx() + win->capture_btn->winfo_width() / 2;
    const int by = win->capture_btn->winfo_rooty() + win->capture_btn->winfo_height() / 2;
    xin->move(bx, by);
    settle(250);  // polls with the pointer on the bar
    xin->button(true);
    xin->button(false);
    ASSERT_TRUE(wait_until([&] { return !win->capturing; })) << c.type;
    EXPECT_EQ(c.read(*sc->config()), (ClickPosition{x, y, c.name})) << c.type;
  }
}

TEST_F(CalibrationTest, TheBarsButtonStoresNothingWhenNoPointerOutsideTheBarWasRead) {
  open_window();
  // The bar opens centred at the top of the screen: the pointer is already there.
  xin->move(960, 150);
  win->capture_buttons.at({"dozen", "1-12"})->invoke();
  ASSERT_TRUE(wait_until([&] { return win->capture_dialog->winfo_ismapped(); }));
  const int bx = win->capture_btn->winfo_rootx() + win->capture_btn->winfo_width() / 2;
  const int by = win->capture_btn->winfo_rooty() + win->capture_btn->winfo_height() / 2;
  xin->move(bx, by);
  settle(250);
  ASSERT_FALSE(win->last_outside_pointer.has_value());
  xin->button(true);
  xin->button(false);
  ASSERT_TRUE(wait_until([&] { return text(win->pos_label).rfind("Nenhuma posição", 0) == 0; }));
  EXPECT_TRUE(win->capturing);
  EXPECT_EQ(*sc->config()->dozens.find("1-12"), (ClickPosition{0, 0, "duzia_1"}));
  // Escape on the bar cancels without storing.
  win->capture_dialog->focus_force();
  xin->key(XK_Escape);
  ASSERT_TRUE(wait_until([&] { return !win->capturing; }));
  EXPECT_EQ(*sc->config()->dozens.find("1-12"), (ClickPosition{0, 0, "duzia_1"}));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(CalibrationTest, ClosingTheBarByItsFrameLeavesTheWindowWaiting) {
  open_window();
  win->capture_buttons.at({"chip", "5"})->invoke();
  ASSERT_TRUE(wait_until([&] { return win->capture_dialog->winfo_ismapped(); }));
  win->capture_dialog->destroy();
  EXPECT_TRUE(win->capturing);
  xin->move(1111, 777);
  win->window->focus_force();
  settle(150);
  xin->key(XK_space);
  ASSERT_TRUE(wait_until([&] { return !win->capturing; }));
  EXPECT_EQ(*sc->config()->chips.find("5"), (ClickPosition{1111, 777, "ficha_5"}));
}

// ---- the fixed-size region selector

TEST_F(CalibrationTest, RegionSelectorPressDragAndClamp) {
  open_window();
  std::optional<std::pair<int, int>> got;
  auto sel = gui::FixedRoiSelector::open(*win->window, "Selecionar ROI", 23,
                                         [&](int x, int y) { got = std::make_pair(x, y); });
  interp->update();
  EXPECT_EQ(sel->rect_coords(), (std::vector<int>{948, 528, 971, 551}));
  EXPECT_EQ(sel->hint_text, "ARRASTE o quadrado 23x23 até o número | ENTER/ESPAÇO confirma | ESC cancela");
  EXPECT_EQ(sel->window->attribute("-alpha").number(), 0.35);
  // A press on the bottom-right edge begins a drag that keeps the grab offset.
  sel->_on_press(971, 551);
  EXPECT_TRUE(sel->_dragging);
  sel->_on_release();
  sel->_on_press(953, 535);
  sel->_on_drag(105, 207);
  EXPECT_EQ(sel->rect_coords(), (std::vector<int>{100, 200, 123, 223}));
  sel->_on_drag(-50, -80);
  EXPECT_EQ(sel->rect_coords(), (std::vector<int>{0, 0, 23, 23}));
  sel->_on_drag(5000, 5000);
  EXPECT_EQ(sel->rect_coords(), (std::vector<int>{1897, 1057, 1920, 1080}));
  sel->_on_release();
  // A press outside centres the square on the pointer and begins no drag.
  sel->_on_press(400, 300);
  EXPECT_EQ(sel->rect_coords(), (std::vector<int>{389, 289, 412, 312}));
  sel->_on_drag(600, 600);
  EXPECT_EQ(sel->rect_coords(), (std::vector<int>{389, 289, 412, 312}));
  sel->_on_press(1919, 2);  // clamped at the screen's edges
  EXPECT_EQ(sel->rect_coords(), (std::vector<int>{1897, 0, 1920, 23}));
  sel->_confirm();
  EXPECT_FALSE(sel->exists());
  EXPECT_EQ(got, std::make_pair(1897, 0));
}

// Every window opens on 23x23, whatever side the stored region has (one of the menu's,
// or one an automatic calibration scaled to the table) or an earlier window chose.
TEST_F(CalibrationTest, SizeMenuStartsAt23WhateverTheStoredRegion) {
  open_window();
  win->_on_roi_size_change("25x25");
  win->window->destroy();
  win.reset();
  for (const int side : {25, 21, 48}) {
    sc = make_reader();
    sc->update_config([side](CalibrationConfig& c) { c.roi_result = {640, 200, side, side, "resultado"}; });
    open_window();
    EXPECT_EQ(win->roi_fixed_size, 23) << side;
    EXPECT_EQ(win->roi_size_menu->get(), "23x23") << side;
    EXPECT_EQ(win->roi_select_btn->cget("text").text(), "Selecionar ROI (23x23)") << side;
    EXPECT_EQ(text(win->roi_coords), "Área: (640, 200) - " + std::to_string(side) + "x" + std::to_string(side));
    win->window->destroy();
    win.reset();
  }
}

// The title bar's close button, as the window manager gives it: the window has no
// handler of its own, so it closes at once, asks nothing and writes no file; the edits
// already made stay in the screen reader's record.
TEST_F(CalibrationTest, TheTitleBarsCloseButtonClosesAtOnceKeepingTheEditsInMemory) {
  open_window();
  ASSERT_TRUE(wait_until([&] { return win->window->winfo_ismapped(); }));
  win->_on_bet_chip_change("R$ 2.5");
  EXPECT_EQ(interp->call({"wm", "protocol", win->window->path(), "WM_DELETE_WINDOW"}).str(), "");
  // The client window the window manager manages: the parent of Tk's inner window.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  ::Window root_id = 0, wrapper = 0, *children = nullptr;
  unsigned int count = 0;
  const auto inner =
      static_cast<::Window>(std::stoul(interp->call({"winfo", "id", win->window->path()}).str(), nullptr, 0));
  ASSERT_TRUE(XQueryTree(d, inner, &root_id, &wrapper, &children, &count));
  if (children) XFree(children);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.format = 32;
  ev.xclient.window = wrapper;
  ev.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  ev.xclient.data.l[0] = CurrentTime;
  ev.xclient.data.l[1] = 2;  // the user's own request
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
  ASSERT_TRUE(wait_until([&] { return !win->exists(); }));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(sc->config()->bet_chip, "2.5");
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "calibration.json"));
  EXPECT_EQ(interp->call({"grab", "current"}).str(), "");
}

TEST_F(CalibrationTest, SizeMenuAcceptsOnlyTheOfferedSizes) {
  open_window();
  for (const auto& [value, size] : std::vector<std::pair<std::string, int>>{{"25x25", 25},
                                                                            {"24x24", 25},
                                                                            {"", 25},
                                                                            {"abc", 25},
                                                                            {"21", 21},
                                                                            {" 23 x", 23},
                                                                            {"48x48", 23},
                                                                            {"32x32", 23}}) {
    win->_on_roi_size_change(value);
    EXPECT_EQ(win->roi_fixed_size, size) << value;
  }
  win->_on_roi_size_change("25x25");
  EXPECT_EQ(win->roi_select_btn->cget("text").text(), "Selecionar ROI (25x25)");
  EXPECT_EQ(win->roi_prev_select_btn->cget("text").text(), "Selecionar ROI Previous (25x25)");
}

// Drives the overlay from another thread while the window waits in its nested loop.
TEST_F(CalibrationTest, RegionSelectorDraggedWithThePointerStoresTheRegion) {
  open_window();
  win->_on_roi_size_change("25x25");
  std::thread driver = drive_region_selector([&](XInput& in) {
    // The 25-pixel square opens at (947, 527); grab it 5 right and 7 below its corner.
    in.move(952, 534);
    in.button(true);
    for (int step = 1; step <= 10; ++step) {
      in.move(952 - step * 80, 534 - step * 30);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    in.move(205, 307);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    in.button(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    in.key(XK_Return);
  });
  win->roi_prev_select_btn->invoke();  // returns when the overlay is gone
  driver.join();
  EXPECT_EQ(sc->config()->roi_result_previous, (Region{200, 300, 25, 25, "resultado_anterior"}));
  EXPECT_EQ(sc->config()->roi_result, (Region{0, 0, 100, 100, "resultado"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "ROI configurado|ROI Previous salvo em (200, 300) com tamanho 25x25.");
  EXPECT_EQ(text(win->roi_prev_coords), "Área: (200, 300) - 25x25");
  EXPECT_EQ(win->window->state(), "normal");
}

TEST_F(CalibrationTest, RegionSelectorEscapeChangesNothingAndDoesNotStartWhileCapturing) {
  open_window();
  std::thread driver([&] {
    XInput in;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    in.key(XK_Escape);
  });
  win->roi_select_btn->invoke();
  driver.join();
  EXPECT_EQ(sc->config()->roi_result, (Region{0, 0, 100, 100, "resultado"}));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(win->window->state(), "normal");
  win->capture_buttons.at({"chip", "1"})->invoke();
  win->roi_select_btn->invoke();  // would block if it opened
  EXPECT_FALSE(win->roi_selector);
  win->_cancel_capture();
}

// ---- saving

TEST_F(CalibrationTest, SaveMarksCompleteRecordsWritesTheFileAndCloses) {
  struct Case {
    const char* what;
    std::function<void(CalibrationConfig&)> edit;
    bool was_marked, marked;
  };
  const std::vector<Case> cases = {
      {"region, chip, odd",
       [](CalibrationConfig& c) {
         c.chips.set("5", {9, 0, "ficha_5"});
         c.odd_position = {4, 4, "impar"};
       },
       false, true},
      {"no bet spot",
       [](CalibrationConfig& c) {
         c.chips.set("5", {9, 9, "ficha_5"});
       },
       false, false},
      {"no bet spot, marked before",
       [](CalibrationConfig& c) {
         c.chips.set("5", {9, 9, "ficha_5"});
       },
       true, true},
      {"no chip",
       [](CalibrationConfig& c) {
         c.dozens.set("1-12", {9, 9, "d"});
       },
       false, false},
      {"region 0 wide",
       [](CalibrationConfig& c) {
         c.roi_result.width = 0;
         c.chips.set("5", {9, 9, "ficha_5"});
         c.dozens.set("1-12", {9, 9, "d"});
       },
       false, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "config");
    sc = make_reader();
    sc->update_config([&](CalibrationConfig& r) {
      c.edit(r);
      r.is_calibrated = c.was_marked;
    });
    open_window();
    ASSERT_TRUE(win->_save_and_close()) << c.what;
    EXPECT_FALSE(win->exists());
    EXPECT_EQ(sc->config()->is_calibrated, c.marked) << c.what;
    std::ifstream f(dir / "config" / "calibration.json");
    const auto saved = CalibrationConfig::from_dict(nlohmann::ordered_json::parse(f));
    EXPECT_EQ(saved, *sc->config()) << c.what;
    win.reset();
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(CalibrationTest, SaveReadsTheDelayAndRefusesNonFiniteOnes) {
  for (const auto& [typed, stored] : std::vector<std::pair<std::string, double>>{
           {"2.5", 2.5}, {" 4 ", 4.0}, {"60", 60.0}, {"0", 0.0}, {"1,5", 3.0}, {"", 3.0}, {"abc", 3.0}, {"5 s", 3.0}}) {
    std::filesystem::remove_all(dir / "config");
    sc = make_reader();
    open_window();
    win->delay_entry->set(typed);
    ASSERT_TRUE(win->_save_and_close()) << typed;
    EXPECT_EQ(sc->config()->delay_after_result, stored) << typed;
    EXPECT_TRUE(std::filesystem::exists(dir / "config" / "calibration.json"));
    win.reset();
  }
  EXPECT_TRUE(boxes.empty());
  // A delay that is no finite number, or one the calibration file would refuse on the
  // next start, is not saved: the window stays open and says why.
  const std::string not_finite = "Erro|O delay após resultado precisa ser um número finito";
  const std::string out_of_range =
      "Erro|O delay após resultado precisa ficar entre 0 e 60 segundos (por exemplo 3.0).\nNada foi salvo.";
  const std::vector<std::pair<std::string, std::string>> refused{
      {"inf", not_finite},  {"nan", not_finite},    {"-Infinity", not_finite}, {"1e999", not_finite},
      {"-1", out_of_range}, {"-0.5", out_of_range}, {"60.5", out_of_range},    {"86400", out_of_range}};
  for (const auto& [typed, message] : refused) {
    std::filesystem::remove_all(dir / "config");
    boxes.clear();
    sc = make_reader();
    open_window();
    win->delay_entry->set(typed);
    EXPECT_FALSE(win->_save_and_close()) << typed;
    ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }));
    if (message == not_finite) {
      EXPECT_EQ(boxes[0].rfind(message, 0), 0u) << boxes[0];
    } else {
      EXPECT_EQ(boxes[0], message) << typed;
    }
    EXPECT_TRUE(win->exists());
    EXPECT_EQ(sc->config()->delay_after_result, 3.0);
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "calibration.json")) << typed;
    win->window->destroy();
    win.reset();
  }
}

TEST_F(CalibrationTest, AFailedSaveKeepsTheWindowOpenAndSaysSo) {
  sc = make_reader();
  // A folder where the calibration file belongs: the write cannot succeed (even as root).
  std::filesystem::create_directories(dir / "config" / "calibration.json" / "x");
  open_window();
  win->delay_entry->set("2");
  EXPECT_FALSE(win->_save_and_close());
  ASSERT_TRUE(wait_until([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0].rfind("Erro|Não foi possível salvar a calibração em ", 0), 0u) << boxes[0];
  EXPECT_TRUE(win->exists());
  // Once the folder is fixed the same window saves and closes.
  std::filesystem::remove_all(dir / "config" / "calibration.json");
  EXPECT_TRUE(win->_save_and_close());
  EXPECT_FALSE(win->exists());
  EXPECT_EQ(sc->config()->delay_after_result, 2.0);
}

// ---- the one-point dialog

TEST_F(CalibrationTest, SimpleDialogTakesOnePointOrNone) {
  std::vector<std::pair<int, int>> points;
  auto dlg = gui::SimpleCalibrationDialog::open(*root, "Ponto", "Aponte o alvo",
                                                [&](int x, int y) { points.emplace_back(x, y); });
  ASSERT_TRUE(wait_until([&] { return dlg->window->winfo_ismapped(); }));
  EXPECT_EQ(dlg->window->title(), "Ponto");
  xin->move(321, 654);
  settle(100);
  dlg->window->focus_force();
  settle(50);
  xin->key(XK_space);
  ASSERT_TRUE(wait_until([&] { return !dlg->exists(); }));
  EXPECT_EQ(points, (std::vector<std::pair<int, int>>{{321, 654}}));
  EXPECT_EQ(dlg->result, std::make_pair(321, 654));

  auto esc =
      gui::SimpleCalibrationDialog::open(*root, "Ponto", "Aponte", [&](int x, int y) { points.emplace_back(x, y); });
  ASSERT_TRUE(wait_until([&] { return esc->window->winfo_ismapped(); }));
  esc->window->focus_force();
  settle(50);
  xin->key(XK_Escape);
  ASSERT_TRUE(wait_until([&] { return !esc->exists(); }));
  EXPECT_EQ(points.size(), 1u);
  EXPECT_FALSE(esc->result.has_value());
}

}  // namespace
}  // namespace kvaro::testing
