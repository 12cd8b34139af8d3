// The page map, the fit, the projection and chip placement, case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pagecal/pagecal_support.hpp"
#include "util/pyjson.hpp"

namespace kvaro::test {
namespace {

using pagecal::DomCalibrationError;
using pagecal::Json;

TEST(PageCalKeys, LineAndChipKeys) {
  EXPECT_EQ(pagecal::line_key("betPlace.line-4-5-6-7-8-9"), "4-9");
  EXPECT_EQ(pagecal::line_key("betPlace.line-10-11-12-13-14-15"), "10-15");
  const std::vector<std::pair<std::string, std::string>> chips = {
      {"chipsPanel.chip500", "5"},        {"chipsPanel.chip250", "2.5"},        {"chipsPanel.chip50", "0.5"},
      {"chipsPanel.chip10000", "100"},    {"chipsPanel.chip500000", "5000"},    {"chipsPanel.chip1000", "10"},
      {"chipsPanel.chip12345", "123.45"}, {"chipsPanel.chip1234567", "12345.7"}};
  for (const auto& [loc, key] : chips) EXPECT_EQ(pagecal::chip_reais_key(loc), key) << loc;
  EXPECT_THROW(pagecal::chip_reais_key("chipsPanel.chipX"), std::invalid_argument);
}

TEST(PageCalKeys, DefaultsLieBelowTheProgramFolder) {
  const auto& root = pagecal_root();
  EXPECT_EQ(pagecal::ROOT(), root);
  EXPECT_EQ(pagecal::DEFAULT_BET_DUMP(), root / "data/dom_dump/bet_dump.jsonl");
  EXPECT_EQ(pagecal::DEFAULT_CALIB(), paths().calibration_file);
  EXPECT_EQ(pagecal::DEFAULT_DOM_MAP(), root / "config/playtech_dom_map.json");
  EXPECT_EQ(pagecal::DEFAULT_CALIB_AUTO(), root / "config/calibration_auto.json");
  EXPECT_EQ(pagecal::DEFAULT_LIVE_BASELINE(), root / "config/live_baseline.json");
}

// One candidate of a dump line.
Json cand(const std::string& loc, Json x, Json y, Json w, Json h, std::optional<std::string> tag = "div") {
  Json c = {{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"data", {{"automationLocator", loc}}}};
  if (tag) c["tag"] = *tag;
  return c;
}
std::string snap(const Json& cands, const Json& meta = Json::object(), const Json& frame = "f") {
  Json s = {{"frame", frame}, {"candidates", cands}, {"meta", meta}};
  return dumps(s);
}

class DomMapTest : public PageCalTest {
 protected:
  Json build(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write(pagecal::DEFAULT_BET_DUMP(), text);
    return pagecal::build_dom_map();
  }
};

TEST_F(DomMapTest, MediansSpreadsAndNumberKinds) {
  // One observation: the element itself, integers kept.
  Json m = build({snap(Json::array({cand("betPlace.column-1", 100, 40, 50, 21)}))});
  EXPECT_EQ(dumps(m["locators"]["betPlace.column-1"]),
            R"({"cx": 125.0, "cy": 50.5, "w": 50, "h": 21, "tag": "div", "n": 1, "spread": 0.0})");
  // Centre x 100, 101, 102, 140: the mean of the middle two, spread 38.5.
  std::vector<std::string> lines;
  for (int x : {140, 100, 102, 101}) lines.push_back(snap(Json::array({cand("betPlace.column-1", x - 5, 0, 10, 0)})));
  m = build(lines);
  EXPECT_EQ(dumps(m["locators"]["betPlace.column-1"]),
            R"({"cx": 101.5, "cy": 0.0, "w": 10.0, "h": 0.0, "tag": "div", "n": 4, "spread": 38.5})");
  // Rounding on the binary value: 0.15 is just below the half, 12.25 goes to even.
  m = build({snap(Json::array({cand("a", 0.15, 12.25, 0, 0), cand("b", 12.75, 0, 0, 0)}))});
  EXPECT_EQ(dumps(m["locators"]["a"]["cx"]), "0.1");
  EXPECT_EQ(dumps(m["locators"]["a"]["cy"]), "12.2");
  EXPECT_EQ(dumps(m["locators"]["b"]["cx"]), "12.8");
}

TEST_F(DomMapTest, LinesFramesAndMetadata) {
  // A blank line and a broken one are skipped.
  Json m = build({snap(Json::array({cand("x", 1, 1, 2, 2)})), "   ", "{not json"});
  EXPECT_EQ(m["snapshots"], 1);
  // 5, 12, 12 and 9 distinct locators: the second snapshot's meta.
  std::vector<std::string> lines;
  int i = 0;
  for (int count : {5, 12, 12, 9}) {
    Json cands = Json::array();
    for (int k = 0; k < count; ++k) cands.push_back(cand("l" + std::to_string(k), k, k, 1, 1));
    lines.push_back(snap(cands, {{"i", i++}}));
  }
  // A frame without locators never counts; a table snapshot without any does.
  lines.push_back(snap(Json::array({Json{{"x", 1}}}), {{"i", "top"}}, "top"));
  lines.push_back(snap(Json::array(), {{"i", "empty"}}));
  m = build(lines);
  EXPECT_EQ(m["frame_meta"], (Json{{"i", 1}}));
  EXPECT_EQ(m["snapshots"], 5);
  EXPECT_EQ(m["locators"]["l0"]["n"], 4);
  // Repeated inside one snapshot: two observations, one distinct; the last tag wins.
  m = build({snap(Json::array({cand("r", 0, 0, 2, 2, "span"), cand("r", 2, 0, 2, 2, std::nullopt)}))});
  EXPECT_EQ(m["locators"]["r"]["n"], 2);
  EXPECT_EQ(m["locators"]["r"]["tag"], "");
  EXPECT_EQ(m["locators"]["r"]["cx"], 2.0);
}

TEST_F(DomMapTest, SelectionSortsByCodePoint) {
  Json m = build({snap(
      Json::array({cand("chipsPanel.chip250", 0, 0, 1, 1), cand("chipsPanel.chip1000", 0, 0, 1, 1),
                   cand("betPlace.line-4-5-6-7-8-9", 0, 0, 1, 1), cand("betPlace.line-10-11-12-13-14-15", 0, 0, 1, 1),
                   cand("betPlace.dozen-1st12", 0, 0, 1, 1), cand("betPlace.spots50x50-red", 0, 0, 1, 1)}))});
  EXPECT_EQ(dumps(m["chips"]), R"(["chipsPanel.chip1000", "chipsPanel.chip250"])");
  EXPECT_EQ(dumps(m["lines"]), R"(["betPlace.line-10-11-12-13-14-15", "betPlace.line-4-5-6-7-8-9"])");
  EXPECT_EQ(dumps(m["strategy_map"]), R"({"red_position": "betPlace.spots50x50-red", "1-12": "betPlace.dozen-1st12"})");
  EXPECT_EQ(dumps(m["counts"]), R"({"locators_distinct": 6, "chips": 2, "lines": 2})");
}

TEST_F(DomMapTest, EmptyAndMalformedDumps) {
  Json m = build({snap(Json::array({Json{{"x", 1}, {"data", Json::object()}}}))});
  EXPECT_EQ(
      dumps(m),
      R"j({"source": "data/dom_dump/bet_dump.jsonl", "snapshots": 0, "coord_space": "css-px relativos ao viewport do frame da mesa (NAO e tela)", "frame_meta": {}, "frame_meta_aviso": "sx/sy (window.screenX/Y do iframe) e NAO-confiavel; a tela vem da afim contra calibration.json", "counts": {"locators_distinct": 0, "chips": 0, "lines": 0}, "strategy_map": {}, "chips": [], "lines": [], "locators": {}})j");
  for (const std::vector<std::string>& lines : {std::vector<std::string>{"", "  "}, {"{broken", "nan?"}}) {
    try {
      build(lines);
      ADD_FAILURE() << "built from nothing";
    } catch (const DomCalibrationError& e) {
      EXPECT_STREQ(e.what(), "bet_dump.jsonl vazio");
    }
  }
  // Not the expected refusals: a line that is no object, an element without its box.
  EXPECT_THROW(build({"[1, 2]"}), std::invalid_argument);
  try {
    build({snap(Json::array({Json{{"x", 1}, {"y", 1}, {"h", 1}, {"data", {{"automationLocator", "a"}}}}}))});
    ADD_FAILURE();
  } catch (const DomCalibrationError&) {
    ADD_FAILURE() << "a malformed element is no refusal";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("'w'"), std::string::npos) << e.what();
  }
  write(pagecal::DEFAULT_BET_DUMP(), "{\"frame\": \"\xff\"}\n");
  EXPECT_THROW(pagecal::build_dom_map(), std::invalid_argument);
  EXPECT_THROW(pagecal::build_dom_map(root / "missing.jsonl"), std::exception);
}

TEST_F(DomMapTest, PythonReadingOfUnusualLines) {
  // The golden dump read as it is, and with every line pushed off the fast reading
  // (a NaN that only Python's reader takes): the same page map.
  const std::string text = read_file(fixture("data/dom_dump/bet_dump.jsonl"));
  write(pagecal::DEFAULT_BET_DUMP(), text);
  Json plain = pagecal::build_dom_map();
  std::string slow;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("{\"frame\"", 0) == 0) line.insert(1, "\"nan\": NaN, ");
    slow += line + "\n";
  }
  write(pagecal::DEFAULT_BET_DUMP(), slow);
  EXPECT_EQ(dumps(pagecal::build_dom_map()), dumps(plain));
  // A member given twice keeps its last value; a BOM line is no JSON for Python.
  Json m = build({R"({"frame": "f", "candidates": [{"x": 1, "y": 0, "w": 2, "h": 2, "x": 41, "tag": 7,)"
                  R"( "data": {"automationLocator": "a"}}]})",
                  "\xEF\xBB\xBF" + snap(Json::array({cand("b", 0, 0, 1, 1)}))});
  EXPECT_EQ(dumps(m["locators"]), R"({"a": {"cx": 42.0, "cy": 1.0, "w": 2, "h": 2, "tag": 7, "n": 1, "spread": 0.0}})");
}

