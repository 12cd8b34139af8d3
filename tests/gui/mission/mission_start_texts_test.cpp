// A browser mission's start without a window: the session's fifteen inputs, the start
// dialog's single-use consent, and the observation mission's first record, summary
// line and table warning. Decimal figures against the golden file of
// tests/tools/gen_mission_texts_golden.py.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/admission/strategy_policy.hpp"
#include "gui/mission/observation_texts.hpp"
#include "gui/mission/owner_mission_start.hpp"
#include "gui/mission/start_consent.hpp"

namespace kvaro::gui::mission_texts {
namespace {

using nlohmann::json;
using session::MissionValue;

json start_golden() {
  std::ifstream in(std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/mission_texts/golden.json");
  EXPECT_TRUE(in.good());
  return json::parse(in);
}

bool is_none(const MissionValue& v) { return std::holds_alternative<std::monostate>(v); }
std::string decimal_text(const MissionValue& v) {
  const Decimal* d = std::get_if<Decimal>(&v);
  return d ? d->to_string() : std::string("<no decimal>");
}
template <class T>
std::optional<T> held(const MissionValue& v) {
  const T* t = std::get_if<T>(&v);
  return t ? std::optional<T>(*t) : std::nullopt;
}

MissionEngine divu_engine() {
  MissionEngine e;
  e.active = StrategySet::of(std::vector<std::string>{"divu"});
  e.stop_loss_fraction = 0.1;
  e.stop_win_amount = 150.0;
  e.profit_lock_step = 5.0;
  return e;
}

std::shared_ptr<const AdmissionSettings> some_settings(std::int64_t recoveries = 1) {
  AdmissionSettingsFields fields;
  fields.original_recoveries = recoveries;
  return std::make_shared<const AdmissionSettings>(fields);
}

// ---- the owner mission's inputs ----

TEST(OwnerMissionStart, ARealContinuousMissionPassesItsInputsWithoutLockOrBudget) {
  const MissionEngine engine = divu_engine();
  MissionHandOver window;
  window.admission_preview = some_settings();
  window.bankroll_source = "lida da mesa";
  window.approval = true;
  const session::MissionRequest r = owner_mission_request(
      engine, window, {.bankroll = 1000.0, .active = {"divu"}, .cap = 200.0, .day_loss = 10.0, .continuous = true});
  ASSERT_TRUE(r.admission_settings);
  EXPECT_EQ(*r.admission_settings, *window.admission_preview);  // read, left in place
  EXPECT_TRUE(window.admission_preview);
  EXPECT_EQ(r.active_strategies, std::vector<std::string>{"divu"});
  EXPECT_EQ(held<std::int64_t>(r.original_recoveries), std::optional<std::int64_t>(2));
  EXPECT_EQ(held<double>(r.bankroll), std::optional<double>(1000.0));
  EXPECT_EQ(held<bool>(r.original_zero), std::optional<bool>(false));
  EXPECT_EQ(r.bankroll_source, "lida da mesa");
  EXPECT_FALSE(window.bankroll_source);  // taken
  EXPECT_EQ(held<bool>(r.original_zero_base_opt_in), std::optional<bool>(false));
  EXPECT_TRUE(is_none(r.original_zero_stop_pct));
  EXPECT_EQ(decimal_text(r.stop_loss), "100.00");
  EXPECT_EQ(held<double>(r.stop_win), std::optional<double>(150.0));
  EXPECT_TRUE(is_none(r.profit_lock_pct));
  EXPECT_EQ(decimal_text(r.profit_lock_step), "5.00");
  EXPECT_TRUE(is_none(r.daily_loss_budget));  // the kept cap guards the ledger, not the session
  EXPECT_EQ(held<bool>(r.observation), std::optional<bool>(false));
  EXPECT_EQ(held<bool>(r.continuous), std::optional<bool>(true));
}

TEST(OwnerMissionStart, TheInputsFollowTheMissionKindAndTheWindowsFields) {
  struct Case {
    const char* name;
    bool observation, continuous, original_zero;
    MissionApproval approval;
    bool ticked;
    std::optional<double> bankroll, cap;
    bool settings, opt_in, lock, budget, stop_loss;
  };
  using Pair = std::pair<std::string, std::string>;
  const Case cases[] = {
      {"observation drops the preview", true, false, false, true, true, 1000.0, 200.0, false, false, true, true, true},
      {"observation with the Original at 0 asks no opt-in", true, false, true, true, true, 1000.0, std::nullopt, false,
       false, true, false, false},
      {"not continuous and no cap: the lock, no budget",
       false,
       false,
       false,
       {},
       false,
       1000.0,
       std::nullopt,
       true,
       false,
       true,
       false,
       true},
      {"Original at 0, approved and ticked", false, true, true, true, true, 1000.0, std::nullopt, true, true, false,
       false, false},
      {"Original at 0, approved but not ticked", false, true, true, true, false, 1000.0, std::nullopt, true, false,
       false, false, false},
      {"Original at 0 with the spent pair", false, true, true, Pair{"s1", "m1"}, true, 1000.0, std::nullopt, true,
       false, false, false, false},
      {"Original at 0 without approval",
       false,
       true,
       true,
       {},
       true,
       1000.0,
       std::nullopt,
       true,
       false,
       false,
       false,
       false},
      {"no bankroll, no stop-loss", false, true, false, true, true, std::nullopt, std::nullopt, true, false, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MissionEngine engine = divu_engine();
    engine.original_zero = c.original_zero;
    MissionHandOver window;
    window.admission_preview = some_settings();
    window.approval = c.approval;
    const session::MissionRequest r = owner_mission_request(engine, window,
                                                            {.bankroll = c.bankroll,
                                                             .active = {"divu"},
                                                             .observation = c.observation,
                                                             .cap = c.cap,
                                                             .day_loss = 0.0,
                                                             .continuous = c.continuous,
                                                             .original_zero_base_ticked = c.ticked});
    EXPECT_EQ(r.admission_settings.has_value(), c.settings);
    EXPECT_EQ(held<bool>(r.original_zero_base_opt_in), std::optional<bool>(c.opt_in));
    EXPECT_EQ(held<double>(r.profit_lock_pct), c.lock ? std::optional<double>(50.0) : std::nullopt);
    EXPECT_EQ(!is_none(r.daily_loss_budget), c.budget);
    EXPECT_EQ(!is_none(r.stop_loss), c.stop_loss);
    EXPECT_EQ(held<double>(r.original_zero_stop_pct),
              c.original_zero ? std::optional<double>(0.1) : std::optional<double>());
    EXPECT_EQ(is_none(r.bankroll), !c.bankroll);
    EXPECT_EQ(r.bankroll_source, "não comprovado");  // no source on the window
  }
}

TEST(OwnerMissionStart, BudgetAndStepMatchTheDecimalGolden) {
  const json g = start_golden();
  ASSERT_GE(g.at("daily_budget").size(), 5u);
  for (const json& c : g["daily_budget"]) {
    MissionHandOver window;
    const session::MissionRequest r =
        owner_mission_request(divu_engine(), window,
                              {.bankroll = 1000.0,
                               .active = {"divu"},
                               .cap = std::stod(c.at("cap").get<std::string>()),
                               .day_loss = std::stod(c.at("day_loss").get<std::string>())});
    EXPECT_EQ(decimal_text(r.daily_loss_budget), c.at("expected").get<std::string>()) << c.dump();
  }
  for (const json& c : g.at("profit_lock_step")) {
    MissionEngine engine = divu_engine();
    engine.profit_lock_step = std::stod(c.at("step").get<std::string>());
    MissionHandOver window;
    const session::MissionRequest r = owner_mission_request(engine, window, {.active = {"divu"}});
    EXPECT_EQ(decimal_text(r.profit_lock_step), c.at("expected").get<std::string>()) << c.dump();
  }
}

// ---- the start dialog and its consent ----

// The window as the start dialog sees it, with the dialogs answered by the test.
struct DialogWindow {
  int session_object = 0;
  bool has_session = true;
  session::SessionStatus status;
  MissionEngine engine = divu_engine();
  std::optional<std::int64_t> token = 7;
  bool closing = false;
  bool answer_yes = true;
  bool policy_fails = false;
  // Runs while the question is open (the session moving under it).
  std::function<void()> while_asking;
  MissionHandOver fields;
  int questions = 0;
  std::vector<std::string> errors, warnings, log;

  StartDialogWindow port() {
    return StartDialogWindow{
        .session = [this]() -> const void* { return has_session ? &session_object : nullptr; },
        .snapshot = [this] { return status; },
        .engine = [this] { return engine; },
        .token = [this] { return token; },
        .closing = [this] { return closing; },
        .confirmation =
            [this](const SettingValue&) {
              if (policy_fails) throw MissionPolicyError("Divu: configuração fora da política; missão não iniciada.");
              fields.admission_preview = some_settings();  // a new text, a new preview
              return std::string("texto");
            },
        .ask_yes_no =
            [this](const std::string& title, const std::string& text) {
              EXPECT_EQ(title, "Apostas reais");
              EXPECT_EQ(text, "texto");
              ++questions;
              if (while_asking) while_asking();
              return answer_yes;
            },
        .show_error = [this](const std::string& title,
                             const std::string& text) { errors.push_back(title + "|" + text); },
        .show_warning = [this](const std::string& title,
                               const std::string& text) { warnings.push_back(title + "|" + text); },
        .log_action = [this](const std::string& text) { log.push_back(text); },
    };
  }
  // The one-click flow's own confirmation: a text built, then the consent recorded.
  void one_click_yes() {
    fields.admission_preview =
        std::make_shared<const AdmissionSettings>(AdmissionSettingsFields{.base_units = configured_units(engine)});
    remember_start_consent(port(), fields);
  }
};

const std::string kChanged =
    "Missão não iniciada|Sessão Chromium mudou durante o início; confira a mesa e inicie novamente.";

TEST(StartConsent, AnUnchangedOneClickConsentStandsInForTheDialogOnce) {
  DialogWindow w;
  w.one_click_yes();
  EXPECT_TRUE(confirm_mission_start(w.port(), w.fields, 1000.0));
  EXPECT_EQ(w.questions, 0);
  EXPECT_TRUE(approval_is_true(w.fields.approval));
  EXPECT_FALSE(w.fields.start_consent);
  // Single use: the next start asks.
  EXPECT_TRUE(confirm_mission_start(w.port(), w.fields, 1000.0));
  EXPECT_EQ(w.questions, 1);
}

TEST(StartConsent, AnyChangeSinceTheConsentBringsTheQuestionBack) {
  struct Case {
    const char* name;
    std::function<void(DialogWindow&)> change;
  };
  const Case cases[] = {
      {"another strategy",
       [](DialogWindow& w) {
         w.engine.active = StrategySet::of(std::vector<std::string>{"divu", "reraza"});
       }},
      {"another base unit", [](DialogWindow& w) { w.engine.units[0] = 10.0; }},
      {"a new one-click token", [](DialogWindow& w) { w.token = 8; }},
      {"the token gone", [](DialogWindow& w) { w.token.reset(); }},
      {"another session status", [](DialogWindow& w) { w.status.attempt_state = journal::AttemptState::admitted; }},
      {"a rebuilt confirmation", [](DialogWindow& w) { w.fields.admission_preview = some_settings(); }},
      {"another session object", [](DialogWindow& w) { w.fields.start_consent->session = &w.questions; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWindow w;
    w.one_click_yes();
    c.change(w);
    EXPECT_TRUE(confirm_mission_start(w.port(), w.fields, 1000.0));
    EXPECT_EQ(w.questions, 1);
    EXPECT_FALSE(w.fields.start_consent);
  }
}

TEST(StartConsent, RefusalsLeaveTheRightTraces) {
  {
    SCOPED_TRACE("no session: warned, the consent kept");
    DialogWindow w;
    w.one_click_yes();
    w.has_session = false;
    EXPECT_FALSE(confirm_mission_start(w.port(), w.fields, 1000.0));
    EXPECT_EQ(w.warnings, std::vector<std::string>{kChanged});
    EXPECT_EQ(w.log, std::vector<std::string>{SESSION_CHANGED_TEXT});
    EXPECT_TRUE(w.fields.start_consent);
  }
  {
    SCOPED_TRACE("no: nothing logged or set");
    DialogWindow w;
    w.answer_yes = false;
    EXPECT_FALSE(confirm_mission_start(w.port(), w.fields, 1000.0));
    EXPECT_TRUE(w.warnings.empty());
    EXPECT_TRUE(w.log.empty());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(w.fields.approval));
  }
  {
    SCOPED_TRACE("outside the policy: the error box, no question");
    DialogWindow w;
    w.policy_fails = true;
    const auto kept = w.fields.admission_preview;
    EXPECT_FALSE(confirm_mission_start(w.port(), w.fields, 1000.0));
    EXPECT_EQ(w.questions, 0);
    EXPECT_EQ(w.errors,
              std::vector<std::string>{"Configuração|Divu: configuração fora da política; missão não iniciada."});
    EXPECT_EQ(w.fields.admission_preview, kept);
  }
  const std::pair<const char*, std::function<void(DialogWindow&)>> moves[] = {
      {"the table detected again", [](DialogWindow& w) { w.status.generation += 1; }},
      {"the attempt moved", [](DialogWindow& w) { w.status.attempt_state = journal::AttemptState::click_started; }},
      {"the window closing", [](DialogWindow& w) { w.closing = true; }},
      {"the session gone", [](DialogWindow& w) { w.has_session = false; }},
  };
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(std::string(name) + " while the question is open: warned despite the yes");
    DialogWindow w;
    w.fields.approval = std::pair<std::string, std::string>{"s0", "m0"};
    w.while_asking = [&w, move = move] { move(w); };
    EXPECT_FALSE(confirm_mission_start(w.port(), w.fields, 1000.0));
    EXPECT_EQ(w.warnings, std::vector<std::string>{kChanged});
    EXPECT_FALSE(approval_is_true(w.fields.approval));
  }
}

// ---- the observation mission in the window ----

TEST(ObservationTexts, TheStartRecordHoldsTwelveKeysInOrder) {
  const nlohmann::ordered_json record = observation_start_record({.bankroll = 1000.0,
                                                                  .stop_loss_pct = 0.1,
                                                                  .stop_win = 150.0,
                                                                  .profit_lock_step = 5.0,
                                                                  .daily_loss_cap = std::nullopt,
                                                                  .day_loss = 12.5,
                                                                  .session_minutes_left = 42,
                                                                  .strategies = {"reraza", "divu", "original"},
                                                                  .provider = "playtech",
                                                                  .capability_map_sha256 = "ab12",
                                                                  .mission_id = "m-1"});
  EXPECT_EQ(record.dump(),
            R"({"bankroll":1000.0,"stop_loss_pct":0.1,"stop_win":150.0,"profit_lock_pct":50.0,)"
            R"("profit_lock_step":5.0,"daily_loss_cap":null,"day_loss":12.5,"session_minutes_left":42,)"
            R"("strategies":["divu","original","reraza"],"provider":"playtech","capability_map_sha256":"ab12",)"
            R"("mission_id":"m-1"})");
}

TEST(ObservationTexts, TheSummaryLineAndTheTableWarning) {
  const json g = start_golden();
  for (const json& c : g.at("summary_profit")) {
    const nlohmann::ordered_json summary = {{"stop_reason", "manual"},
                                            {"spins", 12},
                                            {"plans", 3},
                                            {"session_profit", std::stod(c.at("profit").get<std::string>())}};
    EXPECT_EQ(observation_summary_line(summary, "/d/obs.summary.json"),
              "🔎 Observação encerrada (manual): 12 giros, 3 planos, lucro simulado R$ " +
                  c.at("expected").get<std::string>() + ". Resumo: /d/obs.summary.json");
  }
  // The fallback summary of a report that could not be written.
  const nlohmann::ordered_json fallback = {{"stop_reason", "table_invalidated:frame_missing"},
                                           {"error", "observation_report_failed"}};
  EXPECT_EQ(observation_summary_line(fallback, "x"),
            "🔎 Observação encerrada (table_invalidated:frame_missing): 0 giros, 0 planos, lucro simulado R$ 0.00. "
            "Resumo: x");
  const std::optional<std::string> warning = observation_invalidated_text(fallback);
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning,
            "Observação encerrada: frame indisponível (mesa pode ter desconectado). Clique em 'Detectar mesa' e inicie "
            "de novo.");
  EXPECT_EQ(*observation_invalidated_text({{"stop_reason", "table_invalidated:no_such_code"}}),
            "Observação encerrada: no_such_code (mesa pode ter desconectado). Clique em 'Detectar mesa' e inicie de "
            "novo.");
  EXPECT_FALSE(observation_invalidated_text({{"stop_reason", "bloqueado:exposure_in_progress"}}));
  EXPECT_FALSE(observation_invalidated_text({{"stop_reason", "SPIN_FLOW_STALLED"}}));
}

}  // namespace
}  // namespace kvaro::gui::mission_texts
