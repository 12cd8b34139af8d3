#pragma once
// MainScreen: the window's expanded view. It owns the header, the left rail with the
// strategy selection and the risk fields, the configuration sheet with the activity log,
// the right panel (bankroll, session figures, distribution bars, saved sessions) and the
// centre panel (last number, history strip, strategy cards), builds them once and
// redraws them from the engine's status snapshot after each event pass.
//
// Thread contract: the Tk thread only, like the window that holds it. Lifetime: the
// window creates it (make_main_screen) when it builds its main screen and destroys it
// with itself; every widget is null until build() has run, and the accessors answer null
// then.
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/engine_status.hpp"
#include "core/runtime/perf_log.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/main_screen_part.hpp"

namespace kvaro {
class UserSettingsFile;
}  // namespace kvaro

namespace kvaro::testing {
struct KvaroAppTestAccess;
}  // namespace kvaro::testing

namespace kvaro::tk {
class Frame;
class Label;
class Button;
class Textbox;
class Entry;
class CheckBox;
class ProgressBar;
class Image;
class Variable;
class Widget;
}  // namespace kvaro::tk

namespace kvaro::gui {

class KvaroApp;
class InsightsWindow;

// One distribution bar of the right panel: the fill inside the track, the percentage.
struct DistributionBar {
  std::shared_ptr<tk::Frame> fill;
  std::shared_ptr<tk::Label> pct;
  std::shared_ptr<tk::Frame> track;
};

// The widgets of one strategy card that the refresh writes.
struct StrategyCard {
  std::shared_ptr<tk::Frame> card;
  std::shared_ptr<tk::Frame> stripe;
  std::shared_ptr<tk::Label> status_badge;
  std::shared_ptr<tk::ProgressBar> bar;
  std::shared_ptr<tk::Label> progress_lbl;
  std::shared_ptr<tk::Label> profit_lbl;
};

// The risk limits read from the rail's fields.
struct RiskFields {
  double stop_win_amount = 0;
  std::optional<double> daily_loss_cap;
  int max_session_minutes = 0;
};

// A number typed with "," or "." as the decimal point; throws std::invalid_argument for an
// empty, invalid or non-finite text ("valor não finito: '<text>'").
double _parse_br_number(const std::string& text);
// The short text of a risk value: "300" for 300.0, "150.5", "12.25", "3" for 2.999.
std::string _format_risk_number(double value);

class MainScreen : public MainScreenPart {
  friend struct ::kvaro::testing::KvaroAppTestAccess;

 public:
  // The view containers and the collapsible side panels.
  struct Layout {
    std::shared_ptr<tk::Frame> views, expanded_root, body_frame, left_panel_frame, right_panel_frame,
        center_panel_frame;
    std::shared_ptr<tk::Button> toggle_left_btn, toggle_right_btn;
    bool left_visible = true;
    bool right_visible = true;
  };
  // The header: brand, mode badge, status pill, indicators, profile and view buttons.
  struct Header {
    // The bar, and in it the brand-to-indicators group and the profile-and-buttons group.
    std::shared_ptr<tk::Frame> bar, left_group, right_group;
    bool two_rows = false;  // the right group sits below the left one (a narrow window)
    std::string mode_badge_text;
    std::shared_ptr<tk::Image> mark_image;
    std::shared_ptr<tk::Label> main_status, online_indicator, safety_indicator, header_profile_lbl;
    std::shared_ptr<tk::Button> header_config_btn;
  };
  // The left rail: the status card and the strategy selection.
  struct LeftRail {
    std::shared_ptr<tk::Label> auto_status_lbl, perf_label;
    std::vector<std::pair<std::string, std::shared_ptr<tk::Variable>>> strat_vars;  // STRAT_ORDER
    std::map<std::string, std::shared_ptr<tk::CheckBox>> strat_checks;
    std::shared_ptr<tk::Button> apply_limits_btn, rail_config_btn;
  };
  // The risk-limit fields of the rail.
  struct RiskEntries {
    std::shared_ptr<tk::Entry> sl_entry, sw_entry, daily_cap_entry, max_minutes_entry;
    std::optional<bool> risk_ledger_unavailable;  // absent until the first read
  };
  // The configuration sheet over the body: manual mission, fine tuning, activity log.
  struct ConfigSheet {
    std::shared_ptr<tk::Frame> config_sheet, config_card, advanced_log_parent;
    bool config_sheet_open = false;
    std::shared_ptr<tk::Button> start_btn, stop_btn, close_sheet_btn, demo_btn, apply_tuning_btn, reset_tuning_btn;
    std::shared_ptr<tk::Entry> divu_consecutive_entry, divu_unit_entry, rirudi_consecutive_entry, rirudi_unit_entry,
        reraza_consecutive_entry, reraza_unit_entry, ardelo_consecutive_entry, ardelo_unit_entry,
        rerive_consecutive_entry, rerive_unit_entry, recovery_level_entry, recovery_wait_entry;
    std::shared_ptr<tk::Textbox> log_textbox;
    // A streak strategy's two entries: its streak length and its base unit.
    std::pair<std::shared_ptr<tk::Entry>, std::shared_ptr<tk::Entry>> tuning_entries(StrategyKey key) const;
  };
  // The right panel: bankroll card, session figures, profits, distribution, sessions.
  struct RightPanel {
    std::shared_ptr<tk::Frame> bankroll_card, history_card;
    std::shared_ptr<tk::Label> bankroll_lbl, profit_lbl, trava_lbl, day_loss_lbl, time_left_lbl, bets_lbl, wins_lbl,
        drawdown_lbl, peak_lbl;
    std::shared_ptr<tk::Entry> bank_entry;
    std::shared_ptr<tk::Button> set_bankroll_btn, insights_btn, drawer_config_btn;
    std::map<std::string, std::shared_ptr<tk::Label>> strat_profit_labels;
    std::vector<DistributionBar> dozen_bars, column_bars;
    // The insights windows opened from the drawer; closed ones are dropped at the next open.
    std::vector<std::shared_ptr<InsightsWindow>> insights_windows;
  };
  // The centre panel: the last number, the history strip and the strategy cards.
  struct CentrePanel {
    std::shared_ptr<tk::Label> last_num_lbl;
    std::pair<int, int> pop_exp_sizes{0, 0};
    std::shared_ptr<tk::Frame> history_container;
    std::map<std::string, StrategyCard> strat_cards;
    std::vector<std::shared_ptr<tk::Label>> history_labels;
  };

