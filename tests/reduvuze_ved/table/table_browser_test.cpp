// The table's page readers against Debian's chromium, headed under Xvfb, on
// the fixture casino: the table locator resolver on crafted elements, the
// locator and click-candidate scans, the DOM structure report, the markers
// over every table's targets and chips, and the native Evolution chip path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "../../core/live_source/collector_test_support.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/providers/chip_label.hpp"
#include "reduvuze_ved/providers/locator_resolution.hpp"
#include "reduvuze_ved/providers/locator_tables.hpp"
#include "reduvuze_ved/providers/table_locator_report.hpp"
#include "reduvuze_ved/table/chip_label_js.hpp"
#include "reduvuze_ved/table/dom_diagnostics.hpp"
#include "reduvuze_ved/table/locator_clicks.hpp"
#include "reduvuze_ved/table/locator_scans.hpp"
#include "reduvuze_ved/table/native_chip.hpp"
#include "reduvuze_ved/table/page_markers.hpp"
#include "reduvuze_ved/table/table_locator_resolver.hpp"
#include "support/casino_browser.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// A page's raw list as plain JSON (records in page key order).
ordered_json plain(const pw::JsValue& v) {
  if (v.is<pw::JsArray>()) {
    ordered_json out = ordered_json::array();
    for (const auto& item : v.as_array()) out.push_back(plain(item));
    return out;
  }
  if (v.is<pw::JsObject>()) {
    ordered_json out = ordered_json::object();
    for (const auto& [k, item] : v.as_object()) out[k] = plain(item);
    return out;
  }
  if (v.is<bool>()) return v.as_bool();
  if (v.is<std::int64_t>()) return v.as_int();
  if (v.is<double>()) return v.as_number();
  if (v.is<std::string>()) return v.as_string();
  return nullptr;
}

class TableBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
    ::unsetenv("REDUVUZE_VED_DRAW_MARKERS");
  }
  void TearDown() override { ::unsetenv("REDUVUZE_VED_DRAW_MARKERS"); }
};

// Crafted elements, each with an id the resolving form reports.
const char* kResolverPage = R"(<!doctype html><html><body style="margin:0">
<style>div { position: absolute; width: 60px; height: 40px; }</style>
<div id="plain" data-automationlocator="t.plain" style="left:0;top:0">a</div>
<div id="overlaid" data-automationlocator="t.overlaid" style="left:100px;top:0">b</div>
<div id="overlay" style="left:90px;top:0;width:90px;background:#000"></div>
<div id="twin-hidden" data-automationlocator="t.twin" style="left:200px;top:0;visibility:hidden">c</div>
<div id="twin-live" data-automationlocator="t.twin" style="left:200px;top:50px">c</div>
<div id="panel-chip" data-automationlocator="chipsPanel.chip500" style="left:300px;top:0">5</div>
<div class="roulette-bet-place__chip" style="left:300px;top:50px">
  <div id="placed" data-automationlocator="chipsPanel.chip500" style="position:static">5</div></div>
<div id="clone" data-automationlocator="chipsPanel.chip500" style="left:300px;top:100px;pointer-events:none">5</div>
<div id="marker" data-kvaro-marker="1" data-kvaro-locator="t.plain" data-automationlocator="t.plain"
  style="left:0;top:200px"></div>
<div id="low" data-bet-spot-id="from1to18" style="left:400px;top:0">1-18</div>
<div id="zero" data-bet-spot-id="zero" style="left:400px;top:50px">0</div>
<div id="clear-spot" data-bet-spot-id="red" style="left:400px;top:100px;opacity:0">r</div>
<div id="clear-named" data-kvaro-locator="t.clear" style="left:400px;top:150px;opacity:0">n</div>
<div id="semantic" data-semantic-locator="semantic.color.red" data-automation-locator="t.hyphen"
  style="left:400px;top:200px">s</div>
