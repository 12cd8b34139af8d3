// The one-click panel in the real main window under Xvfb: its build in the left rail,
// and its refresh over session snapshots that the test hands in, as the window's
// widgets (and so the compact view) show them.
#include <gtest/gtest.h>

#include "../main_screen/screen_fixture.hpp"
#include "gui/app/theme.hpp"
#include "gui/one_click/flow.hpp"
#include "mission/mission_events.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/session/session_status.hpp"

namespace kvaro::testing {
namespace {

using Access = KvaroAppTestAccess;

class OneClickPanelTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    make_profile("ana", 1000.0);
    ASSERT_TRUE(start_to_main());
    Access::one_click_status_from(*app, [this] { return status; });
  }
  const gui::OneClickPart::Panel& panel() { return app->one_click().panel(); }
  std::string text(const std::shared_ptr<tk::Button>& b) { return b->cget("text").text(); }
  std::string state(const std::shared_ptr<tk::Button>& b) { return b->cget("state").text(); }
  bool packed(const std::shared_ptr<tk::Widget>& w) { return !w->winfo_manager().empty(); }
  std::string parent_of(const std::shared_ptr<tk::Widget>& w) {
    return app->interp().call({"winfo", "parent", w->path()}).str();
  }
  void refresh() {
    Access::one_click_refresh(*app);
    settle(20);
  }
  static session::SessionStatus running_status() {
    session::SessionStatus s;
    s.state = session::SessionState::mission_active;
    s.session_id = "s-1";
    s.mission_id = "m-1";
    s.capability_map_sha256 = "abc";
    s.provider = providers::Provider::playtech;
    return s;
  }
  std::optional<session::SessionStatus> status;
};

TEST_F(OneClickPanelTest, BuiltInTheRailWithTheGuideAndHiddenChecks) {
  const auto& p = panel();
  ASSERT_TRUE(p.start_btn && p.stop_btn && p.msg_lbl && p.balance_btn && p.check_frame && p.effect_btn &&
              p.no_effect_btn && p.original_zero_base_var);
  EXPECT_EQ(text(p.start_btn), "COMEÇAR");
  EXPECT_EQ(state(p.start_btn), "normal");
  EXPECT_EQ(text(p.stop_btn), "PARAR");
  EXPECT_EQ(state(p.stop_btn), "disabled");
  EXPECT_FALSE(packed(p.balance_btn));
  EXPECT_FALSE(packed(p.check_frame));
  EXPECT_EQ(state(p.effect_btn), "disabled");
  ASSERT_EQ(p.guide_lbls.size(), gui::one_click::GUIDE_STEPS.size());
  EXPECT_EQ(text_of(p.guide_lbls[0]), "▶ 1. Faça login na Calvora");
  EXPECT_EQ(color_of(p.guide_lbls[0]), gui::theme::C["ivory"]);
  EXPECT_EQ(text_of(p.guide_lbls[3]), "  4. Apostando (real)");
  EXPECT_EQ(color_of(p.guide_lbls[3]), gui::theme::C["text3"]);
  EXPECT_EQ(text_of(p.msg_lbl), "Clique COMEÇAR para abrir o Chromium.");
  EXPECT_FALSE(p.original_zero_base_var->get().truth());
}

TEST_F(OneClickPanelTest, ARebuiltPanelKeepsTheRunToken) {
  Access::one_click_token(*app) = 7;
  Access::one_click_stage(*app) = gui::one_click::OneClickStage::balance;
  auto frame = tk::make<tk::Frame>(app->root(), {});
  Access::create_one_click_panel(*app, *frame);
  EXPECT_EQ(Access::one_click_token(*app), 7U);
  EXPECT_FALSE(Access::one_click_stage(*app));
  EXPECT_EQ(parent_of(panel().start_btn), frame->content_path());
}

