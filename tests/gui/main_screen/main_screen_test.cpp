// The main screen built by the real window over a real profile and engine.
#include <algorithm>
#include <functional>

#include "core/profiles/profile_names.hpp"
#include "core/profiles/strategy_tuning.hpp"
#include "gui/app/app_tables.hpp"
#include "screen_fixture.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::testing {
namespace {

using gui::theme::C;
using json = nlohmann::ordered_json;

// The Tk names of the widgets packed in a frame, in packing order.
std::vector<std::string> packed_in(tk::Interp& interp, const tk::Widget& w) {
  std::vector<std::string> out;
  for (const tk::Obj& o : interp.call({"pack", "slaves", w.content_path()}).elements()) out.push_back(o.str());
  return out;
}

TEST_F(ScreenTest, builds_the_main_screen_from_the_profile_and_the_engine) {
  make_profile("ana", 1234.5);
  ASSERT_TRUE(start_to_main());
  // The window is shown and laid out, and its first refresh has run.
  ASSERT_TRUE(run_until([&] {
    app->interp().call({"update", "idletasks"});
    return app->root().state() == "normal" && screen_layout().left_panel_frame->winfo_width() > 1 &&
           screen_layout().right_panel_frame->winfo_width() > 1 && text_of(right_panel().bankroll_lbl) != "R$ 0,00";
  }));
  // Header.
  EXPECT_EQ(text_of(screen_header().main_status), "● EM ESPERA");
  EXPECT_EQ(text_of(screen_header().online_indicator), "● local · Cloud desativado");
  EXPECT_EQ(text_of(screen_header().safety_indicator), "● ok");
  EXPECT_EQ(text_of(screen_header().header_profile_lbl), "ana");
  EXPECT_EQ(screen_header().mode_badge_text, "MODO LOCAL");
  // Panels keep their widths whatever their content.
  const double scale = tk::widget_scaling();
  EXPECT_NEAR(screen_layout().left_panel_frame->winfo_width() / scale, 200, 1);
  EXPECT_NEAR(screen_layout().right_panel_frame->winfo_width() / scale, 210, 1);
  EXPECT_TRUE(screen_layout().left_visible);
  EXPECT_EQ(screen_layout().toggle_left_btn->cget("text").text(), "◀");
  EXPECT_EQ(screen_layout().toggle_right_btn->cget("text").text(), "▶");
  // The sheet is built hidden with its defaults; the manual buttons start as they should.
  EXPECT_FALSE(config_sheet().config_sheet_open);
  EXPECT_EQ(config_sheet().config_sheet->winfo_manager(), "");
  EXPECT_EQ(config_sheet().start_btn->cget("state").text(), "normal");
  EXPECT_EQ(config_sheet().stop_btn->cget("state").text(), "disabled");
  std::vector<std::string> defaults;
  for (const auto& [k, e] : KvaroAppTestAccess::tuning_entries(*app)) defaults.push_back(e->get());
  EXPECT_EQ(defaults, (std::vector<std::string>{"5", "5", "5", "5", "5", "5", "6", "5", "6", "5", "2", "0"}));
  // The risk fields show the profile's preferences.
  EXPECT_EQ(risk_entries().sl_entry->get(), "10");
  EXPECT_EQ(risk_entries().sw_entry->get(), "100");
  EXPECT_EQ(risk_entries().daily_cap_entry->get(), "");
  EXPECT_EQ(risk_entries().max_minutes_entry->get(), "0");
  EXPECT_EQ(risk_entries().risk_ledger_unavailable, std::optional<bool>(false));
  // The first refresh: bankroll, risk lines, cards, strip.
  EXPECT_EQ(text_of(right_panel().bankroll_lbl), "R$ 1.234,50");
  EXPECT_EQ(text_of(right_panel().profit_lbl), "Lucro: R$ 0,00");
  EXPECT_EQ(text_of(right_panel().trava_lbl), "Trava: inativa (meta R$ 100,00)");
  EXPECT_EQ(text_of(right_panel().day_loss_lbl), "Perda do dia R$ 0,00");
  EXPECT_EQ(text_of(right_panel().time_left_lbl), "");
  EXPECT_EQ(text_of(right_panel().peak_lbl), "R$ 0");
  EXPECT_EQ(text_of(centre_panel().last_num_lbl), "--");
  ASSERT_EQ(centre_panel().history_labels.size(), 20u);
  for (const auto& cell : centre_panel().history_labels) EXPECT_EQ(text_of(cell), "");
  EXPECT_EQ(text_of(centre_panel().strat_cards.at("ardelo").progress_lbl), "0/6");
  EXPECT_EQ(text_of(centre_panel().strat_cards.at("original").progress_lbl), "Nível 0/2");
  EXPECT_EQ(text_of(centre_panel().strat_cards.at("divu").status_badge), "AGUARDANDO");
  EXPECT_EQ(text_of(right_panel().dozen_bars[0].pct), "0%");
  // The log's first line, and the log is read-only.
  EXPECT_NE(log_text().find("] Kvaro v"), std::string::npos);
  EXPECT_EQ(config_sheet().log_textbox->cget("state").text(), "disabled");
  // The day's loss took the profile's instance lock.
  DataManager other(data);
  EXPECT_FALSE(other.activate_profile("ana", false).first);
}

// The header's items that do not show whole: unmapped, squeezed below the size they ask
// for, or reaching past the window's right edge or the header's bottom.
std::vector<std::string> cut_header_items(const tk::Widget& bar, int right_edge) {
  std::vector<std::string> cut;
  const int bottom = bar.winfo_rooty() + bar.winfo_height();
  std::function<void(const tk::Widget&)> walk = [&](const tk::Widget& w) {
    for (const auto& child : w.children()) {
      const bool whole = child->winfo_ismapped() && child->winfo_width() >= child->winfo_reqwidth() &&
                         child->winfo_height() >= child->winfo_reqheight() &&
                         child->winfo_rootx() + child->winfo_width() <= right_edge &&
                         child->winfo_rooty() + child->winfo_height() <= bottom;
      if (!whole) cut.push_back(child->path());
      walk(*child);
    }
  };
  walk(bar);
  return cut;
}

// The header at the window's opening width (1040) and at the narrowest the window allows
// (820): every item shows whole, in one row when they fit side by side, with the profile
// and the view buttons on a second row when they do not.
class HeaderTest : public ScreenTest {
 protected:
  void expect_whole_at(int width, bool two_rows) {
    SCOPED_TRACE(width);
    const double scale = tk::widget_scaling();
    app->root().geometry(std::to_string(width) + "x650");
    const int right_edge = app->root().winfo_rootx() + static_cast<int>(width * scale);
    const gui::MainScreen::Header& header = screen_header();
    const int one_row_height = static_cast<int>(52 * scale);
    run_until(
        [&] {
          return header.two_rows == two_rows && (two_rows || header.bar->winfo_height() == one_row_height) &&
                 cut_header_items(*header.bar, right_edge).empty();
        },
        15000);
    EXPECT_EQ(header.two_rows, two_rows);
    EXPECT_EQ(cut_header_items(*header.bar, right_edge), std::vector<std::string>{});
    if (two_rows) {
      EXPECT_GT(header.bar->winfo_height(), one_row_height);
    } else {
      EXPECT_EQ(header.bar->winfo_height(), one_row_height);
    }
  }
};

TEST_F(HeaderTest, a_short_profile_name_keeps_one_row_at_the_opening_width) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  expect_whole_at(1040, false);
  expect_whole_at(820, true);
  expect_whole_at(1040, false);
}

