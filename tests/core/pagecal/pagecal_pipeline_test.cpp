// The offline and live pipelines and chip propagation on real files: golden
// outputs, what each refusal leaves written, and crashes at every write.
#include <gtest/gtest.h>

#include <string>

#include "core/pagecal/pagecal_support.hpp"
#include "support/crash_loop.hpp"
#include "test_support.hpp"
#include "util/py_json_reader.hpp"
#include "util/pyjson.hpp"

namespace kvaro::test {
namespace {

using pagecal::DomCalibrationError;
using pagecal::Json;

std::string golden(const std::string& name) { return read_file(fixture("expected/" + name)); }
Json live_snapshot() { return py_json_loads(read_file(fixture("live_snapshot.json"))); }

class PipelineTest : public PageCalTest {
 protected:
  void SetUp() override {
    PageCalTest::SetUp();
    copy_fixture_inputs();
    cal_path = pagecal::DEFAULT_CALIB();
    input = read_file(cal_path);
  }
  std::string written(const fs::path& p) { return with_golden_stamp(read_file(p)); }
  fs::path cal_path;
  std::string input;
};

TEST_F(PipelineTest, OfflineRunWritesTheGoldenFiles) {
  const Json rep = pagecal::auto_calibrate();
  EXPECT_FALSE(rep.contains("error"));
  EXPECT_EQ(read_file(pagecal::DEFAULT_DOM_MAP()), golden("playtech_dom_map.json"));
  EXPECT_EQ(read_file(pagecal::DEFAULT_CALIB_AUTO()), golden("calibration_auto.json"));
  EXPECT_EQ(written(cal_path), golden("calibration.offline.json"));
  const std::string backup = cal_path.string() + ".pre_autocal.bak";
  EXPECT_EQ(read_file(backup), input);
  std::vector<std::string> keys;
  for (const auto& [k, v] : rep.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"affine", "anchors", "rms", "max", "per_anchor", "tol_px", "written",
                                            "fill", "calibration_auto", "dom_map", "backup"}));
  EXPECT_EQ(rep["written"], true);
  EXPECT_EQ(rep["backup"], backup);
  EXPECT_EQ(rep["tol_px"], 15);
  EXPECT_EQ(rep["dom_map"], pagecal::DEFAULT_DOM_MAP().string());
  EXPECT_EQ(dumps(rep["fill"]["dozens"]), R"(["13-24", "25-36"])");

  // A second run backs up what the first one wrote.
  const std::string first = read_file(cal_path);
  pagecal::auto_calibrate();
  EXPECT_EQ(read_file(backup), first);
}

TEST_F(PipelineTest, OfflineRefusalsLeaveTheCalibrationAlone) {
  // Over the tolerance: the page map and the side file are written, nothing else.
  Json rep = pagecal::auto_calibrate(pagecal::DEFAULT_BET_DUMP(), cal_path, pagecal::DEFAULT_DOM_MAP(),
                                     pagecal::DEFAULT_CALIB_AUTO(), 1);
  EXPECT_EQ(rep["error"], "erro MAX 1.4px > tolerancia 1px — calibration.json NAO foi alterado");
  EXPECT_EQ(rep["written"], false);
  EXPECT_TRUE(rep["fill"].is_null());
  EXPECT_EQ(read_file(cal_path), input);
  EXPECT_FALSE(fs::exists(cal_path.string() + ".pre_autocal.bak"));
  EXPECT_EQ(read_file(pagecal::DEFAULT_CALIB_AUTO()), golden("calibration_auto.json"));
  // At the tolerance it passes; without writing the fill is reported and nothing changes.
  rep = pagecal::auto_calibrate(pagecal::DEFAULT_BET_DUMP(), cal_path, pagecal::DEFAULT_DOM_MAP(),
                                pagecal::DEFAULT_CALIB_AUTO(), 1.4, false);
  EXPECT_FALSE(rep.contains("error"));
  EXPECT_FALSE(rep.contains("backup"));
  EXPECT_EQ(rep["fill"]["spots"].size(), 4u);
  EXPECT_EQ(read_file(cal_path), input);

  // Too few anchors: the page map is written, the side file is not.
  fs::remove(pagecal::DEFAULT_DOM_MAP());
  fs::remove(pagecal::DEFAULT_CALIB_AUTO());
  Json cal = py_json_loads(input);
  cal.erase("red_position");
  cal.erase("black_position");
  cal.erase("columns");
  write_json(cal_path, cal);
  try {
    pagecal::auto_calibrate();
    ADD_FAILURE();
  } catch (const DomCalibrationError& e) {
    EXPECT_STREQ(e.what(), "poucas ancoras (2) — calibre >=4 posicoes a mao");
  }
  EXPECT_TRUE(fs::exists(pagecal::DEFAULT_DOM_MAP()));
  EXPECT_FALSE(fs::exists(pagecal::DEFAULT_CALIB_AUTO()));
  // A missing calibration file is no refusal.
  fs::remove(cal_path);
  EXPECT_THROW(pagecal::auto_calibrate(), FileError);
}