TEST(PageCalFit, MedianAndAxisFit) {
  EXPECT_EQ(pagecal::_median({3, 1, 2}), 2);
  EXPECT_EQ(pagecal::_median({4, 1, 3, 2}), 2.5);
  EXPECT_THROW(pagecal::_median({}), DomCalibrationError);
  const auto [m, b] = pagecal::fit_axis({{0, 10}, {1, 12}, {2, 14}, {3, 16}, {4, 100}});
  EXPECT_EQ(m, 2.0);
  EXPECT_EQ(b, 10.0);
  // Equal u give no slope but still count in the intercept.
  const auto [m2, b2] = pagecal::fit_axis({{0, 0}, {0, 0}, {1, 1}, {1, 1}, {1, 5}});
  EXPECT_EQ(m2, 1.0);
  EXPECT_EQ(b2, 0.0);
  for (const auto& pairs : {std::vector<std::pair<double, double>>{{1, 2}},
                            std::vector<std::pair<double, double>>{{5, 1}, {5 + 5e-10, 2}, {5, 3}}}) {
    try {
      pagecal::fit_axis(pairs);
      ADD_FAILURE();
    } catch (const DomCalibrationError& e) {
      EXPECT_STREQ(e.what(), "variacao insuficiente no eixo (todos os u iguais)");
    }
  }
  const Json affine = {{"x", {1.25, 10}}, {"y", {1.25, 20}}};
  EXPECT_EQ(pagecal::_to_screen(affine, 10, 10), (std::pair<std::int64_t, std::int64_t>{22, 32}));
}