TEST_F(HeaderTest, the_longest_profile_name_wraps_on_the_second_row) {
  std::string name = "Maria";
  while (name.size() + 8 <= kMaxProfileNameBytes) name += " Eduarda";
  make_profile(name);
  ASSERT_TRUE(start_to_main());
  EXPECT_EQ(text_of(screen_header().header_profile_lbl), name);
  expect_whole_at(1040, true);
  expect_whole_at(820, true);
}

TEST_F(ScreenTest, side_panels_and_the_sheet_toggle_without_losing_order_or_values) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  tk::Interp& tcl = app->interp();
  // The widgets of the body from left to right on screen.
  auto left_to_right = [&] {
    run_until([&] { return app->root().state() == "normal"; });
    settle(100);
    tcl.call({"update", "idletasks"});
    std::vector<std::pair<int, std::string>> xs;
    for (const std::string& path : packed_in(tcl, *screen_layout().body_frame)) {
      xs.emplace_back(std::stoi(tcl.call({"winfo", "rootx", path}).str()), path);
    }
    std::sort(xs.begin(), xs.end());
    std::vector<std::string> out;
    for (const auto& [x, p] : xs) out.push_back(p);
    return out;
  };
  const std::vector<std::string> start = left_to_right();
  ASSERT_EQ(start.size(), 5u);
  EXPECT_EQ(start[1], screen_layout().left_panel_frame->path());
  EXPECT_EQ(start[2], screen_layout().center_panel_frame->path());
  EXPECT_EQ(start[3], screen_layout().right_panel_frame->path());
  set_entry(risk_entries().sw_entry, "250");
  KvaroAppTestAccess::toggle_right_panel(*app);
  KvaroAppTestAccess::toggle_left_panel(*app);
  EXPECT_EQ(screen_layout().toggle_left_btn->cget("text").text(), "▶");
  EXPECT_EQ(screen_layout().toggle_right_btn->cget("text").text(), "◀");
  EXPECT_EQ(packed_in(tcl, *screen_layout().body_frame).size(), start.size() - 2);
  KvaroAppTestAccess::toggle_left_panel(*app);
  KvaroAppTestAccess::toggle_right_panel(*app);
  EXPECT_EQ(left_to_right(), start);
  EXPECT_TRUE(screen_layout().left_visible && screen_layout().right_visible);
  EXPECT_EQ(risk_entries().sw_entry->get(), "250");

  app->main_screen().toggle_config_sheet(true);
  app->main_screen().toggle_config_sheet(true);
  EXPECT_TRUE(config_sheet().config_sheet_open);
  EXPECT_EQ(config_sheet().config_sheet->winfo_manager(), "place");
  set_entry(config_sheet().divu_unit_entry, "7.5");
  config_sheet().close_sheet_btn->invoke();
  app->main_screen().toggle_config_sheet(false);
  EXPECT_FALSE(config_sheet().config_sheet_open);
  EXPECT_EQ(config_sheet().config_sheet->winfo_manager(), "");
  screen_header().header_config_btn->invoke();
  EXPECT_TRUE(config_sheet().config_sheet_open);
  EXPECT_EQ(config_sheet().divu_unit_entry->get(), "7.5");
}

