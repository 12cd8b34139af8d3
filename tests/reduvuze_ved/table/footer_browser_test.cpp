// The footer reader against Debian's chromium, headed under Xvfb, on the
// fixture casino: both footer readers, the round state and table balance
// (with a frame whose scripts hang), the wait for a plan's financial effect,
// and the Original-zero balance proof's decisions with the session's grant and
// strict flag set by the test in the session's stead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "../../core/runtime/test_support.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/table/bound_page_frame.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/casino_browser.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using providers::SemanticCapabilityMap;

Decimal D(const char* text) { return Decimal::from_text(text); }

class FooterBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

// The table as detection would freeze it from one probe: the map of the frame
// that carries the table's evidence.
SemanticCapabilityMap detected_map(TableProbe& probe, const std::string& provider) {
  const auto s = probe.snapshot();
  for (const auto& page : s.pages) {
    for (const auto& frame : page.frames) {
      if (frame.evidence.empty()) continue;
      const auto result = providers::adapter_for_provider(provider).probe(frame.to_json());
      return SemanticCapabilityMap::create(
          provider, "mesa", page.page_id, frame.frame_id, frame.structural_fingerprint,
          providers::Viewport(page.viewport.width, page.viewport.height, page.viewport.device_scale_factor),
          result.chips(), result.targets(), s.observed_monotonic_ns, result.failures());
    }
  }
  throw std::runtime_error("no table frame");
}

// One casino table, its probe, its map and a footer reader over them.
struct Table {
  explicit Table(const std::string& provider_) : provider(provider_), probe(b.controller), reader(b.controller, probe) {
    b.open_table(provider);
    map.emplace(detected_map(probe, provider));
  }
  // Sets the footer switches and waits until the table shows them.
  void faults(const json& switches) {
    const int before = applied();
    for (const auto& [name, value] : switches.items()) b.casino.set_fault(name, value);
    if (!b.wait_in_table("(window.casinoState.faultsApplied || 0) > " + std::to_string(before)))
      throw std::runtime_error("faults not applied");
  }
  int applied() {
    return static_cast<int>(b.eval_in(b.table_origin(), "() => window.casinoState.faultsApplied || 0").as_int());
  }
  // Runs `fn(page, frame)` on the page thread with the bound table frame.
  template <class T>
  T on_bound(const std::function<T(const std::shared_ptr<pw::Page>&, const std::shared_ptr<pw::Frame>&)>& fn,
             double timeout = 10.0) {
    const auto& id = map->identity();
    const auto state = probe.shared_state();
    const auto observed = map->observed_monotonic_ns();
    return b.controller->run_on_page<T>(
        [&, state, observed](const std::shared_ptr<pw::Page>& page) {
          const auto r = bound_page_frame(*state, page, id.page_id(), id.frame_id(), observed);
          if (const auto* code = std::get_if<std::string>(&r)) throw std::runtime_error(*code);
          const auto& bound = std::get<BoundPageFrame>(r);
          return fn(bound.page, bound.frame);
        },
        timeout);
  }
  PlaytechFinancialSnapshot playtech_now() {
    return on_bound<PlaytechFinancialSnapshot>([&](const auto& page, const auto& frame) {
      return reader.playtech_financial_snapshot_on_page(page, b.controller->lifecycle_generation(), frame);
    });
  }

  std::string provider;
  test::CasinoBrowser b;
  TableProbe probe;
  FooterReader reader;
  std::optional<SemanticCapabilityMap> map;
};

