// The one-click limits window in the real main window under Xvfb: its rows and their
// starting values, a save that fails (left open as typed), a save that works (engine,
// profile, flag and the settings sheet's fields, then the continuation), a running
// mission, a settings file that cannot be written, and the title bar's close. Then
// COMEÇAR through the window: the start goes on only from a save of the same run.
#include <gtest/gtest.h>

#include "../main_screen/screen_fixture.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/one_click/flow.hpp"
#include "reduvuze_ved/session/session_status.hpp"

namespace kvaro::testing {
namespace {

using Access = KvaroAppTestAccess;
using Texts = std::array<std::string, 4>;

class LimitsWindowTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    make_profile("ana", 1000.0);
    ASSERT_TRUE(start_to_main());
    Access::hear_extension(*app);
  }
  std::shared_ptr<tk::Widget> control(const std::string& name) { return app->one_click().limits_control(name); }
  std::shared_ptr<tk::Entry> entry(const std::string& name) {
    return std::dynamic_pointer_cast<tk::Entry>(control("limits_" + name + "_entry"));
  }
  bool is_open() { return control("limits_window") != nullptr; }
  void open() {
    Access::open_limits_panel(*app, [this] { ++continued; });
    ASSERT_TRUE(is_open());
  }
  Texts typed_texts() { return {entry("sl")->get(), entry("sw")->get(), entry("cap")->get(), entry("minutes")->get()}; }
  void type(const Texts& texts) {
    const char* names[] = {"sl", "sw", "cap", "minutes"};
    for (std::size_t i = 0; i < texts.size(); ++i) entry(names[i])->set(texts[i]);
  }
  void save() { std::dynamic_pointer_cast<tk::Button>(control("limits_save_btn"))->invoke(); }
  void close_by_title_bar() {
    const std::string path = control("limits_window")->path();
    app->interp().call({"eval", app->interp().call({"wm", "protocol", path, "WM_DELETE_WINDOW"})});
  }
  Texts sheet_texts() {
    const gui::MainScreen::RiskEntries& r = risk_entries();
    return {r.sl_entry->get(), r.sw_entry->get(), r.daily_cap_entry->get(), r.max_minutes_entry->get()};
  }
  bool flag_saved() { return limits_saved(app->user_settings(), app->_chromium_bet_username()); }
  int continued = 0;
};

TEST_F(LimitsWindowTest, RowsStartFromTheProfileOrTheDefaults) {
  app->shared()->data_manager->update_user_settings(nlohmann::ordered_json{
      {"stop_loss_pct", 12.5}, {"stop_win_amount", 250}, {"daily_loss_cap", 40}, {"max_session_minutes", 90}});
  open();
  const auto window = std::dynamic_pointer_cast<tk::Window>(control("limits_window"));
  EXPECT_EQ(window->title(), "Limites da sessão");
  EXPECT_EQ(app->interp().call({"wm", "transient", window->path()}).str(), app->root().path());
  EXPECT_EQ(app->interp().call({"grab", "current"}).str(), window->path());  // the rest takes no input
  // The heading, the four rows (label, entry) and the button, in this order.
  const auto& parts = window->children();
  ASSERT_EQ(parts.size(), 6U);
  EXPECT_EQ(std::dynamic_pointer_cast<tk::Label>(parts[0])->cget("text").text(),
            "Defina seus limites (uma vez; ficam salvos).");
  const std::vector<std::string> labels = {
      "Stop-loss (% da banca):", "Meta da sessão (R$):", "Teto de perda diária (R$, vazio = desligado):",
      "Duração máx. (min, 0 = livre):"};
  const Texts entries = typed_texts();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& row = parts[i + 1]->children();
    ASSERT_EQ(row.size(), 2U);
    EXPECT_EQ(std::dynamic_pointer_cast<tk::Label>(row[0])->cget("text").text(), labels[i]);
    EXPECT_EQ(std::dynamic_pointer_cast<tk::Entry>(row[1])->get(), entries[i]);
  }
  EXPECT_EQ(entries, (Texts{"12.5", "250.0", "40.0", "90"}));
  EXPECT_EQ(std::dynamic_pointer_cast<tk::Button>(parts[5])->cget("text").text(), "Salvar e continuar");

  // Closed by the title bar: nothing stored, no continuation, the grab gone with it.
  type({"20", "300", "", "5"});
  close_by_title_bar();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(continued, 0);
  EXPECT_FALSE(flag_saved());
  EXPECT_EQ(app->shared()->data_manager->get_current_user()->stop_loss_pct, 12.5);
  EXPECT_EQ(app->interp().call({"grab", "current"}).str(), "");

  // A cap of zero shows as empty; without a profile the defaults show.
  app->shared()->data_manager->update_user_settings(nlohmann::ordered_json{{"daily_loss_cap", 0}});
  open();
  EXPECT_EQ(typed_texts()[2], "");
  close_by_title_bar();
  app->shared()->data_manager->clear_active_profile();
  open();
  EXPECT_EQ(typed_texts(), (Texts{"10", "100", "", "0"}));
}