// X11's wheel is buttons 4 and 5: over Avançado they scroll the sheet, down and back to
// the top, and log nothing.
TEST_F(ScreenTest, the_mouse_wheel_scrolls_the_advanced_sheet_and_logs_nothing) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  tk::Interp& tcl = app->interp();
  app->root().geometry("1280x800");
  screen_header().header_config_btn->invoke();
  ASSERT_TRUE(config_sheet().config_sheet_open);
  const std::string over = config_sheet().divu_unit_entry->event_path();
  ASSERT_TRUE(run_until([&] { return tcl.call({"winfo", "viewable", over}).str() == "1"; }));
  // The sheet's scrolling canvas: the one around the field.
  const std::size_t at = over.find(".v.f.");
  ASSERT_NE(at, std::string::npos) << over;
  const std::string viewport = over.substr(0, at + 2);
  auto top = [&] { return tcl.call({viewport, "yview"}).elements().at(0).to_double(); };
  auto bottom = [&] { return tcl.call({viewport, "yview"}).elements().at(1).to_double(); };
  // The window at its new height, the sheet laid out in it (a busy X server takes a while).
  const int height = static_cast<int>(800 * tk::widget_scaling());
  EXPECT_TRUE(run_until(
      [&] {
        tcl.call({"update", "idletasks"});
        return app->root().winfo_height() == height && bottom() < 1.0;
      },
      15000));
  ASSERT_LT(bottom(), 1.0) << "the sheet fits: nothing to scroll";
  const std::size_t logs_before = logs.size();
  ASSERT_EQ(top(), 0.0);
  for (int notch = 0; notch < 5; ++notch) tcl.call({"event", "generate", over, "<Button-5>", "-x", 5, "-y", 5});
  EXPECT_TRUE(run_until([&] { return top() > 0.0; })) << "the wheel scrolls the sheet down";
  for (int notch = 0; notch < 50; ++notch) tcl.call({"event", "generate", over, "<Button-4>", "-x", 5, "-y", 5});
  EXPECT_TRUE(run_until([&] { return top() == 0.0; })) << "and back to its top";
  std::lock_guard lock(logs_mutex);
  for (std::size_t i = logs_before; i < logs.size(); ++i)
    EXPECT_LT(logs[i].level, gui::LogLevel::warning) << logs[i].logger << ": " << logs[i].message;
}

TEST_F(ScreenTest, strategy_boxes_keep_at_least_one_strategy_and_save_the_selection) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  const fs::path file = data / "reduvuze_ved" / "users" / "ana.json";
  auto saved = [&] { return settings_file().load_user_poc_settings("ana")["strategy_tuning"]["active_strategies"]; };

  // Unticking every box, one click at a time, ends on Divu alone.
  for (const auto& [key, check] : left_rail().strat_checks) check->toggle();
  EXPECT_EQ(ticked(), std::vector<std::string>{"divu"});
  EXPECT_EQ(engine_active(), std::vector<std::string>{"divu"});
  EXPECT_EQ(saved(), json::array({"divu"}));

  KvaroAppTestAccess::select_all_strategies(*app);
  EXPECT_EQ(ticked().size(), 6u);
  EXPECT_EQ(status()["mode"], "hybrid");
  EXPECT_EQ(saved(), json::array({"ardelo", "divu", "original", "reraza", "rerive", "rirudi"}));

  left_rail().strat_checks.at("ardelo")->toggle();
  EXPECT_EQ(saved(), json::array({"divu", "original", "reraza", "rerive", "rirudi"}));
  KvaroAppTestAccess::clear_all_strategies(*app);
  EXPECT_EQ(ticked(), std::vector<std::string>{"divu"});
  EXPECT_EQ(saved(), json::array({"divu"}));

  // A settings file that cannot be written: the engine still follows, one warning each.
  fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {
    left_rail().strat_checks.at("rerive")->toggle();
    EXPECT_EQ(engine_active(), (std::vector<std::string>{"divu", "rerive"}));
    EXPECT_EQ(count_logged("Estratégias marcadas não foram salvas:"), 1);
    EXPECT_TRUE(app->boxes.empty());
  }
  fs::permissions(file.parent_path(), fs::perms::owner_all);
}

// ---- applying the configuration ----

struct ApplyCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;  // entry name -> text
  std::vector<std::string> box_texts;                       // every box shown, in order
};

