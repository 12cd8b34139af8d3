// The table probe and revalidation against Debian's chromium, headed under
// Xvfb, on the fixture casino: tokens across pages and restarts, each table's
// evidence and fingerprint, and every revalidation answer a live table can
// give (viewport, a disabled target, the frame navigated or replaced, the
// carousel scrolled, the identity forgotten, the browser restarted).
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/table/dom_diagnostics.hpp"
#include "reduvuze_ved/table/locator_scans.hpp"
#include "reduvuze_ved/table/table_identity_revalidation.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/browser_keys.hpp"
#include "support/casino_browser.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;

class TableProbeBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

// The frame of the snapshot that carries the table's evidence.
const ProbeFrame* table_frame(const TableProbeSnapshot& s, const ProbePage** page_out = nullptr) {
  for (const auto& page : s.pages) {
    for (const auto& frame : page.frames) {
      if (frame.evidence.empty()) continue;
      if (page_out) *page_out = &page;
      return &frame;
    }
  }
  return nullptr;
}

// What detection would bind from this snapshot's table frame.
RevalidationExpected expected_from(const TableProbeSnapshot& s, const std::string& provider) {
  const ProbePage* page = nullptr;
  const ProbeFrame* frame = table_frame(s, &page);
  if (!frame) throw std::runtime_error("no table frame in the snapshot");
  return {providers::TableIdentity(provider, "mesa", page->page_id, frame->frame_id, frame->structural_fingerprint),
          providers::Viewport(page->viewport.width, page->viewport.height, page->viewport.device_scale_factor),
          s.observed_monotonic_ns};
}

std::string code(TableProbe& probe, const RevalidationExpected& expected) {
  return revalidate_table_identity(probe, &expected).reason_code();
}

// Runs `script` in the casino page's own document and waits for its promise.
pw::JsValue in_shell(test::CasinoBrowser& b, const std::string& script) { return b.eval_in("", script); }

TEST_F(TableProbeBrowser, EveryProviderTableGivesItsTargetsAndChipsUnderOpaqueTokens) {
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  for (const std::string provider : {"playtech", "evolution", "pragmatic", "ezugi", "skywind"}) {
    b.open_table(provider);
    const auto s = probe.snapshot();
    ASSERT_EQ(s.pages.size(), 1u) << provider;
    EXPECT_EQ(s.pages[0].page_id, "page:1") << "one page keeps its token";
    const ProbeFrame* frame = table_frame(s);
    ASSERT_NE(frame, nullptr) << provider;
    EXPECT_EQ(frame->provider_hint, provider);
    const auto& adapter = providers::adapter_for_provider(provider);
    const auto result = adapter.probe(frame->to_json());
    EXPECT_EQ(result.reason_code(), "ok") << provider;
    EXPECT_EQ(result.targets().size(), 17u) << provider;
    // The map detection freezes from this probe is live as it stands.
    const ProbePage& page = s.pages[0];
    const auto map = providers::SemanticCapabilityMap::create(
        provider, "mesa", page.page_id, frame->frame_id, frame->structural_fingerprint,
        providers::Viewport(page.viewport.width, page.viewport.height, page.viewport.device_scale_factor),
        result.chips(), result.targets(), s.observed_monotonic_ns, result.failures());
    EXPECT_EQ(revalidate_table_identity(probe, &map).reason_code(), "ok") << provider;
    const std::string json = s.to_json().dump();
    EXPECT_EQ(json.find(b.casino.session_token()), std::string::npos) << "no address leaves the probe";
    EXPECT_EQ(json.find("localhost"), std::string::npos);
    // Two probes of an unchanged browser: the same tokens, and each frame's
    // identity remembered under the probe's own time.
    const auto again = probe.snapshot();
    EXPECT_EQ(table_frame(again)->frame_id, frame->frame_id);
    EXPECT_NE(probe.state().bound_table_identity(frame->frame_id, again.observed_monotonic_ns), std::nullopt);
  }
}

