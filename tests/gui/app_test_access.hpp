#pragma once
// The window tests' one way into the window's private parts: KvaroApp and the classes
// of its parts name this struct as their only friend. Tests read state and set the
// test seams (a replacement for a dialog or a factory) through its static functions;
// nothing here is reachable from the program.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/live_source/live_number_source.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/browser_session/browser_block.hpp"
#include "gui/compact/compact_view.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/mission/mission_control.hpp"
#include "gui/one_click/one_click.hpp"
#include "gui/reactions/reactions.hpp"
#include "gui/support/support_panel.hpp"
#include "gui/update/update_window.hpp"
#include "reduvuze_ved/session/session_status.hpp"

namespace kvaro::testing {

struct KvaroAppTestAccess {
  // Sections per part of the window follow (window and mission, main screen, compact
  // view and reactions).

  // ---- window shell and mission ----
  using MessageBoxAnswer = std::function<std::string(const std::string& icon, const std::string& title,
                                                     const std::string& text, const std::string& type)>;
  // The window's message boxes answered here instead of by a dialog.
  static void answer_message_boxes(gui::KvaroApp& app, MessageBoxAnswer answer) {
    app.seams_.message_box = std::move(answer);
  }
  // `probe` runs first each time the window handles a mission's end.
  static void on_auto_stopped(gui::KvaroApp& app, std::function<void()> probe) {
    app.seams_.auto_stopped = std::move(probe);
  }
  // Available releases go to `banner` instead of the update banner.
  static void on_update_banner(gui::KvaroApp& app, std::function<void(const nlohmann::ordered_json&)> banner) {
    app.seams_.update_banner = std::move(banner);
  }
  // The window's update part (made at the first call) and the next periodic release
  // check's timer (0 before the first check).
  static gui::UpdateWindow& update_window(gui::KvaroApp& app) {
    return static_cast<gui::UpdateWindow&>(app._update_window());
  }
  static tk::TimerId next_update_check(const gui::KvaroApp& app) { return app.update_.next_check; }
  // The pre-main release check and the periodic chain, as start-up runs them.
  static void start_update_checks(gui::KvaroApp& app) { app._start_update_checks(); }
  // ---- the help desk and the switched-off server features ----
  static std::shared_ptr<gui::SupportPanel> open_support_panel(gui::KvaroApp& app) { return app._open_support_panel(); }
  static void apply_cloud_settings(gui::KvaroApp& app, const nlohmann::ordered_json& data) {
    app._apply_cloud_settings(data);
  }
  static const std::optional<nlohmann::ordered_json>& deferred_cloud_strategies(const gui::KvaroApp& app) {
    return app._deferred_cloud_strategies;
  }
  static void download_shared_templates(gui::KvaroApp& app) { app._download_shared_templates(); }
  static void on_shared_templates_done(gui::KvaroApp& app, int count) { app._on_shared_templates_done(count); }
  static void apply_config(gui::KvaroApp& app) { app.main_screen()._apply_config(); }
  // ---- main screen, compact view and reactions ----
  // `fn` runs in place of the main screen's redraw.
  static void replace_update_display(gui::KvaroApp& app, std::function<void()> fn) {
    app.seams_.update_display = std::move(fn);
  }
  // The reactions to a shown number, a confirmed bet and a settled bet run these instead.
  static void replace_reactions(gui::KvaroApp& app, std::function<void()> number, std::function<void()> confirmed,
                                std::function<void(const mission::Settled&)> settled) {
    reactions(app).seams_.react_number = std::move(number);
    reactions(app).seams_.react_bet_confirmed = std::move(confirmed);
    reactions(app).seams_.react_settled = std::move(settled);
  }
  // The main screen's redraw, the compact view's refresh and the view switch, run as the
  // event pass and the view buttons run them.
  static void update_display(gui::KvaroApp& app) { app._update_display(); }
  static void compact_refresh(gui::KvaroApp& app, std::shared_ptr<const EngineStatus> status) {
    app._compact_refresh(std::move(status));
  }
  static void set_view_mode(gui::KvaroApp& app, const std::string& mode) { app._set_view_mode(mode); }
  // `fn` runs in place of the compact view's refresh.
  static void replace_compact_refresh(gui::KvaroApp& app, std::function<void(std::shared_ptr<const EngineStatus>)> fn) {
    app.seams_.compact_refresh = std::move(fn);
  }
  // `fn` runs in place of clearing the moment on show.
  static void replace_moment_clear(gui::KvaroApp& app, std::function<void()> fn) {
    reactions(app).seams_.moment_clear = std::move(fn);
  }
  // `factory` is asked first for an insights window; it answers true when it made one.
  static void make_insights_windows_with(gui::KvaroApp& app, std::function<bool()> factory) {
    app.seams_.insights_window = std::move(factory);
  }