TEST_F(ScreenTest, apply_checks_each_field_and_reports_the_first_refusal) {
  make_profile("ana", 1000.0);
  ASSERT_TRUE(start_to_main());
  auto entry = [this](const std::string& name) -> std::shared_ptr<tk::Entry> {
    if (name == "sl") return risk_entries().sl_entry;
    if (name == "sw") return risk_entries().sw_entry;
    if (name == "cap") return risk_entries().daily_cap_entry;
    if (name == "min") return risk_entries().max_minutes_entry;
    for (const auto& [k, e] : KvaroAppTestAccess::tuning_entries(*app)) {
      if (k == name) return e;
    }
    throw std::logic_error(name);
  };
  const std::string ok = "Configurações aplicadas!";
  const std::vector<ApplyCase> cases = {
      {"defaults", {}, {ok}},
      {"stop-loss not a number", {{"sl", "abc"}}, {"Valores inválidos: número inválido: 'abc'"}},
      {"stop-loss nan", {{"sl", "nan"}}, {"Valores inválidos: valor não finito: 'nan'"}},
      {"stop-loss zero", {{"sl", "0"}}, {"Stop-loss: entre 0 e 100 %."}},
      {"stop-loss negative", {{"sl", "-5"}}, {"Stop-loss: entre 0 e 100 %."}},
      {"stop-loss above 100", {{"sl", "100,5"}}, {"Stop-loss: entre 0 e 100 %."}},
      {"stop-loss 100 with comma", {{"sl", "100"}}, {ok}},
      {"goal zero", {{"sl", "7,5"}, {"sw", "0"}}, {"Meta da sessão: informe um valor em R$ maior que zero."}},
      {"goal text", {{"sw", "muito"}}, {"Meta da sessão: informe um valor em R$ maior que zero."}},
      {"cap invalid",
       {{"cap", "x"}},
       {"Teto de perda diária inválido: informe um valor em R$ ou deixe vazio para desligar."}},
      {"cap negative", {{"cap", "-1"}}, {"Teto de perda diária não pode ser negativo (vazio ou 0 = desligado)."}},
      {"cap above bankroll", {{"cap", "1000,01"}}, {"Teto de perda diária não pode passar da banca (R$ 1,000.00)."}},
      {"cap at bankroll",
       {{"cap", "1000.005"}},
       {"Teto de perda diária (R$ 1,000.00) abaixo de R$ 1.075: a progressão da Original (25 + 150 + 900) não "
        "completa dentro do teto.",
        ok}},
      {"minutes fraction", {{"min", "90.5"}}, {"Duração máx.: informe minutos inteiros de 0 a 1440 (0 = livre)."}},
      {"minutes too many", {{"min", "1441"}}, {"Duração máx.: informe minutos inteiros de 0 a 1440 (0 = livre)."}},
      {"level 3", {{"recovery_level", "3"}}, {"Valores inválidos: Recup. Original: 0-2"}},
      {"wait 1441", {{"recovery_wait", "1441"}}, {"Espera Original: 0-1440 min"}},
      {"divu 16", {{"divu_consecutive", "16"}}, {"Repet. Divu: 3-15"}},
      {"ardelo 11", {{"ardelo_consecutive", "11"}}, {"Repet. Ardelo: 3-10"}},
      {"rerive 2", {{"rerive_consecutive", "2"}}, {"Repet. Rerive: 3-10"}},
      {"reraza unit", {{"reraza_base_unit", "0.99"}}, {"Valor Reraza: mín R$1"}},
      {"rirudi unit inf", {{"rirudi_base_unit", "inf"}}, {"Valor Rirudi: mín R$1"}},
      {"ardelo unit comma", {{"ardelo_base_unit", "2,5"}}, {"Valores inválidos: número inválido: '2,5'"}},
      {"parse error wins over range",
       {{"divu_consecutive", "16"}, {"ardelo_base_unit", "x"}},
       {"Valores inválidos: número inválido: 'x'"}},
      {"range order", {{"divu_consecutive", "16"}, {"ardelo_base_unit", "0.5"}}, {"Repet. Divu: 3-15"}},
      {"small cap with the Original",
       {{"cap", "500"}},
       {"Teto de perda diária (R$ 500.00) abaixo de R$ 1.075: a progressão da Original (25 + 150 + 900) não "
        "completa dentro do teto.",
        ok}},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from valid texts.
    set_entry(risk_entries().sl_entry, "10");
    set_entry(risk_entries().sw_entry, "100");
    set_entry(risk_entries().daily_cap_entry, "");
    set_entry(risk_entries().max_minutes_entry, "0");
    KvaroAppTestAccess::show_strategy_tuning(*app, strategy_tuning::defaults(), std::nullopt);
    for (const auto& [name, text] : c.fields) set_entry(entry(name), text);
    app->boxes.clear();
    left_rail().apply_limits_btn->invoke();
    std::vector<std::string> texts;
    for (const ShownBox& b : app->boxes) texts.push_back(b.text);
    EXPECT_EQ(texts, c.box_texts);
  }
  // An empty Original level is written back as 0 and applied.
  set_entry(risk_entries().daily_cap_entry, "");
  set_entry(config_sheet().recovery_level_entry, " ");
  app->boxes.clear();
  config_sheet().apply_tuning_btn->invoke();
  EXPECT_EQ(config_sheet().recovery_level_entry->get(), "0");
  EXPECT_EQ(status()["original_max_level"], 0);
}

TEST_F(ScreenTest, apply_configures_the_engine_and_saves_profile_and_user_settings) {
  make_profile("ana", 2000.0);
  ASSERT_TRUE(start_to_main());
  set_entry(risk_entries().sl_entry, "7,5");
  set_entry(risk_entries().sw_entry, "150,5");
  set_entry(risk_entries().daily_cap_entry, "1200");
  set_entry(risk_entries().max_minutes_entry, " 30 ");
  set_entry(config_sheet().divu_consecutive_entry, "7");
  set_entry(config_sheet().ardelo_unit_entry, "2.5");
  set_entry(config_sheet().recovery_wait_entry, "15");
  config_sheet().apply_tuning_btn->invoke();
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "OK");
  const json s = status();
  EXPECT_EQ(s["divu_required"], 7);
  EXPECT_EQ(s["daily_loss_cap"], 1200.0);
  EXPECT_EQ(s["session_minutes_left"], 30);
  EXPECT_EQ(s["original_recovery_wait"], 15);
  EXPECT_DOUBLE_EQ(engine().status_snapshot()->stop_loss_pct, 0.075);
  auto user = app->shared()->data_manager->get_current_user();
  ASSERT_TRUE(user);
  EXPECT_DOUBLE_EQ(user->stop_loss_pct, 7.5);
  EXPECT_DOUBLE_EQ(user->stop_win_amount, 150.5);
  EXPECT_EQ(user->daily_loss_cap, std::optional<double>(1200.0));
  EXPECT_EQ(user->max_session_minutes, 30);
  const json file = settings_file().load_user_poc_settings("ana");
  EXPECT_EQ(file["one_click_limits_saved"], true);
  EXPECT_EQ(file["strategy_tuning"]["fields"]["divu_consecutive"], 7);
  EXPECT_EQ(file["strategy_tuning"]["fields"]["ardelo_base_unit"], 2.5);
  // The trava line follows the new goal on the next refresh.
  KvaroAppTestAccess::update_display(*app);
  EXPECT_EQ(text_of(right_panel().trava_lbl), "Trava: inativa (meta R$ 150,50)");
  EXPECT_EQ(text_of(right_panel().day_loss_lbl), "Perda do dia R$ 0,00 de R$ 1.200,00");
  EXPECT_EQ(text_of(right_panel().time_left_lbl), "Tempo restante 30 min");

  // During a mission only the fine-tuning may change.
  app->shared()->is_running.store(true);
  set_entry(config_sheet().divu_unit_entry, "3");
  set_entry(risk_entries().sw_entry, "150.504");
  app->boxes.clear();
  config_sheet().apply_tuning_btn->invoke();
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].text, "Configurações aplicadas!");
  EXPECT_EQ(settings_file().load_user_poc_settings("ana")["strategy_tuning"]["fields"]["divu_base_unit"], 3.0);
  set_entry(risk_entries().sw_entry, "150.51");
  app->boxes.clear();
  config_sheet().apply_tuning_btn->invoke();
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "Limites");
  EXPECT_EQ(app->boxes[0].text, "Pare a missão para alterar os limites.");
  app->shared()->is_running.store(false);

  // A per-user file that cannot be read: the engine and the profile take the values, the
  // file keeps its content and the user is told.
  const fs::path f = data / "reduvuze_ved" / "users" / "ana.json";
  atomic_write_file(f, "{ damaged");
  set_entry(risk_entries().sw_entry, "300");
  app->boxes.clear();
  config_sheet().apply_tuning_btn->invoke();
  ASSERT_EQ(app->boxes.size(), 2u);
  EXPECT_EQ(app->boxes[0].text.rfind("Limites aplicados, mas não foi possível salvar no perfil: ", 0), 0u);
  EXPECT_EQ(app->boxes[1].text, "Configurações aplicadas!");
  EXPECT_EQ(read_file(f), "{ damaged");
  EXPECT_DOUBLE_EQ(app->shared()->data_manager->get_current_user()->stop_win_amount, 300.0);
}