TEST_F(PipelineTest, LiveSolveWritesTheGoldenBaselineAndCalibration) {
  const Json rep = pagecal::auto_calibrate_live(live_snapshot());
  EXPECT_EQ(rep["mode"], "solve");
  EXPECT_EQ(written(pagecal::DEFAULT_LIVE_BASELINE()), golden("live_baseline.json"));
  EXPECT_EQ(written(cal_path), golden("calibration.live.json"));
  EXPECT_EQ(read_file(cal_path.string() + ".pre_live.bak"), input);
  std::vector<std::string> keys;
  for (const auto& [k, v] : rep.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "affine", "tol_px", "written", "anchors", "rms", "max", "screen",
                                            "frames", "fill", "backup"}));
  EXPECT_EQ(dumps(rep["screen"]), R"({"sx": 120, "sy": 40, "dpr": 1.25})");
  EXPECT_EQ(rep["frames"], 2);
  EXPECT_EQ(rep["written"], true);
  EXPECT_FALSE(fs::exists(pagecal::DEFAULT_DOM_MAP()));
  EXPECT_FALSE(fs::exists(pagecal::DEFAULT_CALIB_AUTO()));

  // Chip propagation from that baseline, anchored on the calibration's bet chip (2.5).
  const std::string live_written = read_file(cal_path);
  const Json chips = pagecal::propagate_chips_from_baseline();
  EXPECT_EQ(chips["anchor"], "2.5");
  EXPECT_EQ(chips["count"], 7);
  EXPECT_EQ(chips["written"], true);
  EXPECT_EQ(written(cal_path), golden("calibration.chipprop.json"));
  EXPECT_EQ(read_file(cal_path.string() + ".pre_chipprop.bak"), live_written);
  const std::string after = read_file(cal_path);
  EXPECT_FALSE(
      pagecal::propagate_chips_from_baseline(cal_path, pagecal::DEFAULT_LIVE_BASELINE(), "", false).contains("backup"));
  EXPECT_EQ(read_file(cal_path), after);
}

TEST_F(PipelineTest, LiveLocatorCheckAndPageMap) {
  fs::remove(cal_path);  // the check comes before any file is read
  const std::string short_text =
      R"({"error": "poucos locators ao vivo — a mesa Playtech está aberta e visível?", "mode": null})";
  EXPECT_EQ(dumps(pagecal::auto_calibrate_live(std::nullopt)), short_text);
  EXPECT_EQ(dumps(pagecal::auto_calibrate_live(Json{{"locators", nullptr}})), short_text);
  Json dozens = {{"locators",
                  {{{"loc", "betPlace.dozen-1st12"}, {"x", 1}, {"y", 1}, {"w", 2}, {"h", 2}},
                   {{"loc", "betPlace.dozen-2nd12"}, {"x", 5}, {"y", 1}, {"w", 2}, {"h", 2}},
                   {{"loc", "betPlace.dozen-3rd12"}, {"x", 9}, {"y", 1}, {"w", 2}, {"h", 2}}}}};
  EXPECT_EQ(dumps(pagecal::auto_calibrate_live(dozens)), short_text);
  dozens["locators"].push_back({{"loc", "betPlace.line-4-5-6-7-8-9"}, {"x", 3}, {"y", 3}, {"w", 2}, {"h", 2}});
  EXPECT_THROW(pagecal::auto_calibrate_live(dozens), FileError);  // goes on to read the calibration
  write(cal_path, input);
  EXPECT_EQ(dumps(pagecal::auto_calibrate_live(dozens)),
            R"({"error": "poucas ancoras (2) — calibre >=4 posicoes a mao", "mode": "solve"})");
  EXPECT_EQ(read_file(cal_path), input);
  EXPECT_FALSE(fs::exists(pagecal::DEFAULT_LIVE_BASELINE()));

  const Json m = pagecal::build_dom_map_from_locators(
      Json::array({{{"loc", "betPlace.column-1"}, {"x", 10}, {"y", 20}, {"w", 33}, {"h", 0}},
                   {{"x", 1}},
                   {{"loc", ""}},
                   {{"loc", "chipsPanel.chip500"}, {"x", 1}, {"y", 2}},
                   {{"loc", "chipsPanel.chip50"}, {"x", 7}, {"y", 8}, {"w", 0.0}},
                   {{"loc", "betPlace.column-1"}, {"x", 0.15}, {"y", 0}, {"w", 0}, {"h", 0}}}));
  EXPECT_EQ(dumps(m["locators"]),
            R"({"betPlace.column-1": {"cx": 0.1, "cy": 0.0, "w": 0, "h": 0, "tag": "", "n": 1, "spread": 0}, )"
            R"("chipsPanel.chip500": {"cx": 1.0, "cy": 2.0, "w": 0, "h": 0, "tag": "", "n": 1, "spread": 0}, )"
            R"("chipsPanel.chip50": {"cx": 7.0, "cy": 8.0, "w": 0, "h": 0, "tag": "", "n": 1, "spread": 0}})");
  EXPECT_EQ(dumps(m["chips"]), R"(["chipsPanel.chip50", "chipsPanel.chip500"])");
  EXPECT_EQ(dumps(pagecal::build_dom_map_from_locators(
                Json::array({{{"loc", "betPlace.column-1"}, {"x", 10}, {"y", 20}, {"w", 33}, {"h", 0}}}))["locators"]),
            R"({"betPlace.column-1": {"cx": 26.5, "cy": 20.0, "w": 33, "h": 0, "tag": "", "n": 1, "spread": 0}})");
}