  // ---- main screen (state and handlers) ----
  static gui::MainScreen::Layout& screen_layout(gui::KvaroApp& app) { return app.main_screen().layout_; }
  static gui::MainScreen::Header& screen_header(gui::KvaroApp& app) { return app.main_screen().header_; }
  static gui::MainScreen::LeftRail& left_rail(gui::KvaroApp& app) { return app.main_screen().rail_; }
  static gui::MainScreen::RiskEntries& risk_entries(gui::KvaroApp& app) { return app.main_screen().risk_; }
  static gui::MainScreen::ConfigSheet& config_sheet(gui::KvaroApp& app) { return app.main_screen().sheet_; }
  static gui::MainScreen::RightPanel& right_panel(gui::KvaroApp& app) { return app.main_screen().right_; }
  static gui::MainScreen::CentrePanel& centre_panel(gui::KvaroApp& app) { return app.main_screen().centre_; }
  // The handlers of the screen's buttons and the refresh steps, run as a click or a
  // redraw would run them.
  static void toggle_left_panel(gui::KvaroApp& app) { app.main_screen()._toggle_left_panel(); }
  static void toggle_right_panel(gui::KvaroApp& app) { app.main_screen()._toggle_right_panel(); }
  static void select_all_strategies(gui::KvaroApp& app) { app.main_screen()._select_all_strategies(); }
  static void clear_all_strategies(gui::KvaroApp& app) { app.main_screen()._clear_all_strategies(); }
  static std::vector<std::pair<std::string, std::shared_ptr<tk::Entry>>> tuning_entries(gui::KvaroApp& app) {
    return app.main_screen()._tuning_entries();
  }
  static void show_strategy_tuning(gui::KvaroApp& app, const nlohmann::ordered_json& values,
                                   const std::optional<std::set<std::string>>& active) {
    app.main_screen()._show_strategy_tuning(values, active);
  }
  static void update_strategy_cards(gui::KvaroApp& app, const EngineStatus& s) {
    app.main_screen()._update_strategy_cards(s);
  }
  static void update_risk_indicators(gui::KvaroApp& app, const EngineStatus& s) {
    app.main_screen()._update_risk_indicators(s);
  }
  static void build_session_history(gui::KvaroApp& app, tk::Widget& parent) {
    app.main_screen()._build_session_history(parent);
  }

  // The window's parts as their own classes (the window holds them through their
  // interfaces).
  static gui::OneClick& one_click_impl(gui::KvaroApp& app) { return static_cast<gui::OneClick&>(*app.one_click_); }
  static const gui::OneClick& one_click_impl(const gui::KvaroApp& app) {
    return static_cast<const gui::OneClick&>(*app.one_click_);
  }
  static gui::MissionControl& mission_control(const gui::KvaroApp& app) {
    return static_cast<gui::MissionControl&>(*app.mission_control_);
  }

