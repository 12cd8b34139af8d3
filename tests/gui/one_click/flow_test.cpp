// The one-click flow's pure rules: the guide's table, operator texts without their
// internal codes, the continuation and previous-mission checks, and what the panel
// shows for a state (its note rules, buttons and bet check).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "gui/one_click/flow.hpp"
#include "gui/one_click/panel_view.hpp"
#include "reduvuze_ved/session/session_status.hpp"
#include "util/timefmt.hpp"

namespace kvaro::gui::one_click {
namespace {

TEST(OneClickGuide, TheFirstRowThatHoldsAnswers) {
  struct Case {
    GuideInputs in;
    int step;
    std::string message;
  };
  const std::vector<Case> cases{
      {{.running = true, .pending = true, .stopping = true, .stage = OneClickStage::arm},
       3,
       "Conferir aposta: a última aposta apareceu na mesa?"},
      {{.pending = true, .stopping = true, .stage = OneClickStage::detect},
       2,
       "Conferir aposta: a última aposta apareceu na mesa?"},
      {{.running = true, .stopping = true, .stage = OneClickStage::balance},
       2,
       "Encerrando… aguarde a missão anterior terminar."},
      {{.running = true, .stage = OneClickStage::detect}, 2, "Detectando a mesa…"},
      {{.browser_open = true, .stage = OneClickStage::detect}, 2, "Detectando a mesa…"},
      {{.running = true, .stage = OneClickStage::balance}, 2, "Lendo o saldo da mesa…"},
      {{.stage = OneClickStage::arm}, 3, "Ligando as apostas reais…"},
      {{.running = true, .real_on = true, .observation = true}, 3, "Observando (sem apostas)."},
      {{.running = true, .real_on = true}, 3, "Apostando (real). PARAR encerra."},
      {{.browser_open = true, .table_ready = true, .running = true},
       3,
       "Missão ativa com apostas reais OFF. Clique PARAR."},
      {{.busy = true, .table_ready = true}, 0, "Abrindo o Chromium…"},
      {{.roulette_seen = true, .table_ready = true}, 0, "Clique COMEÇAR para abrir o Chromium."},
      {{}, 0, "Clique COMEÇAR para abrir o Chromium."},
      {{.browser_open = true, .roulette_seen = true, .table_ready = true}, 2, "Mesa detectada ✓ — clique COMEÇAR."},
      {{.browser_open = true, .busy = true, .roulette_seen = true}, 2, "Roleta aberta — detectando a mesa…"},
      {{.browser_open = true, .busy = true}, 0, "Faça login na Calvora e abra a Roleta Brasileira."},
  };
  for (const Case& c : cases) {
    const GuideState got = guide_state(c.in);
    EXPECT_EQ(got.step, c.step) << c.message;
    EXPECT_EQ(got.message, c.message);
  }
}

TEST(OneClickGuide, NeverAnswersTheSecondStep) {
  std::vector<std::optional<OneClickStage>> stages{std::nullopt};
  stages.insert(stages.end(), ALL_ONE_CLICK_STAGES.begin(), ALL_ONE_CLICK_STAGES.end());
  for (unsigned bits = 0; bits < 512; ++bits) {
    for (const auto& stage : stages) {
      auto bit = [&](int i) { return ((bits >> i) & 1U) != 0; };
      const GuideState got =
          guide_state({bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7), bit(8), stage});
      EXPECT_NE(got.step, 1) << bits;
      EXPECT_GE(got.step, 0);
      EXPECT_LE(got.step, 3);
    }
  }
}

// Each stage has one text, read back to the same stage; any other text names none
// (the flow never takes a text for a stage it does not know).
TEST(OneClickGuide, StagesReadBackFromTheirTextsOnly) {
  const std::vector<std::pair<OneClickStage, std::string>> texts{
      {OneClickStage::detect, "detect"}, {OneClickStage::balance, "balance"}, {OneClickStage::arm, "arm"}};
  ASSERT_EQ(texts.size(), ALL_ONE_CLICK_STAGES.size());
  for (const auto& [stage, text] : texts) {
    EXPECT_EQ(to_text(stage), text);
    EXPECT_EQ(one_click_stage_from_text(text), stage) << text;
  }
  for (const char* text : {"", "other", "x", "Detect", " arm", "balance "})
    EXPECT_FALSE(one_click_stage_from_text(text)) << text;
}

TEST(OneClickGuide, ConstantsAreTheFlowsTexts) {
  EXPECT_EQ(GUIDE_STEPS[0], "1. Faça login na Calvora");
  EXPECT_EQ(GUIDE_STEPS[3], "4. Apostando (real)");
  EXPECT_EQ(LIMITS_FLAG, "one_click_limits_saved");
  EXPECT_EQ(AUTO_DETECT_RETRY_SECONDS, 10.0);
  EXPECT_EQ(PANEL_WRAP, 130);
  for (const char* state : {"admitted", "click_started", "click_completed", "clicks_completed", "uncertain"})
    EXPECT_TRUE(is_pending_state(journal::attempt_state_from_text(state))) << state;
  for (const char* state : {"", "confirmed", "settled", "Uncertain", "blocked"})
    EXPECT_FALSE(is_pending_state(journal::attempt_state_from_text(state))) << state;
}

TEST(OneClickUserText, InternalCodesGoWithTheWhiteSpaceBeforeThem) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Aposta recusada (exposure_in_progress)", "Aposta recusada"},
      {"A (x_1) e B\t(balance_below_plan). Fim ", "A e B. Fim "},
      {"(a_b)(c_d)", ""},
      {"Saldo\u00a0\u2003(balance_unknown)!", "Saldo!"},
      {"x\u001f(a_b_c)", "x"},
      {"Texto (palavra)", "Texto (palavra)"},
      {"Texto (Balance_unknown)", "Texto (Balance_unknown)"},
      {"Texto (a__b)", "Texto (a__b)"},
      {"Texto (_ab)", "Texto (_ab)"},
      {"Texto (ab_)", "Texto (ab_)"},
      {"Texto (a b_c)", "Texto (a b_c)"},
      {"Texto (a_b", "Texto (a_b"},
      {"  ((a_b))", "  ()"},
      {"ação \u200b(a_b)", "ação \u200b"},  // a zero-width space is no white space
      {"  espaço à frente", "  espaço à frente"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(user_text(in), out) << in;
  EXPECT_EQ(user_text(std::nullopt), "");
  // A stray byte that is no UTF-8 is kept as it is.
  EXPECT_EQ(user_text(std::string("a\xff (x_y)b")), std::string("a\xff") + "b");
}

// A detection that could not take a table names the tables it saw where that is why
// (and says what to do); any other ending keeps the general text.
TEST(OneClickDetectionText, TheTablesThatCouldNotBeChosenAreNamed) {
  const std::string a = "«Cassino» (cassino.test/mesa/a)", b = "«Cassino» (cassino.test/mesa/b)";
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases{
      {"table_not_in_front",
       {a},
       "A mesa «Cassino» (cassino.test/mesa/a) está numa aba que não está na frente. Traga a aba da mesa para a "
       "frente no Chromium e clique COMEÇAR."},
      {"table_not_in_front",
       {a, b},
       "As mesas «Cassino» (cassino.test/mesa/a) e «Cassino» (cassino.test/mesa/b) estão em abas que não estão na "
       "frente. Traga para a frente a aba da mesa em que vai jogar e clique COMEÇAR."},
      {"table_ambiguous",
       {a, b, "c"},
       "Há 3 mesas abertas e não consegui saber qual está na frente: «Cassino» (cassino.test/mesa/a), «Cassino» "
       "(cassino.test/mesa/b) e c. Nenhuma foi escolhida. Deixe aberta só a mesa em que vai jogar e clique COMEÇAR."},
      // Two frames of one page, or tables whose tabs could not be named: nothing to name.
      {"table_ambiguous", {}, std::string(TABLE_NOT_FOUND_TEXT)},
      {"table_not_found", {a}, std::string(TABLE_NOT_FOUND_TEXT)},
      {"", {}, std::string(TABLE_NOT_FOUND_TEXT)},
  };
  for (const auto& [code, tables, text] : cases) EXPECT_EQ(detection_refusal_text(code, tables), text) << code;
}

TEST(OneClickState, ContinuationsAndThePreviousMission) {
  const std::optional<OneClickStage> none;
  EXPECT_TRUE(one_click_valid(false, 3, none, 3, none));
  EXPECT_TRUE(one_click_valid(false, 3, OneClickStage::balance, 3, OneClickStage::balance));
  EXPECT_FALSE(one_click_valid(false, 4, OneClickStage::balance, 3, OneClickStage::balance));  // a later run
  EXPECT_FALSE(one_click_valid(false, 3, OneClickStage::arm, 3, OneClickStage::balance));
  EXPECT_FALSE(one_click_valid(false, 3, none, 3, OneClickStage::balance));  // aborted
  EXPECT_FALSE(one_click_valid(true, 3, OneClickStage::balance, 3, OneClickStage::balance));

  session::SessionStatus idle;
  session::SessionStatus with_mission;
  with_mission.mission_id = "m-1";
  session::SessionStatus armed;
  armed.real_enabled = true;
  EXPECT_FALSE(one_click_stopping({.running = true, .armed = true, .thread_alive = true}, &with_mission));
  EXPECT_TRUE(one_click_stopping({.armed = true}, nullptr));
  EXPECT_TRUE(one_click_stopping({.thread_alive = true}, &idle));
  EXPECT_TRUE(one_click_stopping({}, &with_mission));
  EXPECT_TRUE(one_click_stopping({}, &armed));
  EXPECT_FALSE(one_click_stopping({}, &idle));
  EXPECT_FALSE(one_click_stopping({}, nullptr));
}

session::SessionStatus open_status() {
  session::SessionStatus s;
  s.state = session::SessionState::table_ready;
  s.session_id = "s-1";
  s.capability_map_sha256 = "abc";
  s.provider = providers::Provider::playtech;
  return s;
}

TEST(OneClickPanelView, NothingOpenShowsTheFirstStep) {
  const PanelView v = panel_view({});
  EXPECT_EQ(v.step, 0);
  EXPECT_EQ(v.note, (LabelView{"Clique COMEÇAR para abrir o Chromium.", "ivory"}));
  EXPECT_EQ(v.guide[0], (LabelView{"▶ 1. Faça login na Calvora", "ivory"}));
  EXPECT_EQ(v.guide[1], (LabelView{"  2. Abra a Roleta Brasileira", "text3"}));
  EXPECT_EQ(v.start, (ButtonView{"normal", "brand_btn", "brand_btn", true}));
  EXPECT_EQ(v.stop, (ButtonView{"disabled", "transparent", "neutral", false}));
  EXPECT_FALSE(v.check_shown);
  EXPECT_EQ(v.effect_state, "disabled");
  EXPECT_EQ(v.no_effect_state, "disabled");
  EXPECT_FALSE(v.balance_button_shown());
  EXPECT_FALSE(v.recheck);
}

// The flow's note, the opening one too, stays on the note line while the flow is idle,
// whatever the guide's step: over the lobby and over a detected table. The guide's
// labels follow the step, and detecting from the lobby marks the detected table current.
TEST(OneClickPanelView, TheOpeningNoteStaysWhileTheFlowIsIdle) {
  PanelInputs in;
  in.note = std::string(OPENING_TEXT);
  in.status = open_status();
  in.status->capability_map_sha256.clear();
  EXPECT_EQ(panel_view(in).note.text, OPENING_TEXT);
  EXPECT_EQ(panel_view(in).step, 0);
  in.status = open_status();
  const PanelView ready = panel_view(in);
  EXPECT_EQ(ready.note.text, OPENING_TEXT);
  EXPECT_EQ(ready.guide[2], (LabelView{"▶ 3. Mesa detectada — clique COMEÇAR", "ivory"}));
  in.status->capability_map_sha256.clear();
  in.stage = OneClickStage::detect;
  const PanelView detecting = panel_view(in);
  EXPECT_EQ(detecting.note.text, "Detectando a mesa…") << "a stage hides the note";
  EXPECT_EQ(detecting.guide[1], (LabelView{"✓ 2. Abra a Roleta Brasileira", "success"}));
  EXPECT_EQ(detecting.guide[2], (LabelView{"▶ 3. Mesa detectada — clique COMEÇAR", "ivory"}));
}

TEST(OneClickPanelView, RunningRealMissionMarksEveryStepDone) {
  PanelInputs in;
  in.status = open_status();
  in.status->state = session::SessionState::real_enabled;
  in.status->real_enabled = true;
  in.status->mission_id = "m-1";
  in.running = true;
  in.note = "nota antiga";  // a note waits while the mission runs
  PanelView v = panel_view(in);
  EXPECT_EQ(v.step, 3);
  for (const LabelView& l : v.guide) {
    EXPECT_EQ(l.color, "success");
    EXPECT_EQ(l.text.rfind("✓ ", 0), 0U) << l.text;
  }
  EXPECT_EQ(v.note.text, "Apostando (real). PARAR encerra.");
  EXPECT_EQ(v.start.state, "disabled");
  EXPECT_EQ(v.stop, (ButtonView{"normal", "danger", "danger", true}));

  // The same mission on a table whose balance cannot be read.
  in.status->provider = providers::Provider::skywind;
  v = panel_view(in);
  EXPECT_EQ(v.note.text, "Mesa Pragmatic/Skywind: Kvaro só acompanha (sem leitura de saldo). PARAR encerra.");
  EXPECT_EQ(v.note.color, "ivory");
}

// A screen mission clicks on the table itself: the guide and the note speak of the
// browser alone (closed here, or open on a detected table), while the flow's buttons
// treat the screen mission as the running mission.
TEST(OneClickPanelView, AScreenMissionLeavesTheGuideToTheBrowser) {
  for (const bool browser_open : {false, true}) {
    SCOPED_TRACE(browser_open ? "browser open" : "browser closed");
    PanelInputs in;
    if (browser_open) in.status = open_status();
    in.screen_mission = true;
    const PanelView v = panel_view(in);
    EXPECT_EQ(v.note.text,
              browser_open ? "Mesa detectada ✓ — clique COMEÇAR." : "Clique COMEÇAR para abrir o Chromium.");
    EXPECT_EQ(v.step, browser_open ? 2 : 0);
    EXPECT_EQ(v.start.state, "disabled");
    EXPECT_EQ(v.stop, (ButtonView{"normal", "danger", "danger", true}));
  }
}

TEST(OneClickPanelView, AnUnknownBalanceAsksForTheProof) {
  PanelInputs in;
  in.status = open_status();
  in.status->mission_id = "m-1";
  in.status->reason_code = RefusalCode::balance_unknown;
  in.running = true;
  in.proof_detail = nlohmann::ordered_json{{"balance", "1234.56"}, {"expected", "1200.00"}, {"confirmable", true}};
  PanelView v = panel_view(in);
  EXPECT_EQ(v.note, (LabelView{"Saldo mudou fora do Kvaro: R$ 1.234,56 (esperado R$ 1.200,00)", "warning"}));
  ASSERT_TRUE(v.balance_button_shown());
  EXPECT_EQ(*v.prompt->second, "Confirmar saldo R$ 1.234,56");

  // Without a detail the financial status shows, in the warning colour, and no button.
  in.proof_detail.reset();
  v = panel_view(in);
  EXPECT_EQ(v.note.color, "warning");
  EXPECT_EQ(v.note.text.find('('), std::string::npos) << v.note.text;
  EXPECT_FALSE(v.balance_button_shown());

  // An owed settlement takes the line over and drops the prompt.
  in.proof_detail = nlohmann::ordered_json{{"balance", 1234.56}, {"confirmable", true}};
  in.status->attempt_state = journal::AttemptState::confirmed;  // a confirmed bet whose spin was missed
  in.status->settlement_uncertain = true;
  in.missed_spin = MissedSpin{Decimal::from_text("12.5"), std::nullopt};
  v = panel_view(in);
  EXPECT_EQ(v.note, (LabelView{"Giro perdido: confira no cassino se a aposta de R$ 12,50 ganhou ou perdeu e use "
                               "Conferir aposta → INFORMAR NÚMERO.",
                               "ivory"}));
  EXPECT_FALSE(v.balance_button_shown());
  EXPECT_TRUE(v.check_shown);
  EXPECT_EQ(v.effect_text, "INFORMAR NÚMERO");
  EXPECT_EQ(v.effect_state, "normal");
  EXPECT_EQ(v.no_effect_state, "disabled");
}

TEST(OneClickPanelView, BalancePromptTexts) {
  using J = nlohmann::ordered_json;
  auto prompt = [](const J& detail) { return balance_proof_prompt(detail); };
  auto p = prompt(J{{"balance", 1234.56}, {"confirmable", true}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, "Saldo não comprovado: R$ 1.234,56 na mesa");
  EXPECT_EQ(p->second, "Confirmar saldo R$ 1.234,56");
  p = prompt(J{{"balance", 1234.56}, {"expected", 1200.0}, {"confirmable", false}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, "Saldo mudou fora do Kvaro: R$ 1.234,56 (esperado R$ 1.200,00)");
  EXPECT_FALSE(p->second);
  p = prompt(J{{"balance", "1234.5"}, {"expected", "1234.50"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first, "Saldo não comprovado: R$ 1.234,50 na mesa");
  EXPECT_FALSE(prompt(J::object()));
  EXPECT_FALSE(prompt(J{{"balance", nullptr}, {"confirmable", true}}));
  EXPECT_FALSE(balance_proof_prompt(std::nullopt));
}

TEST(OneClickPanelView, MissedSpinNamesTheBet) {
  const std::string head = "Giro perdido: confira no cassino se ";
  const std::string tail = " ganhou ou perdeu e use Conferir aposta → INFORMAR NÚMERO.";
  EXPECT_EQ(missed_spin_message(std::nullopt), head + "a aposta" + tail);
  const double at = static_cast<double>(DateTime::of(2026, 12, 19, 21, 7).epoch_us()) / 1e6;
  EXPECT_EQ(missed_spin_message(MissedSpin{Decimal::from_text("12.5"), at}),
            head + "a aposta de R$ 12,50 das 21:07" + tail);
  EXPECT_EQ(missed_spin_message(MissedSpin{std::nullopt, at}), head + "a aposta das 21:07" + tail);
}

TEST(OneClickPanelView, PendingAttemptWithACommandRunning) {
  PanelInputs in;
  in.status = open_status();
  in.status->attempt_state = journal::AttemptState::click_started;
  in.busy = true;
  const PanelView v = panel_view(in);
  EXPECT_EQ(v.note.text, "Conferir aposta: a última aposta apareceu na mesa?");
  EXPECT_TRUE(v.check_shown);
  EXPECT_EQ(v.effect_state, "disabled");
  EXPECT_EQ(v.effect_text, "EFEITO");
  EXPECT_EQ(v.no_effect_state, "disabled");
  EXPECT_EQ(v.start.state, "disabled");
}

// A bet whose clicks were refused waits for its check: the line beside the check says
// why and what to look at on the table, for that attempt alone. Once EFEITO owes the
// round's number, the owed line is told; a check of another attempt keeps the question.
// The check stays offered in every case: the words release nothing.
TEST(OneClickPanelView, ARefusedBetWaitingForItsCheckIsToldWhyBesideIt) {
  PanelInputs in;
  in.status = open_status();
  in.status->attempt_state = journal::AttemptState::uncertain;
  in.status->attempt_id = "a-1";
  in.refused_clicks = PanelInputs::RefusedClicks{"a-1", journal::ClickRejection::click_rejected_round_closed};
  const auto check_offered = [](const PanelView& v) {
    EXPECT_TRUE(v.check_shown);
    EXPECT_EQ(v.effect_state, "normal");
    EXPECT_EQ(v.start.state, "disabled");
  };
  PanelView v = panel_view(in);
  EXPECT_EQ(v.note.text,
            "Conferir aposta: a mesa recusou a aposta, pois a rodada já estava fechada para apostas quando o clique "
            "ia sair. Olhe a mesa: se alguma ficha desta aposta ficou, responda EFEITO; se nada ficou, SEM EFEITO.");
  EXPECT_EQ(v.no_effect_state, "normal");
  check_offered(v);

  in.refused_clicks->cause = journal::ClickRejection::click_rejected_frame_gone;
  v = panel_view(in);
  EXPECT_TRUE(v.note.text.starts_with("Conferir aposta: o Kvaro interrompeu a aposta, pois a página da mesa"))
      << v.note.text;
  check_offered(v);

  in.refused_clicks->attempt_id = "a-0";  // an earlier attempt's refusal
  v = panel_view(in);
  EXPECT_EQ(v.note.text, "Conferir aposta: a última aposta apareceu na mesa?");
  check_offered(v);

  in.refused_clicks->attempt_id = "a-1";
  in.status->attempt_state = journal::AttemptState::reconciled_effect;  // EFEITO: its number is owed
  v = panel_view(in);
  EXPECT_EQ(v.note.text, "Aguardando liquidação da aposta anterior — use Conferir aposta.");
  check_offered(v);

  in.status->attempt_state = journal::AttemptState::settled;
  v = panel_view(in);
  EXPECT_EQ(v.note.text, "Mesa detectada ✓ — clique COMEÇAR.");
  EXPECT_FALSE(v.check_shown);
}

// A bet refused at its first click closed without effect by itself: while the mission
// goes on, the note line tells the table's refusal and that nothing is to be done (or to
// look at the table when the program no longer knew what it showed); a check that
// waits takes the line, and the mission's end takes the refusal away.
TEST(OneClickPanelView, ARefusalAtTheFirstClickIsToldWhileTheMissionGoesOn) {
  PanelInputs in;
  in.status = open_status();
  in.status->state = session::SessionState::real_enabled;
  in.status->real_enabled = true;
  in.status->mission_id = "m-1";
  in.running = true;
  in.refusal = RefusalCode::attempt_auto_no_effect;  // the runner's code of the refused bet
  in.first_click_refusal = journal::ClickRejection::click_rejected_round_closed;
  PanelView v = panel_view(in);
  EXPECT_EQ(v.note, (LabelView{"A mesa recusou a aposta: a rodada já estava fechada para apostas quando o clique ia "
                               "sair. Nenhuma ficha foi colocada e a missão segue: nada a fazer, o Kvaro aposta de "
                               "novo no próximo sinal.",
                               "ivory"}));
  EXPECT_FALSE(v.check_shown);
  EXPECT_EQ(v.stop.state, "normal");

  in.first_click_refusal = journal::ClickRejection::click_rejected_frame_viewport;
  v = panel_view(in);
  EXPECT_TRUE(v.note.text.starts_with("O Kvaro interrompeu a aposta: a janela da mesa mudou")) << v.note.text;
  EXPECT_NE(v.note.text.find("Olhe a mesa"), std::string::npos) << v.note.text;
  in.first_click_refusal = std::optional<journal::ClickRejection>{};  // no reason given
  EXPECT_TRUE(panel_view(in).note.text.starts_with("O Kvaro interrompeu a aposta: um clique da aposta não foi feito."));

  // A later bet left to the check: its line wins, with or without a cause told.
  in.first_click_refusal = journal::ClickRejection::click_rejected_round_closed;
  in.status->attempt_id = "a-2";
  in.status->attempt_state = journal::AttemptState::uncertain;
  v = panel_view(in);
  EXPECT_EQ(v.note.text, "Conferir aposta: a última aposta apareceu na mesa?");
  EXPECT_TRUE(v.check_shown);
  in.refused_clicks = PanelInputs::RefusedClicks{"a-2", journal::ClickRejection::click_rejected_frame_gone};
  EXPECT_TRUE(panel_view(in).note.text.starts_with("Conferir aposta: o Kvaro interrompeu a aposta"));

  // The mission ended: the refusal is not told over what the panel says then.
  in.refused_clicks.reset();
  in.status->attempt_id.clear();
  in.status->attempt_state.reset();
  in.running = false;
  in.status->state = session::SessionState::table_ready;
  in.status->real_enabled = false;
  in.status->mission_id.clear();
  EXPECT_EQ(panel_view(in).note.text, "Mesa detectada ✓ — clique COMEÇAR.");
}

TEST(OneClickPanelView, StopNotesAndThePreviousMission) {
  // A graceful stop with a bet in flight: the stop's note over the guide.
  PanelInputs in;
  in.status = open_status();
  in.status->mission_id = "m-1";
  in.running = true;
  in.stop_requested = true;
  in.note = STOPPING_TEXT;
  PanelView v = panel_view(in);
  EXPECT_EQ(v.note.text, STOPPING_TEXT);
  in.status->attempt_state = journal::AttemptState::admitted;  // a pending attempt: the bet check takes over
  v = panel_view(in);
  EXPECT_EQ(v.note.text, "Conferir aposta: a última aposta apareceu na mesa?");

  // The mission has ended but its thread still runs: start disabled, stop enabled while
  // the session still holds the mission, and a re-check is asked for.
  in.status->attempt_state.reset();
  in.running = false;
  in.previous_mission_ending = true;
  v = panel_view(in);
  EXPECT_EQ(v.note.text, STOPPING_TEXT);
  EXPECT_EQ(v.start.state, "disabled");
  EXPECT_EQ(v.stop.state, "normal");
  EXPECT_TRUE(v.recheck);
  in.status->mission_id.clear();
  v = panel_view(in);
  EXPECT_EQ(v.stop.state, "disabled");

  // Everything has ended: the stop's note replaces the guide's message.
  in.previous_mission_ending = false;
  in.stop_requested = false;
  in.note = STOPPED_TEXT;
  v = panel_view(in);
  EXPECT_EQ(v.note, (LabelView{STOPPED_TEXT, "ivory"}));
  EXPECT_FALSE(v.recheck);
  EXPECT_EQ(v.start.state, "normal");

  // A stage in progress: the note never shows and both buttons follow the stage.
  in.stage = OneClickStage::detect;
  v = panel_view(in);
  EXPECT_EQ(v.note.text, "Detectando a mesa…");
  EXPECT_EQ(v.start.state, "disabled");
  EXPECT_EQ(v.stop.state, "normal");
}

TEST(OneClickPanelView, TheNoteLosesItsInternalCode) {
  PanelInputs in;
  in.note = "Mesa não detectada (table_not_found)";
  EXPECT_EQ(panel_view(in).note.text, "Mesa não detectada");
  in.status = open_status();
  in.running = true;
  in.status->mission_id = "m-1";
  in.status->reserve = Decimal(10);
  in.status->plan_total = Decimal(25);
  in.refusal = RefusalCode::balance_below_plan;
  const PanelView v = panel_view(in);
  EXPECT_EQ(v.note.text.find("(balance_below_plan)"), std::string::npos) << v.note.text;
  EXPECT_NE(v.note.text, "Apostando (real). PARAR encerra.");
}

}  // namespace
}  // namespace kvaro::gui::one_click
