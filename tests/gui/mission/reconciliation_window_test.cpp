// Settling an uncertain bet by hand in the real window under Xvfb: the claim checked
// against the journal's evidence, the number typed and confirmed, nothing sent when the
// session changed meanwhile, the settlement sent to a real browserless session, and
// its booking in the profile's daily ledger only against an open reservation.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../reduvuze_ved/session/session_fixtures.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "gui/browser_session/browser_state.hpp"
#include "gui/mission/reconciliation.hpp"
#include "mission_fixture.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::testing {
namespace {

using session::SessionStatus;
using session::SingleTableSession;

constexpr const char* kCheck = "Conferir aposta";
constexpr const char* kSettle = "Liquidar tentativa";
constexpr const char* kNumberPrompt = "Informe o número de 0 a 36 do resultado comprovado desta aposta:";

// A browserless session (its page scripted) with a mission and one level-0 Original
// attempt whose 25.00 went out on the five double streets, and that attempt's id.
struct Bet {
  std::shared_ptr<SingleTableSession> session;
  std::string id;
  SessionStatus status() const { return session->snapshot_status(); }
};

class HandSettlement : public MissionTest {
 protected:
  void SetUp() override {
    MissionTest::SetUp();
    open(partial_calibration());
    KvaroAppTestAccess::answer_input_dialogs(*app, [this](const std::string& title, const std::string& prompt) {
      prompts.push_back(title + "|" + prompt);
      if (during_input) during_input();
      return typed;
    });
  }
  void TearDown() override {
    if (app) install(nullptr);
    MissionTest::TearDown();
  }
  // The window's session, as the browser block holds it.
  void install(const std::shared_ptr<SingleTableSession>& s) {
    gui::browser_session::BrowserState& block = KvaroAppTestAccess::chromium(*app);
    block.link->token.fetch_add(1);
    block.link->session.store(s);
    app->runner().set_browser_session(s);
  }
  // `how`: "earlier" (confirmed in an earlier run of the program, found again by a
  // new session over the same journal), "clicked" (likewise, its clicks made and nothing
  // proven) or a journal resolution of the attempt.
  Bet bet(const std::string& how) {
    const fs::path dir = data / ("session-" + std::to_string(++sessions));
    auto s = kvaro::test::ready_session(dir, std::make_shared<kvaro::test::ScriptedBrowser>());
    session::MissionRequest request;
    request.bankroll = std::int64_t{100};
    const std::string mission = s->start_mission(request).mission_id;
    const std::string id =
        kvaro::test::clicked_attempt(*s->journal(), kvaro::test::original_context(0, s->session_id(), mission, "sig"));
    if (how == "earlier" || how == "clicked") {
      if (how == "earlier") EXPECT_TRUE(s->journal()->confirm_attempt(id, std::string("25.00"), std::string("75")).ok);
      s->close();
      s = kvaro::test::make_session(dir, std::make_shared<kvaro::test::ScriptedBrowser>());
    } else {
      s->reconcile_pending(id, how);
    }
    install(s);
    EXPECT_EQ(s->snapshot_status().attempt_id, id) << how;
    return {s, id};
  }
  bool busy() { return KvaroAppTestAccess::chromium_busy(*app); }
  // The proven number of the attempt's settlement row; "" without a row.
  std::string settled_number(const Bet& b) {
    kvaro::test::RawDb db(kvaro::test::db_file(b.session->config().storage_dir));
    const std::vector<std::string> rows =
        db.column("SELECT CAST(result_number AS TEXT) FROM attempt_settlements WHERE attempt_id='" + b.id + "'");
    return rows.empty() ? std::string() : rows.front();
  }
  // Sends through the window and waits for the command's result to be applied.
  bool settled_through_window(const Bet& b, bool effect) {
    gui::reconcile_from_gui(*app, b.session, b.status(), effect);
    if (!busy()) return false;
    return run_until([this] { return !busy(); }, 20000);
  }
  DailyRiskLedger& ledger() {
    auto* l = dynamic_cast<DailyRiskLedger*>(profiles().daily_ledger().get());
    EXPECT_NE(l, nullptr);
    return *l;
  }
  double day_net() { return DailyRiskLedger(ledger().path()).day_net(Date::today_local()); }
  double day_loss() { return DailyRiskLedger(ledger().path()).day_loss(Date::today_local()); }
  nlohmann::json ledger_file() {
    std::ifstream in(ledger().path());
    return nlohmann::json::parse(in);
  }