TEST_F(OneClickPanelTest, PendingAttemptShowsTheBetCheckAfterTheStopButton) {
  status = running_status();
  status->attempt_state = journal::AttemptState::click_started;
  status->attempt_id = "a-1";
  refresh();
  const auto& p = panel();
  EXPECT_TRUE(packed(p.check_frame));
  EXPECT_EQ(text_of(p.msg_lbl), "Conferir aposta: a última aposta apareceu na mesa?");
  EXPECT_EQ(state(p.effect_btn), "normal");
  EXPECT_EQ(state(p.no_effect_btn), "normal");
  EXPECT_EQ(state(p.start_btn), "disabled");
  EXPECT_EQ(state(p.stop_btn), "normal");
  // Right after the stop button in the parent's packing order.
  std::vector<std::string> order;
  for (const tk::Obj& o : app->interp().call({"pack", "slaves", parent_of(p.stop_btn)}).elements())
    order.push_back(o.str());
  auto stop_at = std::find(order.begin(), order.end(), p.stop_btn->path());
  ASSERT_NE(stop_at, order.end());
  ASSERT_NE(stop_at + 1, order.end());
  EXPECT_EQ(*(stop_at + 1), p.check_frame->path());

  // A missed spin: the effect button asks for the number and SEM EFEITO is off.
  status->attempt_state = journal::AttemptState::confirmed;
  status->settlement_uncertain = true;
  refresh();
  EXPECT_EQ(text(p.effect_btn), "INFORMAR NÚMERO");
  EXPECT_EQ(state(p.no_effect_btn), "disabled");
  EXPECT_EQ(text_of(p.msg_lbl),
            "Giro perdido: confira no cassino se a aposta ganhou ou perdeu e use Conferir aposta → INFORMAR NÚMERO.");

  status->attempt_state.reset();
  status->settlement_uncertain = false;
  refresh();
  EXPECT_FALSE(packed(p.check_frame));
  EXPECT_EQ(state(p.effect_btn), "disabled");
}

// The mission's word that a bet's clicks were refused reaches the panel through the
// window's event queue: the line beside the check tells the table's refusal with what
// to do while that attempt waits, a later stop of the program told for the same
// attempt does not replace it, and the check's buttons stay offered.
TEST_F(OneClickPanelTest, ARefusedBetIsToldBesideTheCheckByItsFirstCause) {
  status = running_status();
  status->attempt_state = journal::AttemptState::uncertain;
  status->attempt_id = "a-1";
  const auto told = [&](std::optional<journal::ClickRejection> rejection) {
    app->shared()->gui_queue.put(mission::BetClicksRefused{"a-1", rejection});
    Access::process_gui_queue(*app);
    settle(20);
  };
  const std::string closed =
      "Conferir aposta: a mesa recusou a aposta, pois a rodada já estava fechada para apostas quando o clique ia "
      "sair. Olhe a mesa: se alguma ficha desta aposta ficou, responda EFEITO; se nada ficou, SEM EFEITO.";
  const auto& p = panel();
  told(journal::ClickRejection::click_rejected_round_closed);
  EXPECT_EQ(text_of(p.msg_lbl), closed);
  told(journal::ClickRejection::click_rejected_financial_context);
  EXPECT_EQ(text_of(p.msg_lbl), closed);
  EXPECT_TRUE(packed(p.check_frame));
  EXPECT_EQ(state(p.effect_btn), "normal");
  EXPECT_EQ(state(p.no_effect_btn), "normal");
  EXPECT_EQ(state(p.start_btn), "disabled");
  // The check answered: the line goes with the attempt.
  status->attempt_state = journal::AttemptState::settled;
  refresh();
  EXPECT_FALSE(packed(p.check_frame));
  EXPECT_NE(text_of(p.msg_lbl), closed);
  // The next attempt's check asks its own question.
  status->attempt_state = journal::AttemptState::click_started;
  status->attempt_id = "a-2";
  refresh();
  EXPECT_EQ(text_of(p.msg_lbl), "Conferir aposta: a última aposta apareceu na mesa?");
}