  // ---- window shell and mission (state) ----
  static tk::TimerId gui_timer_id(const gui::KvaroApp& app) { return app.event_pass_.timer_id; }
  static const std::string& browser_status_text(const gui::KvaroApp& app) {
    return app.browser_block_->view().status_text;
  }
  static const std::string& one_click_note(const gui::KvaroApp& app) { return one_click_impl(app).state_.note; }
  static tk::TimerId spin_flow_poll_id(const gui::KvaroApp& app) { return mission_control(app).spin_flow_poll_id_; }
  // ---- window shell and mission (steps) ----
  // The window's own steps, run by a test as a worker, a timer or the close button would.
  static void call_on_ui(gui::KvaroApp& app, std::function<void()> fn) { app._call_on_ui(std::move(fn)); }
  static void pump_ui_calls(gui::KvaroApp& app) { app._pump_ui_calls(); }
  static void start_gui_timer(gui::KvaroApp& app) { app._start_gui_timer(); }
  static void stop_gui_timer(gui::KvaroApp& app) { app._stop_gui_timer(); }
  // The stop a mission thread asks for when the mission ends by itself.
  // The engine's stop as the window is handed it, by its text.
  static void handle_stop(gui::KvaroApp& app, const std::string& reason) {
    mission_control(app).handle_stop(mission::MissionStop::from_text(reason));
  }
  static void process_gui_queue(gui::KvaroApp& app) { app._process_gui_queue(); }
  static void on_closing(gui::KvaroApp& app) { app._on_closing(); }
  static void poll_spin_flow(gui::KvaroApp& app) { mission_control(app).poll_spin_flow(); }
  // The start's checks of the strategies and of the day's risk.
  static void close_observation_report(gui::KvaroApp& app, const std::string& reason) {
    mission_control(app).close_observation_report(reason);
  }
  static void finish_observation(gui::KvaroApp& app) { mission_control(app).finish_observation(); }
  static void begin_observation(gui::KvaroApp& app, const std::shared_ptr<session::SingleTableSession>& session,
                                const std::shared_ptr<ObservationReport>& report, const UserProfile& user,
                                double day_loss, std::optional<double> cap) {
    mission_control(app).begin_observation(session, report, user, day_loss, cap);
  }
  // The mission start takes the browser road (no browser block sets it yet).
  static void select_browser_backend(gui::KvaroApp& app, bool on) { app.browser_block_->view().backend_selected = on; }
  static bool validate_chromium_auto_strategies(gui::KvaroApp& app, const std::vector<std::string>& active) {
    return mission_control(app).validate_chromium_auto_strategies(active);
  }
  static std::optional<std::pair<double, std::optional<double>>> prepare_daily_risk(
      gui::KvaroApp& app, const std::vector<std::string>& active, bool observation) {
    return mission_control(app).prepare_daily_risk(active, observation);
  }
  static bool positive_bankroll(const nlohmann::json& value) { return gui::MissionControl::positive_bankroll(value); }
  // A browser transition under way, the browser's process ids, the one-click flow's stage.
  static bool& browser_busy(gui::KvaroApp& app) { return app.browser_block_->view().busy; }
  static std::set<int>& browser_pids(gui::KvaroApp& app) { return app.browser_block_->view().browser_pids; }
  static std::optional<gui::one_click::OneClickStage>& one_click_stage(gui::KvaroApp& app) {
    return one_click_impl(app).state_.stage;
  }
  // ---- the one-click flow ----
  // `fn` answers in place of the browser session's snapshot.
  static void one_click_status_from(gui::KvaroApp& app, std::function<std::optional<session::SessionStatus>()> fn) {
    app.seams_.one_click_status = std::move(fn);
  }
  static std::uint64_t& one_click_token(gui::KvaroApp& app) { return one_click_impl(app).state_.token; }
  static std::string& one_click_note_field(gui::KvaroApp& app) { return one_click_impl(app).state_.note; }
  static std::optional<nlohmann::ordered_json>& balance_proof_prompt(gui::KvaroApp& app) {
    return one_click_impl(app).state_.balance_proof_prompt;
  }
  static bool balance_btn_shown(const gui::KvaroApp& app) { return one_click_impl(app).state_.balance_btn_shown; }
  static tk::TimerId one_click_recheck_id(const gui::KvaroApp& app) { return one_click_impl(app).state_.recheck_id; }
  static void one_click_refresh(gui::KvaroApp& app) { app.one_click().refresh(); }
  static void one_click_say(gui::KvaroApp& app, const std::string& text) { app.one_click().say(text); }
  static void create_one_click_panel(gui::KvaroApp& app, tk::Widget& parent) { app.one_click().create_panel(parent); }
  static void one_click_on_command(gui::KvaroApp& app, const session::SessionCommand& command,
                                   const std::string& error) {
    app.one_click().on_command(command, error);
  }
  static void one_click_auto_detect_tick(gui::KvaroApp& app, const nlohmann::ordered_json& live) {
    app.one_click().auto_detect_tick(live);
  }
  static void open_limits_panel(gui::KvaroApp& app, std::function<void()> on_saved) {
    one_click_impl(app).open_limits_panel(std::move(on_saved));
  }
  static std::optional<double> one_click_last_detect(const gui::KvaroApp& app) {
    return one_click_impl(app).state_.last_detect;
  }
  static const nlohmann::ordered_json& one_click_live(const gui::KvaroApp& app) {
    return one_click_impl(app).state_.live;
  }
  static void one_click_on_balance(gui::KvaroApp& app, std::uint64_t token, std::optional<double> value) {
    app.one_click().on_balance(mission::OneClickBalance{token, value});
  }

