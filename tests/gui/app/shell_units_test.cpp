// The theme, the change-only updates and the window's tables.
#include <algorithm>
#include <clocale>

#include "app_fixture.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/widget_sync.hpp"
#include "gui/tk/widget.hpp"
#include "mission/mission_runner.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::testing {
namespace {

namespace th = gui::theme;

TEST(Theme, MoneyTextUnderTheUsersLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "pt_BR.UTF-8"), nullptr) << "locale pt_BR.UTF-8 missing (scripts/setup)";
  struct Row {
    std::optional<double> value;
    int decimals;
    bool sign;
    std::string want;
  };
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const std::vector<Row> rows = {{1500, 2, false, "R$ 1.500,00"},
                                 {-1500, 2, false, "-R$ 1.500,00"},
                                 {1500, 2, true, "+R$ 1.500,00"},
                                 {0, 2, true, "R$ 0,00"},
                                 {-0.004, 2, false, "R$ 0,00"},
                                 {-0.005, 2, false, "-R$ 0,01"},
                                 {2.675, 2, false, "R$ 2,67"},
                                 {999.995, 2, false, "R$ 1.000,00"},
                                 {1234567.891, 2, false, "R$ 1.234.567,89"},
                                 {1234.5, 0, false, "R$ 1.234"},
                                 {1235.5, 0, false, "R$ 1.236"},
                                 {12.5, 1, false, "R$ 12,5"},
                                 {100, 0, true, "+R$ 100"},
                                 {std::nullopt, 2, false, "R$ —"},
                                 {nan, 2, false, "R$ —"},
                                 {inf, 2, false, "R$ —"},
                                 {-inf, 2, false, "R$ —"}};
  for (const Row& r : rows) EXPECT_EQ(th::brl(r.value, r.decimals, r.sign), r.want);
  EXPECT_EQ(th::brl("1500"), "R$ 1.500,00");
  EXPECT_EQ(th::brl("1.500,00"), "R$ —");
  std::setlocale(LC_ALL, "C");
}

TEST(Theme, ColoursFontsAndAssets) {
  th::set_assets_dir(staged_dir() / "assets");
  EXPECT_EQ(th::C.size(), 42u);
  EXPECT_EQ(th::C["brass"], "#FF0A44");
  EXPECT_EQ(th::C["brand_hover"], "#ff0a44");
  EXPECT_THROW(th::C["nada"], std::out_of_range);
  EXPECT_EQ(th::number_color(0), "#16a34a");
  EXPECT_EQ(th::number_color(1), "#d8262b");
  EXPECT_EQ(th::number_color(2), "#FFFFFF");
  EXPECT_EQ(th::number_color(37), "#FFFFFF");
  EXPECT_EQ(th::number_bg(32), "#d8262b");
  EXPECT_EQ(th::number_bg(2), "#1a2032");
  EXPECT_EQ(th::asset_path({}), staged_dir() / "assets");
  ASSERT_TRUE(th::theme().BRAND_FONTS_LOADED);
  EXPECT_EQ(th::font(8), (tk::Font{"Poppins", 12, "normal"}));
  EXPECT_EQ(th::font_ui(18, false), (tk::Font{"Montserrat", 18, "normal"}));
  EXPECT_EQ(th::font_display(), (tk::Font{"Bebas Neue", 30, "normal"}));
  EXPECT_EQ(th::theme().FONT_DATA, (tk::Font{"DejaVu Sans Mono", 12, "normal"}));
  EXPECT_EQ(th::theme().FONT_TINY, th::theme().FONT_SMALL);
  EXPECT_EQ(th::theme().APP_VERSION, "4.9.8");
  // All five files or none: with one missing the program keeps the system font.
  const fs::path four = fs::temp_directory_path() / ("kvaro-fonts-" + std::to_string(::getpid()));
  fs::create_directories(four / "fonts");
  for (const char* f : th::BRAND_FONT_FILES) {
    if (std::string(f) != "Poppins-Bold.ttf") fs::copy_file(staged_dir() / "assets" / "fonts" / f, four / "fonts" / f);
  }
  th::set_assets_dir(four);
  EXPECT_FALSE(th::load_brand_fonts());
  th::set_assets_dir(staged_dir() / "assets");
  fs::remove_all(four);
  // Tk sees the three brand families.
  tk::Interp interp;
  const std::string families = interp.call({"font", "families"}).str();
  for (const char* f : {"Poppins", "Montserrat", "Bebas Neue"}) EXPECT_NE(families.find(f), std::string::npos) << f;
}

// A real label whose configure calls are counted.
struct CountingLabel {
  tk::Widget& w;
  int configures = 0;
  tk::Options last;
  tk::Value cget(const std::string& name) const { return w.cget(name); }
  void configure(const tk::Options& opts) {
    ++configures;
    last = opts;
    w.configure(opts);
  }
};