  std::vector<std::string> prompts;
  std::optional<std::string> typed;
  std::function<void()> during_input;
  int sessions = 0;
};

TEST_F(HandSettlement, AClaimAgainstTheEvidenceIsRefusedWithItsWarningAndSendsNothing) {
  const Bet no_effect = bet("reconciled_no_effect");
  gui::reconcile_from_gui(*app, no_effect.session, no_effect.status(), true);
  const Bet missed = bet("earlier");
  gui::reconcile_from_gui(*app, missed.session, missed.status(), false);
  ASSERT_EQ(app->boxes.size(), 2u);
  EXPECT_EQ(app->boxes[0].icon, "warning");
  EXPECT_EQ(app->boxes[0].title, kCheck);
  EXPECT_EQ(app->boxes[0].text,
            "APARECEU diverge da evidência registrada (sem efeito). A reserva continua bloqueada; use SEM EFEITO se "
            "nada foi apostado ou informe o resultado pela conferência com evidência.");
  EXPECT_EQ(app->boxes[1].title, kCheck);
  EXPECT_EQ(app->boxes[1].text,
            "SEM EFEITO diverge da evidência já registrada. A reserva continua bloqueada; a liquidação de efeito "
            "parcial ou incerto não credita prêmio.");
  EXPECT_TRUE(prompts.empty());
  EXPECT_FALSE(busy());
  EXPECT_EQ(settled_number(missed), "");
}

TEST_F(HandSettlement, ANoEffectConclusionAsksNoNumberAndSendsNone) {
  const Bet b = bet("reconciled_no_effect");
  ASSERT_TRUE(settled_through_window(b, false));
  EXPECT_TRUE(prompts.empty());
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].icon, "warning");
  EXPECT_EQ(app->boxes[0].title, kSettle);
  EXPECT_EQ(app->boxes[0].text,
            "Concluir SEM EFEITO: nada foi apostado e não há resultado a informar?\nApostas reais continuam OFF.");
  EXPECT_EQ(settled_number(b), "0") << "a settlement without effect is kept as 0";
  EXPECT_EQ(b.session->settlement_accounting(b.id)->net, Decimal::from_text("0.00")) << "the stake came back";
  EXPECT_EQ(b.status().attempt_state, journal::AttemptState::settled);
  EXPECT_FALSE(b.status().real_enabled);
}

TEST_F(HandSettlement, OnlyAsciiDigitsFrom0To36AreSentAndEverythingElseEndsSilently) {
  const Bet missed = bet("earlier");
  const std::vector<std::optional<std::string>> refused{
      "37", "-1", " 7", "7.0", "", "\xef\xbc\x97" /* full-width 7 */, "\xc2\xb2" /* superscript 2 */, std::nullopt};
  for (const auto& answer : refused) {
    typed = answer;
    gui::reconcile_from_gui(*app, missed.session, missed.status());
    EXPECT_FALSE(busy()) << answer.value_or("<cancelled>");
  }
  EXPECT_EQ(prompts.size(), refused.size());
  EXPECT_EQ(prompts.front(), std::string(kSettle) + "|" + kNumberPrompt);
  EXPECT_TRUE(app->boxes.empty()) << "nothing asked, nothing said";
  // A confirmation answered no sends nothing either.
  typed = "7";
  app->answer = "no";
  gui::reconcile_from_gui(*app, missed.session, missed.status());
  EXPECT_FALSE(busy());
  app->answer = "yes";

  // Each state's question, and the number as sent to the journal.
  struct Case {
    std::string how, answer, question, sent;
  };
  const std::string partial =
      "? Efeito parcial ou incerto será liquidado conservadoramente: sem prêmio e com perda do total reservado.";
  const std::vector<Case> cases{
      {"earlier", "7", "Confirma que a aposta teve efeito e o resultado atribuível foi 7?", "7"},
      {"reconciled_effect", "07", "Confirma o resultado atribuível 7" + partial, "7"},
      {"reconciled_unresolved", "36", "Confirma o resultado atribuível 36" + partial, "36"}};
  for (const Case& c : cases) {
    app->boxes.clear();
    const Bet b = c.how == "earlier" ? missed : bet(c.how);
    typed = c.answer;
    ASSERT_TRUE(settled_through_window(b, true)) << c.answer;
    ASSERT_EQ(app->boxes.size(), 1u) << c.answer;
    EXPECT_EQ(app->boxes[0].title, kSettle);
    EXPECT_EQ(app->boxes[0].text, c.question + "\nApostas reais continuam OFF.");
    EXPECT_EQ(settled_number(b), c.sent) << c.answer << ": " << KvaroAppTestAccess::browser_status_text(*app);
  }
}