<button id="disabled" data-automationlocator="t.disabled" disabled style="position:absolute;left:500px;top:0">d</button>
<div id="aria-off" data-automationlocator="t.aria" aria-disabled="TRUE" style="left:500px;top:50px">d</div>
<div data-role="CHIP" id="c250" style="left:600px;top:0">R$ 2,50</div>
<div data-role="chip" id="c0" style="left:600px;top:50px">R$ 0</div>
<div data-role="chip" id="c1k" style="left:600px;top:100px">1K</div>
<div data-role="chip" id="c1000" style="left:600px;top:150px">1.000</div>
<div data-role="chip" id="c5" style="left:600px;top:200px">R$ 5,00</div>
<div data-role="chip" id="caria" aria-label="10" style="left:600px;top:250px"></div>
<div id="covered" data-automationlocator="t.covered" style="left:700px;top:0;width:80px;height:60px">x</div>
<div id="stack" class="chip-stack" style="left:720px;top:10px;width:40px;height:40px">
  <div class="chip" style="position:static;width:40px;height:40px">5</div></div>
<div id="under-modal" data-automationlocator="t.modal" style="left:700px;top:100px;width:80px;height:60px">y</div>
<div role="dialog" class="chip-stack" style="left:720px;top:110px;width:40px;height:40px"></div>
<div id="host" style="left:0;top:300px"></div>
<div id="closed-host" style="left:100px;top:300px"></div>
<script>
  const open = document.getElementById("host").attachShadow({ mode: "open" });
  open.innerHTML = '<div id="in-shadow" data-bet-spot-id="black" style="width:50px;height:30px">p</div>';
  const closed = document.getElementById("closed-host").attachShadow({ mode: "closed" });
  closed.innerHTML = '<div data-automationlocator="t.closed" style="width:50px;height:30px">f</div>';
</script></body></html>)";

TEST_F(TableBrowser, ResolverFlagsAndResolvesCraftedElements) {
  test::CasinoBrowser b;
  b.casino.serve_page("/pagina/resolver", kResolverPage);
  std::string many = "<!doctype html><html><body>";
  for (int i = 0; i < 2500; ++i)
    many += "<i data-automationlocator=\"m." + std::to_string(i) +
            "\" style=\"display:inline-block;width:4px;height:4px\"></i>";
  b.casino.serve_page("/pagina/muitos", many + "<b id=\"one\" data-automationlocator=\"m.one\">1</b></body></html>");
  b.open(b.casino.main_origin_url("/pagina/resolver"));

  const ordered_json items = plain(b.eval_in("", "() => " + table_probe_frame_js()));
  std::map<std::string, std::vector<ordered_json>> by_locator;
  for (const auto& item : items) {
    ASSERT_EQ(item.size(), 9u);
    by_locator[item["locator"].get<std::string>()].push_back(item);
  }
  const auto flags = [&](const std::string& locator, std::size_t i = 0) {
    const auto& it = by_locator.at(locator).at(i);
    return std::string(it["visible"].get<bool>() ? "V" : "-") + (it["enabled"].get<bool>() ? "E" : "-") +
           (it["hit_test"].get<bool>() ? "H" : "-") + (it["layout_visible"].get<bool>() ? "L" : "-");
  };
  EXPECT_EQ(flags("t.plain"), "VEHL");
  EXPECT_EQ(by_locator["t.plain"].size(), 1u) << "the marker carrying the same locator is ignored";
  EXPECT_EQ(flags("t.overlaid"), "VE-L");
  EXPECT_EQ(flags("t.twin", 0), "-E--");
  EXPECT_EQ(flags("t.twin", 1), "VEHL");
  EXPECT_EQ(by_locator["chipsPanel.chip500"].size(), 1u) << "placed chip clones give no panel locator";
  EXPECT_EQ(by_locator["chipsPanel.chip500"][0]["x"], 300);
  EXPECT_EQ(flags("evolution.bet.low"), "VEHL");
  EXPECT_EQ(flags("evolution.bet.zero"), "VEHL");
  EXPECT_EQ(flags("evolution.bet.red"), "VEHL") << "a transparent bet spot is an interactive target";
  EXPECT_EQ(flags("t.clear"), "-EHL");
  EXPECT_EQ(flags("semantic.color.red"), "VEHL");
  EXPECT_EQ(flags("t.hyphen"), "VEHL");
  EXPECT_EQ(flags("t.disabled"), "V-HL");
  EXPECT_EQ(flags("t.aria"), "V-HL");
  EXPECT_EQ(flags("evolution.bet.black"), "VEHL") << "open shadow roots are walked";
  EXPECT_EQ(by_locator.count("t.closed"), 0u) << "closed shadow roots are not";
  // Chip values: 2,50 is 2.5; R$ 0 and the scaled or grouped labels give no chip.
  EXPECT_EQ(by_locator.count("evolution.chip.2.5"), 1u);
  EXPECT_EQ(by_locator.count("evolution.chip.5"), 1u);
  EXPECT_EQ(by_locator.count("evolution.chip.10"), 1u);
  for (const auto& [locator, list] : by_locator) {
    if (locator.rfind("evolution.chip.", 0) == 0)
      EXPECT_TRUE(locator == "evolution.chip.2.5" || locator == "evolution.chip.5" || locator == "evolution.chip.10")
          << locator;
  }

  // The resolving form: one clickable element, or null.
  const std::string resolve =
      "(req) => { const el = (" + resolve_table_locator_js() + ")(req); return el ? el.id : null; }";
  const auto resolved = [&](const pw::JsValue& req) {
    const auto v = b.eval_in("", resolve, req);
    return v.is<std::string>() ? v.as_string() : std::string("null");
  };
  const auto covered = [](const std::string& l) {
    return pw::JsValue(pw::JsObject{{"covered", true}, {"locator", l}});
  };
  EXPECT_EQ(resolved("t.plain"), "plain");
  EXPECT_EQ(resolved("t.twin"), "twin-live");
  EXPECT_EQ(resolved("t.overlaid"), "null") << "covered by an overlay";
  EXPECT_EQ(resolved(covered("t.overlaid")), "null") << "an overlay is no chip stack";
  EXPECT_EQ(resolved("t.disabled"), "null");
  EXPECT_EQ(resolved("evolution.bet.black"), "in-shadow");
  EXPECT_EQ(resolved("t.covered"), "null");
  EXPECT_EQ(resolved(covered("t.covered")), "covered") << "covered only by its own chip stack";
  EXPECT_EQ(resolved(covered("t.modal")), "null") << "a modal is never a chip stack";
  EXPECT_EQ(resolved(pw::JsValue(pw::JsObject{{"covered", false}, {"locator", "t.plain"}})), "null")
      << "any other request gets the list, which has no id";

  // 2,500 locator elements: exactly 2,000 items, and nothing resolves.
  b.open(b.casino.main_origin_url("/pagina/muitos"));
  EXPECT_EQ(b.eval_in("", "() => " + table_probe_frame_js() + ".length"), pw::JsValue(2000));
  EXPECT_EQ(resolved("m.0"), "null");
}