TEST_F(FooterBrowser, PlaytechFooterReadsBalanceStakeAndWinUnderStableTokens) {
  Table t("playtech");
  auto s = t.playtech_now();
  EXPECT_EQ(s.balance, D("1000"));
  EXPECT_EQ(s.stake, D("0"));
  EXPECT_EQ(s.win, std::nullopt);
  EXPECT_EQ(s.page_token, "page:1");
  EXPECT_EQ(s.frame_token, "frame:1");
  EXPECT_EQ(t.playtech_now(), s) << "the same page and frame keep their tokens";

  // Right after a paid round: no stake field, the win shown.
  t.faults({{"footer_texts", {{"balance", "R$ 1.234,56"}, {"stake", nullptr}, {"win", "R$ 36,00"}}}});
  s = t.playtech_now();
  EXPECT_EQ(s.balance, D("1234.56"));
  EXPECT_FALSE(s.stake);
  EXPECT_EQ(s.win, D("36.00"));
  EXPECT_TRUE(s.after_win());

  // A hidden second balance element is not read; a shown one refuses the footer.
  t.faults({{"footer_hidden_twin", true}});
  EXPECT_EQ(t.playtech_now().balance, D("1234.56"));
  struct Refused {
    json switches;
    const char* why;
  };
  const Refused refused[] = {
      {{{"footer_doubled", {"balance"}}}, "two balance elements"},
      {{{"footer_doubled", {"stake"}}, {"footer_texts", {{"stake", "R$ 5,00"}}}}, "two stake elements"},
      {{{"footer_texts", {{"balance", nullptr}}}}, "no balance element"},
      {{{"footer_texts", {{"balance", "R$ 1.234,5"}}}}, "an unreadable balance"},
      {{{"footer_texts", {{"stake", "cinco reais"}}}}, "a stake field that is no amount"},
  };
  for (const auto& r : refused) {
    t.b.casino.clear_faults();
    t.faults(r.switches);
    try {
      t.playtech_now();
      ADD_FAILURE() << r.why << " was read";
    } catch (const providers::FinancialSnapshotInvalid& e) {
      EXPECT_STREQ(e.what(), "playtech_financial_snapshot_invalid") << r.why;
    }
  }
  // A doubled or zero win leaves the footer readable, without a win.
  t.b.casino.clear_faults();
  t.faults({{"footer_doubled", {"win"}}, {"footer_texts", {{"win", "R$ 36,00"}}}});
  EXPECT_FALSE(t.playtech_now().win);
}

TEST_F(FooterBrowser, EvolutionFooterReadsTheWholePageAndRefusesWhatIsNotOneFooter) {
  Table t("evolution");
  t.faults({{"footer_form", "isolated"}});
  auto s = t.reader.evolution_financial_snapshot();
  EXPECT_EQ(s.balance_text, "R$ 1.000,00");
  EXPECT_EQ(s.stake_text, "R$ 0,00");
  EXPECT_EQ(s.balance_signal_id, "data-role:balance:0");
  EXPECT_EQ(s.stake_signal_id, "data-testid:total-bet:0");
  EXPECT_EQ(s.provider, "evolution");
  EXPECT_EQ(t.reader.evolution_financial_snapshot(), s);

  t.faults({{"footer_form", "plain"}, {"footer_texts", {{"balance", "R$1.234"}}}});
  EXPECT_EQ(t.reader.evolution_financial_snapshot().balance_text, "R$ 1.234,00");

  const json refused[] = {
      {{"footer_doubled", {"balance"}}},             // two balance elements, even with one amount
      {{"footer_texts", {{"balance", "R$ 12,5"}}}},  // out of form: the validator refuses
      {{"footer_texts", {{"stake", nullptr}}}},      // no stake element
      {{"footer_form", nullptr}},                    // the table's own first-strong isolation marks
  };
  for (const auto& switches : refused) {
    t.b.casino.clear_faults();
    t.faults(json::object({{"footer_form", "plain"}}));
    t.faults(switches);
    EXPECT_THROW(t.reader.evolution_financial_snapshot(), providers::FinancialSnapshotInvalid) << switches.dump();
  }
  t.b.controller->stop();
  try {
    t.reader.evolution_financial_snapshot();
    ADD_FAILURE() << "read on a stopped controller";
  } catch (const providers::FinancialSnapshotUnavailable& e) {
    EXPECT_STREQ(e.what(), "evolution_financial_snapshot_unavailable");
  }
}