TEST_F(LimitsWindowTest, AFailedSaveStaysOpenAndAWorkingOneStoresClosesAndGoesOn) {
  open();
  struct Refused {
    Texts typed;
    std::string icon, text;
  };
  const std::vector<Refused> refused = {
      {{"0", "100", "", "0"}, "error", "Stop-loss: entre 0 e 100 %."},
      {{"10", "abc", "", "0"}, "error", "Meta da sessão: informe um valor em R$ maior que zero."},
      {{"10", "100", "-1", "0"}, "error", "Teto diário não pode ser negativo (vazio ou 0 = desligado)."},
      {{"10", "100", "", "30,5"}, "error", "Duração: minutos inteiros de 0 a 1440 (0 = livre)."},
  };
  for (const Refused& r : refused) {
    app->boxes.clear();
    type(r.typed);
    save();
    ASSERT_EQ(app->boxes.size(), 1U) << r.text;
    EXPECT_EQ(app->boxes[0].icon, r.icon);
    EXPECT_EQ(app->boxes[0].title, "Limites");
    EXPECT_EQ(app->boxes[0].text, r.text);
    ASSERT_TRUE(is_open());
    EXPECT_EQ(typed_texts(), r.typed);  // as typed
  }
  EXPECT_EQ(continued, 0);
  EXPECT_FALSE(flag_saved());

  app->boxes.clear();
  type({" 10 ", "100,5", "0,005", " 45 "});
  save();
  EXPECT_TRUE(app->boxes.empty());
  EXPECT_FALSE(is_open());
  EXPECT_EQ(continued, 1);
  EXPECT_TRUE(flag_saved());
  EXPECT_EQ(sheet_texts(), (Texts{"10.0", "100.5", "0.005", "45"}));
  const std::shared_ptr<const EngineStatus> s = engine().status_snapshot();
  EXPECT_DOUBLE_EQ(s->stop_loss_pct, 0.1);
  EXPECT_EQ(s->stop_win_amount, 100.5);
  EXPECT_EQ(s->daily_loss_cap, std::optional<double>(0.005));
  EXPECT_EQ(s->max_session_minutes, 45);
  const std::optional<UserProfile> user = app->shared()->data_manager->get_current_user();
  EXPECT_EQ(user->stop_loss_pct, 10.0);
  EXPECT_EQ(user->stop_win_amount, 100.5);
  EXPECT_EQ(user->daily_loss_cap, std::optional<double>(0.005));
  EXPECT_EQ(user->max_session_minutes, 45);

  // A cap typed as 0,00 switches it off, and the sheet's cap field is emptied.
  open();
  type({"10", "100", "0,00", "0"});
  save();
  EXPECT_EQ(continued, 2);
  EXPECT_EQ(sheet_texts(), (Texts{"10.0", "100.0", "", "0"}));
  EXPECT_FALSE(engine().status_snapshot()->daily_loss_cap);
  EXPECT_FALSE(app->shared()->data_manager->get_current_user()->daily_loss_cap);
}