  explicit MainScreen(KvaroApp& app);
  ~MainScreen() override;
  MainScreen(const MainScreen&) = delete;
  MainScreen& operator=(const MainScreen&) = delete;

  // Builds the view containers and the whole expanded view in the window, and restores
  // the saved fine tuning; once.
  void build() override;
  // One redraw from the engine's current status (the event pass's redraw).
  void update_display() override;
  void update_perf_display(const PerfMetrics& metrics) override;
  // ---- what the window writes (gui/main_screen/window_lines.cpp) ----
  void show(bool shown) override;
  void show_mission_status(const std::string& status) override;
  void show_main_status(const std::string& text, const std::string& color) override;
  // The log keeps its newest LOG_MAX_LINES lines and stays read-only for the user.
  void log_action(const std::string& text) override;
  MainScreen& screen() override { return *this; }
  void toggle_config_sheet(bool show);
  bool config_sheet_open() const { return sheet_.config_sheet_open; }
  // The recovery level of the Original strategy as typed; an empty field becomes "0".
  // Throws std::invalid_argument for a text that is not a level from 0 to 2.
  int read_original_recovery_level();
  void set_risk_ledger_unavailable(bool unavailable) override { risk_.risk_ledger_unavailable = unavailable; }
  // The risk-limit fields, which the one-click limits window writes after its save.
  const RiskEntries& risk_entries() const { return risk_; }
  // The status and log widgets are let go before the window is destroyed, so that late
  // status writes and log lines during teardown find no widget.
  void release_status_widgets() override;

  // ---- the server-stored settings (switched off; gui/main_screen/cloud_settings.cpp) ----
  // The strategies member of a stored record applied to the engine and the fields: false
  // when a value did not convert or the engine refused it (what was done stays).
  bool _apply_cloud_strategies(const nlohmann::ordered_json& strat);
  // The settings as the push sends them: the fields' texts and the engine's risk values.
  nlohmann::ordered_json _collect_strategy_config() const;

  // ---- what the window's other parts read or write ----
  const std::shared_ptr<tk::Frame>& views() const override { return layout_.views; }
  const std::shared_ptr<tk::Frame>& expanded_root() const { return layout_.expanded_root; }
  const std::string& mode_badge_text() const { return header_.mode_badge_text; }
  const std::shared_ptr<tk::Label>& status_label() const { return header_.main_status; }
  const std::shared_ptr<tk::Label>& day_loss_label() const { return right_.day_loss_lbl; }
  const std::shared_ptr<tk::Label>& safety_label() const { return header_.safety_indicator; }
  const std::shared_ptr<tk::Button>& header_config_button() const { return header_.header_config_btn; }
  const std::shared_ptr<tk::Label>& auto_status_label() const { return rail_.auto_status_lbl; }
  const std::shared_ptr<tk::Button>& start_button() const { return sheet_.start_btn; }
  const std::shared_ptr<tk::Button>& stop_button() const { return sheet_.stop_btn; }
  const std::shared_ptr<tk::Button>& close_sheet_button() const { return sheet_.close_sheet_btn; }
  const std::shared_ptr<tk::Textbox>& log_box() const { return sheet_.log_textbox; }
  const std::shared_ptr<tk::Label>& profit_label() const { return right_.profit_lbl; }
  const std::shared_ptr<tk::Label>& bankroll_label() const { return right_.bankroll_lbl; }
  const std::shared_ptr<tk::Frame>& bankroll_card() const { return right_.bankroll_card; }
  const std::shared_ptr<tk::Label>& last_number_label() const { return centre_.last_num_lbl; }
  std::pair<int, int> last_number_pop_sizes() const { return centre_.pop_exp_sizes; }
  const std::vector<std::shared_ptr<tk::Label>>& history_labels() const { return centre_.history_labels; }
  const std::map<std::string, StrategyCard>& strategy_cards() const { return centre_.strat_cards; }
  // The day's loss from the profile's ledger again (between missions), with what
  // the bet journal has proven since of a dead mission's reservations.
  void refresh_day_loss() { _load_day_loss_indicator(); }
  // What the balance and the session's profit shown stand for in the books: the
  // profile's bankroll, and the profit of the record of this run's last mission.
  struct ShownBooks {
    std::optional<double> bankroll;
    std::optional<double> mission_profit;
  };
  ShownBooks shown_books() const;
  // The balance and the session's profit shown follow what the books took since
  // `before` (a result booked between missions); nothing while a mission runs.
  void follow_books(const ShownBooks& before);