// A page map of locators at the given centres.
Json page_map(const std::vector<std::tuple<std::string, double, double>>& locs, Json lines = Json::array()) {
  Json m = {{"locators", Json::object()}, {"lines", lines}, {"chips", Json::array()}};
  for (const auto& [loc, cx, cy] : locs) m["locators"][loc] = {{"cx", cx}, {"cy", cy}};
  return m;
}
Json pt(Json x, Json y) { return {{"x", x}, {"y", y}, {"name", "p"}}; }

TEST(PageCalFit, AnchorsInGroupOrderWithTheirResiduals) {
  // Frame x 0..400, screen X = 2 cx + 100, the last one marked 40 px to the right.
  const Json dm = page_map({{"betPlace.spots50x50-red", 0, 0},
                            {"betPlace.dozen-1st12", 100, 10},
                            {"betPlace.column-2", 200, 20},
                            {"betPlace.line-4-5-6-7-8-9", 300, 30},
                            {"betPlace.line-4-9", 999, 999},
                            {"betPlace.spots50x50-odd", 400, 40}},
                           Json::array({"betPlace.line-4-9", "betPlace.line-4-5-6-7-8-9"}));
  Json cal = {{"double_streets", {{"4-9", pt(700, 130)}, {"10-15", pt(5, 5)}}},
              {"columns", {{"col_2", pt(500, 120)}}},
              {"odd_position", pt(940, 140)},
              {"dozens", {{"1-12", pt(300, 110)}}},
              {"red_position", pt(100, 100)}};
  const auto [affine, rep] = pagecal::solve_affine(dm, cal);
  EXPECT_EQ(dumps(affine), R"({"x": [2.0, 100.0], "y": [1.0, 100.0]})");
  EXPECT_EQ(rep["anchors"], 5);
  EXPECT_EQ(dumps(rep["max"]), "40.0");
  EXPECT_EQ(dumps(rep["rms"]), "17.9");
  std::vector<std::string> names;
  for (const Json& a : rep["per_anchor"]) names.push_back(a["anchor"].get<std::string>());
  EXPECT_EQ(names,
            (std::vector<std::string>{"red_position", "odd_position", "dozen[1-12]", "col[col_2]", "line[4-9]"}));
  EXPECT_EQ(dumps(rep["per_anchor"][1]),
            R"({"anchor": "odd_position", "manual": [940, 140], "previsto": [900, 140], "erro_px": 40.0})");

  // (0, 0) is no anchor, (0, 350) is; three anchors are too few; a null group is empty.
  cal["odd_position"] = pt(0, 0);
  cal["dozens"] = nullptr;
  try {
    pagecal::solve_affine(dm, cal);
    ADD_FAILURE();
  } catch (const DomCalibrationError& e) {
    EXPECT_STREQ(e.what(), "poucas ancoras (3) — calibre >=4 posicoes a mao");
  }
  cal["odd_position"] = pt(0, 350);
  EXPECT_EQ(pagecal::solve_affine(dm, cal).second["anchors"], 4);
  // All anchors at one frame x.
  const Json flat = page_map({{"betPlace.spots50x50-red", 5, 0},
                              {"betPlace.spots50x50-black", 5, 10},
                              {"betPlace.spots50x50-odd", 5, 20},
                              {"betPlace.spots50x50-even", 5, 30}});
  const Json four = {{"red_position", pt(1, 1)},
                     {"black_position", pt(2, 2)},
                     {"odd_position", pt(3, 3)},
                     {"even_position", pt(4, 4)}};
  EXPECT_THROW(pagecal::solve_affine(flat, four), DomCalibrationError);
  EXPECT_FALSE(pagecal::_center(flat, "betPlace.column-1"));
}