TEST_F(TableBrowser, ChipLabelsOfThePageScriptsRefuseScaledAndGroupedLabels) {
  test::CasinoBrowser b;
  b.open(b.casino.main_origin_url("/"));
  const std::string script = "(texts) => {" + std::string(CHIP_LABEL_JS) +
                             " return texts.map((t) => [normalizeChipLabel(t), chipValueOf(t)]); }";
  // text, normalizeChipLabel (null: no label), the resolver's chip value ("": none)
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"R$5", "5", "5"},
      {"R$ 2,50", "2.5", "2.5"},
      {"2,5", "2.5", "2.5"},
      {"5.0", "5", "5"},
      {"R$ 5,00", "5", "5"},
      {"Ficha", "ficha", ""},
      {"", "0", ""},
      {"   ", "0", ""},
      {"-3 fichas", "-3", ""},
      {"R$ 0", "0", ""},
      {"1K", nullptr, ""},
      {"1 k", nullptr, ""},
      {"2 mil", nullptr, ""},
      {"1M", nullptr, ""},
      {"2,5K", nullptr, ""},
      {"1.000", nullptr, ""},
      {"1.000,00", nullptr, ""},
      {"R$ 10,000", nullptr, ""},
      {"1,000.50", nullptr, ""},
      {"1.0005", "1.0005", "1.0005"},
      {"1000", "1000", "1000"},
  };
  pw::JsArray texts;
  for (const auto& c : cases) texts.push_back(std::get<0>(c));
  const ordered_json got = plain(b.eval_in("", script, pw::JsValue(texts)));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [text, label, value] = cases[i];
    EXPECT_EQ(got[i][0].dump(), label.dump()) << text;
    EXPECT_EQ(got[i][1], value) << text;
    // The program's own rule gives the same label, or no label where the page gives none.
    if (!text.empty() && text != "   ")
      EXPECT_EQ(providers::normal_chip_label(text), label.is_null() ? "" : label.get<std::string>()) << text;
  }
}