// ---- bankroll by hand ----

TEST_F(ScreenTest, bankroll_entry_sets_profile_and_engine_only_outside_a_mission) {
  make_profile("ana", 1000.0);
  ASSERT_TRUE(start_to_main());
  struct Case {
    std::string text;
    std::optional<double> stored;  // none: unchanged
    bool error_box;
  };
  const std::vector<Case> cases = {{"1500,5", 1500.5, false},    {"1.500,00", std::nullopt, true},
                                   {"abc", std::nullopt, true},  {"", std::nullopt, true},
                                   {"0", std::nullopt, false},   {"-10", std::nullopt, false},
                                   {"inf", std::nullopt, false}, {" 2e3 ", 2000.0, false}};
  double expected = 1000.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set_entry(right_panel().bank_entry, c.text);
    app->boxes.clear();
    right_panel().set_bankroll_btn->invoke();
    if (c.stored) expected = *c.stored;
    EXPECT_DOUBLE_EQ(app->shared()->data_manager->get_current_user()->bankroll, expected);
    EXPECT_DOUBLE_EQ(status()["bankroll"].get<double>(), expected);
    EXPECT_EQ(right_panel().bank_entry->get(), c.stored ? "" : c.text);
    ASSERT_EQ(app->boxes.size(), c.error_box ? 1u : 0u);
    if (c.error_box) {
      EXPECT_EQ(app->boxes[0].text, "Valor inválido");
    }
  }
  EXPECT_EQ(text_of(right_panel().bankroll_lbl), "R$ 2.000,00");
  // A mission running or armed: refused, nothing changes (it would count as profit).
  for (auto* flag : {&app->shared()->is_running, &app->shared()->is_armed}) {
    flag->store(true);
    set_entry(right_panel().bank_entry, "5000");
    app->boxes.clear();
    right_panel().set_bankroll_btn->invoke();
    EXPECT_DOUBLE_EQ(status()["bankroll"].get<double>(), 2000.0);
    EXPECT_DOUBLE_EQ(app->shared()->data_manager->get_current_user()->bankroll, 2000.0);
    ASSERT_EQ(app->boxes.size(), 1u);
    EXPECT_EQ(app->boxes[0].text, "Pare a missão para alterar a banca.");
    flag->store(false);
  }
}

// ---- saved fine-tuning ----

TEST_F(ScreenTest, saved_tuning_is_restored_with_refused_fields_at_their_defaults) {
  make_profile("ana");
  UserSettingsFile f(data);
  json fields = strategy_tuning::defaults();
  fields["divu_consecutive"] = 20;
  fields["recovery_wait"] = "abc";
  fields["rirudi_base_unit"] = 2.5;
  fields["ardelo_consecutive"] = 7.0;
  f.save_user_poc_settings(
      "ana", json{{"bet_start_url", "https://a.b"},
                  {"strategy_tuning",
                   {{"version", 1}, {"fields", fields}, {"active_strategies", json::array({"rirudi", "original"})}}}});
  ASSERT_TRUE(start_to_main());
  EXPECT_EQ(config_sheet().divu_consecutive_entry->get(), "5");
  EXPECT_EQ(config_sheet().rirudi_unit_entry->get(), "2.5");
  EXPECT_EQ(config_sheet().ardelo_consecutive_entry->get(), "7");
  EXPECT_EQ(config_sheet().recovery_wait_entry->get(), "0");
  EXPECT_EQ(ticked(), (std::vector<std::string>{"rirudi", "original"}));
  EXPECT_EQ(engine_active(), (std::vector<std::string>{"rirudi", "original"}));
  EXPECT_EQ(status()["ardelo_required"], 7);
  const std::string log = log_text();
  EXPECT_NE(log.find("⚠ Ajuste fino: valores inválidos voltaram ao padrão (divu_consecutive, recovery_wait)"),
            std::string::npos);
  EXPECT_NE(log.find("⚙ Ajustes restaurados: Rirudi 5× R$ 2,5, Original recup. 2"), std::string::npos);
  EXPECT_LT(log.find("valores inválidos"), log.find("Ajustes restaurados"));
  // The first refresh shows the unticked strategies off.
  EXPECT_EQ(text_of(centre_panel().strat_cards.at("divu").status_badge), "OFF");
  EXPECT_EQ(fill_of(centre_panel().strat_cards.at("divu").stripe), C["text3"]);

  // Reset: refused during a mission, nothing on "no", factory values and file cleared on "yes".
  app->shared()->is_running.store(true);
  config_sheet().reset_tuning_btn->invoke();
  app->shared()->is_running.store(false);
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].text, "Pare a missão para restaurar o padrão.");
  app->answers = {"no"};
  config_sheet().reset_tuning_btn->invoke();
  EXPECT_EQ(config_sheet().rirudi_unit_entry->get(), "2.5");
  config_sheet().reset_tuning_btn->invoke();
  EXPECT_EQ(config_sheet().rirudi_unit_entry->get(), "5");
  EXPECT_EQ(ticked().size(), 6u);
  EXPECT_EQ(engine_active().size(), 6u);
  EXPECT_EQ(f.load_user_poc_settings("ana"), (json{{"bet_start_url", "https://a.b"}}));
  EXPECT_NE(log_text().find("⚙ Ajuste fino de fábrica restaurado"), std::string::npos);
  EXPECT_EQ(text_of(centre_panel().strat_cards.at("divu").status_badge), "AGUARDANDO");
}