TEST_F(FooterBrowser, RoundStateAndBalanceOfThePlaytechTableWithinTheirBounds) {
  Table t("playtech");
  EXPECT_EQ(t.reader.read_round_state(*t.map), "closed");
  t.b.casino.open_bets("playtech");
  ASSERT_TRUE(t.b.wait_in_table("document.body.dataset.phase === 'open'"));
  EXPECT_EQ(t.reader.read_round_state(*t.map), "open");
  t.b.casino.last_bets("playtech");
  ASSERT_TRUE(t.b.wait_in_table("document.body.dataset.phase === 'last'"));
  EXPECT_EQ(t.reader.read_round_state(*t.map), "last");
  t.faults({{"dealer_text", "Boa sorte"}});
  EXPECT_EQ(t.reader.read_round_state(*t.map), "closed");
  t.faults({{"dealer_text", "  Fa\u00e7a suas apostas!  "}});
  EXPECT_EQ(t.reader.read_round_state(*t.map), "open");
  t.faults({{"dealer_absent", true}});
  EXPECT_EQ(t.reader.read_round_state(*t.map), "closed") << "a missing message is closed, not no signal";

  EXPECT_EQ(t.reader.read_table_balance(*t.map), D("1000.00"));
  t.faults({{"footer_texts", {{"balance", "R$ 0,00"}}}});
  EXPECT_EQ(t.reader.read_table_balance(*t.map), std::nullopt);
  t.faults({{"footer_texts", {{"balance", "R$ 10,00"}}}, {"footer_doubled", {"stake"}}});
  EXPECT_EQ(t.reader.read_table_balance(*t.map), std::nullopt) << "the whole footer must pass";
  t.b.casino.clear_faults();

  // A frame whose script does not answer within 1.5 s.
  t.faults({{"hang_reads_ms", 2000}});
  const auto started = steady_now();
  EXPECT_THROW(t.reader.read_round_state(*t.map), PlanDomTimeout);
  EXPECT_LT(std::chrono::duration<double>(steady_now() - started).count(), 2.0);
  t.b.casino.clear_faults();
  ASSERT_TRUE(t.b.wait_in_table("window.casinoState.faults.hang_reads_ms === undefined", 8000));

  // Another provider's map: no signal, and no page task (the stopped
  // controller would refuse one).
  t.b.open_table("evolution");
  const auto evolution = detected_map(t.probe, "evolution");
  t.b.controller->stop();
  EXPECT_EQ(t.reader.read_round_state(evolution), std::nullopt);
  EXPECT_EQ(t.reader.read_table_balance(evolution), std::nullopt);
  EXPECT_THROW(t.reader.read_round_state(*t.map), LifecycleStoppedError);
}

// The wait after a plan's clicks (effects 0, 5 on a footer of stake 0,
// balance 1000): the test moves the footer while the page thread waits.
TEST_F(FooterBrowser, EffectWaitAnswersTheSettledFooterOrNothing) {
  Table t("playtech");
  const auto baseline = t.playtech_now();
  const auto effect = FooterReader::awaited_effect(baseline, {D("0"), D("5.00")}, D("5.00"));
  ASSERT_TRUE(effect);
  EXPECT_FALSE(FooterReader::awaited_effect(baseline, {D("0"), D("2.50")}, D("5.00"))) << "effects must add up";
  auto shown = baseline;
  shown.stake = D("2.50");
  EXPECT_FALSE(FooterReader::awaited_effect(shown, {D("5.00")}, D("5.00"))) << "a baseline with a stake";

  const auto wait = [&](double* seconds = nullptr) {
    const auto started = steady_now();
    const auto answer = t.on_bound<std::optional<PlaytechFinancialSnapshot>>([&](const auto& page, const auto& frame) {
      return t.reader.await_playtech_financial(page, frame, t.b.controller->lifecycle_generation(), baseline, *effect,
                                               [] { return true; });
    });
    if (seconds) *seconds = std::chrono::duration<double>(steady_now() - started).count();
    return answer;
  };
  // Settled: the footer with the stake and the reduced balance.
  t.faults({{"footer_texts", {{"stake", "R$ 5,00"}, {"balance", "R$ 995,00"}}}});
  double seconds = 0;
  auto answer = wait(&seconds);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->balance, D("995"));
  EXPECT_LT(seconds, 0.5) << "the first reading that shows it";
  // The balance never follows: nothing after 2.0 s.
  t.faults({{"footer_texts", {{"stake", "R$ 5,00"}, {"balance", "R$ 1.000,00"}}}});
  EXPECT_FALSE(wait(&seconds));
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 3.0);
  // A stake out of the clicks' sequence: nothing, at once.
  t.faults({{"footer_texts", {{"stake", "R$ 7,50"}}}});
  EXPECT_FALSE(wait(&seconds));
  EXPECT_LT(seconds, 0.5);
  // The table no longer the bound one: nothing, before any reading.
  const auto gone = t.on_bound<std::optional<PlaytechFinancialSnapshot>>([&](const auto& page, const auto& frame) {
    return t.reader.await_playtech_financial(page, frame, t.b.controller->lifecycle_generation(), baseline, *effect,
                                             [] { return false; });
  });
  EXPECT_FALSE(gone);
  // A new page token (another run of the browser's tokens): nothing, at once.
  t.faults({{"footer_texts", {{"stake", "R$ 5,00"}, {"balance", "R$ 995,00"}}}});
  const auto other_run = t.on_bound<std::optional<PlaytechFinancialSnapshot>>([&](const auto& page, const auto& frame) {
    return t.reader.await_playtech_financial(page, frame, "outra-geracao", baseline, *effect, [] { return true; });
  });
  EXPECT_FALSE(other_run);
}

}  // namespace
}  // namespace kvaro::table