// Crafted elements for the scans and for the finder of the locator clicks.
const char* kScanPage = R"(<!doctype html><html><body style="margin:0">
<style>.b { position: absolute; width: 60px; height: 30px; }</style>
<div id="empty-loc" class="b" data-automationlocator="" style="left:0;top:0"></div>
<div class="b" data-automation-locator="hifen.loc" style="left:0;top:40px">h</div>
<div class="b" data-automationlocator="flat.loc" style="left:0;top:80px;height:0"></div>
<div class="b" data-automationlocator="none.loc" style="left:0;top:120px;width:0;height:0"></div>
<div class="b" style="left:100px;top:0">ímpar</div>
<div class="b" style="left:100px;top:40px">impar even</div>
<div class="b" style="left:100px;top:80px">par</div>
<div class="b" style="left:100px;top:120px">R$ 5,00</div>
<div class="b" style="left:100px;top:160px">15 BRL</div>
<div class="b" style="left:100px;top:200px">primeira dúzia</div>
<div class="b" aria-label="x" style="left:100px;top:240px">TEXTO</div>
<div id="twin-a" class="b" data-automationlocator="dup.loc" style="left:200px;top:0;visibility:hidden"></div>
<div id="twin-b" class="b" data-automationlocator="dup.loc" style="left:200px;top:40px"></div>
<div id="far-a" class="b" data-automationlocator="far.loc" style="left:200px;top:80px;visibility:hidden"></div>
<div id="far-b" class="b" data-automationlocator="far.loc" style="left:200px;top:5000px"></div>
<div id="hid-a" class="b" data-automationlocator="hid.loc" style="left:200px;top:120px;visibility:hidden"></div>
<div id="hid-b" class="b" data-automationlocator="hid.loc" style="left:200px;top:160px;display:none"></div>
<div id="street" class="b" data-bet-spot-id="1_2_3_4_5_6" style="display:none"></div>
<div id="low" class="b" data-bet-spot-id="from1to18" style="left:300px;top:0"></div>
<div id="chip-empty" data-role="chip" style="position:absolute;left:300px;top:40px;width:0;height:0">7</div>
<div id="chip-case" data-role="cHiP" class="b" style="left:300px;top:80px">R$ 7,00</div>
<button id="chip-button" class="b" style="left:300px;top:120px">8</button>
<div id="chip-text" data-role="chip" aria-label="9" class="b" style="left:300px;top:160px">Ficha</div>
<iframe id="same" srcdoc="<div id='inner-chip' data-role='chip' style='width:40px;height:20px'>R$ 2,50</div>"
  style="position:absolute;left:400px;top:0;width:100px;height:60px;border:0"></iframe>
<iframe id="other" src="OTHER_ORIGIN" style="position:absolute;left:400px;top:100px;width:100px;height:60px;border:0"></iframe>
</body></html>)";

