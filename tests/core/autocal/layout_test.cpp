// Casino layouts: the record and its store, the application at an anchor on screens
// of other sizes, and the extraction from a finished calibration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "autocal_support.hpp"
#include "core/autocal/casino_layout.hpp"

namespace kvaro {
namespace {

using autocaltest::keys_of;
using autocaltest::LogLines;
using autocaltest::read_text;
using autocaltest::TempDir;
using autocaltest::write_text;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

TEST(LayoutStore, RecordDefaultsFromDictAndFileRoundTrip) {
  CasinoLayout fresh;
  EXPECT_EQ(fresh.name, "default");
  EXPECT_EQ(fresh.anchor_description, "Centro da area de resultado");
  EXPECT_EQ(keys_of(fresh.chips), (std::vector<std::string>{"1", "5", "10", "25", "50", "100"}));
  EXPECT_EQ(keys_of(fresh.to_dict()),
            (std::vector<std::string>{"name", "description", "base_resolution", "anchor_description", "roi_result",
                                      "roi_result_previous", "chips", "double_streets", "dozens", "columns",
                                      "simple_bets", "actions"}));
  fresh.chips.erase("1");
  EXPECT_EQ(CasinoLayout{}.chips.size(), 6u);
  EXPECT_EQ(CasinoLayout::from_dict(ordered_json::object()), CasinoLayout{});
  const CasinoLayout one_chip = CasinoLayout::from_dict({{"chips", {{"5", {{"dx", 1}, {"dy", 2}}}}}, {"zzz", 1}});
  EXPECT_EQ(keys_of(one_chip.chips), std::vector<std::string>{"5"});
  EXPECT_EQ(one_chip.dozens, CasinoLayout::default_dozens());

  TempDir dir;
  CasinoLayout agata;
  agata.name = "Cassino  Ágata 2.0";
  const fs::path path = save_layout(agata, dir.path());
  EXPECT_EQ(path, dir.path() / "CassinoÁgata20.json");
  EXPECT_EQ(list_layouts(dir.path()), std::vector<std::string>{"CassinoÁgata20"});
  EXPECT_EQ(load_layout("CassinoÁgata20", dir.path()), agata);
  const std::string text = read_text(path);
  EXPECT_EQ(text.rfind("{\n  \"name\": \"Cassino  Ágata 2.0\",\n", 0), 0u) << text;
  EXPECT_NE(text.back(), '\n');
}

TEST(LayoutStore, UnusableFilesAndNamesGiveNone) {
  TempDir dir;
  for (const auto& [name, text] : {std::pair{"invalido", "{"}, {"lista", "[]"}, {"bom", "\xEF\xBB\xBF{}"}}) {
    write_text(dir / (std::string(name) + ".json"), text);
    LogLines log("Kvaro.AutoCal");
    EXPECT_FALSE(load_layout(name, dir.path())) << name;
    EXPECT_EQ(log.count(std::string("Erro ao carregar layout ") + name + ": ", "WARNING"), 1) << log.all();
  }
  LogLines log("Kvaro.AutoCal");
  EXPECT_FALSE(load_layout("ausente", dir.path()));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(load_layout("../invalido", dir.path() / "x"));
  EXPECT_EQ(log.count("Erro ao carregar layout ../invalido", "WARNING"), 1);
  fs::create_directories(dir / "l");
  for (const char* f : {"a.json", "b.JSON", "notes.txt"}) write_text(dir / "l" / f, "{}");
  EXPECT_EQ(list_layouts(dir / "l"), std::vector<std::string>{"a"});
  EXPECT_TRUE(list_layouts(dir / "sem").empty());
}

TEST(LayoutApply, ScalesTruncatesAndClampsAsAuthored) {
  const CasinoLayout d;
  struct Case {
    const char* what;
    int ax, ay, sw, sh;
    const char* key;
    const char* sub;  // an entry of a table, or null
    int x, y;
  };
  const Case cases[] = {
      {"base roi", 960, 500, 1920, 1080, "roi_result", nullptr, 960, 500},
      {"base previous", 960, 500, 1920, 1080, "roi_result_previous", nullptr, 960, 460},
      {"base chip", 960, 500, 1920, 1080, "chips", "1", 640, 780},
      {"base street", 960, 500, 1920, 1080, "double_streets", "4-9", 780, 620},
      {"base dozen", 960, 500, 1920, 1080, "dozens", "1-12", 810, 700},
      {"base column", 960, 500, 1920, 1080, "columns", "col_1", 1230, 560},
      {"base confirm", 960, 500, 1920, 1080, "confirm_bet", nullptr, 1160, 800},
      {"base clear", 960, 500, 1920, 1080, "clear_bet", nullptr, 760, 800},
      {"base red", 960, 500, 1920, 1080, "red_position", nullptr, 900, 740},
      {"720p chip truncated", 640, 360, 1280, 720, "chips", "1", 426, 546},
      {"720p previous", 640, 360, 1280, 720, "roi_result_previous", nullptr, 640, 333},
      {"1366 chip", 683, 384, 1366, 768, "chips", "1", 455, 583},
      {"1366 column", 683, 384, 1366, 768, "columns", "col_3", 875, 512},
      {"1440p chip", 1280, 720, 2560, 1440, "chips", "1", 853, 1093},
      {"previous not clamped", 100, 20, 1280, 720, "roi_result_previous", nullptr, 100, -6},
      {"chip clamped left", 100, 20, 1280, 720, "chips", "1", 0, 206},
      {"clear clamped", 100, 20, 1280, 720, "clear_bet", nullptr, 0, 220},
      {"column clamped right", 1900, 1000, 1920, 1080, "columns", "col_1", 1919, 1060},
      {"column clamped corner", 1900, 1000, 1920, 1080, "columns", "col_3", 1919, 1079},
  };
  for (const auto& c : cases) {
    const ordered_json out = apply_layout(c.ax, c.ay, d, c.sw, c.sh);
    const ordered_json& v = c.sub ? out[c.key][c.sub] : out[c.key];
    EXPECT_EQ(v["x"], c.x) << c.what;
    EXPECT_EQ(v["y"], c.y) << c.what;
  }
  const ordered_json base = apply_layout(960, 500, d);
  EXPECT_EQ(base["roi_result"],
            (ordered_json{{"x", 960}, {"y", 500}, {"width", 23}, {"height", 23}, {"name", "resultado"}}));
  EXPECT_EQ(base["chips"]["1"]["name"], "ficha_1");
  EXPECT_EQ(base["double_streets"]["4-9"]["name"], "linha_4-9");
  EXPECT_EQ(base["columns"]["col_1"]["name"], "coluna_col_1");
  EXPECT_EQ(base["red_position"]["name"], "red");
  EXPECT_EQ(base["confirm_bet"]["name"], "confirmar");
  EXPECT_EQ(base["is_calibrated"], true);
  EXPECT_EQ(apply_layout(1280, 720, d, 2560, 1440)["roi_result"]["width"], 23);

  CasinoLayout sparse;
  sparse.chips = ordered_json::object();
  sparse.actions = {{"confirm", {{"dx", 1}}}};
  sparse.simple_bets = {{"red", {{"dx", 1}, {"dy", 1}}}, {"zero", {{"dx", 0}, {"dy", 0}}}};
  const ordered_json out = apply_layout(960, 500, sparse);
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"roi_result", "roi_result_previous", "chips", "double_streets",
                                                    "dozens", "columns", "confirm_bet", "clear_bet", "red_position",
                                                    "black_position", "low_position", "high_position", "even_position",
                                                    "odd_position", "is_calibrated", "zero"}));
  EXPECT_EQ(out["chips"], ordered_json::object());
  EXPECT_EQ(out["clear_bet"], ordered_json::object());
  EXPECT_EQ(out["odd_position"], ordered_json::object());
  EXPECT_EQ(out["confirm_bet"], (ordered_json{{"x", 961}, {"y", 500}, {"name", "confirmar"}}));
  EXPECT_EQ(out["zero"], (ordered_json{{"x", 960}, {"y", 500}, {"name", "zero"}}));
}

