// Table detection against Debian's chromium, headed under Xvfb, on the
// fixture casino: every provider table detected with its own targets and
// chips, the generic table not found, two tables ambiguous, an address that
// names another provider than its table a conflict, and a chip set that
// cannot compose the test stakes refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "reduvuze_ved/table/table_detection.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/casino_browser.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;

class TableDetectionBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

TableDetectionResult detect_now(test::CasinoBrowser& b) {
  TableProbe probe(b.controller);
  ProbeDetectionPages pages(probe);
  return detect_table(pages);
}

// A casino page of the main origin embedding `frames` side by side.
std::string shell_with(const std::vector<std::string>& frames) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0}"
      "iframe{position:absolute;top:0;width:1000px;height:600px;border:0}</style></head><body>";
  int left = 0;
  for (const auto& src : frames) {
    html += "<iframe style=\"left:" + std::to_string(left) + "px\" src=\"" + src + "\"></iframe>";
    left += 1000;
  }
  return html + "</body></html>";
}

TEST_F(TableDetectionBrowser, EveryProviderTableIsDetectedWithItsTargetsAndChips) {
  test::CasinoBrowser b;
  for (const std::string provider : {"playtech", "evolution", "pragmatic", "ezugi", "skywind"}) {
    b.open_table(provider);
    const auto result = detect_now(b);
    ASSERT_TRUE(result.ok()) << provider << ": " << result.reason_code();
    const auto& map = *result.capability_map();
    EXPECT_EQ(map.provider(), provider);
    EXPECT_EQ(map.targets().size(), 17u) << provider;
    const auto& adapter = providers::adapter_for_provider(provider);
    for (const auto& [key, target] : map.targets()) {
      EXPECT_TRUE(adapter.target_locator_set().contains(target.locator())) << provider << " " << key;
    }
    // Every provider's panel shows R$ 1, 5 and 25 in view, in a form its adapter reads.
    for (const char* value : {"1", "5", "25"}) {
      EXPECT_NE(map.chip(Decimal::from_text(value)), nullptr) << provider << " " << value;
    }
  }
  b.open_table("generic");
  EXPECT_EQ(detect_now(b).reason_code(), "table_not_found");
}

TEST_F(TableDetectionBrowser, TwoTablesOrAMisnamedTableAreRefused) {
  test::CasinoBrowser b;
  b.casino.serve_page("/pagina/duas-mesas",
                      shell_with({b.casino.table_frame_url("playtech"), b.casino.table_frame_url("evolution")}));
  b.open(b.casino.main_origin_url("/pagina/duas-mesas"));
  ASSERT_TRUE(b.casino.wait_for_table("playtech", 10s));
  ASSERT_TRUE(b.casino.wait_for_table("evolution", 10s));
  EXPECT_EQ(detect_now(b).reason_code(), "table_ambiguous");

  // The frame's address names Evolution; the table in it is Playtech's (the
  // casino's "mesa_n" switch, 0 for Playtech).
  b.casino.serve_page("/pagina/outro-nome", shell_with({b.casino.table_frame_url("evolution") + "&mesa_n=0"}));
  b.open(b.casino.main_origin_url("/pagina/outro-nome"));
  ASSERT_TRUE(
      b.wait_in_table("document.querySelector('[data-automationlocator=\"betPlace.spots50x50-red\"]') !== null"));
  EXPECT_EQ(detect_now(b).reason_code(), "provider_conflict");
}

TEST_F(TableDetectionBrowser, OnlyATwentyChipCannotComposeTheStakes) {
  test::CasinoBrowser b;
  b.casino.set_fault("chips", nlohmann::json::array({20}));
  b.open_table("evolution");
  ASSERT_TRUE(b.wait_in_table("window.casinoState.faultsApplied >= 1"));
  const auto result = detect_now(b);
  EXPECT_EQ(result.reason_code(), "chip_composition_missing");
  EXPECT_EQ(result.missing_capabilities(), (std::vector<std::string>{"amount.5.00", "amount.30.00"}));
}

}  // namespace
}  // namespace kvaro::table