TEST_F(TableBrowser, ScansAndTheLocatorFinderOnCraftedFrames) {
  test::CasinoBrowser b;
  std::string many = "<!doctype html><html><body>";
  for (int i = 0; i < 1500; ++i)
    many += "<i data-automationlocator=\"m." + std::to_string(i) +
            "\" style=\"display:inline-block;width:2px;height:2px\"></i>";
  b.casino.serve_page("/pagina/outro",
                      many + "<div data-role='chip' style='width:30px;height:20px'>R$ 3</div></body></html>");
  std::string page = kScanPage;
  page.replace(page.find("OTHER_ORIGIN"), 12, b.casino.frame_origin_url("/pagina/outro"));
  b.casino.serve_page("/pagina/varredura", page);
  b.open(b.casino.main_origin_url("/pagina/varredura"));

  // Locator scan: the empty locator and the 50 x 0 box are listed, the 0 x 0 one
  // is not; the other-origin frame's 1,500 locators give its first 1,000.
  const pw::JsArray locators = snapshot_locators(*b.controller);
  std::map<std::string, int> by_frame;
  std::set<std::string> main_locs;
  for (const auto& r : locators) {
    const bool main = r.at("url").as_string().rfind(b.casino.main_origin_url("/"), 0) == 0;
    ++by_frame[main ? "main" : "other"];
    if (main) main_locs.insert(r.at("loc").as_string());
  }
  EXPECT_EQ(by_frame["other"], 1000);
  EXPECT_EQ(main_locs, (std::set<std::string>{"", "hifen.loc", "flat.loc", "dup.loc", "far.loc", "hid.loc"}));

  // Candidate scan: categories and selectors of the main frame's elements.
  std::map<std::string, ordered_json> by_text;
  for (const auto& c : snapshot_click_candidates(*b.controller)) {
    const ordered_json r = plain(c);
    ASSERT_EQ(r.size(), 19u);
    if (r["url"].get<std::string>().rfind(b.casino.main_origin_url("/"), 0) == 0 &&
        !r["text"].get<std::string>().empty())
      by_text[r["text"].get<std::string>()] = r;
  }
  const std::vector<std::pair<std::string, std::string>> categories = {
      {"ímpar", "odd"},    {"impar even", "even"},       {"par", "even"},
      {"R$ 5,00", "chip"}, {"primeira dúzia", "dozen1"}, {"TEXTO", "other"}};
  for (const auto& [text, category] : categories) EXPECT_EQ(by_text[text]["category"], category) << text;
  EXPECT_EQ(by_text.count("15 BRL"), 0u) << "15 BRL is no chip and nothing else makes it interesting";
  // The CSS identifier escape, applied inside the quotes too.
  EXPECT_EQ(by_text["h"]["selector"], R"([data-automationlocator="hifen\.loc"])");
  EXPECT_EQ(by_text["h"]["locator"], "hifen.loc");
  EXPECT_EQ(by_text["TEXTO"]["selector"], "[aria-label=\"x\"]");

  // The finder of the locator clicks: which element each key names in the main frame.
  const std::string find = "(k) => { const el = (" + find_locator_js() + ")(k); return el ? el.id : null; }";
  const std::vector<std::pair<std::string, std::string>> finds = {{"dup.loc", "twin-b"},
                                                                  {"far.loc", "far-b"},
                                                                  {"hid.loc", "hid-a"},
                                                                  {"evolution.bet.low", "low"},
                                                                  {"evolution.bet.1_2_3_4_5_6", "street"},
                                                                  {"evolution.chip.7", "chip-case"},
                                                                  {"evolution.chip.8", "null"},
                                                                  {"evolution.chip.9", "null"},
                                                                  {"evolution.chip.ficha", "chip-text"},
                                                                  {"evolution.chip.2,5", "inner-chip"},
                                                                  {"evolution.chip.2.5", "inner-chip"},
                                                                  {"evolution.chip.3", "null"},
                                                                  {"evolution.chip.1K", "null"},
                                                                  {"nada", "null"}};
  for (const auto& [key, id] : finds) {
    const auto v = b.eval_in(b.casino.main_origin_url("/"), find, pw::JsValue(key));
    EXPECT_EQ(v.is<std::string>() ? v.as_string() : "null", id) << key;
  }
  // The other origin's chip is found on that frame's own turn.
  const auto box = locator_box(*b.controller, "evolution.chip.3");
  ASSERT_TRUE(box);
  EXPECT_GE(box->x, 400);
  EXPECT_GE(box->y, 100);

  // Marked in the top-level document: only the overlay's style remains there,
  // the visible twin is the one marked, and a step without a locator is left out.
  ::setenv("REDUVUZE_VED_DRAW_MARKERS", "1", 1);
  const auto boxes =
      highlight_sequence(*b.controller, {json{{"locator", "dup.loc"}, {"label", "Par"}}, json::object()});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].box.y, 40);
  EXPECT_EQ(boxes[0].order, 1);
  EXPECT_EQ(boxes[0].label, "Par");
  EXPECT_TRUE(boxes[0].local);
  EXPECT_EQ(
      b.eval_in(b.casino.main_origin_url("/"),
                "() => [...document.querySelectorAll(\"[data-kvaro-marker='1']\")].map((e) =>"
                " e.dataset.kvaroMarkerRole + ':' + (e.dataset.kvaroLocator || '') + ':' + e.style.border).join()"),
      pw::JsValue("rect::2px solid rgb(215, 181, 109),dot::,order::2px solid rgb(251, 191, 36),"
                  "label::1px solid rgb(251, 191, 36)"));
  EXPECT_EQ(marker_count(*b.controller), 4);
  EXPECT_EQ(clear_markers(*b.controller), 4);
}

