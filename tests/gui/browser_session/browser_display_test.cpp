// The browser block's display rules, caps line, port setting and words, and one session
// command as its worker runs it (a real session over a temporary storage folder, no
// browser): the error shown and the compensating disarm.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../reduvuze_ved/session/session_fixtures.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/browser_session/browser_display.hpp"
#include "mission/browser_commands.hpp"

namespace kvaro::testing {
namespace {

using gui::browser_session::chromium_status_message;
using gui::browser_session::controls_look;
using session::SessionStatus;

SessionStatus open_status() {
  SessionStatus s;
  s.state = session::SessionState::browser_open;
  s.session_id = "abc";
  return s;
}

SessionStatus ready_status(providers::Provider provider = providers::Provider::playtech) {
  SessionStatus s = open_status();
  s.state = session::SessionState::table_ready;
  s.provider = provider;
  s.capability_map_sha256 = "f00";
  return s;
}

SessionStatus with(SessionStatus s, const std::function<void(SessionStatus&)>& change) {
  change(s);
  return s;
}

const std::string& msg(const char* code) { return gui::CHROMIUM_MESSAGES().at(code); }

TEST(BrowserStatusText, RulesInTheirOrder) {
  struct Row {
    const char* name;
    SessionStatus status;
    std::string error;
    std::string text;
  };
  const SessionStatus mission = with(ready_status(), [](auto& s) { s.mission_id = "m1"; });
  const std::vector<Row> rows = {
      {"terminal code first",
       with(mission,
            [](auto& s) {
              s.attempt_state = journal::AttemptState::confirmed;
              s.settlement_uncertain = true;
            }),
       "stop_loss", "Stop-loss atingido; apostas reais OFF."},
      {"settlement wait, real off",
       with(mission,
            [](auto& s) {
              s.attempt_state = journal::AttemptState::confirmed;
              s.settlement_uncertain = true;
            }),
       "",
       "Aguardando liquidação da aposta anterior — use Conferir aposta para liquidar; apostas reais OFF. Tentativa "
       "confirmada ou conciliada; novas apostas bloqueadas até conciliação."},
      {"settlement wait, real on",
       with(mission,
            [](auto& s) {
              s.attempt_state = journal::AttemptState::confirmed;
              s.settlement_uncertain = true;
              s.real_enabled = true;
            }),
       "",
       "Aguardando liquidação da aposta anterior — use Conferir aposta para liquidar; Tentativa confirmada ou "
       "conciliada; novas apostas bloqueadas até conciliação."},
      {"continuing during a mission", mission, "insufficient_balance_base",
       "Saldo não cobre a aposta normal agora — sinal ignorado; o saldo é conferido de novo na próxima rodada; "
       "seguindo."},
      {"display code without a mission", ready_status(), "insufficient_balance_base",
       "Saldo insuficiente para a aposta normal; sessão encerrada."},
      {"financial status", ready_status(), "journal_unavailable", "(journal_unavailable)"},
      {"unknown error", ready_status(), "no_such_code", msg("operation_failed")},
      {"known error", ready_status(), "session_changed", "Operação cancelada; a sessão mudou."},
      {"pending attempt", with(ready_status(), [](auto& s) { s.attempt_state = journal::AttemptState::uncertain; }), "",
       msg("attempt_reconciliation_required")},
      {"missing capabilities, labels once, in order",
       with(open_status(),
            [](auto& s) {
              s.detection_reason_code = table::DetectionCode::capabilities_missing;
              s.missing_capabilities = {"color.red", "chip.5", "chip.5.00", "zzz"};
            }),
       "table_detection_failed",
       "Mesa bloqueada - capacidades ausentes: vermelho; ficha R$5; capacidade não validada."},
      {"detection code beats the general error",
       with(open_status(), [](auto& s) { s.detection_reason_code = table::DetectionCode::table_not_found; }),
       "table_detection_failed", "Mesa bloqueada - nenhuma mesa encontrada."},
      {"a detection code without a message",
       with(open_status(), [](auto& s) { s.detection_reason_code = table::DetectionCode::expected_invalid; }), "",
       "Mesa bloqueada - capacidades não validadas."},
      {"general detection failure", open_status(), "table_detection_failed", msg("table_detection_failed")},
      {"reason code with a text",
       with(open_status(), [](auto& s) { s.reason_code = session::SessionCause::storage_in_use; }), "",
       "Outro Kvaro já usa esta pasta do navegador; apostas reais bloqueadas."},
      {"storage lock failure",
       with(open_status(), [](auto& s) { s.reason_code = session::SessionCause::storage_lock_failed; }), "",
       "Não foi possível travar a pasta do navegador; apostas reais bloqueadas."},
      {"manual reconciliation",
       with(open_status(),
            [](auto& s) {
              s.reason_code = session::SessionCause::manual_reconciliation;
              s.attempt_state = journal::AttemptState::reconciled_no_effect;
              s.auto_no_effect = true;
            }),
       "", "Conciliação registrada. Apostas reais OFF; novo ON explícito necessário."},
      {"closed",
       with(ready_status(),
            [](auto& s) {
              s.closed = true;
              s.state = session::SessionState::stopped;
            }),
       "", "Sessão Chromium encerrada."},
      {"stopped", with(SessionStatus{}, [](auto& s) { s.state = session::SessionState::stopped; }), "",
       "Chromium parado."},
      {"watch-only table", with(ready_status(providers::Provider::pragmatic), [](auto& s) { s.mission_id = "m1"; }), "",
       "Mesa Pragmatic/Skywind: Kvaro só acompanha (sem leitura de saldo); nenhuma aposta é feita nesta mesa."},
      {"watch-only table in observation",
       with(ready_status(providers::Provider::pragmatic),
            [](auto& s) {
              s.mission_id = "m1";
              s.observation = true;
            }),
       "", "Mesa pronta - pragmatic - capacidades validadas - 6 estrategias disponiveis."},
      {"open", open_status(), "", "Chromium aberto - escolha uma roleta e use Detectar mesa."},
  };
  for (const Row& row : rows) {
    const std::string text = chromium_status_message(row.status, row.error);
    if (std::string(row.name) == "financial status")
      EXPECT_NE(text.find(row.text), std::string::npos) << row.name << ": " << text;
    else
      EXPECT_EQ(text, row.text) << row.name;
  }
}

TEST(BrowserControls, ColoursAndButtonStates) {
  struct Row {
    const char* name;
    SessionStatus status;
    std::string error;
    bool busy, observation_box;
    std::string status_color;
    bool arm, detect, reconcile_shown, reconcile_enabled;
  };
  const std::vector<Row> rows = {
      {"ready table", ready_status(), "", false, false, "text2", true, true, false, false},
      {"mission_not_active is not blocked", ready_status(), "mission_not_active", false, false, "text2", true, true,
       false, false},
      {"unavailable journal blocks",
       with(ready_status(), [](auto& s) { s.reason_code = RefusalCode::journal_unavailable; }), "", false, false,
       "danger", false, true, false, false},
      {"pending attempt", with(ready_status(), [](auto& s) { s.attempt_state = journal::AttemptState::click_started; }),
       "", false, false, "warning", false, true, true, true},
      {"pending while busy", with(ready_status(), [](auto& s) { s.attempt_state = journal::AttemptState::admitted; }),
       "", true, false, "warning", false, false, true, false},
      {"real on: arm enabled even busy and pending",
       with(ready_status(),
            [](auto& s) {
              s.real_enabled = true;
              s.attempt_state = journal::AttemptState::uncertain;
            }),
       "", true, false, "warning", true, false, true, false},
      {"observation box ticked", ready_status(), "", false, true, "text2", false, true, false, false},
      {"closed table", with(ready_status(), [](auto& s) { s.closed = true; }), "", false, false, "text2", false, false,
       false, false},
      {"balance unknown", ready_status(), "balance_unknown", false, false, "warning", false, true, false, false},
  };
  for (const Row& row : rows) {
    const auto look = controls_look(row.status, row.error, row.busy, row.observation_box);
    EXPECT_EQ(look.status_color, row.status_color) << row.name;
    EXPECT_EQ(look.arm_enabled, row.arm) << row.name;
    EXPECT_EQ(look.detect_enabled, row.detect) << row.name;
    EXPECT_EQ(look.reconcile_shown, row.reconcile_shown) << row.name;
    EXPECT_EQ(look.reconcile_enabled, row.reconcile_enabled) << row.name;
  }
  const auto stopped =
      controls_look(with(SessionStatus{}, [](auto& s) { s.state = session::SessionState::stopped; }), "", false, false);
  EXPECT_EQ(stopped.toggle_text, "Abrir Chromium");
  EXPECT_EQ(stopped.toggle_fill, "brass");
  EXPECT_EQ(stopped.toggle_text_color, "bg_dark");
  const auto busy =
      controls_look(with(SessionStatus{}, [](auto& s) { s.state = session::SessionState::stopped; }), "", true, false);
  EXPECT_EQ(busy.toggle_text, "Parar Chromium");
  EXPECT_EQ(busy.toggle_fill, "brass");
  const auto on = controls_look(with(ready_status(), [](auto& s) { s.real_enabled = true; }), "", false, false);
  EXPECT_EQ(on.toggle_fill, "danger");
  EXPECT_EQ(on.toggle_text_color, "ivory");
  EXPECT_EQ(on.arm_text, "Apostas reais ON");
  EXPECT_EQ(on.arm_text_color, "warning");
  EXPECT_EQ(on.arm_border_color, "warning");
  const auto note = controls_look(with(ready_status(),
                                       [](auto& s) {
                                         s.mission_id = "m";
                                         s.observation = true;
                                       }),
                                  "", false, false);
  EXPECT_TRUE(note.observation_note_shown);
  EXPECT_FALSE(note.arm_enabled);
}

TEST(BrowserCaps, FixedCapsAndTheLabelsSixCases) {
  using gui::browser_session::bet_caps_text;
  using gui::browser_session::CapsLabelFacts;
  using gui::browser_session::chromium_bet_caps_text;
  EXPECT_EQ(bet_caps_text(std::nullopt), "Teto por aposta: inválido; apostas reais recusadas");
  EXPECT_EQ(bet_caps_text(std::make_pair(Decimal(1250), Decimal::from_text("1234567.455"))),
            "Teto por aposta: R$ 1,250.00 por alvo / R$ 1,234,567.46 no total");
  EXPECT_EQ(bet_caps_text(std::make_pair(Decimal::from_text("5"), Decimal::from_text("0.125"))),
            "Teto por aposta: R$ 5.00 por alvo / R$ 0.12 no total");

  CapsLabelFacts f;
  EXPECT_EQ(chromium_bet_caps_text(f), "Teto por aposta: aparece ao abrir o Chromium");
  f.session = true;
  EXPECT_EQ(chromium_bet_caps_text(f), "Teto por aposta: selecione as estratégias para ver os envelopes por nível");
  f.engine = true;
  f.envelope_lines = [] { return std::vector<std::string>{"Divu: até R$5", "Original: até R$30"}; };
  EXPECT_EQ(chromium_bet_caps_text(f), "Teto por aposta — Divu: até R$5; Original: até R$30");
  f.mission = true;
  f.continuous = true;
  f.provider_reads_balance = false;
  EXPECT_EQ(chromium_bet_caps_text(f),
            "Teto por aposta: Mesa Pragmatic/Skywind: Kvaro só acompanha (sem leitura de "
            "saldo) — nenhuma aposta é feita");
  f.provider_reads_balance = true;
  EXPECT_EQ(chromium_bet_caps_text(f),
            "Teto por aposta: sem teto fixo — cada aposta só sai se couber no saldo da mesa");
  f.cap_override = cap_pair(SettingValue(std::int64_t{1250}), SettingValue());
  EXPECT_EQ(chromium_bet_caps_text(f),
            "Teto por aposta (configuração): R$ 1,250.00 por alvo / — no total; o saldo da mesa decide o resto");
  f.observation = true;  // an observation mission shows the envelopes
  EXPECT_EQ(chromium_bet_caps_text(f), "Teto por aposta — Divu: até R$5; Original: até R$30");
}

TEST(BrowserSettings, CollectorPortWordsProgressAndUserText) {
  using gui::browser_session::chromium_collector_port;
  const std::vector<std::pair<const char*, int>> ports = {{nullptr, 8780},
                                                          {"abc", 8780},
                                                          {"0", 8780},
                                                          {"65536", 8780},
                                                          {"-5", 8780},
                                                          {"65535", 65535},
                                                          {"1", 1},
                                                          {" 9000\n", 9000},
                                                          {"+9001", 9001},
                                                          {"9_002", 9002},
                                                          {"9__002", 8780},
                                                          {"_9002", 8780},
                                                          {"9002_", 8780},
                                                          {"", 8780},
                                                          {"12.0", 8780},
                                                          {"0080", 80},
                                                          {"99999999999999999999", 8780}};
  for (const auto& [text, port] : ports) EXPECT_EQ(chromium_collector_port(text), port) << (text ? text : "unset");

  using gui::browser_session::reconciliation_resolution;
  EXPECT_EQ(reconciliation_resolution("SEM_EFEITO"), journal::Resolution::no_effect);
  EXPECT_EQ(reconciliation_resolution("EFEITO"), journal::Resolution::effect);
  EXPECT_EQ(reconciliation_resolution("INCONCLUSIVO"), journal::Resolution::unresolved);
  for (const char* wrong : {"efeito", " EFEITO", "EFEITO ", ""}) EXPECT_FALSE(reconciliation_resolution(wrong));

  using gui::browser_session::command_progress_text;
  EXPECT_EQ(command_progress_text(session::OpenBrowser{}, false), "Abrindo Chromium...");
  EXPECT_EQ(command_progress_text(session::OpenBrowser{}, true),
            "Abrindo Chromium... No primeiro uso o navegador é baixado (cerca de 190 MB) e pode levar alguns minutos.");
  EXPECT_EQ(command_progress_text(session::ReconcileSettlement{}, false), "Liquidando tentativa conciliada...");
  EXPECT_TRUE(session::is_revoking(session::StopBrowser{}));
  EXPECT_TRUE(session::is_revoking(session::DisableReal{}));
  EXPECT_FALSE(session::is_revoking(session::ReconcilePending{}));
  // Every command has its progress text.
  for (const session::SessionCommand& c : std::vector<session::SessionCommand>{
           session::OpenBrowser{}, session::StopBrowser{}, session::DetectTable{}, session::EnableReal{},
           session::DisableReal{}, session::ReconcilePending{}, session::ReconcileSettlement{}})
    EXPECT_FALSE(command_progress_text(c, false).empty()) << session::command_name(c);

  EXPECT_EQ(gui::browser_session::user_text("Inicie a missão antes de ligar apostas reais. (mission_not_active)"),
            "Inicie a missão antes de ligar apostas reais.");
  EXPECT_EQ(gui::browser_session::user_text("Aguardando conciliação. (awaiting_reconciliation) ok"),
            "Aguardando conciliação. ok");
  EXPECT_EQ(gui::browser_session::user_text("Texto (simples)"), "Texto (simples)");
}

class BrowserCommandWorker : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::shared_ptr<test::ScriptedBrowser> browser = std::make_shared<test::ScriptedBrowser>();
  std::shared_ptr<session::SingleTableSession> s = test::make_session(tmp.path(), browser);
  mission::CommandOutcome run(const session::SessionCommand& command, const SessionStatus& expected) {
    // The window's own table of reason codes it has a text for.
    return mission::run_session_command(
        *s, command, expected, [](const std::string& code) { return gui::CHROMIUM_MESSAGES().contains(code); });
  }
};

TEST_F(BrowserCommandWorker, AFailedCommandIsCompensatedAndReportsItsOwnCode) {
  auto out = run(session::DetectTable{}, s->snapshot_status());
  EXPECT_EQ(out.error, "browser_not_open");
  EXPECT_FALSE(out.status.real_enabled);
  // A failure that is no session refusal, and a code the window has no text for.
  browser->on_start = [] { throw std::runtime_error("boom"); };
  out = run(session::OpenBrowser{}, s->snapshot_status());
  EXPECT_EQ(out.error, "browser_start_failed");
  // A command the session does not know cannot be written (session_commands_test.cpp).
  static_assert(!std::is_constructible_v<session::SessionCommand, std::string>);
  // The settlement is the session's own: an attempt it does not hold is refused with its code.
  out = run(session::ReconcileSettlement{.attempt_id = "", .result_number = 7}, s->snapshot_status());
  EXPECT_EQ(out.error, "pending_attempt_mismatch");
  EXPECT_FALSE(out.status.real_enabled);
}

TEST_F(BrowserCommandWorker, ACompensationRefusedAsSessionChangedKeepsTheCommandsCode) {
  // The reconciliation revokes (the session moves on) before it refuses the attempt:
  // the compensation with the old snapshot is refused as "session_changed".
  const auto out = run(session::ReconcilePending{.attempt_id = "00000000-0000-4000-8000-000000000000",
                                                 .resolution = journal::Resolution::effect},
                       s->snapshot_status());
  EXPECT_EQ(out.error, "pending_attempt_mismatch");
}

TEST_F(BrowserCommandWorker, ACompensationThatCannotDisarmReportsDisarmFailed) {
  // The arm pointer cannot be removed: a folder stands where the file belongs.
  std::filesystem::create_directories(tmp.path() / "real_bets_armed.flag" / "keep");
  const auto out = run(session::DetectTable{}, s->snapshot_status());
  EXPECT_EQ(out.error, "disarm_failed");
  EXPECT_EQ(out.status.reason_code.text(), "disarm_failed");
}

TEST_F(BrowserCommandWorker, AStaleExpectedStatusIsRefusedAndTheRevokingCommandsNeedNone) {
  SessionStatus stale = s->snapshot_status();
  stale.generation += 7;
  EXPECT_EQ(run(session::OpenBrowser{}, stale).error, "session_changed");
  const auto opened = run(session::OpenBrowser{}, s->snapshot_status());
  EXPECT_EQ(opened.error, "");
  EXPECT_EQ(opened.status.state, session::SessionState::browser_open);
  const auto stopped = run(session::StopBrowser{}, stale);
  EXPECT_EQ(stopped.error, "");
  EXPECT_EQ(stopped.status.state, session::SessionState::stopped);
}

}  // namespace
}  // namespace kvaro::testing