TEST_F(ScreenTest, a_damaged_settings_file_restores_nothing_and_is_left_alone) {
  make_profile("ana");
  const fs::path dir = data / "reduvuze_ved" / "users";
  fs::create_directories(dir);
  atomic_write_file(dir / "ana.json", "[\"not an object\"]");
  ASSERT_TRUE(start_to_main());
  EXPECT_EQ(log_text().find("Ajustes restaurados"), std::string::npos);
  EXPECT_EQ(ticked().size(), 6u);
  // Ticking still reaches the engine; the file is not replaced.
  left_rail().strat_checks.at("divu")->toggle();
  EXPECT_EQ(engine_active().size(), 5u);
  EXPECT_EQ(read_file(dir / "ana.json"), "[\"not an object\"]");
  EXPECT_TRUE(logged("Estratégias marcadas não foram salvas:"));
}

// ---- refresh: cards, risk lines, history, bars ----

TEST_F(ScreenTest, strategy_cards_show_each_state) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  KvaroAppTestAccess::clear_all_strategies(*app);
  left_rail().strat_checks.at("ardelo")->toggle();
  left_rail().strat_checks.at("original")->toggle();
  left_rail().strat_checks.at("rirudi")->toggle();  // rirudi, divu, ardelo, original active
  struct Case {
    std::string key;
    std::function<void(EngineStatus&)> status;
    std::string badge, badge_color, card_fill, stripe, progress, profit, profit_color;
    double bar;
  };
  const std::string sig = gui::CARD_BG_SIGNAL(), rec = gui::CARD_BG_RECOVERY(), bg = gui::CARD_BG();
  const std::vector<Case> cases = {
      {"reraza",
       [](EngineStatus& s) {
         s.streak("reraza").signal = s.streak("reraza").recovery = true;
         s.streak("reraza").consecutive = 2;
       },
       "OFF", C["text3"], bg, C["text3"], "2/5", "R$ 0", C["text3"], 0.0},
      {"divu",
       [](EngineStatus& s) {
         StreakStatus& d = s.streak("divu");
         d.signal = d.recovery = true;
         d.consecutive = d.required = 5;
         d.progress = 1.4;
         d.streak_chance = "red";
         d.profit = 1500.0;
       },
       "SINAL!", C["success"], sig, C["divu"], "5/5 \U0001F534", "R$ 1.500", C["success"], 1.0},
      {"rirudi",
       [](EngineStatus& s) {
         s.streak("rirudi").recovery = true;
         s.streak("rirudi").profit = -0.4;
       },
       "RECUP.", C["warning"], rec, C["rirudi"], "0/5", "R$ 0", C["danger"], 0.0},
      {"ardelo",
       [](EngineStatus& s) {
         StreakStatus& a = s.streak("ardelo");
         a.consecutive = 4;
         a.progress = 4.0 / 6;
         a.streak_section = 2;
       },
       "RASTR.", C["ardelo"], bg, C["ardelo"], "4/6 2ª", "R$ 0", C["text3"], 4.0 / 6},
      {"original",
       [](EngineStatus& s) {
         s.original.level = 1;
         s.original.profit = -25.0;
       },
       "RECUP.", C["warning"], rec, C["original"], "Nível 1/2", "-R$ 25", C["danger"], 0.5},
      {"original", [](EngineStatus& s) { s.original.max_level = 0; }, "AGUARDANDO", C["text3"], bg, C["original"],
       "Nível 0/0", "R$ 0", C["text3"], 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.badge);
    EngineStatus s;  // every streak at its usual length, the original strategy at two levels
    for (const char* key : {"divu", "rirudi", "reraza"}) s.streak(key).required = 5;
    for (const char* key : {"ardelo", "rerive"}) s.streak(key).required = 6;
    s.original.max_level = 2;
    c.status(s);
    KvaroAppTestAccess::update_strategy_cards(*app, s);
    const gui::StrategyCard& card = centre_panel().strat_cards.at(c.key);
    EXPECT_EQ(text_of(card.status_badge), c.badge);
    EXPECT_EQ(color_of(card.status_badge), c.badge_color);
    EXPECT_EQ(fill_of(card.card), c.card_fill);
    EXPECT_EQ(fill_of(card.stripe), c.stripe);
    EXPECT_EQ(text_of(card.progress_lbl), c.progress);
    EXPECT_EQ(text_of(card.profit_lbl), c.profit);
    EXPECT_EQ(color_of(card.profit_lbl), c.profit_color);
    EXPECT_NEAR(card.bar->get(), c.bar, 0.0006);
  }
}