std::vector<std::string> table_locators(const std::string& provider) {
  std::vector<std::string> out;
  for (const auto& p : providers::PROVIDER_SEMANTIC_TARGET_LOCATORS)
    if (p.provider == provider)
      for (const auto& row : p.targets) out.emplace_back(row.value);
  for (const std::string v : {"1", "2.5", "5", "25", "100"}) {
    if (provider == "playtech" || provider == "pragmatic") {
      out.push_back("chipsPanel.chip" + std::to_string(static_cast<int>(std::stod(v) * 100 + 0.5)));
    } else {
      out.push_back((provider == "evolution" || provider == "ezugi" ? "evolution.chip."
                     : provider == "skywind"                        ? "skywind.chip."
                                                                    : "semantic.chip.") +
                    v);
    }
  }
  return out;
}

TEST_F(TableBrowser, ScansOfTheTablesAndTheirDomReport) {
  test::LogCapture log("reduvuze_ved.controller");
  test::CasinoBrowser b;
  b.open_table("playtech");
  // Only the table frame's records, in its own viewport (the frame is 1000 x 560).
  const pw::JsArray all = snapshot_locators(*b.controller);
  ordered_json table = ordered_json::array();
  for (const auto& r : all)
    if (r.at("url").as_string().rfind(b.table_origin(), 0) == 0) table.push_back(plain(r));
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table[0].size(), 6u);
  EXPECT_NE(table[0]["url"].get<std::string>().find(b.casino.session_token()), std::string::npos)
      << "scan records carry the frame address: they are never logged or kept";
  const ordered_json report = providers::validate_table_locators(table, 1000, 560);
  EXPECT_EQ(providers::format_table_locator_report(report).rfind("Mesa detectada", 0), 0u)
      << providers::format_table_locator_report(report);

  b.open_table("evolution");
  const pw::JsArray candidates = snapshot_click_candidates(*b.controller);
  ordered_json list = ordered_json::array();
  for (const auto& c : candidates) list.push_back(plain(c));
  const auto names = providers::evolution_candidate_locator_names(list);
  for (const auto& row : providers::PROVIDER_SEMANTIC_TARGET_LOCATORS[1].targets)
    EXPECT_EQ(names.count(std::string(row.value)), 1u) << row.value;
  EXPECT_FALSE(log.has(b.casino.session_token()));

  // DOM report of a page with 40 frames: 32 rows, 8 omitted.
  std::string frames = "<!doctype html><html><body><div><div>topo</div></div>";
  for (int i = 0; i < 39; ++i) frames += "<iframe srcdoc=\"<div><div>q</div></div>\" width=20 height=20></iframe>";
  b.casino.serve_page("/pagina/quarenta", frames + "</body></html>");
  b.open(b.casino.main_origin_url("/pagina/quarenta"));
  const ordered_json dom = snapshot_dom_diagnostics(*b.controller);
  ASSERT_EQ(dom["frames"].size(), 32u);
  EXPECT_EQ(dom["frames_omitted"], 8);
  EXPECT_EQ(dom["status"], "partial");
  EXPECT_TRUE(dom["frames"][0]["parent_index"].is_null());
  EXPECT_EQ(dom["frames"][0]["divs"], 2);
  EXPECT_EQ(dom["frames"][0]["divs_by_depth"].dump(), R"({"2":1,"3":1})");
  EXPECT_EQ(dom["frames"][5]["parent_index"], 0);
  EXPECT_EQ(dom["frames"][31]["index"], 31);
  const std::string text = format_dom_diagnostics(dom);
  EXPECT_EQ(text.rfind("Leitura estrutural: parcial\nFrame 0 | pai: None | completa\n", 0), 0u) << text;
  EXPECT_NE(text.find("Frames omitidos pelo limite: 8"), std::string::npos);
}