// The mission's word that a bet was refused at its first click, closed without effect
// while the mission goes on, reaches the panel's line through the window's event queue;
// the next bet going out takes it away, and so does the mission's end, after which it is
// never told again.
TEST_F(OneClickPanelTest, ARefusalAtTheFirstClickIsToldUntilTheNextBetGoesOut) {
  status = running_status();
  app->shared()->is_running.store(true);  // a browser mission
  app->runner().set_backend(mission::MissionBackend::chromium);
  const auto posted = [&](const mission::MissionEvent& event) {
    app->shared()->gui_queue.put(event);
    Access::process_gui_queue(*app);
    settle(20);
  };
  const auto& p = panel();
  refresh();
  const std::string running = text_of(p.msg_lbl);
  const std::string closed =
      "A mesa recusou a aposta: a rodada já estava fechada para apostas quando o clique ia sair. Nenhuma ficha foi "
      "colocada e a missão segue: nada a fazer, o Kvaro aposta de novo no próximo sinal.";
  posted(mission::FirstClickRefused{journal::ClickRejection::click_rejected_round_closed});
  EXPECT_EQ(text_of(p.msg_lbl), closed);
  EXPECT_FALSE(packed(p.check_frame));
  refresh();
  EXPECT_EQ(text_of(p.msg_lbl), closed) << "it stays while no other bet goes out";
  posted(mission::BetAlert{StrategyKey::divu, 5.0, nlohmann::ordered_json::object()});
  EXPECT_EQ(text_of(p.msg_lbl), running);

  posted(mission::FirstClickRefused{journal::ClickRejection::click_rejected_round_closed});
  EXPECT_EQ(text_of(p.msg_lbl), closed);
  app->shared()->is_running.store(false);  // the mission ended
  refresh();
  EXPECT_NE(text_of(p.msg_lbl), closed);
  app->shared()->is_running.store(true);
  refresh();
  EXPECT_EQ(text_of(p.msg_lbl), running) << "an ended mission's refusal is never told again";
  app->shared()->is_running.store(false);
}

TEST_F(OneClickPanelTest, BalancePromptPacksItsButtonOnlyOnChange) {
  status = running_status();
  status->reason_code = RefusalCode::balance_unknown;
  app->shared()->is_running.store(true);  // a browser mission
  app->runner().set_backend(mission::MissionBackend::chromium);
  Access::balance_proof_prompt(*app) =
      nlohmann::ordered_json{{"balance", "1234.56"}, {"expected", "1200.00"}, {"confirmable", true}};
  refresh();
  const auto& p = panel();
  EXPECT_EQ(text_of(p.msg_lbl), "Saldo mudou fora do Kvaro: R$ 1.234,56 (esperado R$ 1.200,00)");
  EXPECT_EQ(color_of(p.msg_lbl), gui::theme::C["warning"]);
  EXPECT_TRUE(packed(p.balance_btn));
  EXPECT_TRUE(Access::balance_btn_shown(*app));
  EXPECT_EQ(text(p.balance_btn), "Confirmar saldo R$ 1.234,56");

  // Once removed, later refreshes leave its layout alone (a test packing it by hand sees
  // it stay where it was put).
  Access::balance_proof_prompt(*app).reset();
  refresh();
  EXPECT_FALSE(packed(p.balance_btn));
  EXPECT_FALSE(Access::balance_btn_shown(*app));
  p.balance_btn->pack({});
  refresh();
  EXPECT_TRUE(packed(p.balance_btn));
  p.balance_btn->pack_forget();

  // A watch-only table: the note says so.
  status->reason_code = RefusalCode::ok;
  status->real_enabled = true;
  status->provider = providers::Provider::pragmatic;
  refresh();
  EXPECT_EQ(text_of(p.msg_lbl), "Mesa Pragmatic/Skywind: Kvaro só acompanha (sem leitura de saldo). PARAR encerra.");
  for (const auto& l : p.guide_lbls) EXPECT_EQ(color_of(l), gui::theme::C["success"]);
  app->shared()->is_running.store(false);
}

