#pragma once
// Prepares a program folder for a screen mission against the fixture table
// (tests/fixtures/table): the calibration that matches the table's layout, saved where
// the program reads it; a template folder made from the table's own pockets, captured
// through the platform's screen grab and stored by the template store itself; and a
// profile with a bankroll. Header-only; needs an X display showing the table (see
// private_display.hpp) and links kvaro_core.
//
// Typical use (the table must be visible and not covered while the templates are taken):
//   test::PrivateDisplay x; x.start_wm();
//   testing::FixtureTable table({"-geometry", "+40+30"});
//   testing::FixtureScreen screen = testing::prepare_fixture_screen(table, app_dir);
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "../fixtures/table/table_fixture.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/strategy_tuning.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/runtime/paths.hpp"
#include "core/screen/calibration.hpp"
#include "core/screen/screen_capture.hpp"
#include "core/screen/screen_frame.hpp"

namespace kvaro::testing {

struct FixtureScreenOptions {
  // The table window's title (the table's -title option), which the calibration names
  // as the casino window.
  std::string window_title = "Mesa de Teste";
  bool require_active_window = false;
  // The profile made for the mission; an empty name makes none.
  std::string profile = "ana";
  double bankroll = 1000.0;
  // The calibration's play-loop timings (seconds).
  double delay_after_result = 3.0;
  double min_spin_interval = 15.0;
  // The chip the screen bets are made of.
  std::string bet_chip = "5";
  // A second table's options (another -scale, say; empty: none): each number is filed
  // again from the pockets it draws, as a collector files a number seen more than once,
  // so that the table's limits are derived from its numbers' own templates.
  std::vector<std::string> second_table;
};

// Where the program at one program folder reads and writes (its own layout).
inline Paths fixture_program_paths(const std::filesystem::path& app_dir) {
  return Paths(LaunchFacts{.packaged = true, .resource_dir = {}, .app_dir = app_dir});
}

// The calibration whose result regions, chips, bet spots and buttons are the table's
// (root coordinates of its layout).
inline CalibrationConfig fixture_calibration(const FixtureTable& table, const FixtureScreenOptions& options = {}) {
  const TableRect& result = table.result();
  const TableRect& previous = table.previous();
  const auto& points = table.points();
  auto point = [&](const std::string& area, const std::string& name) {
    auto it = points.find(area);
    if (it == points.end()) throw std::runtime_error("a mesa de teste não mostra a área " + area);
    return ClickPosition{.x = it->second.x, .y = it->second.y, .name = name};
  };
  CalibrationConfig c;
  c.roi_result = Region{.x = result.x, .y = result.y, .width = result.w, .height = result.h, .name = "resultado"};
  c.roi_result_previous =
      Region{.x = previous.x, .y = previous.y, .width = previous.w, .height = previous.h, .name = "resultado_anterior"};
  c.delay_after_result = options.delay_after_result;
  c.min_spin_interval = options.min_spin_interval;
  // Every calibrated map keeps its keys and point names; only the positions are the table's.
  auto place = [&](PositionMap& map, const std::string& prefix) {
    PositionMap placed;
    for (const auto& [key, pos] : map.entries()) placed.set(key, point(prefix + key, pos.name));
    map = std::move(placed);
  };
  place(c.chips, "chip:");
  place(c.double_streets, "street:");
  place(c.dozens, "dozen:");
  place(c.columns, "column:");
  c.bet_chip = options.bet_chip;
  c.red_position = point("red", c.red_position.name);
  c.black_position = point("black", c.black_position.name);
  c.low_position = point("low", c.low_position.name);
  c.high_position = point("high", c.high_position.name);
  c.even_position = point("even", c.even_position.name);
  c.odd_position = point("odd", c.odd_position.name);
  c.confirm_bet = point("confirm", c.confirm_bet.name);
  c.clear_bet = point("clear", c.clear_bet.name);
  c.target_window_title = options.window_title;
  c.require_active_window = options.require_active_window;
  // The template folder is made once from all 37 pockets; nothing is collected during a run.
  c.auto_collect_templates = false;
  c.is_calibrated = true;
  c.last_calibration = "2026-01-01T00:00:00";
  return c;
}

// A screen reader over the program folder's calibration and templates, reading with the
// templates alone (no text recognition, no model).
inline ScreenCaptureSetup fixture_reader_setup(const std::filesystem::path& app_dir) {
  const Paths p = fixture_program_paths(app_dir);
  ScreenCaptureSetup s;
  s.config_dir = p.config_dir;
  s.calibration_file = p.calibration_file;
  s.templates_dir = p.templates_dir;
  s.model_path = p.config_dir / "sem_modelo.onnx";
  s.ocr_available = false;
  return s;
}

// Shows every pocket 0-36 on the table and stores each one's capture of the result
// region as that number's template. Throws when a pocket cannot be shown, captured or
// stored (with `again`, a capture the store refuses as too like the number's first is
// left out).
inline void build_fixture_templates(FixtureTable& table, ScreenCapture& reader, bool again = false) {
  cv::Mat previous;
  for (int n = 0; n <= 36; ++n) {
    if (table.command("show " + std::to_string(n)) != "ok show")
      throw std::runtime_error("a mesa de teste não mostrou " + std::to_string(n));
    // The answer comes once the pocket is drawn; the grab may still see the last one.
    cv::Mat image;
    for (int attempt = 0; attempt < 50; ++attempt) {
      image = reader.capture_roi();
      if (previous.empty() || cv::norm(image, previous, cv::NORM_INF) > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!previous.empty() && cv::norm(image, previous, cv::NORM_INF) == 0)
      throw std::runtime_error("a captura não mudou para " + std::to_string(n));
    if (!reader.template_matcher().save_template(n, image) && !again)
      throw std::runtime_error("modelo não gravado para " + std::to_string(n));
    previous = image.clone();
  }
  reader.template_matcher().wait_for_limits();
}

// Makes the profile (or opens it) with the bankroll, as the program keeps it.
inline void seed_fixture_profile(const std::filesystem::path& app_dir, const std::string& name, double bankroll) {
  DataManager dm(fixture_program_paths(app_dir).data_dir);
  if (!dm.activate_profile(name, true).first) throw std::runtime_error("perfil não criado: " + name);
  dm.update_bankroll(bankroll);
  dm.clear_active_profile();
}

// The profile plays Divu alone: a bet of `unit` against a run of `run` of one colour.
inline void play_divu_alone(const std::filesystem::path& data_dir, const std::string& profile = "ana", int run = 3,
                            double unit = 5.0) {
  UserSettingsFile settings(data_dir);
  auto values = strategy_tuning::defaults();
  values["divu_consecutive"] = run;
  values["divu_base_unit"] = unit;
  strategy_tuning::save_fields(settings, profile, values);
  strategy_tuning::save_active(settings, profile, {"divu"});
}

struct FixtureScreen {
  CalibrationConfig calibration;
  std::filesystem::path calibration_file, templates_dir, data_dir;
};

// The whole preparation of `app_dir` (created when missing): calibration saved, the 37
// templates taken (and those of a second table the store takes), the profile seeded. The
// table ends showing 36.
inline FixtureScreen prepare_fixture_screen(FixtureTable& table, const std::filesystem::path& app_dir,
                                            const FixtureScreenOptions& options = {}) {
  if (!table.ready()) throw std::runtime_error("a mesa de teste não está pronta");
  const Paths p = fixture_program_paths(app_dir);
  std::filesystem::create_directories(p.config_dir);
  std::filesystem::create_directories(p.data_dir);
  std::filesystem::create_directories(p.log_dir);
  load_screen_frame(p.log_dir);  // once per process; later calls change nothing
  FixtureScreen out{fixture_calibration(table, options), p.calibration_file, p.templates_dir, p.data_dir};
  {
    ScreenCapture reader(fixture_reader_setup(app_dir));
    reader.set_config(out.calibration);
    if (!reader.save_config()) throw std::runtime_error("calibração não gravada em " + p.calibration_file.string());
    build_fixture_templates(table, reader);
    if (!options.second_table.empty()) {
      FixtureTable other(options.second_table);
      if (!other.ready()) throw std::runtime_error("a segunda mesa de teste não está pronta");
      CalibrationConfig at_other = out.calibration;
      const TableRect& r = other.result();
      at_other.roi_result = Region{.x = r.x, .y = r.y, .width = r.w, .height = r.h, .name = "resultado"};
      reader.set_config(at_other);
      build_fixture_templates(other, reader, true);
    }
  }
  if (!options.profile.empty()) seed_fixture_profile(app_dir, options.profile, options.bankroll);
  return out;
}

}  // namespace kvaro::testing