TEST_F(TableBrowser, MarkersFindEveryTargetAndChipOfEachTable) {
  test::CasinoBrowser b;
  for (const auto& provider : test::CASINO_PROVIDERS) {
    SCOPED_TRACE(provider);
    b.open_table(provider);
    const auto locators = table_locators(provider);
    std::vector<json> steps(locators.begin(), locators.end());
    const std::size_t evidence = plain(b.eval_in(b.table_origin(), "() => " + table_probe_frame_js())).size();

    ::unsetenv("REDUVUZE_VED_DRAW_MARKERS");
    auto boxes = highlight_sequence(*b.controller, steps);
    ASSERT_EQ(boxes.size(), locators.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].box.locator, locators[i]);
      EXPECT_EQ(boxes[i].order, static_cast<std::int64_t>(i + 1));
      EXPECT_FALSE(boxes[i].local);
      EXPECT_GT(boxes[i].box.width, 0);
      EXPECT_GE(boxes[i].box.y, 48) << "page coordinates: below the casino's top bar";
    }
    EXPECT_EQ(marker_count(*b.controller), 0);

    ::setenv("REDUVUZE_VED_DRAW_MARKERS", " 1 ", 1);
    boxes = highlight_sequence(*b.controller, steps);
    ASSERT_EQ(boxes.size(), locators.size());
    // Evolution's chips sit in shadow roots: only the native path finds them,
    // and they get the overlay alone (3 elements); every other box is also
    // marked in the table's frame (3 more).
    std::int64_t expected = 0, native = 0;
    for (const auto& box : boxes) {
      expected += box.local ? 6 : 3;
      native += box.local ? 0 : 1;
    }
    EXPECT_EQ(native, provider == "evolution" ? 5 : 0);
    EXPECT_EQ(marker_count(*b.controller), expected);
    EXPECT_EQ(b.eval_in(b.table_origin(),
                        "() => document.querySelectorAll(\"[data-kvaro-marker='1'][data-kvaro-locator]\").length"),
              pw::JsValue(expected - 3 * static_cast<std::int64_t>(boxes.size())));
    EXPECT_EQ(plain(b.eval_in(b.table_origin(), "() => " + table_probe_frame_js())).size(), evidence)
        << "the resolver never takes a marker for a target";
    EXPECT_EQ(clear_markers(*b.controller), expected);
    EXPECT_EQ(clear_markers(*b.controller), 0);
  }

  // The in-frame style, byte for byte, and the default list of highlight_locators.
  b.open_table("playtech");
  const auto boxes = highlight_locators(*b.controller);
  ASSERT_EQ(boxes.size(), 13u);
  ASSERT_TRUE(boxes[0].local);
  EXPECT_EQ(
      b.eval_in(b.table_origin(),
                "() => [...document.querySelectorAll(\"[data-kvaro-marker-role]\")].slice(0, 2)"
                ".map((e) => e.getAttribute('style')).join(' || ')")
          .as_string(),
      "position: fixed; z-index: 2147483647; pointer-events: none; left: " +
          std::to_string(static_cast<long>(std::floor(boxes[0].local->x + 0.5))) +
          "px; top: " + std::to_string(static_cast<long>(std::floor(boxes[0].local->y + 0.5))) +
          "px; width: 56px; height: 56px; border: 3px solid rgb(215, 181, 109); background: rgba(215, 181, 109, 0.18); "
          "box-sizing: border-box; || position: fixed; z-index: 2147483647; pointer-events: none; left: " +
          std::to_string(static_cast<long>(std::floor(boxes[0].local->x + 28 - 5 + 0.5))) +
          "px; top: " + std::to_string(static_cast<long>(std::floor(boxes[0].local->y + 28 - 5 + 0.5))) +
          "px; width: 10px; height: 10px; border-radius: 50%; background: rgb(34, 197, 94); border: 2px solid rgb(5, "
          "46, 22);");
  ::unsetenv("REDUVUZE_VED_DRAW_MARKERS");
}