// The bet check's whole road: the claim handed to the settlement, the command, and the
// booking of the settlement's accounting summary in the daily ledger.
TEST_F(HandSettlement, TheOneClickBetCheckSettlesTheClaimAndBooksItsAccountingSummary) {
  // The session first: with its browser open the window does not open one of its own,
  // so no command of the window runs when the check is pressed.
  const Bet b = bet("reconciled_effect");
  app->mission_control().start_auto();  // a screen mission: its start opened the day's ledger for the runner
  app->mission_control().request_stop(mission::MissionStop::Window::manual, false);
  ASSERT_TRUE(run_until([this] { return !app->shared()->is_armed.load(); }, 10000));
  // Its stop also ends the session's mission, on a thread of its own: the check answers
  // for the session as that stop leaves it.
  ASSERT_TRUE(run_until([&] { return b.status().mission_id.empty(); }, 10000));
  const double before = day_net();
  ASSERT_TRUE(app->runner().risk_add_pending("original", 25.0, "sig"));
  app->boxes.clear();  // the screen mission's own warning
  ASSERT_FALSE(busy());
  app->one_click().reconcile(false);  // SEM EFEITO against a recorded effect
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, kCheck);
  EXPECT_TRUE(app->boxes[0].text.starts_with("SEM EFEITO diverge")) << app->boxes[0].text;
  EXPECT_FALSE(busy());
  EXPECT_EQ(ledger_file()["pending"].size(), 1u);
  typed = "12";
  app->one_click().reconcile(true);
  ASSERT_TRUE(busy());
  ASSERT_TRUE(run_until([this] { return !busy(); }, 20000));
  EXPECT_EQ(settled_number(b), "12");
  // An effect recorded by the check is settled without a prize: the whole 25.00 is lost.
  const std::optional<session::SettlementAccounting> summary = b.session->settlement_accounting(b.id);
  ASSERT_EQ(summary, (session::SettlementAccounting{"original", Decimal::from_text("-25.00")}));
  EXPECT_DOUBLE_EQ(day_net(), before + summary->net.to_double());
  const nlohmann::json file = ledger_file();
  EXPECT_TRUE(file["pending"].empty());
  ASSERT_EQ(file["settled"].size(), 1u);
  EXPECT_NE(file["settled"].begin().key().find(":" + summary->strategy + ":"), std::string::npos) << file.dump();
}

