// The footer reader against Debian's chromium, headed under Xvfb, on the
// fixture casino: both footer readers, the round state and table balance
// (with a frame whose scripts hang), the wait for a plan's financial effect,
// and the Original-zero balance proof's decisions with the session's grant and
// strict flag set by the test in the session's stead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "../../core/runtime/test_support.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"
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
  EXPECT_EQ(t.reader.read_round_state(*t.map), RoundState::closed);
  t.b.casino.open_bets("playtech");
  ASSERT_TRUE(t.b.wait_in_table("document.body.dataset.phase === 'open'"));
  EXPECT_EQ(t.reader.read_round_state(*t.map), RoundState::open);
  t.b.casino.last_bets("playtech");
  ASSERT_TRUE(t.b.wait_in_table("document.body.dataset.phase === 'last'"));
  EXPECT_EQ(t.reader.read_round_state(*t.map), RoundState::last);
  t.faults({{"dealer_text", "Boa sorte"}});
  EXPECT_EQ(t.reader.read_round_state(*t.map), RoundState::closed);
  t.faults({{"dealer_text", "  Fa\u00e7a suas apostas!  "}});
  EXPECT_EQ(t.reader.read_round_state(*t.map), RoundState::open);
  t.faults({{"dealer_absent", true}});
  EXPECT_EQ(t.reader.read_round_state(*t.map), RoundState::closed) << "a missing message is closed, not no signal";

  EXPECT_EQ(t.reader.read_table_balance(*t.map), D("1000.00"));
  t.faults({{"footer_texts", {{"balance", "R$ 0,00"}}}});
  EXPECT_EQ(t.reader.read_table_balance(*t.map), std::nullopt);
  t.faults({{"footer_texts", {{"balance", "R$ 10,00"}}}, {"footer_doubled", {"stake"}}});
  EXPECT_EQ(t.reader.read_table_balance(*t.map), std::nullopt) << "the whole footer must pass";
  t.b.casino.clear_faults();

  // A map whose frame is no longer there: no signal, no balance.
  const auto& id = t.map->identity();
  const auto lost = SemanticCapabilityMap::create("playtech", "mesa", id.page_id(), "frame:999",
                                                  id.structural_fingerprint(), t.map->viewport(), t.map->chips(),
                                                  t.map->targets(), t.map->observed_monotonic_ns(), t.map->failures());
  EXPECT_EQ(t.reader.read_round_state(lost), std::nullopt);
  EXPECT_EQ(t.reader.read_table_balance(lost), std::nullopt);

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