  // ---- the browser block (state and handlers) ----
  static gui::BrowserBlock& browser_block(gui::KvaroApp& app) {
    return static_cast<gui::BrowserBlock&>(*app.browser_block_);
  }
  static gui::browser_session::BrowserState& chromium(gui::KvaroApp& app) { return browser_block(app).state_; }
  // A session collector (never started) that has taken in one frame of the session's
  // extension, as the open table's socket brings it.
  static std::shared_ptr<LiveNumberSource> hear_extension(gui::KvaroApp& app) {
    LiveNumberSourceOptions options;
    options.port = 0;
    auto source = std::make_shared<LiveNumberSource>(std::move(options));
    source->_on_frame("open", "wss://mesa.example/game", nlohmann::json(""));
    browser_block(app).state_.live_source = source;
    return source;
  }
  static bool chromium_busy(const gui::KvaroApp& app) { return app.browser_block_->view().busy; }
  static bool chromium_backend_selected(const gui::KvaroApp& app) {
    return app.browser_block_->view().backend_selected;
  }
  static std::optional<std::pair<std::string, std::string>>& mission_confirmation_approved(gui::KvaroApp& app) {
    return app.browser_block_->view().mission_confirmation_approved;
  }
  // The window's text input dialogs answered here instead of by a dialog.
  static void answer_input_dialogs(
      gui::KvaroApp& app, std::function<std::optional<std::string>(const std::string&, const std::string&)> answer) {
    app.seams_.input_dialog = std::move(answer);
  }
  static bool commit_chromium_bet_address(gui::KvaroApp& app) { return browser_block(app).commit_bet_address(); }
  static bool chromium_bet_address_idle(gui::KvaroApp& app) { return browser_block(app).bet_address_idle(); }
  static void run_chromium_command(gui::KvaroApp& app, const session::SessionCommand& command) {
    app.browser_block().run_command(command);
  }
  static void toggle_real_bets(gui::KvaroApp& app) { browser_block(app).toggle_real_bet_arm(); }
  static void reconcile_real_attempt(gui::KvaroApp& app) { browser_block(app).reconcile_real_attempt(); }
  static void activate_live_source(gui::KvaroApp& app) { browser_block(app).activate_live_source(); }
  static void release_live_source(gui::KvaroApp& app) { app.browser_block().release_live_source(); }
  static void poll_live_status(gui::KvaroApp& app) { browser_block(app).poll_live_status(); }
  static int collector_port(gui::KvaroApp& app) { return browser_block(app).collector_port(); }
  static bool uses_chromium_backend(gui::KvaroApp& app) { return app.browser_block().uses_backend(); }
  static std::string bet_caps_text(gui::KvaroApp& app) { return browser_block(app).bet_caps_text(); }
  static void apply_chromium_status(gui::KvaroApp& app, const std::optional<session::SessionStatus>& status,
                                    const std::string& error) {
    app.browser_block().apply_status(status, error);
  }
  static void stop_reduvuze_ved(gui::KvaroApp& app) { app.browser_block().stop(); }