TEST_F(ScreenTest, risk_lines_and_bankroll_follow_the_status) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  struct Case {
    std::function<void(EngineStatus&)> status;
    std::optional<bool> ledger_unavailable;
    std::string trava, trava_color, day, day_color, time;
  };
  const std::vector<Case> cases = {
      {[](EngineStatus& s) {
         s.profit_lock_active = true;
         s.profit_lock_floor = 0.0;
         s.profit_lock_peak = 104.0;
       },
       std::nullopt, "Piso protegido R$ 0,00 (pico R$ 104,00)", C["success"], "Perda do dia R$ 0,00", C["text3"], ""},
      {[](EngineStatus& s) {
         s.stop_win_amount = 250.0;
         s.day_loss = 12.5;
       },
       true, "Trava: inativa (meta R$ 250,00)", C["text3"], "Perda do dia indisponível", C["warning"], ""},
      {[](EngineStatus& s) {
         s.daily_loss_cap = s.day_loss = 100.0;
         s.max_session_minutes = 30;  // not started: the whole budget is left
       },
       true, "Trava: inativa (meta R$ 100,00)", C["text3"], "Perda do dia R$ 100,00 de R$ 100,00", C["danger"],
       "Tempo restante 30 min"},
      {[this](EngineStatus& s) {
         s.daily_loss_cap = 100.0;
         s.day_loss = 99.99;
         s.max_session_minutes = 1;  // started two minutes ago: overdue, shown as 0
         s.session_started_at = engine().clock_now() - 120;
       },
       false, "Trava: inativa (meta R$ 100,00)", C["text3"], "Perda do dia R$ 99,99 de R$ 100,00", C["text3"],
       "Tempo restante 0 min"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trava + " | " + c.day);
    risk_entries().risk_ledger_unavailable = c.ledger_unavailable;
    // The engine's own settings (its goal) with no lock, loss, cap or time limit.
    EngineStatus s = *engine().status_snapshot();
    s.profit_lock_active = false;
    s.day_loss = 0.0;
    s.daily_loss_cap.reset();
    s.max_session_minutes = 0;
    s.session_started_at.reset();
    c.status(s);
    // The day's loss shown is the daily ledger's, whatever the engine's own figure.
    app->runner().set_ledger_day_loss(s.day_loss);
    s.day_loss = 0.0;
    KvaroAppTestAccess::update_risk_indicators(*app, s);
    EXPECT_EQ(text_of(right_panel().trava_lbl), c.trava);
    EXPECT_EQ(color_of(right_panel().trava_lbl), c.trava_color);
    EXPECT_EQ(text_of(right_panel().day_loss_lbl), c.day);
    EXPECT_EQ(color_of(right_panel().day_loss_lbl), c.day_color);
    EXPECT_EQ(text_of(right_panel().time_left_lbl), c.time);
  }
  // A browser mission shows the bankroll only once the table proved it.
  app->runner().set_backend(mission::MissionBackend::chromium);
  KvaroAppTestAccess::update_display(*app);
  EXPECT_EQ(text_of(right_panel().bankroll_lbl), "Aguardando saldo da mesa");
  EXPECT_EQ(right_panel().bankroll_lbl->cget("font").font(), gui::theme::theme().FONT_SECTION);
  app->runner().set_backend(mission::MissionBackend::generic);
  KvaroAppTestAccess::update_display(*app);
  EXPECT_EQ(text_of(right_panel().bankroll_lbl), "R$ 1.000,00");
  EXPECT_EQ(right_panel().bankroll_lbl->cget("font").font(), gui::theme::theme().FONT_BANKROLL);
}

// Between missions the balance and the session's profit shown are the books': a result
// booked since into the record of this run's last mission (what a retry of a write that
// failed books, or a day's-loss read that finishes a check a failed write cut) moves
// both, as it moves that record; one booked into an earlier mission's record moves the
// balance only.
TEST_F(ScreenTest, the_balance_and_the_profit_shown_follow_a_result_booked_between_missions) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  DataManager& books = *app->shared()->data_manager;
  gui::MainScreen& screen = *app->built_screen();
  // This run's last mission: one bet, lost (R$ 5), as the mission end leaves it.
  books.start_session("divu");
  const std::string mission = books.current_session()->risk_id;
  ASSERT_TRUE(books.record_bet("divu", false, -5.0, 5.0, mission + ":" + std::string(32, '1') + ":divu"));
  books.end_session("manual", 995.0);
  app->runner().set_risk_session_uid(mission);
  engine().book_checked_bet(995.0, -5.0);
  struct Case {
    const char* name;
    std::string mission;  // whose record takes the result
    double profit;
    const char *bankroll, *shown_profit;
  };
  const Case cases[] = {
      {"this run's last mission", mission, 10.0, "R$ 1.005,00", "Lucro: +R$ 5,00"},
      {"an earlier run's mission", "0123456789ab4def8123456789abcdef", -5.0, "R$ 1.000,00", "Lucro: +R$ 5,00"},
  };
  char signal = '2';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const gui::MainScreen::ShownBooks before = screen.shown_books();
    ASSERT_TRUE(books.book_settled_bet({.key = ReservationKey(c.mission + ":" + std::string(32, signal++) + ":divu"),
                                        .strategy = "divu",
                                        .won = c.profit > 0.0,
                                        .profit = Decimal::from_double(c.profit),
                                        .wagered = Decimal(5)}));
    screen.follow_books(before);
    KvaroAppTestAccess::update_display(*app);
    EXPECT_EQ(text_of(right_panel().bankroll_lbl), c.bankroll);
    EXPECT_EQ(text_of(right_panel().profit_lbl), c.shown_profit);
  }
}

