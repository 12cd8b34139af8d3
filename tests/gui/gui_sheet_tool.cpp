// A sheet of brand pieces and themed widgets, saved as a screenshot for people
// to look at: build/artifacts/gui_sheet.png. A tool, not a test: nothing here is
// asserted about pixels. Run it under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/tests/gui/gui_sheet
#include <cstdlib>
#include <filesystem>

#include "gui/brand.hpp"
#include "gui/picture.hpp"
#include "tk_fixture.hpp"

namespace kvaro::testing {
namespace {

using namespace kvaro::gui;
using namespace kvaro::tk;
namespace fs = std::filesystem;

// A stand-in emblem: a crimson ring with a white core on transparency.
Picture sample_emblem() {
  Picture p = new_picture(400, 400);
  fill_ellipse(p, 20, 20, 379, 379, parse_hex_color("#FF0A44"));
  fill_ellipse(p, 90, 90, 309, 309, Rgba{0, 0, 0, 0});
  fill_ellipse(p, 150, 150, 249, 249, parse_hex_color("#FFFFFF"));
  return resize_rgba(p, 400, 400);
}

class Sheet : public TkTest {};

TEST_F(Sheet, BrandPiecesAndWidgetsScreenshot) {
  fs::path assets = fs::temp_directory_path() / ("kvaro_sheet_" + std::to_string(::getpid()));
  fs::create_directories(assets);
  ASSERT_TRUE(save_png(sample_emblem(), (assets / "kvaro_mark_lg.png").string()));
  ASSERT_TRUE(save_png(sample_emblem(), (assets / "kvaro_mark.png").string()));
  BrandTheme theme;
  theme.asset_path = [assets](const std::string& name) { return (assets / name).string(); };
  set_brand_theme(theme);

  root->geometry("900x640+0+0");
  root->configure("fg_color", "#0b0e17");
  auto card = make<Frame>(
      *root, {{"fg_color", "#141a2c"}, {"corner_radius", 16}, {"border_width", 1}, {"border_color", "#2a3040"}});
  card->pack({{"fill", "both"}, {"expand", true}, {"padx", 12}, {"pady", 12}});

  auto header = make<Frame>(*card, {{"fg_color", "transparent"}, {"height", 10}});
  header->pack({{"fill", "x"}, {"padx", 16}, {"pady", Pad{14, 6}}});
  make<Label>(*header, {{"image", load_logo(40, "kvaro_mark.png")}, {"text", ""}})->pack({{"side", "left"}});
  brand_wordmark(*header, 24)->pack({{"side", "left"}, {"padx", Pad{8, 0}}});

  auto pockets = make<Frame>(*card, {{"fg_color", "transparent"}, {"height", 10}});
  pockets->pack({{"fill", "x"}, {"padx", 16}, {"pady", 6}});
  const char* colours[] = {"#16a34a", "#d8262b", "#1a2032", "#141a2c"};
  const char* numbers[] = {"0", "32", "15", ""};
  for (int i = 0; i < 4; ++i) {
    make<Label>(*pockets, {{"image", pocket_image(colours[i])},
                           {"text", numbers[i]},
                           {"width", 80},
                           {"height", 80},
                           {"font", Font{"Helvetica", 22, "bold"}},
                           {"text_color", "#FFFFFF"}})
        ->pack({{"side", "left"}, {"padx", 2}});
  }
  for (const auto& frame : pocket_pop_frames("#d8262b", 68, 80)) {
    make<Label>(*pockets, {{"image", frame}, {"text", ""}, {"width", 80}, {"height", 80}})->pack({{"side", "left"}});
  }
  for (const auto& frame : pocket_fade_frames("#1a2032", 30)) {
    make<Label>(*pockets, {{"image", frame}, {"text", ""}, {"width", 34}, {"height", 34}})->pack({{"side", "left"}});
  }

  auto embers = make<Frame>(*card, {{"fg_color", "transparent"}, {"height", 10}});
  embers->pack({{"fill", "x"}, {"padx", 16}, {"pady", 6}});
  EmberFrames ember = ember_frames(60, 1.0);
  for (const auto* list : {&ember.ignite, &ember.breathe}) {
    for (const Picture& p : *list) {
      make<Label>(*embers, {{"image", Image::make(p, p.cols, p.rows)}, {"text", ""}})->pack({{"side", "left"}});
    }
  }

  auto widgets = make<Frame>(*card, {{"fg_color", "#1e2230"}, {"corner_radius", 8}, {"height", 10}});
  widgets->pack({{"fill", "x"}, {"padx", 16}, {"pady", 6}});
  auto left = make<Frame>(*widgets, {{"fg_color", "transparent"}, {"width", 10}, {"height", 10}});
  left->pack({{"side", "left"}, {"fill", "y"}, {"padx", 10}, {"pady", 10}});
  make<Button>(*left, {{"text", "COMEÇAR"},
                       {"fg_color", "#E0003A"},
                       {"corner_radius", 20},
                       {"border_width", 2},
                       {"border_color", "#ff6b8a"},
                       {"font", Font{"Helvetica", 13, "bold"}}})
      ->pack({{"fill", "x"}, {"pady", 3}});
  make<Button>(*left, {{"text", "PARAR"},
                       {"fg_color", "transparent"},
                       {"border_width", 1},
                       {"border_color", "#FF0A44"},
                       {"text_color", "#FF0A44"},
                       {"state", "disabled"}})
      ->pack({{"fill", "x"}, {"pady", 3}});
  make<Label>(*left, {{"text", "● EM ESPERA"},
                      {"fg_color", "#141a2c"},
                      {"corner_radius", 13},
                      {"width", 124},
                      {"height", 26},
                      {"text_color", "#8a909c"}})
      ->pack({{"pady", 3}});
  auto entry = make<Entry>(*left, {{"placeholder_text", "Stop loss (%)"}});
  entry->pack({{"fill", "x"}, {"pady", 3}});
  auto check = make<CheckBox>(
      *left,
      {{"text", "Divu"}, {"checkbox_width", 16}, {"checkbox_height", 16}, {"fg_color", "#e11d48"}, {"width", 0}});
  check->select();
  check->pack({{"anchor", "w"}, {"pady", 3}});
  make<CheckBox>(*left, {{"text", "Rirudi"}, {"checkbox_width", 16}, {"checkbox_height", 16}, {"width", 0}})
      ->pack({{"anchor", "w"}, {"pady", 3}});
  auto bar = make<ProgressBar>(*left, {{"progress_color", "#FF0A44"}, {"width", 200}, {"height", 6}});
  bar->set(0.62);
  bar->pack({{"fill", "x"}, {"pady", 6}});
  auto combo = make<ComboBox>(*left, {{"values", std::vector<std::string>{"Playtech", "Evolution"}}});
  combo->set("Playtech");
  combo->pack({{"fill", "x"}, {"pady", 3}});
  make<OptionMenu>(*left, {{"values", std::vector<std::string>{"Modo escuro", "Modo claro"}}})
      ->pack({{"fill", "x"}, {"pady", 3}});

  auto text = make<Textbox>(*widgets, {{"width", 260}, {"height", 150}, {"wrap", "word"}});
  text->insert("end", "[12:00:01] Missão iniciada\n[12:00:40] Número 32 \xF0\x9F\x94\xB4\n[12:01:10] Aposta R$ 5,00");
  text->pack({{"side", "left"}, {"padx", 10}, {"pady", 10}});
  auto scroll = make<ScrollableFrame>(
      *widgets, {{"width", 200}, {"height", 150}, {"fg_color", "#141a2c"}, {"corner_radius", 10}});
  scroll->pack({{"side", "left"}, {"padx", 10}, {"pady", 10}});
  for (int i = 1; i <= 12; ++i) {
    make<Label>(*scroll,
                {{"text", "Sessão " + std::to_string(i) + "  R$ " + std::to_string(i * 3) + ",00"}, {"anchor", "w"}})
        ->pack({{"fill", "x"}});
  }

  interp->update();
  interp->run_for(200);
  fs::path out = fs::path(KVARO_BINARY_DIR) / "artifacts";
  fs::create_directories(out);
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", root->wrapper_id());
  std::string cmd = "import -window " + std::string(id) + " " + (out / "gui_sheet.png").string() + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    // The capture is for people only; a missing tool is no failure.
    std::string fallback = "import -window root " + (out / "gui_sheet.png").string() + " 2>/dev/null";
    [[maybe_unused]] int rc = std::system(fallback.c_str());
  }
  set_brand_theme(BrandTheme{});
  fs::remove_all(assets);
  SUCCEED();
}

}  // namespace
}  // namespace kvaro::testing