class LiveModeTest : public PipelineTest {
 protected:
  Json snapshot_at(Json sx, Json sy, Json dpr = 1) {
    Json s = live_snapshot();
    s["top_geom"] = {{"sx", sx}, {"sy", sy}, {"dpr", dpr}};
    if (sx.is_null()) s["top_geom"].erase("sx");
    return s;
  }
  // A baseline fitted on the fixture snapshot's table page (or on `page`).
  void baseline(Json affine, Json sx, Json sy, Json page = "https://mesa.invalid") {
    Json b = {{"affine", affine}, {"sx", sx}, {"sy", sy}, {"dpr", 1}, {"dom_chips", Json::object()}, {"ts", "x"}};
    if (!page.is_null()) b["table_page"] = page;
    write_json(pagecal::DEFAULT_LIVE_BASELINE(), b);
  }
};

TEST_F(LiveModeTest, MovedWindowAdjustsTheStoredFit) {
  const Json fitted = {{"x", {1.25, 100.0}}, {"y", {1.25, 200.0}}};
  baseline(fitted, 100, 50);
  EXPECT_EQ(pagecal::auto_calibrate_live(snapshot_at(101, 50))["mode"], "solve");  // moved by 1: not moved
  baseline(fitted, 100, 50);
  EXPECT_EQ(pagecal::auto_calibrate_live(snapshot_at(101, 51))["mode"], "adjust");

  // The adjust example, with a calibration that holds no anchor at all.
  write_json(cal_path, Json::object());
  baseline(fitted, 0, 0);
  const Json rep = pagecal::auto_calibrate_live(snapshot_at(40, 0, 1.5));
  EXPECT_EQ(rep["mode"], "adjust");
  EXPECT_EQ(dumps(rep["affine"]), R"({"x": [1.25, 160.0], "y": [1.25, 200.0]})");
  EXPECT_TRUE(rep["anchors"].is_null() && rep["rms"].is_null() && rep["max"].is_null());
  EXPECT_EQ(rep["written"], true);
  const Json cal = py_json_loads(read_file(cal_path));
  // The red spot's live box is (40, 420, 90, 41): centre (85, 440.5).
  EXPECT_EQ(dumps(cal["red_position"]), R"({"x": 266, "y": 751, "name": "red"})");
  const Json stored = py_json_loads(read_file(pagecal::DEFAULT_LIVE_BASELINE()));
  EXPECT_EQ(dumps(stored["affine"]), R"({"x": [1.25, 160.0], "y": [1.25, 200.0]})");
  EXPECT_EQ(stored["sx"], 40);
  EXPECT_EQ(stored["dpr"], 1.5);
  EXPECT_EQ(stored["dom_chips"].size(), 7u);
}