TEST(WidgetSync, AnUnchangedRefreshConfiguresNothing) {
  tk::Interp interp;
  auto root = tk::Window::root(interp);
  auto label = tk::make<tk::Label>(*root, {{"text", "R$ 10,00"}, {"text_color", "#FF0A44"}, {"width", 120}});
  CountingLabel c{*label, 0, {}};
  EXPECT_FALSE(gui::set_if_changed(c, {}));
  EXPECT_FALSE(gui::set_if_changed(c, {{"text", "R$ 10,00"}, {"text_color", "#ff0a44"}, {"width", 120.0}}));
  EXPECT_EQ(c.configures, 0);
  EXPECT_TRUE(gui::set_if_changed(c, {{"text", "r$ 10,00"}, {"text_color", "#FF0A44"}, {"width", 120}}));
  EXPECT_EQ(c.configures, 1);
  EXPECT_EQ(c.last, (tk::Options{{"text", "r$ 10,00"}}));

  struct Broken {
    int configures = 0;
    tk::Options last;
    tk::Value cget(const std::string& n) const {
      if (n == "b") throw std::invalid_argument("b");
      return tk::Value(1);
    }
    void configure(const tk::Options& o) {
      ++configures;
      last = o;
    }
  } broken;
  const tk::Options all{{"a", 1}, {"b", 2}, {"c", 3}};
  EXPECT_TRUE(gui::set_if_changed(broken, all));
  EXPECT_EQ(broken.last, all);

  auto bar = tk::make<tk::ProgressBar>(*root);
  bar->set(0.5);
  EXPECT_FALSE(gui::set_progress_if_changed(*bar, 0.5004));
  EXPECT_FALSE(gui::set_progress_if_changed(*bar, 0.5005));
  EXPECT_TRUE(gui::set_progress_if_changed(*bar, 0.5006));
  EXPECT_DOUBLE_EQ(bar->get(), 0.5006);
  EXPECT_TRUE(gui::set_progress_if_changed(*bar, std::nan("")));
}

TEST(Tables, MessagesDetectionsAndFlags) {
  const auto& m = gui::CHROMIUM_MESSAGES();
  EXPECT_EQ(m.at("attempt_auto_no_effect"),
            "Aposta não colocada (recusa antes do 1º alvo) — resolvida automaticamente como SEM EFEITO.");
  EXPECT_EQ(m.at("insufficient_balance"), "Saldo insuficiente para a aposta normal; sessão encerrada.");
  // The bet path's refusal texts are the first layer.
  EXPECT_EQ(m.at("original_zero_waiting_funds"),
            "Aguardando saldo comprovado (original_zero_waiting_funds); missão continua.");
  EXPECT_EQ(m.at("storage_in_use"), "Outro Kvaro já usa esta pasta do navegador; apostas reais bloqueadas.");
  EXPECT_EQ(m.at("storage_lock_failed"), "Não foi possível travar a pasta do navegador; apostas reais bloqueadas.");
  const std::string integrity = m.at("browser_integrity_failed");
  EXPECT_EQ(integrity.find("antivírus"), std::string::npos);
  EXPECT_NE(integrity.find("informe o problema"), std::string::npos);
  // The fixed rows replace the screen reader's texts of the same codes.
  gui::RefusalSource source{{"insufficient_balance", "table_not_ready", "real_not_enabled"},
                            [](std::string_view c) { return "Texto de " + std::string(c); }};
  const auto merged = gui::build_chromium_messages(source);
  EXPECT_EQ(merged.at("table_not_ready"), "Detecte a mesa antes de ligar apostas reais.");
  EXPECT_EQ(merged.at("real_not_enabled"), "Texto de real_not_enabled");
  EXPECT_EQ(merged.at("insufficient_balance"), gui::INSUFFICIENT_BALANCE_TEXT);
  EXPECT_EQ(std::count_if(all_refusal_codes().begin(), all_refusal_codes().end(),
                          [](RefusalCode c) { return in_set(c, RefusalSet::CHROMIUM_REFUSED_BEFORE_CLICKS); }),
            30);
  EXPECT_EQ(gui::CHROMIUM_CAPABILITY_LABELS().size(), 27u);
  EXPECT_EQ(gui::CHROMIUM_DETECTION_MESSAGES().size(), 13u);
  EXPECT_EQ(gui::CHROMIUM_CONTINUING_MESSAGES().size(), 5u);
  EXPECT_EQ(gui::POCKET_BOX, 80);
  for (const char* on : std::vector<const char*>{nullptr, "1", " TRUE ", "Yes", "on"})
    EXPECT_TRUE(gui::parse_enable_flag(on)) << (on ? on : "unset");
  for (const char* off : {"0", "false", "no", "", "sim"}) EXPECT_FALSE(gui::parse_enable_flag(off)) << off;
  EXPECT_TRUE(gui::browser_mode_offered());  // the browser group is in this build
}

}  // namespace
}  // namespace kvaro::testing