 private:
  // ---- layout and header ----
  void _toggle_left_panel();
  void _toggle_right_panel();
  void _create_header();
  void _create_header_brand(tk::Widget& header);
  void _create_header_status(tk::Widget& header);
  void _create_header_actions(tk::Widget& header);
  // Puts the header's two groups side by side when the window is wide enough for both,
  // one above the other otherwise, so that no item is cut.
  void _fit_header();
  // ---- left rail ----
  void _create_left_panel();
  void _create_rail_status(tk::Widget& scroll);
  void _create_strategy_selection(tk::Widget& scroll);
  void _create_risk_box(tk::Widget& scroll);
  void _on_strat_change();
  void _select_all_strategies();
  void _clear_all_strategies();
  std::vector<std::pair<std::string, std::shared_ptr<tk::Entry>>> _tuning_entries() const;
  void _show_strategy_tuning(const nlohmann::ordered_json& values, const std::optional<std::set<std::string>>& active);
  void _load_strategy_tuning();
  void _reset_strategy_tuning();
  // ---- configuration sheet ----
  void _create_config_sheet();
  void _create_sheet_heading(tk::Widget& card);
  void _create_manual_mission(tk::Widget& column);
  void _create_tuning_block(tk::Widget& column);
  std::shared_ptr<tk::Entry> _cr(tk::Widget& parent, const std::string& label, const std::string& def,
                                 bool stacked = false);
  // ---- risk fields and applying the configuration ----
  void _create_risk_limit_fields(tk::Widget& parent);
  void _load_risk_preferences();
  void _load_day_loss_indicator();
  std::optional<RiskFields> _read_risk_fields();
  bool _risk_limits_changed(double sw, double step, std::optional<double> cap, int minutes, std::optional<double> sl);
  struct ConfigValues;
  // The rail's and the sheet's values, checked; none after telling the user the first
  // refusal. Throws std::invalid_argument for a text that is not a number.
  std::optional<ConfigValues> _read_config();
  // Saves the applied values in the profile (when `to_profile`) and the per-user settings.
  void _save_config(const ConfigValues& values, bool to_profile);
  void _apply_config();
  // ---- panel building blocks ----
  void _sh(tk::Widget& parent, const std::string& text);
  std::shared_ptr<tk::Label> _sc(tk::Widget& parent, const std::string& label, const std::string& value, int row,
                                 int col);
  std::shared_ptr<tk::Label> _sr(tk::Widget& parent, const std::string& label, const std::string& value,
                                 const std::string& color = {});
  DistributionBar _db(tk::Widget& parent, const std::string& label, const std::string& color);
  // ---- right panel ----
  void _create_right_panel();
  void _create_bankroll_card(tk::Widget& scroll);
  void _create_session_figures(tk::Widget& scroll);
  void _create_distribution(tk::Widget& scroll);
  void _create_drawer_buttons(tk::Widget& scroll);
  void _set_bankroll();
  void _open_insights();
  // The insights window (a new one on every call); throws when it cannot be made.
  void _make_insights_window();
  // ---- centre panel ----
  void _create_center_panel();
  void _create_advanced_log();
  std::shared_ptr<tk::Frame> _create_strategy_card(tk::Widget& parent, const std::string& key);
  // ---- the refresh ----
  void _update_strategy_cards(const EngineStatus& s);
  void _update_risk_indicators(const EngineStatus& s);
  void _update_history();
  void _history_cell(tk::Label& label, std::optional<int> number);
  void _update_dozens();
  void _update_columns();
  void _update_bars(std::vector<DistributionBar>& bars, const std::array<int, 3>& counts, int total);
  void _build_session_history(tk::Widget& parent);

  KvaroApp& app_;
  Layout layout_;
  Header header_;
  LeftRail rail_;
  RiskEntries risk_;
  ConfigSheet sheet_;
  RightPanel right_;
  CentrePanel centre_;
};

}  // namespace kvaro::gui