// Every press of the bet check runs or says why it did not, in a box "Conferir aposta"
// and in the LOG: a browser command running, no session, nothing left to check, the
// session replaced while the question was open.
TEST_F(HandSettlement, EveryPressOfTheCheckThatSendsNothingSaysWhy) {
  struct Case {
    const char* name;
    std::function<void()> before;     // sets the window up for the press
    std::function<void()> meanwhile;  // while the question is open; may be empty
    bool effect;
    const char* told;
  };
  const std::vector<Case> cases{
      {"a command running",
       [this] {
         bet("clicked");
         app->browser_block().run_command(session::DisableReal{});
         ASSERT_TRUE(busy());
       },
       {},
       true,
       "Aguarde: uma operação do Chromium está em andamento. A conferência não começou; use Conferir aposta de novo "
       "quando ela terminar."},
      {"no session",
       [this] { install(nullptr); },
       {},
       true,
       "Nenhuma sessão do Chromium aberta: não há aposta desta sessão para conferir."},
      {"nothing left to check",
       [this] {
         const Bet b = bet("reconciled_effect");
         ASSERT_TRUE(b.session->reconcile_settlement(b.id, 7).ok);
       },
       {},
       false,
       "Não há aposta aguardando conferência: a última aposta já foi resolvida."},
      {"session replaced", [this] { bet("clicked"); }, [this] { bet("earlier"); }, true,
       "A sessão do Chromium foi encerrada ou trocada enquanto a pergunta estava aberta: nada foi enviado. Use "
       "Conferir aposta de novo."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.before());
    app->boxes.clear();
    KvaroAppTestAccess::answer_message_boxes(
        *app, [&](const std::string& icon, const std::string& title, const std::string& text, const std::string&) {
          app->boxes.push_back({icon, title, text});
          if (c.meanwhile && app->boxes.size() == 1) c.meanwhile();
          return std::string("yes");
        });
    app->one_click().reconcile(c.effect);
    ASSERT_FALSE(app->boxes.empty());
    EXPECT_EQ(app->boxes.back().title, kCheck);
    EXPECT_EQ(app->boxes.back().text, c.told);
    EXPECT_EQ(app->boxes.size(), c.meanwhile ? 2u : 1u) << "asked nothing else";
    EXPECT_NE(log_text().find(c.told), std::string::npos);
    EXPECT_TRUE(prompts.empty());
    ASSERT_TRUE(run_until([this] { return !busy(); }, 20000));
  }
}