TEST_F(ScreenTest, history_strip_moves_one_cell_per_new_number) {
  make_profile("ana");
  ASSERT_TRUE(start_to_main());
  settle(100);
  tk::Interp& tcl = app->interp();
  auto strip_texts = [&] {
    std::vector<std::string> out;
    for (const auto& c : centre_panel().history_labels) out.push_back(text_of(c));
    return out;
  };
  std::vector<int> drawn;
  for (int i = 0; i < 25; ++i) {
    const int n = (i * 7 + 3) % 37;
    drawn.push_back(n);
    const std::shared_ptr<tk::Label> oldest = centre_panel().history_labels.back();
    KvaroAppTestAccess::last_numbers(*app).push_back(n);
    KvaroAppTestAccess::update_display(*app);
    // The oldest cell moved to the front, in the list and in the packing order.
    EXPECT_EQ(centre_panel().history_labels.front(), oldest);
    EXPECT_EQ(packed_in(tcl, *centre_panel().history_container).front(), oldest->path());
    EXPECT_EQ(text_of(oldest), std::to_string(n));
    EXPECT_EQ(fill_of(std::static_pointer_cast<tk::Frame>(std::shared_ptr<tk::Widget>(oldest))),
              gui::theme::number_bg(n));
  }
  std::vector<std::string> expected;
  for (auto it = drawn.rbegin(); it != drawn.rend() && expected.size() < 20; ++it)
    expected.push_back(std::to_string(*it));
  EXPECT_EQ(strip_texts(), expected);
  EXPECT_EQ(text_of(centre_panel().last_num_lbl), std::to_string(drawn.back()));
  // A refresh with nothing new redraws no widget at all.
  const std::uint64_t redraws = tk::Widget::redraw_count();
  KvaroAppTestAccess::update_display(*app);
  EXPECT_EQ(tk::Widget::redraw_count(), redraws);
  // A repeated number shifts too.
  KvaroAppTestAccess::last_numbers(*app).push_back(drawn.back());
  const auto oldest = centre_panel().history_labels.back();
  KvaroAppTestAccess::update_display(*app);
  EXPECT_EQ(centre_panel().history_labels.front(), oldest);
  // Bars over all 26 numbers.
  std::array<int, 3> dozens{}, columns{};
  for (int n : app->last_numbers()) {
    if (n) ++dozens[(n - 1) / 12], ++columns[(n - 1) % 3];
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(text_of(right_panel().dozen_bars[i].pct), std::to_string(py_round(dozens[i] * 100.0 / 26)) + "%");
    EXPECT_EQ(text_of(right_panel().column_bars[i].pct), std::to_string(py_round(columns[i] * 100.0 / 26)) + "%");
  }
  // A strip whose cells were destroyed is rebuilt with 20 new cells.
  centre_panel().history_labels.front()->destroy();
  KvaroAppTestAccess::update_display(*app);
  ASSERT_EQ(centre_panel().history_labels.size(), 20u);
  EXPECT_EQ(packed_in(tcl, *centre_panel().history_container).size(), 20u);
  EXPECT_EQ(strip_texts().front(), std::to_string(drawn.back()));
}

TEST_F(ScreenTest, session_history_lists_the_newest_five) {
  make_profile("ana", 1000.0, [](DataManager& dm) {
    for (int i = 0; i < 7; ++i) {
      dm.start_session();
      const double profit = i == 3 ? -40.0 : 10.0 * i;
      dm.record_bet("divu", i % 2 == 0, profit, 5.0);
      dm.end_session("manual", dm.get_bankroll() + profit);
    }
  });
  ASSERT_TRUE(start_to_main());
  const auto& rows = right_panel().history_card->children();
  ASSERT_EQ(rows.size(), 5u);
  auto row_texts = [](const std::shared_ptr<tk::Widget>& row) {
    std::vector<std::string> out;
    for (const auto& l : row->children()) out.push_back(l->cget("text").text());
    return out;
  };
  const std::vector<std::string> newest = row_texts(rows.front());
  ASSERT_EQ(newest.size(), 4u);
  EXPECT_EQ(newest[0].size(), 10u);  // the date
  EXPECT_EQ(newest[1], "0m");
  EXPECT_EQ(newest[2], "100%");
  EXPECT_EQ(newest[3], "+R$60");
  EXPECT_EQ(row_texts(rows[3])[3], "R$-40");
  EXPECT_EQ(row_texts(rows[3])[2], "0%");
  // Building again replaces the rows.
  KvaroAppTestAccess::build_session_history(*app, *right_panel().history_card);
  EXPECT_EQ(right_panel().history_card->children().size(), 5u);
}

// ---- pure helpers of the settings handlers ----

TEST(ScreenNumbers, br_numbers_risk_texts_and_positive_bankroll) {
  for (const auto& [text, value] :
       std::vector<std::pair<std::string, double>>{{" 12,5 ", 12.5}, {"-3", -3.0}, {"1,000", 1.0}, {"7.5", 7.5}}) {
    EXPECT_DOUBLE_EQ(gui::_parse_br_number(text), value) << text;
  }
  for (const std::string bad : {"1.000,50", "", "abc"}) EXPECT_THROW(gui::_parse_br_number(bad), std::invalid_argument);
  try {
    gui::_parse_br_number("nan");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "valor não finito: 'nan'");
  }
  for (const auto& [v, text] : std::vector<std::pair<double, std::string>>{
           {300.0, "300"}, {150.5, "150.5"}, {12.25, "12.25"}, {0.1, "0.1"}, {2.999, "3"}, {0.001, "0"}}) {
    EXPECT_EQ(gui::_format_risk_number(v), text) << v;
  }
  using J = nlohmann::json;
  for (const auto& [v, ok] : std::vector<std::pair<J, bool>>{{10, true},
                                                             {"10.5", true},
                                                             {0, false},
                                                             {-1, false},
                                                             {nullptr, false},
                                                             {"abc", false},
                                                             {"10,5", false},
                                                             {std::numeric_limits<double>::infinity(), false}}) {
    EXPECT_EQ(KvaroAppTestAccess::positive_bankroll(v), ok) << v.dump();
  }
}

}  // namespace
}  // namespace kvaro::testing