TEST_F(TableBrowser, NativeChipPathPassesTheHiddenTwinAndClicksLand) {
  test::CasinoBrowser b;
  b.open_table("evolution");
  b.casino.open_bets("evolution");
  ASSERT_TRUE(b.wait_in_table("document.body.dataset.phase === 'open'"));

  // The page script cannot reach a chip in a shadow root; the native path finds
  // the live chip past the twin's chips, which have no box.
  const auto via_script =
      b.eval_in(b.table_origin(), "(k) => (" + find_locator_js() + ")(k) === null", pw::JsValue("evolution.chip.5"));
  EXPECT_EQ(via_script, pw::JsValue(true));
  const auto box = locator_box(*b.controller, "evolution.chip.5");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->locator, "evolution.chip.5");
  EXPECT_EQ(box->width, 56);
  EXPECT_GT(box->y, 48);
  EXPECT_FALSE(locator_box(*b.controller, "evolution.chip.7"));
  EXPECT_FALSE(locator_box(*b.controller, "evolution.chip.1K"));
  EXPECT_TRUE(move_to_locator(*b.controller, "evolution.chip.5"));
  EXPECT_FALSE(move_to_locator(*b.controller, "evolution.bet.nada"));

  // Clicks through the page: the native chip, then the spot the script finds.
  EXPECT_TRUE(b.controller->run_on_page<bool>(
      [](const auto& page) { return click_locator_on_page(page, "evolution.chip.5"); }, 10.0, true));
  EXPECT_TRUE(b.controller->run_on_page<bool>(
      [](const auto& page) { return click_locator_on_page(page, "evolution.bet.column3"); }, 10.0, true));
  ASSERT_TRUE(b.casino.wait_for_book(2, 5s));
  auto book = b.casino.bet_book();
  EXPECT_EQ(book[0].locator, "evolution.chip.5");
  EXPECT_TRUE(book[0].taken);
  EXPECT_EQ(book[1].locator, "evolution.bet.column3");
  EXPECT_TRUE(book[1].taken);
  EXPECT_TRUE(b.wait_in_table("document.querySelector('[data-testid=total-bet]').textContent.includes('R$ 5,00')"));

  // Playtech: the native locator click skips the hidden twin through :visible,
  // and a box read and a viewport click land on the live spot.
  b.open_table("playtech");
  b.casino.open_bets("playtech");
  ASSERT_TRUE(b.wait_in_table("document.body.dataset.phase === 'open'"));
  const auto selector = providers::locator_to_css_selector("chipsPanel.chip500");
  ASSERT_TRUE(selector);
  EXPECT_TRUE(b.controller->run_on_page<bool>([&](const auto& page) { return click_via_locator(page, *selector); },
                                              10.0, true));
  const auto spot = locator_box(*b.controller, "betPlace.spots50x50-black");
  ASSERT_TRUE(spot);
  click_viewport(*b.controller, spot->x + spot->width / 2.0, spot->y + spot->height / 2.0);
  ASSERT_TRUE(b.casino.wait_for_book(4, 5s));
  book = b.casino.bet_book();
  EXPECT_EQ(book[2].locator, "chipsPanel.chip500");
  EXPECT_TRUE(book[2].taken);
  EXPECT_EQ(book[3].locator, "betPlace.spots50x50-black");
  EXPECT_TRUE(book[3].taken);
  EXPECT_FALSE(b.controller->run_on_page<bool>(
      [](const auto& page) { return click_locator_on_page(page, "betPlace.nao-existe"); }, 10.0, true));

  // A stopped controller refuses every page reader before any page work.
  ASSERT_TRUE(b.controller->stop());
  EXPECT_THROW(locator_box(*b.controller, "betPlace.spots50x50-red"), LifecycleStoppedError);
  EXPECT_THROW(highlight_sequence(*b.controller, {json("betPlace.spots50x50-red")}), LifecycleStoppedError);
  EXPECT_THROW(snapshot_locators(*b.controller), LifecycleStoppedError);
  EXPECT_THROW(snapshot_dom_diagnostics(*b.controller), LifecycleStoppedError);
  EXPECT_THROW(marker_count(*b.controller), LifecycleStoppedError);
}

}  // namespace
}  // namespace kvaro::table
