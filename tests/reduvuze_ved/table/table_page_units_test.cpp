// The pure halves of the table's page readers: the DOM structure sample's
// validation and the report's text, and the marker items built from steps.
#include <gtest/gtest.h>

#include "reduvuze_ved/table/dom_diagnostics.hpp"
#include "reduvuze_ved/table/page_markers.hpp"

namespace kvaro::table {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A frame sample as the page gives it, with `patch` applied; its depth record
// keeps the page's key order ("2", "10", "3") unless patched.
pw::JsValue sample(const json& patch = json::object()) {
  json s = {{"elements", 10},
            {"divs", 4},
            {"visible_divs", 3},
            {"open_shadow_roots", 1},
            {"truncated", false},
            {"ready_state", "complete"},
            {"texto", "um texto da pagina"}};
  s.merge_patch(patch);
  pw::JsObject out = pw::JsValue::from_json(s).as_object();
  if (!patch.contains("divs_by_depth")) out.emplace_back("divs_by_depth", pw::JsObject{{"2", 1}, {"10", 2}, {"3", 1}});
  return out;
}

std::string refusal(const pw::JsValue& v) {
  try {
    validated_dom_sample(v);
    return "ok";
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

TEST(DomSample, ValidationRefusesEachBrokenFieldWithItsCode) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "ok"},
      {{{"visible_divs", 5}}, "invalid_count"},
      {{{"elements", 5001}}, "invalid_count"},
      {{{"elements", true}}, "invalid_count"},
      {{{"elements", 10.5}}, "invalid_count"},
      {{{"open_shadow_roots", nullptr}}, "invalid_count"},
      {{{"divs_by_depth", {{"2", 4}}}}, "ok"},
      {{{"divs_by_depth", {{"12345", 4}}}}, "invalid_depth"},
      {{{"divs_by_depth", {{"5001", 4}}}}, "invalid_depth"},
      {{{"divs_by_depth", {{"2", 0}, {"3", 4}}}}, "invalid_depth"},
      {{{"divs_by_depth", {{"-1", 4}}}}, "invalid_depth"},
      {{{"divs_by_depth", {{"2", 3}}}}, "invalid_depths"},
      {{{"divs_by_depth", json::array()}}, "invalid_depths"},
      {{{"ready_state", "Complete"}}, "invalid_state"},
      {{{"truncated", 1}}, "invalid_truncation"},
  };
  for (const auto& [patch, code] : cases) EXPECT_EQ(refusal(sample(patch)), code) << patch.dump();
  EXPECT_EQ(refusal(pw::JsValue(pw::JsArray{})), "invalid_sample");

  // Extra fields of the page never reach the copy; its fields come in order.
  const ordered_json v = validated_dom_sample(sample());
  EXPECT_EQ(v.dump(), R"({"elements":10,"divs":4,"visible_divs":3,"open_shadow_roots":1,)"
                      R"("divs_by_depth":{"2":1,"10":2,"3":1},"ready_state":"complete","truncated":false})");
}

TEST(DomReport, TextOrdersDepthsByNumberAndShowsNoneForTheMainFrame) {
  ordered_json row = validated_dom_sample(sample());
  ordered_json main = {{"index", 0}, {"parent_index", nullptr}};
  for (const auto& [k, v] : row.items()) main[k] = v;
  main["status"] = "complete";
  const ordered_json report = {
      {"schema_version", 1},
      {"status", "partial"},
      {"frames",
       {main,
        {{"index", 1}, {"parent_index", 0}, {"status", "unavailable"}, {"reason_code", "frame_read_unavailable"}}}},
      {"frames_omitted", 0},
      {"limitations", json::array()}};
  EXPECT_EQ(format_dom_diagnostics(report),
            "Leitura estrutural: parcial\n"
            "Frame 0 | pai: None | completa\n"
            "  Divs: 4 | visiveis: 3 | elementos: 10\n"
            "  Shadow roots abertos: 1\n"
            "  Profundidade 2: 1 divs\n"
            "  Profundidade 3: 1 divs\n"
            "  Profundidade 10: 2 divs\n"
            "Frame 1 | pai: 0 | indisponivel\n"
            "Frames omitidos pelo limite: 0\n"
            "Amostra da pagina atual. Visibilidade nao comprova leitura de resultados.\n"
            "Shadow roots fechados nao sao observaveis; frames podem mudar durante a coleta.");
  ordered_json broken = report;
  broken["frames"][1]["status"] = "quebrado";
  EXPECT_THROW(format_dom_diagnostics(broken), std::invalid_argument);
}

TEST(MarkerItems, StepsBecomeItemsAsTheirRecordsSay) {
  struct Case {
    json step, order, label;
    std::string want;  // the item as JSON, or "error"
  };
  const std::vector<Case> cases = {
      {"betPlace.column-1", 3, nullptr, R"({"locator":"betPlace.column-1","order":3})"},
      {{{"locator", "a"}, {"loc", "b"}}, 1, nullptr, R"({"locator":"a","order":1})"},
      {{{"locator", ""}, {"loc", "b"}}, 1, nullptr, R"({"locator":"b","order":1})"},
      {json::object(), 1, nullptr, R"({"locator":"","order":1})"},
      {{{"locator", "a"}, {"order", 9}}, 1, nullptr, R"({"locator":"a","order":9})"},
      {{{"locator", "a"}, {"order", nullptr}}, 1, nullptr, R"({"locator":"a"})"},
      {{{"locator", "a"}, {"order", 0}}, 1, nullptr, R"({"locator":"a","order":0})"},
      {{{"locator", "a"}, {"order", -2.7}}, 1, nullptr, R"({"locator":"a","order":-2})"},
      {{{"locator", "a"}, {"order", " 12 "}}, 1, nullptr, R"({"locator":"a","order":12})"},
      {{{"locator", "a"}, {"order", "1.5"}}, 1, nullptr, "error"},
      {{{"locator", "a"}, {"label", ""}}, nullptr, "fora", R"({"locator":"a"})"},
      {{{"locator", "a"}, {"label", 5}}, nullptr, nullptr, R"({"locator":"a","label":"5"})"},
      {"chipsPanel.chip500", nullptr, "Ficha", R"({"locator":"chipsPanel.chip500","label":"Ficha"})"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = marker_item(c.step, c.order, c.label).to_json().dump();
    } catch (const std::invalid_argument&) {
      got = "error";
    }
    EXPECT_EQ(got, c.want) << c.step.dump();
  }
}

TEST(MarkerSwitch, OnlyATrimmedOneDraws) {
  for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{
           {"1", true}, {" 1\t", true}, {"true", false}, {"yes", false}, {"0", false}, {"", false}, {"11", false}}) {
    ::setenv("REDUVUZE_VED_DRAW_MARKERS", value, 1);
    EXPECT_EQ(markers_drawing_enabled(), on) << value;
  }
  ::unsetenv("REDUVUZE_VED_DRAW_MARKERS");
  EXPECT_FALSE(markers_drawing_enabled());
}

}  // namespace
}  // namespace kvaro::table