TEST_F(LimitsWindowTest, ARunningMissionOrAnUnwritableFlagKeepsItOpen) {
  open();
  app->shared()->is_running.store(true);
  // A wrong field is told first, the running mission after.
  type({"10", "0", "", "0"});
  save();
  type({"15", "200", "", "0"});
  save();
  app->shared()->is_running.store(false);
  ASSERT_EQ(app->boxes.size(), 2U);
  EXPECT_EQ(app->boxes[0].text, "Meta da sessão: informe um valor em R$ maior que zero.");
  EXPECT_EQ(app->boxes[1].icon, "warning");
  EXPECT_EQ(app->boxes[1].title, "Limites");
  EXPECT_EQ(app->boxes[1].text, "Pare a missão para alterar os limites.");
  EXPECT_TRUE(is_open());
  EXPECT_EQ(app->shared()->data_manager->get_current_user()->stop_loss_pct, 10.0);
  EXPECT_DOUBLE_EQ(engine().status_snapshot()->stop_loss_pct, 0.1);

  // The settings file cannot be replaced (a folder stands in its place): the engine and
  // the profile keep the new limits, the sheet is not touched and nothing goes on.
  fs::create_directories(data / "reduvuze_ved" / "users" / "ana.json");
  const Texts sheet_before = sheet_texts();
  app->boxes.clear();
  save();
  ASSERT_EQ(app->boxes.size(), 1U);
  EXPECT_EQ(app->boxes[0].icon, "error");
  EXPECT_EQ(app->boxes[0].text.rfind("Não foi possível salvar os limites: ", 0), 0U) << app->boxes[0].text;
  EXPECT_TRUE(is_open());
  EXPECT_EQ(continued, 0);
  EXPECT_DOUBLE_EQ(engine().status_snapshot()->stop_loss_pct, 0.15);
  EXPECT_EQ(app->shared()->data_manager->get_current_user()->stop_win_amount, 200.0);
  EXPECT_EQ(sheet_texts(), sheet_before);
  EXPECT_FALSE(flag_saved());
}

TEST_F(LimitsWindowTest, WithoutAProfileTheEngineKeepsItsStepAndTheFlagIsTheDefaultUsers) {
  engine().configure(nlohmann::json{{"profit_lock_step", 7.5}});
  app->shared()->data_manager->clear_active_profile();
  open();
  type({"20", "300", "", "0"});
  save();
  EXPECT_EQ(continued, 1);
  EXPECT_EQ(engine().status_snapshot()->profit_lock_step, 7.5);
  EXPECT_DOUBLE_EQ(engine().status_snapshot()->stop_loss_pct, 0.2);
  EXPECT_TRUE(limits_saved(app->user_settings(), "default"));
  EXPECT_FALSE(limits_saved(app->user_settings(), "ana"));
}

// COMEÇAR with the limits never saved, over session snapshots the test hands in.
class LimitsStartTest : public LimitsWindowTest {
 protected:
  void SetUp() override {
    LimitsWindowTest::SetUp();
    Access::one_click_status_from(*app, [this] { return status; });
    Access::answer_input_dialogs(
        *app, [](const std::string&, const std::string&) -> std::optional<std::string> { return std::nullopt; });
    status = session::SessionStatus{};
    status->state = session::SessionState::table_ready;
    status->session_id = "s-1";
    status->capability_map_sha256 = "abc";
    status->provider = providers::Provider::playtech;
  }
  std::optional<gui::one_click::OneClickStage>& stage() { return Access::one_click_stage(*app); }
  std::uint64_t token() { return Access::one_click_token(*app); }
  std::optional<session::SessionStatus> status;
};

TEST_F(LimitsStartTest, TheStartGoesOnOnlyFromASaveOfTheSameRun) {
  // Closed by the title bar: no start.
  app->one_click().start();
  ASSERT_TRUE(is_open());
  EXPECT_FALSE(stage());
  close_by_title_bar();
  settle();
  EXPECT_FALSE(stage());
  EXPECT_EQ(token(), 1U);

  // PARAR while it is open: the save stores the limits, the start does not go on.
  app->one_click().start();
  app->one_click().stop();
  type({"10", "100", "", "0"});
  save();
  EXPECT_TRUE(flag_saved());
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(stage());
  EXPECT_EQ(Access::one_click_note(*app), gui::one_click::STOPPED_TEXT);

  // Saved in the same run: the start goes on to the balance reading at once.
  app->user_settings().save_user_poc_settings("ana", nlohmann::ordered_json{{"one_click_limits_saved", false}});
  app->one_click().start();
  ASSERT_TRUE(is_open());
  const std::uint64_t opened = token();
  save();
  EXPECT_FALSE(is_open());
  EXPECT_EQ(stage(), gui::one_click::OneClickStage::balance);
  EXPECT_EQ(token(), opened + 1);
  app->one_click().stop();  // the balance event that follows is stale
}

}  // namespace
}  // namespace kvaro::testing
