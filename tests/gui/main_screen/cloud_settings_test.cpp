// The switched-off server-stored settings on a real window: the rules of applying a
// stored record (risk keys judged first, entry texts before conversion, one configure
// call), the deferral while a mission runs and its apply at the mission's end, the
// calibration merge, and with the constant false: Apply pushes nothing.
#include <dirent.h>

#include <fstream>
#include <set>

#include "../mission/mission_fixture.hpp"
#include "core/screen/screen_capture.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/main_screen/cloud_settings.hpp"
#include "support/release_service.hpp"

namespace kvaro::testing {
namespace {

using Json = nlohmann::ordered_json;
static_assert(!gui::ENABLE_CLOUD_SETTINGS_SYNC, "the server-stored settings stay switched off");

class CloudSettingsTest : public MissionTest {
 protected:
  void apply(const Json& record) { KvaroAppTestAccess::apply_cloud_settings(*app, record); }
  std::string entry(const std::shared_ptr<tk::Entry>& e) { return e->get(); }
  // A known starting point: cap 500, 60 minutes, step 5, stop-loss 10.
  void baseline() {
    engine().configure(nlohmann::json{
        {"daily_loss_cap", 500.0}, {"max_session_minutes", 60}, {"profit_lock_step", 5.0}, {"stop_loss_pct", 10.0}});
    auto& risk = KvaroAppTestAccess::risk_entries(*app);
    risk.daily_cap_entry->set("500");
    risk.max_minutes_entry->set("60");
    risk.sl_entry->set("10");
  }
  int log_count(const std::string& text) {
    const std::string log = log_text();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(CloudSettingsTest, RiskKeysAndEntriesFollowTheRules) {
  open(partial_calibration());
  const std::string bad = "⚠ Nuvem: limites de risco inválidos ignorados: ";
  const std::string done = "☁️ Configurações restauradas da nuvem: estratégias";
  struct Case {
    const char* name;
    Json strat;
    std::optional<double> cap;  // the engine's cap after the apply
    std::string cap_entry;
    int minutes;
    double step;
    std::string invalid;  // the names in the refusal line ("" none)
    bool applied;
  };
  const std::vector<Case> cases{
      {"cap empty text", {{"daily_loss_cap", ""}}, std::nullopt, "", 60, 5.0, "", true},
      {"cap 0", {{"daily_loss_cap", 0}}, std::nullopt, "", 60, 5.0, "", true},
      {"cap 0,00", {{"daily_loss_cap", "0,00"}}, std::nullopt, "", 60, 5.0, "", true},
      {"cap 0.004", {{"daily_loss_cap", 0.004}}, std::nullopt, "", 60, 5.0, "", true},
      {"cap -5", {{"daily_loss_cap", -5}, {"stop_loss_pct", "7"}}, 500.0, "500", 60, 5.0, "daily_loss_cap", true},
      {"cap true", {{"daily_loss_cap", true}}, 500.0, "500", 60, 5.0, "daily_loss_cap", true},
      {"cap 1.500,00", {{"daily_loss_cap", "1.500,00"}}, 500.0, "500", 60, 5.0, "daily_loss_cap", true},
      {"cap 1500,00", {{"daily_loss_cap", "1500,00"}}, 1500.0, "1500", 60, 5.0, "", true},
      {"minutes 90,0", {{"max_session_minutes", "90,0"}}, 500.0, "500", 90, 5.0, "", true},
      {"minutes 90.5", {{"max_session_minutes", 90.5}}, 500.0, "500", 60, 5.0, "max_session_minutes", true},
      {"minutes -1", {{"max_session_minutes", -1}}, 500.0, "500", 60, 5.0, "max_session_minutes", true},
      {"minutes 1441", {{"max_session_minutes", 1441}}, 500.0, "500", 60, 5.0, "max_session_minutes", true},
      {"minutes 0", {{"max_session_minutes", 0}}, 500.0, "500", 0, 5.0, "", true},
      {"minutes 1440", {{"max_session_minutes", 1440}}, 500.0, "500", 1440, 5.0, "", true},
      {"step 0,01", {{"profit_lock_step", "0,01"}}, 500.0, "500", 60, 0.01, "", true},
      {"step 0.0099", {{"profit_lock_step", 0.0099}}, 500.0, "500", 60, 5.0, "profit_lock_step", true},
      {"all three invalid",
       {{"profit_lock_step", 0}, {"max_session_minutes", "x"}, {"daily_loss_cap", -1}},
       500.0,
       "500",
       60,
       5.0,
       "daily_loss_cap, max_session_minutes, profit_lock_step",
       true},
      {"stop-loss abc",
       {{"active_strategies", {"rirudi", "nada"}}, {"stop_loss_pct", "abc"}, {"divu_consecutive", "9"}},
       500.0,
       "500",
       60,
       5.0,
       "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    baseline();
    const int bad_before = log_count(bad), done_before = log_count(done);
    const int divu_required = engine().status_snapshot()->streak("divu").required;
    // The rule table itself, before anything is touched.
    const auto [risk, invalid] = gui::_cloud_risk_kwargs(c.strat);
    std::string names;
    for (const auto& n : invalid) names += (names.empty() ? "" : ", ") + n;
    EXPECT_EQ(names, c.invalid);
    apply({{"strategies", c.strat}});
    const auto s = engine().status_snapshot();
    EXPECT_EQ(s->daily_loss_cap, c.cap);
    EXPECT_EQ(s->max_session_minutes, c.minutes);
    EXPECT_DOUBLE_EQ(s->profit_lock_step, c.step);
    auto& entries = KvaroAppTestAccess::risk_entries(*app);
    EXPECT_EQ(entry(entries.daily_cap_entry), c.cap_entry);
    EXPECT_EQ(entry(entries.max_minutes_entry), std::to_string(c.minutes));
    EXPECT_EQ(log_count(bad) - bad_before, c.invalid.empty() ? 0 : 1);
    if (!c.invalid.empty()) EXPECT_NE(log_text().find(bad + c.invalid + "\n"), std::string::npos) << log_text();
    EXPECT_EQ(log_count(done) - done_before, c.applied ? 1 : 0);
    if (c.strat.contains("stop_loss_pct")) {
      EXPECT_EQ(entry(entries.sl_entry), c.strat["stop_loss_pct"].get<std::string>());
      EXPECT_DOUBLE_EQ(s->stop_loss_pct, c.applied ? 0.07 : 0.10) << "stop-loss";
    }
    if (std::string(c.name) == "stop-loss abc") {
      // The entries and the active strategies show the record; the engine keeps the rest.
      EXPECT_EQ(entry(KvaroAppTestAccess::config_sheet(*app).divu_consecutive_entry), "9");
      EXPECT_EQ(s->streak("divu").required, divu_required);
      EXPECT_TRUE(s->active.contains("rirudi"));
      EXPECT_FALSE(s->active.contains("divu"));
      for (const auto& [key, var] : KvaroAppTestAccess::left_rail(*app).strat_vars)
        EXPECT_EQ(var->get().truth(), key == "rirudi") << key;
    }
  }
}

TEST_F(CloudSettingsTest, StrategiesWaitForTheMissionsEndAndTheCalibrationDoesNot) {
  open(partial_calibration());
  baseline();
  ScreenCapture* capture = mission::screen_capture_of(app->runner().screen_reader());
  ASSERT_TRUE(capture);
  KvaroAppTestAccess::chromium(*app).observation_chk->deselect();  // a screen mission
  app->mission_control().start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  Json cal = capture->config()->to_dict();
  cal["delay_after_result"] = 1.5;
  apply({{"calibration", cal}, {"strategies", {{"max_session_minutes", 120}, {"stop_loss_pct", "8"}}}});
  const std::string log = log_text();
  EXPECT_NE(log.find("☁️ Nuvem: estratégias e limites serão aplicados quando a missão parar.\n"),
            std::string::npos);
  EXPECT_NE(log.find("☁️ Configurações restauradas da nuvem: calibração\n"), std::string::npos) << log;
  EXPECT_DOUBLE_EQ(capture->config()->delay_after_result, 1.5);
  EXPECT_TRUE(KvaroAppTestAccess::deferred_cloud_strategies(*app).has_value());
  EXPECT_EQ(engine().status_snapshot()->max_session_minutes, 60);
  // The saved file holds the new calibration.
  std::ifstream file(data / "config" / "calibration.json");
  ASSERT_TRUE(file.good());
  EXPECT_DOUBLE_EQ(Json::parse(file)["delay_after_result"].get<double>(), 1.5);

  app->mission_control().request_stop(mission::MissionStop::Window::manual, false);
  ASSERT_TRUE(run_until([this] { return app->stopped > 0 && !app->shared()->is_armed.load(); }, 10000));
  EXPECT_FALSE(KvaroAppTestAccess::deferred_cloud_strategies(*app).has_value());
  EXPECT_EQ(engine().status_snapshot()->max_session_minutes, 120);
  EXPECT_EQ(KvaroAppTestAccess::risk_entries(*app).sl_entry->get(), "8");
  EXPECT_NE(log_text().find("☁️ Configurações restauradas da nuvem: estratégias\n"), std::string::npos);
}

TEST_F(CloudSettingsTest, SwitchedOffSharedTemplatesOnlySayThatTheyAreOff) {
  open(partial_calibration());
  const std::string off = "☁️ Sincronização de templates em nuvem desativada";
  EXPECT_EQ(log_text().find("☁️"), std::string::npos) << "building the main screen scheduled nothing";
  KvaroAppTestAccess::download_shared_templates(*app);
  EXPECT_EQ(log_count(off), 1);
  EXPECT_EQ(log_count("☁️"), 1);
  // The completion of a pass that added three.
  KvaroAppTestAccess::on_shared_templates_done(*app, 3);
  EXPECT_NE(log_text().find("☁️ 3 templates compartilhados baixados\n"), std::string::npos);
}

TEST(CloudCalibrationMerge, TheServerWinsButALocalDelayIsNeverLengthened) {
  // (local delay, server delay, merged delay)
  const std::vector<std::tuple<double, double, double>> cases{
      {2.0, 3.5, 2.0}, {0.0, 3.5, 3.5}, {3.0, 1.0, 1.0}, {2.0, 2.0, 2.0}};
  for (const auto& [local, cloud, want] : cases) {
    CalibrationConfig l;
    l.delay_after_result = local;
    l.chips.set("5", {.x = 1, .y = 2, .name = "5"});
    CalibrationConfig server;
    server.delay_after_result = cloud;
    Json dict = server.to_dict();
    dict.erase("chips");
    const CalibrationConfig merged = gui::_merge_cloud_calibration(l, dict);
    EXPECT_DOUBLE_EQ(merged.delay_after_result, want) << local << " " << cloud;
    // A key the server lacks takes the class default, not the local value.
    EXPECT_EQ(merged.chips, CalibrationConfig::default_chips());
    EXPECT_DOUBLE_EQ(l.delay_after_result, local) << "the local record is not changed";
  }
}

TEST_F(CloudSettingsTest, SwitchedOffApplyPushesNothing) {
  test::ReleaseService service;
  service.trust();
  update::reset_server_client();
  open(partial_calibration());
  // No load was scheduled at start-up and Apply starts no push.
  KvaroAppTestAccess::apply_config(*app);
  std::set<std::string> names;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir)) {
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name)) names.insert(name);
    }
    ::closedir(dir);
  }
  EXPECT_FALSE(names.count("CloudSettingsPus")) << "thread names are cut to 15 bytes";
  EXPECT_FALSE(names.count("CloudSettingsLo"));
  run_until([] { return false; }, 1000);
  EXPECT_TRUE(service.received().empty());
  update::testonly::reset();
  update::reset_server_client();
}

}  // namespace
}  // namespace kvaro::testing