// A real lease on the table's map: one red bet of `amount`, issued and consumed
// on the table's controller.
plan::PlanExecutionLease red_lease(Table& t, int amount) {
  using V = plan::PlanValue;
  const auto map = std::make_shared<const SemanticCapabilityMap>(*t.map);
  const auto plan = plan::compile_strategy_plan(
      V::map({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", V(amount)}}), *map);
  const auto binding = plan::PlanSessionBinding::from_capability_map("S1", *map);
  const std::shared_ptr<const plan::PlanController> controller = t.b.controller;
  const auto token = std::get<plan::PlanAuthorizationToken>(plan::issue_plan_authorization(controller, binding, plan));
  return std::get<plan::PlanExecutionLease>(plan::consume_plan_authorization(token, controller, binding, plan, map));
}

// The table frame reloads itself inside the stable read's 1.2 s gap: the page
// thread's second reading meets a navigating frame or the reloaded table's
// fresh footer, and either way nothing is proven stable. Reloaded at another
// address during the wait for a plan's effect, it confirms nothing.
TEST_F(FooterBrowser, AFrameReloadedBetweenTheTwoReadingsIsNotStable) {
  Table t("playtech");
  // A real bet of R$ 1 on red: the footer (999, stake 1) lives only in the page.
  t.b.casino.open_bets("playtech");
  ASSERT_TRUE(t.b.wait_in_table("document.body.dataset.phase === 'open'"));
  t.b.eval_in(t.b.table_origin(),
              "() => { for (const l of ['chipsPanel.chip100', 'betPlace.spots50x50-red'])"
              " document.querySelector(`#table [data-automationlocator='${l}']`).click(); return true; }");
  ASSERT_TRUE(t.b.wait_in_table("window.casinoState.stake === 1"));
  const auto first = t.playtech_now();
  ASSERT_EQ(first.balance, D("999"));

  const auto generation = t.b.controller->lifecycle_generation();
  const auto stable_read = [&] {
    return t.on_bound<std::optional<PlaytechFinancialSnapshot>>([&](const auto& page, const auto& frame) {
      return t.reader.stable_playtech_after_win_snapshot(page, generation, frame, first);
    });
  };
  ASSERT_TRUE(stable_read()) << "the unchanged footer is stable";

  ASSERT_EQ(t.b.eval_in(t.b.table_origin(), "() => window.casinoReloadIn(300)"), pw::JsValue(true));
  const auto started = steady_now();
  EXPECT_FALSE(stable_read());
  EXPECT_LT(std::chrono::duration<double>(steady_now() - started).count(), 1.6) << "within the read's deadline";

  // The reloaded table: the same frame object, so the same tokens, but the
  // fresh table's footer; the page thread reads on.
  ASSERT_TRUE(t.b.wait_in_table("window.casinoReady === true && window.casinoState.stake === 0"));
  const auto after = t.playtech_now();
  EXPECT_EQ(after.frame_token, first.frame_token);
  EXPECT_EQ(after.balance, D("1000"));

  // The wait for a plan's effect, on a footer still at stake 0, while the frame
  // reloads itself at another address: the table check around the readings
  // ends the wait at once, well before its 2.0 s.
  const auto lease = red_lease(t, 1);
  ASSERT_TRUE(plan::bind_plan_financial_snapshot(lease, *t.b.controller, FinancialSnapshot(after)));
  plan::bind_plan_execution(lease, *t.b.controller, nullptr, "arm-1", "att-1");
  ASSERT_EQ(t.b.eval_in(t.b.table_origin(), "() => window.casinoReloadIn(300, true)"), pw::JsValue(true));
  const auto waited = steady_now();
  EXPECT_FALSE(t.reader.confirm_plan_financial_effect(lease));
  const double seconds = std::chrono::duration<double>(steady_now() - waited).count();
  EXPECT_GE(seconds, 0.25) << "the wait read on until the frame left";
  EXPECT_LT(seconds, 1.5);
}

// The plan's financial effect with a real lease on the detected table: the
// checks that answer nothing before any reading, then the settled footer.
TEST_F(FooterBrowser, PlanEffectIsConfirmedFromTheLeaseBaseline) {
  Table t("playtech");
  const auto lease_for = [&] { return red_lease(t, 5); };
  const auto baseline = t.playtech_now();
  const auto lease = lease_for();
  EXPECT_EQ(plan::plan_execution_context(lease, *t.b.controller)->effects, (std::vector<Decimal>{D("0"), D("5.00")}));
  EXPECT_FALSE(t.reader.confirm_plan_financial_effect(lease)) << "no baseline bound";
  ASSERT_TRUE(plan::bind_plan_financial_snapshot(lease, *t.b.controller, FinancialSnapshot(baseline)));
  EXPECT_FALSE(t.reader.confirm_plan_financial_effect(lease)) << "no journal attempt bound";
  plan::bind_plan_execution(lease, *t.b.controller, nullptr, "arm-1", "att-1");

  t.faults({{"footer_texts", {{"stake", "R$ 5,00"}, {"balance", "R$ 995,00"}}}});
  const auto confirmed = t.reader.confirm_plan_financial_effect(lease);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->stake, D("5"));
  EXPECT_EQ(confirmed->balance, D("995"));

  // A baseline that already showed a stake proves nothing.
  const auto staked = lease_for();
  auto shown = baseline;
  shown.stake = D("2.50");
  plan::bind_plan_financial_snapshot(staked, *t.b.controller, FinancialSnapshot(shown));
  plan::bind_plan_execution(staked, *t.b.controller, nullptr, "arm-2", "att-2");
  EXPECT_FALSE(t.reader.confirm_plan_financial_effect(staked));

  // A divergence during the clicks dropped the baseline: nothing to confirm.
  ASSERT_TRUE(plan::drop_plan_financial_snapshot(lease, *t.b.controller));
  EXPECT_FALSE(t.reader.confirm_plan_financial_effect(lease));
}

// The lines of the balance proof written since `from`.
std::vector<std::string> proof_lines(const test::CapturingHandler& log, std::size_t from = 0) {
  std::vector<std::string> out;
  const auto lines = log.lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    const std::string prefix = "INFO|reduvuze_ved.controller|";
    if (lines[i].rfind(prefix, 0) == 0 && lines[i].find("saldo ") != std::string::npos)
      out.push_back(lines[i].substr(prefix.size()));
  }
  return out;
}

// The decision table of the Original-zero balance proof on the Playtech table,
// with the strict flag and the absent-stake grant set as the session sets them.
TEST_F(FooterBrowser, BalanceProofDecidesEveryRefusalAndAcceptance) {
  const auto log = test::capture("reduvuze_ved.controller", Level::Info);
  Table t("playtech");
  FooterReader& r = t.reader;
  const std::string map_sha = t.map->map_sha256();
  const auto grant = [&](std::optional<const char*> expected, std::optional<const char*> payout,
                         std::optional<std::string> signal = std::nullopt) {
    r.set_playtech_absent_stake_grant(AbsentStakeGrant{map_sha, std::move(signal),
                                                       payout ? std::optional(D(*payout)) : std::nullopt,
                                                       expected ? std::optional(D(*expected)) : std::nullopt});
  };
  const std::string no_stake_field =
      "rodap\u00e9 sem valor apostado e sem prova de que n\u00e3o h\u00e1 aposta desta sess\u00e3o";
  const std::string journal =
      "saldo do rodap\u00e9 n\u00e3o fecha com o journal (pr\u00eamio atrasado, dep\u00f3sito, saque ou aposta "
      "fora do Kvaro)";
  struct Case {
    const char* name;
    bool strict;
    std::optional<const char*> expected, payout;  // the grant's, when `granted`
    bool granted;
    json footer;
    std::optional<const char*> balance;  // the proven balance, or none
    std::string line;                    // the one proof line written
    bool confirmable;
  };
  const Case cases[] = {
      {"stake shown",
       false,
       {},
       {},
       false,
       {{"stake", "R$ 5,00"}},
       {},
       "saldo recusado: valor apostado no rodap\u00e9 | rodap\u00e9: saldo R$1000.00, aposta R$5.00, ganho \u2014",
       false},
      {"stake 0 without a grant", false, {}, {}, false, json::object(), "1000.00", "", false},
      {"no stake field, nothing proven",
       false,
       {},
       {},
       false,
       {{"stake", nullptr}},
       {},
       "saldo recusado: " + no_stake_field + " | rodap\u00e9: saldo R$1000.00, aposta \u2014, ganho \u2014",
       false},
      {"journal balance",
       true,
       "100.00",
       {},
       true,
       {{"stake", nullptr}, {"balance", "R$ 100,00"}},
       "100.00",
       "saldo aceito: conta fecha com o journal (R$100.00)",
       false},
      {"journal balance differs",
       true,
       "100.00",
       {},
       true,
       {{"stake", nullptr}, {"balance", "R$ 99,50"}},
       {},
       "saldo recusado: " + journal + " | rodap\u00e9: saldo R$99.50, aposta \u2014, ganho \u2014; esperado R$100.00",
       true},
      {"no stake, no win, grant",
       true,
       {},
       {},
       true,
       {{"stake", nullptr}},
       "1000.00",
       "saldo aceito: rodap\u00e9 sem valor apostado, sem aposta pendente desta sess\u00e3o",
       false},
      {"win of another payout",
       true,
       {},
       "36.00",
       true,
       {{"stake", nullptr}, {"win", "R$ 18,00"}},
       {},
       "saldo recusado: ganho na tela sem prova de pr\u00eamio liquidado desta sess\u00e3o (modo sem "
       "recupera\u00e7\u00e3o) | rodap\u00e9: saldo R$1000.00, aposta \u2014, ganho R$18.00",
       true},
      {"win of this session's payout",
       true,
       {},
       "36.00",
       true,
       {{"stake", nullptr}, {"win", "R$ 36,00"}},
       "1000.00",
       "saldo aceito: ganho na tela igual ao pr\u00eamio liquidado desta sess\u00e3o",
       false},
      {"win outside strict mode",
       false,
       {},
       {},
       false,
       {{"stake", nullptr}, {"win", "R$ 36,00"}},
       "1000.00",
       "",
       false},
  };
  for (const auto& c : cases) {
    t.b.casino.clear_faults();
    t.faults({{"footer_texts", c.footer}});
    r.set_original_zero_financial_required(c.strict);
    if (c.granted)
      grant(c.expected, c.payout);
    else
      r.set_playtech_absent_stake_grant(std::nullopt);
    const std::size_t from = log->lines().size();
    const auto balance = r.read_original_zero_balance(*t.map);
    if (c.balance) {
      ASSERT_TRUE(balance) << c.name;
      EXPECT_EQ(*balance, D(*c.balance)) << c.name;
      EXPECT_FALSE(r.balance_refusal_detail()) << c.name;
      ASSERT_TRUE(r.original_zero_proof()) << c.name;
    } else {
      EXPECT_FALSE(balance) << c.name;
      ASSERT_TRUE(r.balance_refusal_detail()) << c.name;
      EXPECT_EQ(r.balance_refusal_detail()->confirmable, c.confirmable) << c.name;
      EXPECT_FALSE(r.original_zero_proof()) << c.name;
    }
    const auto lines = proof_lines(*log, from);
    if (c.line.empty())
      EXPECT_TRUE(lines.empty()) << c.name;
    else
      EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
    const bool stabilised = c.footer.contains("win") && balance;
    EXPECT_EQ(r.playtech_stable_proof().has_value(), stabilised) << c.name;
  }

  // A balance that moves between the two readings.
  t.b.casino.clear_faults();
  t.faults({{"footer_balance_turns", {"R$ 10,00", "R$ 20,00"}}});
  std::size_t from = log->lines().size();
  EXPECT_FALSE(r.read_original_zero_balance(*t.map));
  EXPECT_EQ(proof_lines(*log, from),
            std::vector<std::string>{"saldo recusado: rodap\u00e9 mudou entre as duas leituras | rodap\u00e9: saldo "
                                     "R$10.00, aposta R$0.00, ganho \u2014"});

  // The same refusal twice is logged once; after an acceptance it is logged again.
  t.b.casino.clear_faults();
  t.faults({{"footer_texts", {{"stake", "R$ 5,00"}}}});
  r.set_original_zero_financial_required(false);
  from = log->lines().size();
  r.read_original_zero_balance(*t.map);
  r.read_original_zero_balance(*t.map);
  EXPECT_EQ(proof_lines(*log, from).size(), 1u);

  // A grant of another map is ignored: no expected balance, not confirmable.
  t.b.casino.clear_faults();
  t.faults({{"footer_texts", {{"stake", nullptr}, {"balance", "R$ 99,50"}}}});
  r.set_original_zero_financial_required(true);
  r.set_playtech_absent_stake_grant(AbsentStakeGrant{std::string(64, 'a'), std::nullopt, std::nullopt, D("100.00")});
  EXPECT_FALSE(r.read_original_zero_balance(*t.map));
  EXPECT_EQ(r.balance_refusal_detail()->expected, std::nullopt);
  EXPECT_FALSE(r.balance_refusal_detail()->confirmable);

  // The user confirms the refused balance: only the shown amount, as a
  // decimal; the next read accepts that very footer.
  grant("100.00", {});
  EXPECT_FALSE(r.read_original_zero_balance(*t.map));
  const auto detail = r.balance_refusal_detail();
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->balance, D("99.50"));
  EXPECT_EQ(detail->expected, D("100.00"));
  EXPECT_TRUE(detail->confirmable);
  EXPECT_FALSE(r.confirm_user_balance(*t.map, D("99.49")));
  from = log->lines().size();
  EXPECT_TRUE(r.confirm_user_balance(*t.map, D("99.5")));
  EXPECT_EQ(proof_lines(*log, from),
            std::vector<std::string>{"saldo confirmado pelo usu\u00e1rio: R$99.5 (esperado R$100.00)"});
  from = log->lines().size();
  EXPECT_EQ(r.read_original_zero_balance(*t.map), D("99.50"));
  EXPECT_EQ(proof_lines(*log, from),
            std::vector<std::string>{"saldo aceito: confirmado pelo usu\u00e1rio (R$99.50, esperado R$100.00)"});
  // Another footer clears the user's proof for good.
  t.faults({{"footer_texts", {{"stake", nullptr}, {"balance", "R$ 99,00"}}}});
  EXPECT_FALSE(r.read_original_zero_balance(*t.map));
  EXPECT_FALSE(r.playtech_user_balance_proof());
  t.faults({{"footer_texts", {{"stake", nullptr}, {"balance", "R$ 99,50"}}}});
  EXPECT_FALSE(r.read_original_zero_balance(*t.map));

  // The re-check before a real bet: the grant must name this signal.
  t.b.casino.clear_faults();
  t.faults({{"footer_texts", {{"stake", nullptr}}}});
  grant({}, {}, "sig-1");
  ASSERT_TRUE(r.read_original_zero_balance(*t.map));
  EXPECT_FALSE(r.validate_original_zero_admission(*t.map, "sig-2", 7)) << "the grant names another signal";
  EXPECT_FALSE(r.original_zero_proof()->rebound());
  EXPECT_TRUE(r.validate_original_zero_admission(*t.map, "sig-1", 7));
  EXPECT_EQ(r.original_zero_proof()->signal_id, "sig-1");
  EXPECT_EQ(r.original_zero_proof()->session_generation, 7);

  // The drift record is taken once.
  r.set_original_zero_preflight_drift(PreflightDrift{map_sha, t.b.controller->lifecycle_generation(), "sig-1"});
  EXPECT_TRUE(r.take_original_zero_preflight_drift(*t.map, "sig-1"));
  EXPECT_FALSE(r.take_original_zero_preflight_drift(*t.map, "sig-1"));
  r.set_original_zero_preflight_drift(PreflightDrift{map_sha, t.b.controller->lifecycle_generation(), "sig-9"});
  EXPECT_FALSE(r.take_original_zero_preflight_drift(*t.map, "sig-1"));
  EXPECT_FALSE(r.take_original_zero_preflight_drift(*t.map, "sig-9")) << "consumed all the same";

  // A provider without a footer reader: the proofs cleared, nothing read, the
  // refusal detail kept.
  const auto& id = t.map->identity();
  const auto pragmatic = SemanticCapabilityMap::create(
      "pragmatic", "mesa", id.page_id(), id.frame_id(), id.structural_fingerprint(), t.map->viewport(), t.map->chips(),
      t.map->targets(), t.map->observed_monotonic_ns(), t.map->failures());
  t.faults({{"footer_texts", {{"stake", "R$ 5,00"}}}});
  r.read_original_zero_balance(*t.map);
  ASSERT_TRUE(r.balance_refusal_detail());
  from = log->lines().size();
  EXPECT_FALSE(r.read_original_zero_balance(pragmatic));
  EXPECT_TRUE(r.balance_refusal_detail());
  EXPECT_FALSE(r.original_zero_proof());
  EXPECT_TRUE(proof_lines(*log, from).empty());

  // A frame that can no longer be bound: both page tasks run, no reading.
  const auto lost = SemanticCapabilityMap::create("playtech", "mesa", id.page_id(), "frame:999",
                                                  id.structural_fingerprint(), t.map->viewport(), t.map->chips(),
                                                  t.map->targets(), t.map->observed_monotonic_ns(), t.map->failures());
  from = log->lines().size();
  EXPECT_FALSE(r.read_original_zero_balance(lost));
  ASSERT_EQ(proof_lines(*log, from).size(), 1u);
  EXPECT_EQ(proof_lines(*log, from)[0].rfind("saldo recusado: leitura do rodap\u00e9 indispon\u00edvel | ", 0), 0u);

  // A page task that runs out: the failure's type name, the detail cleared.
  t.faults({{"hang_reads_ms", 3500}});
  from = log->lines().size();
  EXPECT_FALSE(r.read_original_zero_balance(*t.map));
  EXPECT_EQ(proof_lines(*log, from), std::vector<std::string>{"saldo recusado: falha na leitura (_PageTaskTimeout)"});
  EXPECT_FALSE(r.balance_refusal_detail());
  t.b.casino.clear_faults();
}

}  // namespace
}  // namespace kvaro::table
