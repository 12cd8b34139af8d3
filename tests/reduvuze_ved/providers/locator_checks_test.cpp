// The table locator report and the Pragmatic dry click-map contract.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reduvuze_ved/providers/locator_tables.hpp"
#include "reduvuze_ved/providers/pragmatic_dry_contract.hpp"
#include "reduvuze_ved/providers/table_locator_report.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

// One 120x40 box per required locator, centred at (640, 360).
Json full_scan() {
  Json list = Json::array();
  for (const TextRow& row : REQUIRED_TABLE_LOCATORS) {
    list.push_back({{"loc", row.value}, {"x", 580}, {"y", 340}, {"w", 120}, {"h", 40}, {"url", "https://x"}});
  }
  return list;
}

Json& entry_of(Json& list, std::string_view locator) {
  for (Json& e : list) {
    if (e["loc"] == locator) return e;
  }
  throw std::logic_error("no such entry");
}

TEST(TableLocatorReport, NoEntries) {
  for (const Json& input : {Json(), Json::array()}) {
    const Json report = validate_table_locators(input);
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["total"], 0);
    EXPECT_EQ(report["distinct"], 0);
    ASSERT_EQ(report["checks"].size(), 13u);
    EXPECT_EQ(report["missing"], report["checks"]);
    for (const Json& check : report["checks"]) EXPECT_EQ(check["detail"], "ausente");
    const std::string none_line =
        "Mesa incompleta | Locators: 0 | Ficha R$5: FALTA | Cores: FALTA | Par/Impar: FALTA | Alto/Baixo: FALTA | "
        "Duzias: FALTA | Colunas: FALTA";
    EXPECT_EQ(format_table_locator_report(report), none_line);
    EXPECT_EQ(format_table_locator_report(Json::object()), none_line);
  }
}

TEST(TableLocatorReport, AllFineThenOneGroupFails) {
  Json scan = full_scan();
  scan.push_back({{"loc", ""}, {"x", 1}});
  scan.push_back({{"x", 1}});
  scan.push_back({{"loc", "betPlace.spots50x50-red"}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}});
  Json report = validate_table_locators(scan);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["total"], 16);
  EXPECT_EQ(report["distinct"], 13);
  EXPECT_EQ(report["checks"][0], Json::parse(R"({"label": "Ficha R$5", "locator": "chipsPanel.chip500",
                                                 "ok": true, "detail": "640,360 120x40"})"));
  EXPECT_EQ(format_table_locator_report(report),
            "Mesa detectada | Locators: 13 | Ficha R$5: OK | Cores: OK | Par/Impar: OK | Alto/Baixo: OK | "
            "Duzias: OK | Colunas: OK");
  // Only "Preto" fails: the colour group fails; the "ok" part is read on its own.
  report["checks"][2]["ok"] = false;
  EXPECT_EQ(format_table_locator_report(report),
            "Mesa detectada | Locators: 13 | Ficha R$5: OK | Cores: FALTA | Par/Impar: OK | Alto/Baixo: OK | "
            "Duzias: OK | Colunas: OK");
}

TEST(TableLocatorReport, Details) {
  struct Case {
    Json box;
    std::int64_t height;
    const char* detail;
    bool ok;
  };
  const Case cases[] = {
      {{{"x", 1220}, {"y", 700}, {"w", 120}, {"h", 40}}, 720, "1280,720 120x40", true},  // edges are inside
      {{{"x", -61}, {"y", 0}, {"w", 120}, {"h", 40}}, 720, "-1,20 120x40 fora_do_viewport", false},
      {{{"x", 10}, {"y", 10}, {"w", 0}, {"h", 40}}, 720, "10,30 0x40 tamanho_invalido", false},
      {{{"x", -5}, {"y", 10}, {"w", 0}, {"h", 0}}, 720, "-5,10 0x0 fora_do_viewport tamanho_invalido", false},
      {{{"x", 0}, {"y", 780}, {"w", 10}, {"h", 40}}, 720, "5,800 10x40 fora_do_viewport", false},
      {{{"x", 0}, {"y", 780}, {"w", 10}, {"h", 40}}, 900, "5,800 10x40", true},
      {{{"x", 124}, {"y", 0}, {"w", 1}, {"h", 1}}, 720, "124,0 1x1", true},  // 124.5 rounds to even
      {{{"x", 125}, {"y", 0}, {"w", 1}, {"h", 1}}, 720, "126,0 1x1", true},  // 125.5 rounds to even
  };
  for (const Case& c : cases) {
    Json scan = full_scan();
    Json& red = entry_of(scan, "betPlace.spots50x50-red");
    for (const auto& [k, v] : c.box.items()) red[k] = v;
    const Json report = validate_table_locators(scan, 1280, c.height);
    EXPECT_EQ(report["checks"][1]["detail"], c.detail);
    EXPECT_EQ(report["checks"][1]["ok"], c.ok);
    EXPECT_EQ(report["ok"], c.ok);
  }
}