TEST(PageCalFill, GateTexts) {
  const Json dm = page_map({{"betPlace.spots50x50-red", 10, 10}});
  const Json affine = {{"x", {1.0, 0.0}}, {"y", {1.0, 0.0}}};
  const Json cal = {{"red_position", pt(0, 0)}};
  const std::vector<std::tuple<Json, Json, std::string>> cases = {
      {15.0, 15, ""},
      {15.1, 15, "erro MAX 15.1px > tolerancia 15px — confira as ancoras manuais antes de gravar"},
      {23.0, 15, "erro MAX 23.0px > tolerancia 15px — confira as ancoras manuais antes de gravar"},
      {15.4, 15.0, "erro MAX 15.4px > tolerancia 15.0px — confira as ancoras manuais antes de gravar"},
      {nullptr, 15, "erro MAX 1000000000.0px > tolerancia 15px — confira as ancoras manuais antes de gravar"},
  };
  for (const auto& [max, tol, text] : cases) {
    Json rep = {{"anchors", 4}};
    if (!max.is_null()) rep["max"] = max;
    try {
      const auto [out, fill] = pagecal::apply_and_fill(cal, dm, affine, tol, rep);
      EXPECT_EQ(text, "") << dumps(max);
      EXPECT_EQ(dumps(fill["spots"]), R"(["red_position"])");
    } catch (const DomCalibrationError& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
  // No report, or an empty one: no gate.
  EXPECT_NO_THROW(pagecal::apply_and_fill(cal, dm, affine, 15, Json::object()));
  EXPECT_NO_THROW(pagecal::apply_and_fill(cal, dm, affine));
}

TEST(PageCalFill, FillsOnlyGapsAndMergesChips) {
  const Json dm = {{"locators",
                    {{"betPlace.spots50x50-red", {{"cx", 10}, {"cy", 10}}},
                     {"betPlace.spots50x50-even", {{"cx", 20}, {"cy", 10}}},
                     {"betPlace.dozen-1st12", {{"cx", 30}, {"cy", 10}}},
                     {"betPlace.column-1", {{"cx", 40}, {"cy", 10}}},
                     {"betPlace.line-4-5-6-7-8-9", {{"cx", 50}, {"cy", 10}}},
                     {"chipsPanel.chip500", {{"cx", 60}, {"cy", 10}}},
                     {"chipsPanel.chip250", {{"cx", 70}, {"cy", 10}}}}},
                   {"lines", {"betPlace.line-4-5-6-7-8-9"}},
                   {"chips", {"chipsPanel.chip250", "chipsPanel.chip500"}}};
  const Json affine = {{"x", {2.0, 0.0}}, {"y", {1.0, 0.5}}};
  const Json cal = {{"red_position", pt(0, 0)},    {"even_position", pt(0, 412)},
                    {"black_position", pt(0, 0)},  {"chips", {{"5", pt(9, 9)}, {"5000", pt(1, 1)}}},
                    {"last_calibration", "antes"}, {"confirm_bet", pt(0, 0)}};
  const Json before = cal;
  const auto [out, fill] = pagecal::apply_and_fill(cal, dm, affine);
  EXPECT_EQ(cal, before);
  EXPECT_EQ(
      dumps(fill),
      R"({"spots": ["red_position"], "dozens": ["1-12"], "columns": ["col_1"], "double_streets": ["4-9"], "chips": ["2.5"]})");
  EXPECT_EQ(dumps(out["red_position"]), R"({"x": 20, "y": 10, "name": "red"})");
  EXPECT_EQ(out["even_position"], before["even_position"]);
  EXPECT_EQ(out["black_position"], before["black_position"]);  // not on the page
  EXPECT_EQ(dumps(out["dozens"]), R"({"1-12": {"x": 60, "y": 10, "name": "duzia_1-12"}})");
  EXPECT_EQ(dumps(out["columns"]), R"({"col_1": {"x": 80, "y": 10, "name": "coluna_col_1"}})");
  EXPECT_EQ(dumps(out["double_streets"]), R"({"4-9": {"x": 100, "y": 10, "name": "linha_4-9"}})");
  EXPECT_EQ(
      dumps(out["chips"]),
      R"({"5": {"x": 9, "y": 9, "name": "p"}, "5000": {"x": 1, "y": 1, "name": "p"}, "2.5": {"x": 140, "y": 10, "name": "ficha_2.5"}})");
  // Members kept in place, new ones after them, the stamp set.
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"red_position", "even_position", "black_position", "chips", "last_calibration",
                                      "confirm_bet", "dozens", "columns", "double_streets", "is_calibrated"}));
  EXPECT_EQ(out["is_calibrated"], true);
  EXPECT_NE(out["last_calibration"], "antes");
  EXPECT_EQ(out["last_calibration"].get<std::string>().size(), 19u);

  // Nothing to fill: five empty lists, still stamped; no chips anywhere leaves "chips" as it was.
  const Json none = {{"locators", Json::object()}, {"lines", Json::array()}, {"chips", Json::array()}};
  const auto [out2, fill2] = pagecal::apply_and_fill({{"chips", nullptr}}, none, affine);
  EXPECT_EQ(dumps(fill2), R"({"spots": [], "dozens": [], "columns": [], "double_streets": [], "chips": []})");
  EXPECT_TRUE(out2["chips"].is_null());
  EXPECT_EQ(out2["is_calibrated"], true);
  // A group that is no object fails once a point would go into it.
  EXPECT_THROW(pagecal::apply_and_fill({{"dozens", nullptr}}, dm, affine), std::invalid_argument);
  EXPECT_NO_THROW(pagecal::apply_and_fill({{"dozens", nullptr}}, none, affine));
}