// A refusal the runner makes alone, with nothing of it in the session's snapshot, is
// what the running mission's note tells, in the refusal's own text.
TEST_F(OneClickPanelTest, TheRunnersOwnRefusalIsToldInTheNote) {
  status = running_status();
  app->shared()->is_running.store(true);  // a browser mission
  app->runner().set_backend(mission::MissionBackend::chromium);
  const std::pair<RefusalCode, const char*> cases[] = {
      {RefusalCode::journal_unavailable, "Diário de apostas indisponível"},
      {RefusalCode::exposure_in_progress, "Aguardando liquidação da aposta anterior"},
      {RefusalCode::session_loss_budget_exceeded,
       "Fora do orçamento de perda da sessão — volta à base no próximo sinal"},
  };
  for (const auto& [code, told] : cases) {
    app->runner().record_browser_refusal(code);
    refresh();
    EXPECT_EQ(text_of(panel().msg_lbl), told) << to_text(code);
  }
  app->shared()->is_running.store(false);
}

TEST_F(OneClickPanelTest, APreviousMissionEndingIsCheckedAgainWithOneTimer) {
  status = running_status();  // the session still holds its mission
  app->shared()->is_armed.store(true);
  refresh();
  const tk::TimerId first = Access::one_click_recheck_id(*app);
  EXPECT_NE(first, 0);
  refresh();
  refresh();
  EXPECT_EQ(Access::one_click_recheck_id(*app), first);  // one timer at a time
  EXPECT_EQ(text_of(panel().msg_lbl), "Encerrando… aguarde a missão anterior terminar.");
  EXPECT_EQ(state(panel().start_btn), "disabled");
  EXPECT_EQ(state(panel().stop_btn), "normal");

  // The mission ends: the next re-check finds nothing ending and the chain stops.
  app->shared()->is_armed.store(false);
  status->mission_id.clear();
  Access::one_click_note_field(*app) = gui::one_click::STOPPED_TEXT;
  ASSERT_TRUE(run_until([this] { return Access::one_click_recheck_id(*app) == 0; }, 3000));
  settle(400);
  EXPECT_EQ(Access::one_click_recheck_id(*app), 0);
  EXPECT_EQ(text_of(panel().msg_lbl), gui::one_click::STOPPED_TEXT);
  EXPECT_EQ(state(panel().start_btn), "normal");
  EXPECT_EQ(state(panel().stop_btn), "disabled");
}

TEST_F(OneClickPanelTest, SayShowsTheNoteWithoutItsCodeAndLogsItWhole) {
  Access::one_click_say(*app, "Mesa não detectada (table_not_found)");
  EXPECT_EQ(text_of(panel().msg_lbl), "Mesa não detectada");
  EXPECT_EQ(Access::one_click_note(*app), "Mesa não detectada (table_not_found)");
}

TEST_F(OneClickPanelTest, StopWithNothingRunningEndsTheRunAndSaysSo) {
  Access::one_click_token(*app) = 3;
  Access::one_click_stage(*app) = gui::one_click::OneClickStage::detect;
  app->one_click().stop();
  EXPECT_EQ(Access::one_click_token(*app), 4U);
  EXPECT_FALSE(Access::one_click_stage(*app));
  EXPECT_EQ(Access::one_click_note(*app), gui::one_click::STOPPED_TEXT);
  EXPECT_NE(Access::gui_timer_id(*app), 0);
  settle(20);
  EXPECT_EQ(text_of(panel().msg_lbl), gui::one_click::STOPPED_TEXT);
  // The bet check without a session sends nothing, asks nothing and says why.
  status = running_status();
  status->attempt_state = journal::AttemptState::admitted;
  app->one_click().reconcile(false);
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "Conferir aposta");
  EXPECT_EQ(app->boxes[0].text, "Nenhuma sessão do Chromium aberta: não há aposta desta sessão para conferir.");
  app->boxes.clear();
  // Nor does the balance button: the proof needs the session.
  Access::balance_proof_prompt(*app) = nlohmann::ordered_json{{"balance", "1234.56"}, {"confirmable", true}};
  app->one_click().confirm_balance();
  EXPECT_TRUE(app->boxes.empty());
  EXPECT_TRUE(Access::balance_proof_prompt(*app));
}

}  // namespace
}  // namespace kvaro::testing
