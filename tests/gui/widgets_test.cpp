// The themed widgets under a real Tk: option round trips, scaling, appearance, geometry
// access and the interactive behaviour the window relies on.
#include <filesystem>

#include "gui/fonts.hpp"
#include "gui/motion.hpp"
#include "gui/picture.hpp"
#include "gui/tk/image.hpp"
#include "tk_fixture.hpp"

namespace kvaro::testing {
namespace {

using namespace kvaro::tk;

using Factory = std::function<std::shared_ptr<Widget>(Widget&)>;

struct RoundTrip {
  const char* kind;
  Factory make_widget;
  Options options;
};

std::vector<RoundTrip> round_trips() {
  return {
      {"frame",
       [](Widget& p) { return make<Frame>(p); },
       {{"fg_color", "#112233"},
        {"border_color", ColorPair{"#aaaaaa", "#222222"}},
        {"border_width", 1},
        {"corner_radius", 14},
        {"width", 210},
        {"height", 52}}},
      {"label",
       [](Widget& p) { return make<Label>(p); },
       {{"text", "● EM ESPERA"},
        {"text_color", "#5b6275"},
        {"fg_color", "#141a2c"},
        {"corner_radius", 20},
        {"font", Font{"Helvetica", 12, "bold"}},
        {"wraplength", 140},
        {"anchor", "w"},
        {"justify", "left"},
        {"width", 124},
        {"height", 26}}},
      {"button",
       [](Widget& p) { return make<Button>(p); },
       {{"text", "COMEÇAR"},
        {"fg_color", "transparent"},
        {"hover_color", "#2a1520"},
        {"border_color", "#FF0A44"},
        {"border_width", 2},
        {"text_color", "#FFFFFF"},
        {"corner_radius", 20},
        {"state", "disabled"},
        {"height", 32},
        {"width", 88}}},
      {"entry",
       [](Widget& p) { return make<Entry>(p); },
       {{"placeholder_text", "R$"},
        {"fg_color", "#0b0e17"},
        {"border_color", "#2a3040"},
        {"width", 56},
        {"height", 24},
        {"state", "disabled"},
        {"text_color", "#ffffff"}}},
      {"textbox",
       [](Widget& p) { return make<Textbox>(p); },
       {{"wrap", "word"}, {"state", "disabled"}, {"activate_scrollbars", false}, {"fg_color", "#0b0e17"}}},
      {"checkbox",
       [](Widget& p) { return make<CheckBox>(p); },
       {{"text", "Divu"},
        {"checkbox_width", 16},
        {"checkbox_height", 16},
        {"fg_color", "#e11d48"},
        {"hover_color", "#e11d48"},
        {"border_color", "#6b7180"},
        {"text_color", "#e11d48"},
        {"width", 0}}},
      {"progressbar",
       [](Widget& p) { return make<ProgressBar>(p); },
       {{"progress_color", "#FF0A44"}, {"fg_color", "#141a2c"}, {"corner_radius", 3}, {"width", 320}, {"height", 6}}},
      {"combobox",
       [](Widget& p) { return make<ComboBox>(p); },
       {{"values", std::vector<std::string>{"1", "2", "3"}}, {"state", "readonly"}, {"button_color", "#333333"}}},
      {"optionmenu",
       [](Widget& p) { return make<OptionMenu>(p); },
       {{"values", std::vector<std::string>{"Playtech", "Evolution"}},
        {"dropdown_fg_color", "#101010"},
        {"fg_color", "#202020"}}},
      {"scrollableframe",
       [](Widget& p) { return make<ScrollableFrame>(p); },
       {{"fg_color", "#0f1320"}, {"corner_radius", 10}, {"scrollbar_button_color", "#3a4052"}}},
      {"toplevel", [](Widget& p) { return make<Window>(p); }, {{"fg_color", "#0b0e17"}}},
      {"canvas", [](Widget& p) { return make<Canvas>(p); }, {{"width", 32}, {"height", 32}, {"bg_color", "#101010"}}},
  };
}

class Widgets : public TkTest {};

TEST_F(Widgets, ConfigureThenCgetGivesTheValuesBack) {
  for (const RoundTrip& rt : round_trips()) {
    SCOPED_TRACE(rt.kind);
    auto w = rt.make_widget(*root);
    w->configure(rt.options);
    interp->update();
    for (const auto& [name, value] : rt.options) {
      EXPECT_EQ(w->cget(name), value) << name << " = " << w->cget(name).repr();
    }
    // Numbers compare by value; an unknown option is refused.
    if (w->has_option("width")) {
      w->configure("width", 77.0);
      EXPECT_EQ(w->cget("width"), Value(77));
    }
    EXPECT_THROW(w->configure("no_such_option", 1), std::invalid_argument);
    EXPECT_THROW(w->cget("no_such_option"), std::invalid_argument);
    w->destroy();
  }
}

TEST_F(Widgets, OptionsGivenAtCreationAreKept) {
  auto b = make<Button>(*root, {{"text", "PARAR"}, {"fg_color", "#E0003A"}, {"border_width", 0}});
  EXPECT_EQ(b->cget("text"), Value("PARAR"));
  EXPECT_EQ(b->cget("fg_color"), Value("#E0003A"));
  EXPECT_EQ(b->cget("state"), Value("normal"));
  EXPECT_THROW(make<Label>(*root, {{"bogus", 1}}), std::invalid_argument);
}

TEST_F(Widgets, ScalingMultipliesLogicalLengths) {
  auto frame = make<Frame>(*root, {{"width", 100}, {"height", 40}});
  frame->pack({{"padx", Pad{4, 8}}, {"pady", 3}});
  auto label = make<Label>(*root, {{"text", "x"}, {"width", 60}, {"height", 20}});
  label->pack();
  interp->update();
  EXPECT_EQ(frame->winfo_reqwidth(), 100);
  EXPECT_EQ(label->winfo_reqheight(), 20);
  std::string padx = interp->call({"dict", "get", interp->call({"pack", "info", frame->path()}), "-padx"}).str();
  EXPECT_EQ(padx, "4 8");

  set_widget_scaling(1.5);
  interp->update();
  EXPECT_EQ(frame->winfo_reqwidth(), 150);
  EXPECT_EQ(frame->winfo_reqheight(), 60);
  EXPECT_EQ(label->winfo_reqheight(), 30);
  padx = interp->call({"dict", "get", interp->call({"pack", "info", frame->path()}), "-padx"}).str();
  EXPECT_EQ(padx, "6 12");
  // Options and pack information stay logical.
  EXPECT_EQ(frame->cget("width"), Value(100));
  Options info = frame->pack_info();
  auto it = std::find_if(info.begin(), info.end(), [](const auto& p) { return p.first == "padx"; });
  ASSERT_NE(it, info.end());
  EXPECT_EQ(it->second, Value(Pad{4, 8}));

  // Images follow the scaling: logical size times the factor.
  auto image = Image::make(gui::new_picture(20, 10, {255, 0, 0, 255}), 20, 10);
  auto with_image = make<Label>(*root, {{"image", image}, {"text", ""}});
  std::string photo = interp->call({with_image->event_path(), "itemcget", "image", "-image"}).str();
  EXPECT_EQ(interp->call({"image", "width", photo}).to_int(), 30);
  EXPECT_EQ(interp->call({"image", "height", photo}).to_int(), 15);
  set_widget_scaling(1.0);
}

TEST_F(Widgets, PackInfoIsRefusedForWidgetsNotPacked) {
  auto b = make<Button>(*root);
  EXPECT_THROW(b->pack_info(), TclError);
  b->grid({{"row", 0}, {"column", 0}});
  EXPECT_EQ(b->winfo_manager(), "grid");
  EXPECT_THROW(b->pack_info(), TclError);
}

TEST_F(Widgets, AppearanceModePicksTheColourOfAPair) {
  auto frame = make<Frame>(*root, {{"fg_color", ColorPair{"#eeeeee", "#111111"}}});
  auto label = make<Label>(*frame, {{"text", "t"}, {"text_color", ColorPair{"#000000", "#ffffff"}}});
  EXPECT_EQ(frame->surface_color(), "#111111");
  EXPECT_EQ(interp->call({label->event_path(), "itemcget", "text", "-fill"}).str(), "#ffffff");
  set_appearance_mode("light");
  EXPECT_EQ(frame->surface_color(), "#eeeeee");
  EXPECT_EQ(interp->call({label->event_path(), "itemcget", "text", "-fill"}).str(), "#000000");
  // A transparent label shows its parent's colour.
  EXPECT_EQ(label->surface_color(), "#eeeeee");
  set_appearance_mode("dark");
}

TEST_F(Widgets, ButtonHoverAndDisabledState) {
  int clicks = 0;
  auto b = make<Button>(
      *root,
      {{"fg_color", "#101010"}, {"hover_color", "#202020"}, {"command", std::function<void()>([&] { ++clicks; })}});
  b->pack();
  interp->update();
  auto fill = [&] { return interp->call({b->event_path(), "itemcget", "shape", "-fill"}).str(); };
  EXPECT_EQ(fill(), "#101010");
  b->generate("<Enter>");
  EXPECT_EQ(fill(), "#202020");
  b->generate("<ButtonRelease-1>", {{"x", 3}, {"y", 3}});
  EXPECT_EQ(clicks, 1);
  b->generate("<ButtonRelease-1>", {{"x", -3}, {"y", 3}});  // released outside
  EXPECT_EQ(clicks, 1);
  b->configure("state", "disabled");
  EXPECT_EQ(fill(), "#101010");
  b->invoke();
  EXPECT_EQ(clicks, 1);
}

TEST_F(Widgets, CheckBoxVariableFromCodeDoesNotRunTheCommand) {
  auto var = Variable::make(true);
  int commands = 0;
  auto box = make<CheckBox>(*root, {{"variable", var}, {"command", std::function<void()>([&] { ++commands; })}});
  box->pack();
  interp->update();
  EXPECT_TRUE(box->get());
  var->set(false);
  EXPECT_FALSE(box->get());
  box->select();
  EXPECT_TRUE(var->get().truth());
  EXPECT_EQ(commands, 0);
  box->generate("<ButtonRelease-1>");
  EXPECT_FALSE(box->get());
  EXPECT_EQ(commands, 1);
  box->configure("state", "disabled");
  box->toggle();
  EXPECT_EQ(commands, 1);
}

TEST_F(Widgets, EntryPlaceholderIsNotItsText) {
  auto e = make<Entry>(*root, {{"placeholder_text", "Valor"}});
  e->pack();
  interp->update();
  EXPECT_EQ(e->get(), "");
  EXPECT_EQ(interp->call({e->event_path(), "get"}).str(), "Valor");
  e->set("12,50");
  EXPECT_EQ(e->get(), "12,50");
  e->set("");
  EXPECT_EQ(e->get(), "");
}

TEST_F(Widgets, TextboxProgressAndLists) {
  auto t = make<Textbox>(*root, {{"state", "normal"}});
  t->insert("end", "linha 1\n");
  t->insert("end", "linha 2");
  EXPECT_EQ(t->get(), "linha 1\nlinha 2");
  EXPECT_EQ(t->line_count(), 2);
  t->configure("state", "disabled");
  EXPECT_EQ(interp->call({t->text_path(), "cget", "-state"}).str(), "disabled");

  auto bar = make<ProgressBar>(*root);
  bar->set(1.7);
  EXPECT_DOUBLE_EQ(bar->get(), 1.0);
  bar->set(0.25);
  EXPECT_DOUBLE_EQ(bar->get(), 0.25);

  std::vector<std::string> chosen;
  auto combo = make<ComboBox>(
      *root,
      {{"values", std::vector<std::string>{"a", "b [x]"}},
       {"command", std::function<void(const std::string&)>([&](const std::string& v) { chosen.push_back(v); })}});
  interp->call({combo->menu_path(), "invoke", 1});
  EXPECT_EQ(combo->get(), "b [x]");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], "b [x]");