  // ---- compact view (state and handlers) ----
  // Its widgets and frame are replaced by a test's stand-in where the test draws on them.
  static gui::CompactWidgets& compact_widgets(gui::KvaroApp& app) { return app.compact_view()->widgets_; }
  static std::shared_ptr<tk::Frame>& compact_frame(gui::KvaroApp& app) { return app.compact_view()->frame_; }
  static std::pair<int, int>& compact_pop_sizes(gui::KvaroApp& app) { return app.compact_view()->pop_sizes_; }
  static const std::optional<std::string>& compact_dot_color(const gui::KvaroApp& app) {
    return app.compact_view()->dot_color_;
  }
  static const std::optional<tk::TimerId>& compact_tick_id(const gui::KvaroApp& app) {
    return app.compact_view()->tick_id_;
  }
  static const std::optional<std::string>& view_target(const gui::KvaroApp& app) {
    return app.compact_view()->view_target_;
  }
  static void compact_open_advanced(gui::KvaroApp& app) { app.compact_view()->_open_advanced(); }
  static void compact_fit_scroll(gui::KvaroApp& app) { app.compact_view()->_fit_scroll(); }

  // ---- reactions (state and steps) ----
  static gui::Reactions& reactions(gui::KvaroApp& app) { return static_cast<gui::Reactions&>(*app.reactions_); }
  static const gui::Reactions& reactions(const gui::KvaroApp& app) {
    return static_cast<const gui::Reactions&>(*app.reactions_);
  }
  // The shown numbers and their append count, set by a test that starts from a list.
  static std::vector<int>& last_numbers(gui::KvaroApp& app) { return reactions(app).numbers_.last; }
  static std::uint64_t& numbers_appended(gui::KvaroApp& app) { return reactions(app).numbers_.appended; }
  static std::optional<std::string>& moment_active(gui::KvaroApp& app) { return reactions(app).moment_.active; }
  static const std::optional<std::uint64_t>& moment_token(const gui::KvaroApp& app) {
    return reactions(app).moment_.token;
  }
  static const std::shared_ptr<tk::CheckBox>& sound_check(const gui::KvaroApp& app) {
    return reactions(app).sound_.check;
  }
  static bool moment_sound_on(gui::KvaroApp& app) { return reactions(app)._moment_sound_on(); }
  static std::size_t& prewarm_jobs_run(gui::KvaroApp& app) { return reactions(app).prewarm_.jobs_run; }
  static std::size_t prewarm_frames_with(gui::KvaroApp& app, int delay_ms, int step_ms) {
    return reactions(app)._prewarm_frames_with(delay_ms, step_ms);
  }
  // The steps the reactions' timers and the live status run, run by the test.
  static bool react_table_read(gui::KvaroApp& app, const nlohmann::ordered_json& live) {
    return reactions(app)._react_table_read(live);
  }
  static void react_status_pulse(gui::KvaroApp& app) { reactions(app)._react_status_pulse(); }
  static void moment_show(gui::KvaroApp& app, const std::string& kind, std::optional<double> session_profit) {
    reactions(app)._moment_show(kind, session_profit);
  }
  // The demonstration: its state, one of its steps and its end.
  static const gui::Reactions::DemoState& demo(const gui::KvaroApp& app) { return reactions(app).demo_; }
  static void demo_step(gui::KvaroApp& app, const std::string& step) { reactions(app)._demo_step(step); }
  static void demo_finish(gui::KvaroApp& app) { reactions(app)._demo_finish(); }

  // ---- window shell (state) ----
  // The animation engine, replaced by one whose clock the test moves.
  static std::unique_ptr<gui::Motion>& motion(gui::KvaroApp& app) { return app.shell_.motion; }
  // The one-click panel's widgets, stood in by the test (the panel itself draws nothing).
  static gui::OneClickPart::Panel& one_click_panel(gui::KvaroApp& app) { return one_click_impl(app).panel_; }
};

}  // namespace kvaro::testing
