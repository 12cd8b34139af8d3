// The splash on a real display: its place, its ember driven by the bar and by its timer,
// and its stillness under reduced motion.
#include "gui/app/splash.hpp"
#include "app_fixture.hpp"
#include "gui/app/app_tables.hpp"

namespace kvaro::testing {
namespace {

using gui::SplashScreen;

TEST(SplashRules, PlaceTargetsAndBreathingOrder) {
  EXPECT_EQ(gui::centred_position(1920, 520), 700);
  EXPECT_EQ(gui::centred_position(1080, 380), 350);
  EXPECT_EQ(gui::centred_position(499, 520), -11);
  const std::vector<std::pair<double, int>> targets = {{0.1, 0}, {0.3, 1}, {0.5, 2},   {0.7, 3},   {0.9, 4},
                                                       {1.0, 4}, {1.7, 4}, {0.125, 0}, {0.375, 2}, {0.625, 2}};
  for (const auto& [value, target] : targets) EXPECT_EQ(gui::ember_target(value, 5), target) << value;
  EXPECT_LT(gui::ember_target(-0.5, 5), 0);
  EXPECT_EQ(gui::breathing_order(3), (std::vector<int>{0, 1, 2, 1}));
  EXPECT_EQ(gui::breathing_order(2), (std::vector<int>{0, 1}));
  EXPECT_EQ(gui::breathing_order(4), (std::vector<int>{0, 1, 2, 3, 2, 1}));
}

class SplashTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    gui::theme::init_theme();
    interp = std::make_unique<tk::Interp>();
    root = tk::Window::root(*interp);
    root->withdraw();
  }
  void TearDown() override {
    splash.reset();
    root.reset();
    interp.reset();
    AppTest::TearDown();
  }
  bool wait_index(int index) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (splash->ember_index() < index && std::chrono::steady_clock::now() < end) interp->run_for(5);
    return splash->ember_index() >= index;
  }
  std::shared_ptr<tk::Image> shown() { return splash->ember_label()->cget("image").image(); }
  const std::shared_ptr<tk::Image>& ignite(int i) { return splash->ember()->first.at(static_cast<std::size_t>(i)); }
  const std::shared_ptr<tk::Image>& breathe(int i) { return splash->ember()->second.at(static_cast<std::size_t>(i)); }
  std::unique_ptr<tk::Interp> interp;
  std::shared_ptr<tk::Window> root;
  std::shared_ptr<SplashScreen> splash;
};

TEST_F(SplashTest, TheEmberFollowsTheBarAndThenBreathesOnItsTimer) {
  splash = SplashScreen::create(*root);
  // Centred on the screen the test runs on, whatever its size.
  const int sw = std::stoi(interp->call({"winfo", "screenwidth", "."}).str());
  const int sh = std::stoi(interp->call({"winfo", "screenheight", "."}).str());
  EXPECT_EQ(splash->geometry(), "520x380+" + std::to_string(gui::centred_position(sw, 520)) + "+" +
                                    std::to_string(gui::centred_position(sh, 380)));
  ASSERT_TRUE(splash->ember().has_value());
  EXPECT_EQ(splash->ember()->first.size(), 5u);
  EXPECT_EQ(splash->ember()->second.size(), 3u);
  EXPECT_EQ(splash->status_label()->cget("text").text(), "Inicializando...");
  EXPECT_EQ(splash->ember_index(), 0);
  EXPECT_EQ(shown(), ignite(0));
  EXPECT_TRUE(splash->ember_scheduled());

  splash->set_progress(0.1, "Verificando sistema...");
  EXPECT_EQ(splash->ember_index(), 0);
  splash->set_progress(0.3, "Inicializando sessao operacional...");
  EXPECT_GE(splash->ember_index(), 1);  // its own timer may have moved it on meanwhile
  EXPECT_DOUBLE_EQ(splash->progress()->get(), 0.3);
  splash->set_progress(0.5);
  EXPECT_GE(splash->ember_index(), 2);
  EXPECT_EQ(splash->status_label()->cget("text").text(), "Inicializando sessao operacional...");
  // From there its timer moves it on: 225 ms a step while it ignites, 650 ms a breath.
  ASSERT_TRUE(wait_index(3));
  splash->set_progress(1.0, "Pronto!");
  const auto jumped = std::chrono::steady_clock::now();
  EXPECT_EQ(splash->ember_index(), 4);
  EXPECT_EQ(shown(), ignite(4));
  ASSERT_TRUE(wait_index(5));
  const auto breathing = std::chrono::steady_clock::now();
  EXPECT_GE(breathing - jumped, std::chrono::milliseconds(200));
  EXPECT_EQ(shown(), breathe(0));  // the dimmest breath comes first
  splash->set_progress(1.0);
  EXPECT_EQ(splash->ember_index(), 5);  // breathing: the bar no longer moves it
  ASSERT_TRUE(wait_index(6));
  EXPECT_GE(std::chrono::steady_clock::now() - breathing, std::chrono::milliseconds(500));
  EXPECT_EQ(shown(), breathe(1));

  splash->close();
  EXPECT_FALSE(splash->ember_scheduled());
  EXPECT_TRUE(splash->destroyed());
  splash->close();
  splash->set_progress(0.2, "depois");
}

TEST_F(SplashTest, ReducedMotionKeepsTheEmberStillOnTheSecondBreath) {
  gui::set_reduced_motion(true);
  splash = SplashScreen::create(*root);
  ASSERT_TRUE(splash->ember().has_value());
  EXPECT_EQ(shown(), breathe(1));
  EXPECT_FALSE(splash->ember_scheduled());
  splash->set_progress(0.9, "Carregando interface...");
  interp->run_for(300);
  EXPECT_EQ(shown(), breathe(1));
  EXPECT_DOUBLE_EQ(splash->progress()->get(), 0.9);
  splash->close();
}

TEST_F(SplashTest, WithoutTheEmblemPictureTheSplashStillShows) {
  gui::theme::set_assets_dir(data);  // no pictures there
  splash = SplashScreen::create(*root);
  gui::theme::set_assets_dir(staged_dir() / "assets");
  EXPECT_FALSE(splash->ember().has_value());
  EXPECT_EQ(splash->ember_label(), nullptr);
  splash->set_progress(0.5, "meio");
  EXPECT_EQ(splash->status_label()->cget("text").text(), "meio");
  splash->close();
}

}  // namespace
}  // namespace kvaro::testing