  auto var = Variable::make(std::string("Evolution"));
  auto menu =
      make<OptionMenu>(*root, {{"values", std::vector<std::string>{"Playtech", "Evolution"}}, {"variable", var}});
  EXPECT_EQ(menu->get(), "Evolution");
  interp->call({menu->menu_path(), "invoke", 0});
  EXPECT_EQ(var->get(), Value("Playtech"));
}

TEST_F(Widgets, ScrollableFrameHoldsItsChildrenInItsContent) {
  auto sf = make<ScrollableFrame>(*root, {{"height", 100}});
  sf->pack({{"fill", "both"}, {"expand", true}});
  for (int i = 0; i < 30; ++i) make<Label>(*sf, {{"text", "linha " + std::to_string(i)}})->pack();
  interp->update();
  EXPECT_EQ(sf->children().front()->path().rfind(sf->content_path() + ".", 0), 0u);
  sf->scroll_to(1.0);
  interp->update();
  EXPECT_GT(sf->scroll_fraction(), 0.0);
  sf->set_scrollbar_visible(false);
  EXPECT_FALSE(sf->scrollbar_visible());
  EXPECT_EQ(interp->call({"winfo", "manager", sf->scrollbar_path()}).str(), "");
}

TEST_F(Widgets, CanvasItemsByTag) {
  auto c = make<Canvas>(*root, {{"width", 40}, {"height", 20}});
  int id = c->create("oval", {1, 1, 10, 10}, {{"fill", "#ff0000"}, {"outline", "#ff0000"}, {"tags", "led"}});
  c->create("rectangle", {12, 1, 20, 10}, {{"fill", "#00ff00"}, {"tags", "led"}});
  EXPECT_GT(id, 0);
  c->itemconfigure("led", {{"fill", "#0000ff"}});
  EXPECT_EQ(c->itemcget(std::to_string(id), "fill"), Value("#0000ff"));
  c->coords(std::to_string(id), {2.5, 2.5, 8.25, 8.25});
  c->delete_items("led");
  EXPECT_EQ(interp->call({c->path(), "find", "all"}).str(), "");
}