TEST(PageCalChips, PlacementFromTheAnchorChip) {
  const Json base = {{"affine", {{"x", {1.5, 7.0}}, {"y", {1.5, 9.0}}}},
                     {"dom_chips",
                      {{"5", {300, 450}},
                       {"0.5", {341, 450}},
                       {"1", {339, 450}},
                       {"2.5", {320, 450}},
                       {"20", {360, 450}},
                       {"100", {380, 450}}}}};
  Json cal = {{"chips", {{"5000", pt(1, 2)}, {"5", {{"x", 600}, {"y", 900}, {"name", "x"}}}}}};
  const Json rep = pagecal::propagate_chips_from_anchor(cal, base, "5");
  EXPECT_EQ(dumps(rep),
            R"({"anchor": "5", "filled": ["0.5", "1", "100", "2.5", "20", "5"], "scale": [1.5, 1.5], "count": 6})");
  EXPECT_EQ(dumps(cal["chips"]["0.5"]), R"({"x": 662, "y": 900, "name": "ficha_0.5"})");
  EXPECT_EQ(dumps(cal["chips"]["1"]), R"({"x": 658, "y": 900, "name": "ficha_1"})");
  EXPECT_EQ(dumps(cal["chips"]["5"]), R"({"x": 600, "y": 900, "name": "ficha_5"})");
  EXPECT_EQ(dumps(cal["chips"]["5000"]), dumps(pt(1, 2)));
  std::vector<std::string> keys;
  for (const auto& [k, v] : cal["chips"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"5000", "5", "0.5", "1", "2.5", "20", "100"}));
  // (0, 120) is a marked anchor.
  Json edge = {{"chips", {{"5", pt(0, 120)}}}};
  EXPECT_NO_THROW(pagecal::propagate_chips_from_anchor(edge, base, "5"));

  const std::string no_rail = "sem geometria do trilho — rode 'Calibrar AO VIVO' uma vez primeiro";
  const std::string off_rail = "a ficha âncora R$ 5 não estava no trilho capturado ao vivo";
  const std::string unmarked = "calibre a ficha âncora R$ 5 à mão na tela antes de propagar";
  Json half = base;
  half["affine"].erase("y");
  Json empty_rail = base;
  empty_rail["dom_chips"] = Json::object();
  Json off = base;
  off["dom_chips"].erase("5");
  const std::vector<std::tuple<std::optional<Json>, Json, std::string>> refusals = {
      {std::nullopt, cal, no_rail},
      {half, cal, no_rail},
      {empty_rail, cal, no_rail},
      {off, cal, off_rail},
      {base, Json{{"chips", {{"5", pt(0, 0)}}}}, unmarked},
      {base, Json{{"chips", {{"1", pt(3, 3)}}}}, unmarked},
      {base, Json::object(), unmarked},
  };
  for (const auto& [b, c, text] : refusals) {
    Json mine = c;
    try {
      pagecal::propagate_chips_from_anchor(mine, b, "5");
      ADD_FAILURE() << text;
    } catch (const DomCalibrationError& e) {
      EXPECT_EQ(e.what(), text);
    }
    EXPECT_EQ(mine, c);
  }
}

}  // namespace
}  // namespace kvaro::test