TEST_F(TableProbeBrowser, RevalidationAnswersEachChangeOfTheLiveTable) {
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  EXPECT_EQ(
      revalidate_table_identity(probe, static_cast<const providers::SemanticCapabilityMap*>(nullptr)).reason_code(),
      "expected_invalid");
  b.open_table("playtech");
  auto expected = expected_from(probe.snapshot(), "playtech");
  EXPECT_EQ(code(probe, expected), "ok");

  // The carousel scrolled: its end chips change their hit test, the table not.
  b.casino.set_fault("carousel_scroll", 0);
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table .chip-panel').style.display === 'flex'"));
  const auto carousel = probe.snapshot();
  const auto at_start = expected_from(carousel, "playtech");
  b.casino.set_fault("carousel_scroll", 200);
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table .chip-panel').scrollLeft > 0"));
  const auto hits = [](const ProbeFrame& f) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& e : f.evidence) {
      if (e.locator.rfind("chipsPanel.", 0) == 0) out.emplace_back(e.locator, e.hit_test);
    }
    return out;
  };
  EXPECT_NE(hits(*table_frame(probe.snapshot())), hits(*table_frame(carousel))) << "the scroll moved the chips";
  EXPECT_EQ(code(probe, at_start), "ok");
  b.casino.clear_faults();
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table .chip-panel').style.display === ''"));
  EXPECT_EQ(code(probe, expected), "ok");

  // A disabled target.
  b.casino.set_fault("disabled_targets", nlohmann::json::array({"color.red"}));
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table [aria-disabled=\"true\"]') !== null"));
  EXPECT_EQ(code(probe, expected), "fingerprint_changed");
  b.casino.clear_faults();
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table [aria-disabled=\"true\"]') === null"));
  EXPECT_EQ(code(probe, expected), "ok");

  // One pixel wider, then back.
  auto resize = [&](int width) {
    b.controller->run_on_page<int>(
        [width](const std::shared_ptr<pw::Page>& page) {
          page->set_viewport_size({width, 720}, pw::Deadline::in(5s));
          return 0;
        },
        10.0);
  };
  resize(1281);
  EXPECT_EQ(code(probe, expected), "viewport_changed");
  b.casino.set_fault("disabled_targets", nlohmann::json::array({"color.red"}));
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table [aria-disabled=\"true\"]') !== null"));
  EXPECT_EQ(code(probe, expected), "viewport_changed") << "the viewport is looked at before the fingerprint";
  b.casino.clear_faults();
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table [aria-disabled=\"true\"]') === null"));
  resize(1280);
  EXPECT_EQ(code(probe, expected), "ok");

  // The frame navigated to another address of the same table: same token,
  // another identity.

  b.reload_table_frame(false);
  EXPECT_EQ(code(probe, expected), "frame_changed");

  // The frame replaced by a new one at the same address: the old token names nothing.
  expected = expected_from(probe.snapshot(), "playtech");
  EXPECT_EQ(code(probe, expected), "ok");
  b.reload_table_frame(true);
  EXPECT_EQ(code(probe, expected), "frame_missing");

  // More than the memory holds remembered after the table was seen.
  expected = expected_from(probe.snapshot(), "playtech");
  EXPECT_EQ(code(probe, expected), "ok");
  for (std::size_t i = 0; i < TABLE_IDENTITY_MEMORY; ++i) {
    probe.state().remember_table_identity("frame:999999", static_cast<std::int64_t>(i), "later");
  }
  EXPECT_EQ(code(probe, expected), "frame_changed");

  // A restart: the same table at the same address is another page.
  expected = expected_from(probe.snapshot(), "playtech");
  b.controller->stop();
  EXPECT_EQ(
      revalidate_table_identity(probe, static_cast<const providers::SemanticCapabilityMap*>(nullptr)).reason_code(),
      "expected_invalid")
      << "no page task";
  EXPECT_THROW(revalidate_table_identity(probe, &expected), LifecycleStoppedError);
  b.controller->start();
  b.open_table("playtech");
  EXPECT_EQ(code(probe, expected), "page_missing");
}

// The table's frame taken off the casino page in the middle of a scan (the
// page's hook removes it when the scan reads the page, before its frames):
// the probe, the locator scan and the structure count answer without it and
// raise nothing; the bound identity then names no frame.
// A table frame whose scripts stay busy longer than the probe's 10 s (11.5 s): the
// probe gets no answer from it, and marks the page as one that held the probe up,
// which the start of a mission then tells with the wait.
TEST_F(TableProbeBrowser, AFrameTooBusyToAnswerIsMarkedAsHoldingTheProbeUp) {
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  b.open_table("playtech");
  const auto expected = expected_from(probe.snapshot(), "playtech");
  EXPECT_EQ(probe.last_unanswered_at(), std::nullopt) << "a table that answers holds nothing up";
  const double before = monotonic_seconds();
  b.casino.set_fault("busy_ms", 11500);
  for (const auto end = std::chrono::steady_clock::now() + 10s; b.casino.busy_spells() == 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the table never began its busy spell";
    std::this_thread::sleep_for(20ms);
  }
  std::string answer;
  try {
    answer = code(probe, expected);
  } catch (const PageTaskTimeout&) {
    answer = "page task timed out";
  }
  EXPECT_NE(answer, "ok");
  ASSERT_TRUE(probe.last_unanswered_at().has_value()) << answer;
  EXPECT_GE(*probe.last_unanswered_at(), before);
  b.casino.clear_faults();
}