TEST(LayoutApply, BaseResolutionReadWithPythonIntRules) {
  for (const char* ok : {"1920x1080x60", " 1920 x 1080", "1_920x1080"}) {
    CasinoLayout l;
    l.base_resolution = ok;
    EXPECT_EQ(apply_layout(960, 500, l)["chips"]["1"]["x"], 640) << ok;
  }
  for (const char* bad : {"1920X1080", "1920", "x1080", "1920.0x1080", "0x1080", "1920x0", ""}) {
    CasinoLayout l;
    l.base_resolution = bad;
    EXPECT_THROW(apply_layout(960, 500, l), std::invalid_argument) << bad;
  }
  CasinoLayout null_table;
  null_table.dozens = nullptr;
  EXPECT_THROW(apply_layout(960, 500, null_table), std::invalid_argument);
}

TEST(LayoutExtract, OffsetsFromTheAnchorOverTheDefaults) {
  const ordered_json calibration = {{"roi_result", {{"x", 950}, {"y", 120}, {"width", 60}, {"height", 40}}},
                                    {"roi_result_previous", {{"x", 0}, {"y", 96}}},
                                    {"chips", {{"0.5", {{"x", 0}, {"y", 0}}}, {"5", {{"x", 400}, {"y", 820}}}}},
                                    {"red_position", {{"x", 0}, {"y", 300}}},
                                    {"black_position", {{"x", 1000}, {"y", 600}}},
                                    {"confirm_bet", {{"x", 970}, {"y", 545}}}};
  const CasinoLayout l = extract_layout_from_config(calibration, 960, 540, "Mesa", "2560x1440");
  EXPECT_EQ(l.name, "Mesa");
  EXPECT_EQ(l.base_resolution, "2560x1440");
  EXPECT_EQ(l.roi_result, (ordered_json{{"dx", -10}, {"dy", -420}, {"w", 60}, {"h", 40}}));
  EXPECT_EQ(l.roi_result_previous, CasinoLayout::default_roi_result_previous());
  EXPECT_EQ(keys_of(l.chips), (std::vector<std::string>{"1", "5", "10", "25", "50", "100", "0.5"}));
  EXPECT_EQ(l.chips["5"], (ordered_json{{"dx", -560}, {"dy", 280}}));
  EXPECT_EQ(l.chips["0.5"], (ordered_json{{"dx", -960}, {"dy", -540}}));
  EXPECT_EQ(l.simple_bets["red"], CasinoLayout::default_simple_bets()["red"]);
  EXPECT_EQ(l.simple_bets["black"], (ordered_json{{"dx", 40}, {"dy", 60}}));
  EXPECT_EQ(l.actions["confirm"], (ordered_json{{"dx", 10}, {"dy", 5}}));
  EXPECT_EQ(l.actions["clear"], CasinoLayout::default_actions()["clear"]);

  const CasinoLayout empty = extract_layout_from_config(ordered_json::object(), 960, 540);
  EXPECT_EQ(empty.name, "custom");
  EXPECT_EQ(empty.base_resolution, "1920x1080");
  EXPECT_EQ(empty.roi_result, (ordered_json{{"dx", -960}, {"dy", -540}, {"w", 23}, {"h", 23}}));
  CasinoLayout expected;
  expected.name = "custom";
  expected.roi_result = empty.roi_result;
  EXPECT_EQ(empty, expected);
  EXPECT_THROW(extract_layout_from_config({{"chips", nullptr}}, 0, 0), std::invalid_argument);
}

}  // namespace
}  // namespace kvaro