Json verified_report() {
  Json targets = Json::array();
  for (std::string_view locator : PRAGMATIC_DRY_REQUIRED_LOCATORS) targets.push_back({{"locator", locator}});
  return {{"status", "dry_verified"}, {"targets", targets}, {"viewport", {{"width", 1280}, {"height", 900}}}};
}

TEST(PragmaticDryContract, DecisionTable) {
  struct Case {
    std::string name;
    Json report;
    Json width, height;
    const char* reason;
  };
  Json no_viewport = verified_report();
  no_viewport.erase("viewport");
  Json small = verified_report();
  small["viewport"]["height"] = 899;
  Json fractional = verified_report();
  fractional["viewport"]["height"] = 900.7;
  Json parent_only = verified_report();
  parent_only["targets"].erase(0);
  parent_only["parent_hit_tests"] = Json::array({{{"locator", PRAGMATIC_DRY_REQUIRED_LOCATORS[0]}}});
  Json one_missing = verified_report();
  one_missing["targets"].erase(0);
  Json padded = verified_report();
  padded["targets"][8]["locator"] = " pragmatic.bet.red ";
  Json candidates = verified_report();
  candidates["status"] = "dry_candidates";
  Json objection = verified_report();
  objection["status"] = "other";
  objection["objection"] = "  overlay  ";
  Json not_verified = verified_report();
  not_verified["status"] = "other";
  Json blocked = verified_report();
  blocked["frame_overlay_required"] = Json::array({"pragmatic.bet.red", "pragmatic.bet.red", "pragmatic.bet.zero"});
  Json flat_wins = verified_report();
  flat_wins["viewport_height"] = 800;
  flat_wins["viewport"]["height"] = 1000;
  Json flat_empty = verified_report();
  flat_empty["viewport_height"] = "";
  Json flat_word = verified_report();
  flat_word["viewport_height"] = "abc";

  const std::vector<Case> cases = {
      {"no report", nullptr, nullptr, nullptr, "pragmatic_dry_report_missing"},
      {"no report, short", nullptr, nullptr, 800, "pragmatic_dry_viewport_too_small"},
      {"no report, 900", "text", nullptr, 900, "pragmatic_dry_report_missing"},
      {"empty report", Json::object(), nullptr, nullptr, "pragmatic_dry_not_verified"},
      {"verified", verified_report(), nullptr, nullptr, "pragmatic_dry_contract_verified"},
      {"no viewport", no_viewport, nullptr, nullptr, "pragmatic_dry_viewport_unknown"},
      {"899", small, nullptr, nullptr, "pragmatic_dry_viewport_too_small"},
      {"900.7", fractional, nullptr, nullptr, "pragmatic_dry_contract_verified"},
      {"parent list counts", parent_only, nullptr, nullptr, "pragmatic_dry_contract_verified"},
      {"one missing", one_missing, nullptr, nullptr, "pragmatic_dry_missing_required_locators"},
      {"blanks around", padded, nullptr, nullptr, "pragmatic_dry_contract_verified"},
      {"candidates", candidates, nullptr, nullptr, "pragmatic_dry_requires_live_hit_test"},
      {"objection", objection, nullptr, nullptr, "pragmatic_dry_blocked"},
      {"not verified", not_verified, nullptr, nullptr, "pragmatic_dry_not_verified"},
      {"blocked", blocked, nullptr, nullptr, "pragmatic_dry_required_targets_blocked"},
      {"flat field wins", flat_wins, nullptr, nullptr, "pragmatic_dry_viewport_too_small"},
      {"flat empty falls back", flat_empty, nullptr, nullptr, "pragmatic_dry_contract_verified"},
      {"flat word: no height", flat_word, nullptr, nullptr, "pragmatic_dry_viewport_unknown"},
      {"argument wins", small, nullptr, 1000, "pragmatic_dry_contract_verified"},
      {"bad argument falls back", verified_report(), nullptr, "abc", "pragmatic_dry_contract_verified"},
      {"text argument", no_viewport, nullptr, " 900 ", "pragmatic_dry_contract_verified"},
  };
  for (const Case& c : cases) {
    const Json contract = validate_pragmatic_dry_click_map_contract(c.report, c.width, c.height);
    EXPECT_EQ(contract["reason_code"], c.reason) << c.name;
    EXPECT_EQ(contract.size(), 19u);
    EXPECT_EQ(contract["ok"], std::string(c.reason) == "pragmatic_dry_contract_verified") << c.name;
    EXPECT_EQ(contract["real_bets_enabled"], false);
    EXPECT_EQ(contract["can_enable_real_bets"], false);
  }
  const Json missing = validate_pragmatic_dry_click_map_contract(one_missing);
  EXPECT_EQ(missing["missing_required_locators"], Json::array({PRAGMATIC_DRY_REQUIRED_LOCATORS[0]}));
  const Json blocked_contract = validate_pragmatic_dry_click_map_contract(blocked);
  EXPECT_EQ(blocked_contract["blocking_required_locators"], Json::array({"pragmatic.bet.red"}));
  EXPECT_EQ(blocked_contract["dry_verified"], false);
  EXPECT_EQ(validate_pragmatic_dry_click_map_contract(objection)["next_action"],
            "Resolver a objecao do probe seco: overlay.");
  EXPECT_EQ(validate_pragmatic_dry_click_map_contract(no_viewport)["dry_verified"], true);
  EXPECT_EQ(validate_pragmatic_dry_click_map_contract(fractional)["viewport_height"], 900);
}