// While the number is typed, the session changes: what the operator answered for (the
// attempt, its state and evidence, the window's session) sends nothing and says why;
// what moves by itself (the mission revoked, as its stop thread does after PARAR) does
// not keep the settlement from being sent.
TEST_F(HandSettlement, AnAttemptThatChangedDuringTheDialogsGetsNothingAndIsTold) {
  typed = "7";
  struct Case {
    const char* name;
    std::function<void(const Bet&)> meanwhile;
    const char* told;  // the box's text; null: sent
  };
  const std::vector<Case> cases{
      {"settled meanwhile", [](const Bet& b) { ASSERT_TRUE(b.session->reconcile_settlement(b.id, 9).ok); },
       "A aposta mudou enquanto as perguntas estavam abertas: nada foi enviado. Confira o painel e use Conferir "
       "aposta de novo."},
      {"session replaced", [this](const Bet&) { bet("earlier"); },
       "A sessão do Chromium foi encerrada ou trocada enquanto a pergunta estava aberta: nada foi enviado. Use "
       "Conferir aposta de novo."},
      {"a command started", [this](const Bet&) { app->browser_block().run_command(session::DisableReal{}); },
       "Uma operação do Chromium começou enquanto as perguntas estavam abertas: nada foi enviado. Use Conferir "
       "aposta de novo quando ela terminar."},
      {"mission revoked", [](const Bet& b) { b.session->stop_mission(); }, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->boxes.clear();
    const Bet b = bet("reconciled_effect");  // of the session's own mission
    ASSERT_FALSE(b.status().mission_id.empty());
    during_input = [&] { c.meanwhile(b); };
    gui::reconcile_from_gui(*app, b.session, b.status());
    during_input = nullptr;
    if (c.told) {
      ASSERT_EQ(app->boxes.size(), 2u) << "the question, then why nothing was sent";
      EXPECT_EQ(app->boxes[1].title, kCheck);
      EXPECT_EQ(app->boxes[1].text, c.told);
      EXPECT_NE(log_text().find(c.told), std::string::npos);
      EXPECT_NE(settled_number(b), "7");
    } else {
      ASSERT_TRUE(busy());
      ASSERT_TRUE(run_until([this] { return !busy(); }, 20000));
      EXPECT_EQ(settled_number(b), "7") << KvaroAppTestAccess::browser_status_text(*app);
    }
    ASSERT_TRUE(run_until([this] { return !busy(); }, 20000));
  }
}

// The window starts its closing while the number is being typed: the question
// is still answered, and nothing is sent; the attempt stays pending.
TEST_F(HandSettlement, AWindowClosedBetweenTheDialogsSendsNothing) {
  typed = "7";
  const Bet b = bet("earlier");
  during_input = [&] { KvaroAppTestAccess::on_closing(*app); };
  gui::reconcile_from_gui(*app, b.session, b.status());
  EXPECT_TRUE(app->closing());
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_FALSE(busy());
  EXPECT_EQ(settled_number(b), "");
  kvaro::test::RawDb db(kvaro::test::db_file(b.session->config().storage_dir));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempt_settlements"), 0);
}

// A step of the bet check that the session refuses is told in the window with its
// reason, not only with its code's sentence: a settlement of an attempt settled
// meanwhile, a classification of an attempt that is not the one the session waits on.
TEST_F(HandSettlement, ARefusedCheckTellsItsReasonInTheWindow) {
  const Bet b = bet("reconciled_effect");
  ASSERT_TRUE(b.session->reconcile_settlement(b.id, 7).ok);
  const Bet other = bet("earlier");
  struct Case {
    std::shared_ptr<SingleTableSession> session;
    session::SessionCommand command;
    std::string reason;
  };
  const Case cases[] = {
      {b.session, session::ReconcileSettlement{b.id, 7}, "Motivo: a aposta já foi liquidada."},
      {other.session, session::ReconcilePending{b.id, journal::Resolution::effect},
       "Motivo: a sessão aguarda a conferência de outra aposta."},
  };
  for (const auto& [target, command, reason] : cases) {
    SCOPED_TRACE(reason);
    install(target);
    app->boxes.clear();
    app->browser_block().run_command(command);
    ASSERT_TRUE(busy());
    ASSERT_TRUE(run_until([this] { return !busy(); }, 20000));
    ASSERT_EQ(app->boxes.size(), 1u);
    EXPECT_EQ(app->boxes[0].icon, "warning");
    EXPECT_EQ(app->boxes[0].title, kCheck);
    EXPECT_EQ(app->boxes[0].text, "A tentativa mudou; confira o status antes de conciliar. " + reason);
    EXPECT_NE(log_text().find(reason), std::string::npos) << log_text();
  }
}

// The completed settlement is booked while its attempt is as the command left it; what
// moves by itself meanwhile (the session's generation and mission, as a stop's thread
// moves them) does not keep it from being booked.
TEST_F(HandSettlement, ACompletedSettlementIsBookedOnlyWhileItsAttemptIsAsTheCommandLeftIt) {
  app->mission_control().start_auto();  // a screen mission: its start opened the day's ledger for the runner
  app->mission_control().request_stop(mission::MissionStop::Window::manual, false);
  ASSERT_TRUE(run_until([this] { return !app->shared()->is_armed.load(); }, 10000));
  // The reservation of the attempt's own signal: a booking finds it by the attempt.
  ASSERT_TRUE(app->runner().risk_add_pending("original", 25.0, "sig"));
  const Bet b = bet("reconciled_effect");
  const SessionStatus before = b.status();
  ASSERT_TRUE(b.session->reconcile_settlement(b.id, 7).ok);
  // The command's result as its worker posts it, for the current token.
  const auto done = [&](const SessionStatus& status) {
    app->shared()->gui_queue.put(mission::BrowserCommandDone{KvaroAppTestAccess::chromium(*app).link->token.load(),
                                                             status, "", session::ReconcileSettlement{b.id, 7}});
    KvaroAppTestAccess::process_gui_queue(*app);
  };
  done(before);  // the attempt moved on since: nothing is booked
  EXPECT_EQ(ledger_file()["pending"].size(), 1u);
  SessionStatus left = b.status();
  left.generation -= 1;
  left.mission_id = "a mission revoked since";
  done(left);
  EXPECT_TRUE(ledger_file()["pending"].empty());
  EXPECT_EQ(ledger_file()["settled"].size(), 1u);
}

TEST_F(HandSettlement, TheFinishBooksOnlyAnOpenReservationAndStopsARunningMission) {
  app->mission_control().start_auto();  // a screen mission: its start opened the day's ledger for the runner
  ASSERT_TRUE(app->shared()->is_running.load());
  ASSERT_TRUE(app->runner().risk_add_pending("divu", 5.0));
  const double before = day_net();

  // The settled attempt's strategy has no reservation: nothing booked, the mission stops.
  const Bet unreserved = bet("earlier");
  ASSERT_TRUE(unreserved.session->reconcile_settlement(unreserved.id, 7).ok);
  gui::finish_reconciliation_gui(*app, unreserved.session, unreserved.status());
  EXPECT_FALSE(app->shared()->is_running.load());
  ASSERT_TRUE(run_until([this] { return app->stopped > 0 && !app->shared()->is_armed.load(); }, 10000));
  ASSERT_EQ(profiles().sessions_cache().size(), 1u);
  EXPECT_EQ(profiles().sessions_cache()[0].stop_reason, "manual");
  EXPECT_DOUBLE_EQ(day_net(), before);
  EXPECT_DOUBLE_EQ(day_loss(), 5.0) << "the other strategy's reservation is untouched";

  // With its reservation open: booked once, 7 paid 5 x 6 on its double street (+5.00).
  ASSERT_TRUE(app->runner().risk_add_pending("original", 25.0, "sig"));
  const Bet reserved = bet("earlier");
  ASSERT_TRUE(reserved.session->reconcile_settlement(reserved.id, 7).ok);
  gui::finish_reconciliation_gui(*app, reserved.session, reserved.status());
  gui::finish_reconciliation_gui(*app, reserved.session, reserved.status());  // its reservation is gone
  EXPECT_DOUBLE_EQ(day_net(), before + 5.0);
  const nlohmann::json file = ledger_file();
  ASSERT_EQ(file["settled"].size(), 1u);
  EXPECT_TRUE(file["settled"].begin().key().ends_with(":original"));
  ASSERT_EQ(file["pending"].size(), 1u);
  EXPECT_TRUE(file["pending"].begin().key().ends_with(":divu"));
  EXPECT_EQ(profiles().sessions_cache().size(), 1u) << "no mission ran: nothing more stopped";
}

// A settlement whose summary cannot be read (the journal file damaged after the
// commit): nothing is booked, the reservation stays, and the running mission
// is stopped all the same.
TEST_F(HandSettlement, AnUnreadableSummaryBooksNothingAndStillStopsTheMission) {
  app->mission_control().start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  ASSERT_TRUE(app->runner().risk_add_pending("original", 25.0));
  const double before = day_net();
  const Bet b = bet("earlier");
  ASSERT_TRUE(b.session->reconcile_settlement(b.id, 7).ok);
  const SessionStatus after = b.status();
  {
    std::fstream file(kvaro::test::db_file(b.session->config().storage_dir),
                      std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(100, 'x').data(), 100);  // the header: no longer a database
  }
  EXPECT_THROW(b.session->settlement_accounting(b.id), std::exception) << "the summary is unreadable";
  gui::finish_reconciliation_gui(*app, b.session, after);
  EXPECT_FALSE(app->shared()->is_running.load());
  ASSERT_TRUE(run_until([this] { return app->stopped > 0 && !app->shared()->is_armed.load(); }, 10000));
  EXPECT_EQ(profiles().sessions_cache()[0].stop_reason, "manual");
  EXPECT_DOUBLE_EQ(day_net(), before);
  EXPECT_EQ(ledger_file()["pending"].size(), 1u) << "the reservation is still open";
  EXPECT_TRUE(ledger_file()["settled"].empty());
}

}  // namespace
}  // namespace kvaro::testing