TEST_F(Widgets, ConfigureWithSameValuesDoesNotRedraw) {
  auto label = make<Label>(*root, {{"text", "a"}});
  std::string before = interp->call({label->event_path(), "find", "all"}).str();
  label->configure({{"text", "a"}});
  EXPECT_EQ(interp->call({label->event_path(), "find", "all"}).str(), before);
  label->configure({{"text", "b"}});
  EXPECT_NE(interp->call({label->event_path(), "find", "all"}).str(), before);
}

TEST_F(Widgets, WindowsTitleGeometryAndAttributes) {
  auto top = make<Window>(*root);
  top->title("Limites da sessão");
  EXPECT_EQ(top->title(), "Limites da sessão");
  set_widget_scaling(2.0);
  top->geometry("200x100+10+20");
  interp->update();
  EXPECT_EQ(top->winfo_width(), 400);
  EXPECT_EQ(top->geometry().substr(0, 7), "200x100");
  set_widget_scaling(1.0);
  top->attributes("-alpha", 0.5);
  EXPECT_TRUE(top->attribute("-alpha").is_number());
  bool closed = false;
  top->protocol("WM_DELETE_WINDOW", [&] { closed = true; });
  EXPECT_NE(top->wrapper_id(), 0u);
  top->destroy();
  EXPECT_FALSE(top->winfo_exists());
}

}  // namespace
}  // namespace kvaro::testing

namespace kvaro::testing {
namespace {

TEST_F(Widgets, PrivateFontsAndTaskbarFlash) {
  EXPECT_FALSE(gui::register_private_fonts({"/nonexistent/BebasNeue-Regular.ttf"}));
  const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (std::filesystem::exists(dejavu)) {
    EXPECT_TRUE(gui::register_private_fonts({dejavu}));
    EXPECT_NE(interp->call({"font", "families"}).str().find("DejaVu Sans"), std::string::npos);
  }
  root->deiconify();
  interp->update();
  EXPECT_TRUE(gui::flash_taskbar(root.get()));
  auto gone = make<Window>(*root);
  gone->destroy();
  EXPECT_FALSE(gui::flash_taskbar(gone.get()));
}

}  // namespace
}  // namespace kvaro::testing