TEST(PragmaticDryContract, FieldsAndLines) {
  const Json none = validate_pragmatic_dry_click_map_contract(nullptr);
  EXPECT_EQ(none["viewport_ok"], nullptr);
  EXPECT_EQ(none["missing_required_locators"], Json::array());
  EXPECT_EQ(none["required_locators"].size(), 9u);
  EXPECT_EQ(none.begin().key(), "provider");
  EXPECT_EQ((--none.end()).key(), "real_bet_reason_code");
  EXPECT_EQ(format_pragmatic_dry_click_map_contract(none),
            "Pragmatic seco bloqueado (viewport desconhecido): pragmatic_dry_report_missing. Aposta real bloqueada. "
            "Proxima acao: Rodar o probe seco Pragmatic em modo live com --viewport-height 900.");
  EXPECT_EQ(format_pragmatic_dry_click_map_contract(validate_pragmatic_dry_click_map_contract(verified_report())),
            "Pragmatic seco validado (1280x900); aposta real bloqueada.");
  EXPECT_EQ(format_pragmatic_dry_click_map_contract(validate_pragmatic_dry_click_map_contract(nullptr, 1280, 720)),
            "Pragmatic seco bloqueado (1280x720): pragmatic_dry_viewport_too_small. Aposta real bloqueada. Proxima "
            "acao: Reabrir Mesa 3/Pragmatic com viewport >=900 ou fullscreen e repetir o probe seco.");
  EXPECT_EQ(format_pragmatic_dry_click_map_contract(
                {{"viewport_width", 0}, {"viewport_height", 900}, {"reason_code", "x"}, {"next_action", ""}}),
            "Pragmatic seco bloqueado (viewport desconhecido): x. Aposta real bloqueada.");
  EXPECT_EQ(format_pragmatic_dry_click_map_contract(nullptr),
            "Pragmatic seco bloqueado (viewport desconhecido): bloqueado. Aposta real bloqueada.");
}

TEST(PragmaticDryContract, CoerceInt) {
  EXPECT_EQ(coerce_int_or_none(900.7), 900);
  EXPECT_EQ(coerce_int_or_none(-900.7), -900);
  EXPECT_EQ(coerce_int_or_none(" 900 "), 900);
  EXPECT_EQ(coerce_int_or_none(true), 1);
  for (const Json& none : {Json(), Json(""), Json("900.5"), Json("abc"), Json::array(), Json::object(),
                           Json(std::numeric_limits<double>::infinity()), Json(1e300)}) {
    EXPECT_EQ(coerce_int_or_none(none), std::nullopt) << none.dump();
  }
}

}  // namespace
}  // namespace kvaro::providers