TEST_F(TableProbeBrowser, AFrameDetachedDuringAScanIsLeftOut) {
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  const auto remove_in_next_scan = [&] {
    ASSERT_EQ(b.eval_in("", "() => window.casinoRemoveTableOnNextScan()"), pw::JsValue(true));
  };
  const auto frame_count = [&] {
    return b.controller->run_on_page<std::size_t>(
        [](const std::shared_ptr<pw::Page>& page) { return page->frames().size(); }, 10.0);
  };

  b.open_table("playtech");
  const auto expected = expected_from(probe.snapshot(), "playtech");
  remove_in_next_scan();
  TableProbeSnapshot during;
  ASSERT_NO_THROW(during = probe.snapshot());
  EXPECT_EQ(table_frame(during), nullptr) << "no evidence from a frame that went away";
  ASSERT_FALSE(during.pages.empty()) << "the page itself is still read";
  EXPECT_EQ(frame_count(), 1u) << "the frame did go";
  EXPECT_EQ(code(probe, expected), "frame_missing");

  b.open_table("playtech");
  remove_in_next_scan();
  pw::JsArray locators;
  ASSERT_NO_THROW(locators = snapshot_locators(*b.controller));
  EXPECT_EQ(frame_count(), 1u);
  for (const auto& r : locators)
    EXPECT_NE(r.at("url").as_string().rfind(b.table_origin(), 0), 0u) << "a locator of the removed frame";

  // The structure count: the frame's row says it could not be read.
  b.open_table("playtech");
  remove_in_next_scan();
  nlohmann::ordered_json dom;
  ASSERT_NO_THROW(dom = snapshot_dom_diagnostics(*b.controller));
  EXPECT_EQ(frame_count(), 1u);
  ASSERT_EQ(dom["frames"].size(), 2u) << dom.dump();
  EXPECT_EQ(dom["frames"][0]["status"], "complete");
  EXPECT_EQ(dom["frames"][1]["status"], "unavailable");
  EXPECT_EQ(dom["frames"][1]["reason_code"], "frame_read_unavailable");
  EXPECT_EQ(dom["status"], "partial");
}

TEST_F(TableProbeBrowser, ABrowserZoomIsAnotherViewport) {
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  b.open_table("playtech");
  const auto expected = expected_from(probe.snapshot(), "playtech");
  ASSERT_EQ(code(probe, expected), "ok");
  ASSERT_TRUE(test::press_control_on_browser('='));  // zoom in
  ASSERT_TRUE(b.wait_in_table("window.devicePixelRatio > 1")) << "the browser did not zoom";
  EXPECT_EQ(code(probe, expected), "viewport_changed");
  ASSERT_TRUE(test::press_control_on_browser('0'));  // back to 100 %
  ASSERT_TRUE(b.wait_in_table("window.devicePixelRatio === 1"));
  EXPECT_EQ(code(probe, expected), "ok");
}

TEST_F(TableProbeBrowser, LaterProbesPushAnUnchangedTableOutOfTheMemory) {
  // Probes of the same unchanged table remember one identity per frame each
  // time; once more than the memory holds came after the bound one, the table
  // cannot be told from a new one. Forty blank frames beside the table make
  // each probe remember 42 identities, so about a hundred probes get there.
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  b.open_table("playtech");
  in_shell(b,
           "() => { for (let i = 0; i < 40; i++) document.body.appendChild(document.createElement('iframe'));"
           " return true; }");
  const auto bound = probe.snapshot();
  const auto expected = expected_from(bound, "playtech");
  ASSERT_EQ(code(probe, expected), "ok");
  // The bound snapshot's own frames after the table's count too, in an order
  // the snapshot does not show: the table is surely remembered while the later
  // probes stay that many short of the memory, and surely forgotten once they
  // alone filled it.
  const std::size_t per_probe = bound.pages.at(0).frames.size();
  ASSERT_GE(per_probe, 42U);
  std::size_t remembered = 0;
  while (remembered < TABLE_IDENTITY_MEMORY) {
    for (const auto& page : probe.snapshot().pages) remembered += page.frames.size();
    if (remembered + per_probe <= TABLE_IDENTITY_MEMORY) ASSERT_EQ(code(probe, expected), "ok") << remembered;
  }
  EXPECT_EQ(code(probe, expected), "frame_changed");
}

TEST_F(TableProbeBrowser, PageTokensGoOnAcrossPagesAndRestarts) {
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  b.open_table("evolution");
  EXPECT_EQ(probe.snapshot().pages.at(0).page_id, "page:1");
  b.controller->run_on_page<int>(
      [&](const std::shared_ptr<pw::Page>& page) {
        page->context()->new_page(pw::Deadline::in(10s));
        return 0;
      },
      15.0);
  const auto two = probe.snapshot();
  ASSERT_EQ(two.pages.size(), 2u);
  EXPECT_EQ(two.pages[0].page_id, "page:1");
  EXPECT_EQ(two.pages[1].page_id, "page:2");
  b.controller->stop();
  b.controller->start();
  const auto restarted = probe.snapshot();
  ASSERT_FALSE(restarted.pages.empty());
  EXPECT_EQ(restarted.pages[0].page_id.rfind("page:", 0), 0u);
  EXPECT_GE(std::stoi(restarted.pages[0].page_id.substr(5)), 3) << "a restart never reuses a number";
}

}  // namespace
}  // namespace kvaro::table