// The baseline shifts only for the page it was fitted on: a moved window showing
// another page's table (or a baseline naming no page) is solved against the hand
// anchors, whose gate refuses a layout that does not fit them.
TEST_F(LiveModeTest, AnotherPageIsNeverAdjustedOnlySolved) {
  const Json fitted = {{"x", {1.25, 100.0}}, {"y", {1.25, 200.0}}};
  struct Case {
    const char* name;
    Json baseline_page;
    std::string table_url;
  };
  const std::vector<Case> cases = {
      {"another origin", "https://mesa.invalid", "http://127.0.0.1:8081/mesa"},
      {"another port", "https://mesa.invalid", "https://mesa.invalid:8443/iframe"},
      {"no page in the baseline", nullptr, "https://mesa.invalid/iframe"},
      {"no page in either", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(cal_path, input);
    baseline(fitted, 100, 50, c.baseline_page);
    Json snap = snapshot_at(160, 90);
    snap["table_url"] = c.table_url;
    const Json rep = pagecal::auto_calibrate_live(snap);
    EXPECT_EQ(rep["mode"], "solve");
    EXPECT_EQ(rep["anchors"], 5);
  }
  // The same page, in another letter case and with its own path and query: adjusted.
  baseline(fitted, 100, 50);
  Json snap = snapshot_at(160, 90);
  snap["table_url"] = "HTTPS://Mesa.Invalid/outra?token=1";
  EXPECT_EQ(pagecal::auto_calibrate_live(snap)["mode"], "adjust");
  EXPECT_EQ(py_json_loads(read_file(pagecal::DEFAULT_LIVE_BASELINE()))["table_page"], "https://mesa.invalid");
}

TEST_F(LiveModeTest, BaselineOnlyFromAcceptedSolvesWithAKnownPosition) {
  // Without "sx": solve, and no baseline is stored.
  Json rep = pagecal::auto_calibrate_live(snapshot_at(nullptr, 40, 0));
  EXPECT_EQ(rep["mode"], "solve");
  EXPECT_EQ(dumps(rep["screen"]), R"({"sx": null, "sy": 40, "dpr": 1})");
  EXPECT_FALSE(fs::exists(pagecal::DEFAULT_LIVE_BASELINE()));

  // A fit the gate refuses leaves the baseline and the calibration as they were.
  write(cal_path, input);
  const Json old_fit = {{"x", {9.0, 9.0}}, {"y", {9.0, 9.0}}};
  baseline(old_fit, 120, 40);
  const std::string old_base = read_file(pagecal::DEFAULT_LIVE_BASELINE());
  rep = pagecal::auto_calibrate_live(snapshot_at(120, 40), cal_path, pagecal::DEFAULT_LIVE_BASELINE(), 1);
  EXPECT_EQ(rep["error"], "erro MAX 8.0px > 1px — confira as âncoras manuais (alguma pode estar no lugar errado)");
  EXPECT_FALSE(rep.contains("fill"));
  EXPECT_EQ(rep["written"], false);
  EXPECT_EQ(read_file(pagecal::DEFAULT_LIVE_BASELINE()), old_base);
  EXPECT_EQ(read_file(cal_path), input);

  // write false: the fill is reported, the baseline stored, the calibration untouched.
  rep = pagecal::auto_calibrate_live(snapshot_at(120, 40, 1.25), cal_path, pagecal::DEFAULT_LIVE_BASELINE(), 15, false);
  EXPECT_TRUE(rep.contains("fill"));
  EXPECT_FALSE(rep.contains("backup"));
  EXPECT_EQ(read_file(cal_path), input);
  EXPECT_EQ(written(pagecal::DEFAULT_LIVE_BASELINE()), golden("live_baseline.json"));
}

TEST_F(LiveModeTest, AFailedBaselineWriteIsLoggedAndTheRunGoesOn) {
  auto log = capture("Kvaro.PageCal");
  const fs::path blocked = root / "config" / "blocked";
  fs::create_directories(blocked / "inside");  // a folder where the file should be
  const Json rep = pagecal::auto_calibrate_live(snapshot_at(120, 40), cal_path, blocked);
  EXPECT_EQ(rep["written"], true);
  bool warned = false;
  for (const auto& l : log->lines())
    warned |= l.rfind("WARNING|Kvaro.PageCal|Linha de base ao vivo não gravada", 0) == 0;
  EXPECT_TRUE(warned);
}

TEST_F(PipelineTest, ACrashAtAnyWriteLeavesWholeFiles) {
  const Json snap = live_snapshot();
  const std::string new_cal = golden("calibration.live.json");
  const std::string new_base = golden("live_baseline.json");
  const std::string backup = cal_path.string() + ".pre_live.bak";
  const int points = crash_at_every_file_operation(
      [&] {
        write(cal_path, input);
        fs::remove(backup);
        fs::remove(pagecal::DEFAULT_LIVE_BASELINE());
      },
      [&] { pagecal::auto_calibrate_live(snap); },
      [&](int n) {
        const std::string cal = written(cal_path);
        EXPECT_TRUE(cal == input || cal == new_cal) << "crash " << n;
        if (cal == new_cal) {
          EXPECT_EQ(read_file(backup), input);
        }
        if (fs::exists(backup)) {
          EXPECT_EQ(read_file(backup), input);
        }
        if (fs::exists(pagecal::DEFAULT_LIVE_BASELINE())) {
          EXPECT_EQ(written(pagecal::DEFAULT_LIVE_BASELINE()), new_base) << "crash " << n;
        }
      });
  EXPECT_GE(points, 6);
}

}  // namespace
}  // namespace kvaro::test
