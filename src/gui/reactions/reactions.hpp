#pragma once
// The window's reactions to what happens at the table (a table read, a bet confirmed, a
// new number, a settled bet, a strategy's change of state), the goal and stop moments
// with their optional sound, and the reactions demonstration. Reactions owns the numbers
// the table showed, the moment on show, the sound option and the demonstration; the
// window calls its reactions from its event handlers, and it draws on the main screen and
// the compact view through their accessors. Below it: its constants and the functions
// that need no window.
//
// Thread contract: the Tk thread, except play_sound's playback, which runs on a thread
// of its own and touches nothing of the window. Lifetime: the window makes it when it is
// made (make_reactions) and lets it go with itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/app/kvaro_app.hpp"
#include "gui/compact/compact_view.hpp"

namespace kvaro::gui::reactions {

// ---- reaction timing and colours (ms, "#rrggbb") ----
inline constexpr int LED_WAVE_MS = 600;
inline constexpr int LED_STEP_MS = 22;
inline constexpr int BET_LED_STEP_MS = 25;
inline constexpr const char* LED_START = "#1e2436";
inline constexpr const char* LED_PEAK = "#ff6b8a";
inline constexpr int DOT_PULSE_MS = 600;
inline constexpr int DOT_RING_MAX = 12;
inline constexpr const char* DOT_RING_COLOR = "#2bd96b";
inline constexpr double DOT_RING_ALPHA = 0.8;
inline constexpr int STATUS_PULSE_MS = 900;
inline constexpr const char* STATUS_PULSE_COLOR = "#8dffb5";
inline constexpr int POP_MS = 300;
inline constexpr int HISTORY_FADE_MS = 300;
inline constexpr int COUNT_MS = 600;
inline constexpr int FLASH_MS = 600;
inline constexpr int PILL_MS = 380;
inline constexpr int CHIP_SIZE = 30;
inline constexpr int LED_COUNT = 24;

struct FlashColors {
  const char* fill;
  const char* border;
};
// The profit card's flash by outcome.
inline constexpr FlashColors flash_colors(bool won) {
  return won ? FlashColors{"#12402a", "#2bd96b"} : FlashColors{"#4a0a1c", "#ff0a44"};
}

// The colour of LED `index` `elapsed_ms` into a wave whose LEDs start `step_ms` apart and
// settle on `final_color`.
std::string led_color(int index, double elapsed_ms, const std::string& final_color, double step_ms = LED_STEP_MS);
// True when the live collector's status says a table is being read.
bool table_is_read(const nlohmann::ordered_json& live);

// ---- moments ----
inline constexpr const char* LED_OFF = "#1e2436";
inline constexpr int LED_OFF_MS = 200;
inline constexpr int LED_OFF_STEP_MS = 25;
inline constexpr int BAR_MS = 700;
inline constexpr int BAR_DIM_MS = 400;
inline constexpr double BAR_DIM = 0.35;
inline constexpr int BADGE_DELAY_MS = 700;
inline constexpr int BADGE_IN_MS = 400;
inline constexpr int BADGE_SHIFT = 8;
inline constexpr const char* STOPPED_STATUS_TEXT = "apostas paradas";
inline constexpr const char* STOPPED_STATUS_COLOR = "#8a90a3";

struct MomentStyle {
  const char* fill;
  const char* border;
  const char* title;
  const char* title_color;
  const char* text;  // holds one "{value}"
};
// The style of "goal" or "stop"; throws std::out_of_range for another kind.
const MomentStyle& moment_style(const std::string& kind);
// One hair space (U+200A) between every two characters.
std::string spaced(std::string_view text);
// The moment's message with the session result's amount (no sign of its own).
std::string moment_text(const std::string& kind, std::optional<double> session_profit);

// ---- moment trigger and sound ----
inline constexpr const char* SOUND_PREF = "sound_on_goal_stop";
// "goal" for the goal reasons, "stop" for the stop-loss reasons, else nothing.
std::optional<std::string> moment_kind(std::string_view reason);
bool sound_enabled(const UserSettingsFile& store, std::string_view username);
void set_sound_enabled(const UserSettingsFile& store, std::string_view username, bool value);
// The moment's sound file below the assets folder ("" for an unknown kind).
std::filesystem::path sound_path(const std::string& kind);
// Starts the moment's sound without waiting; false when it could not be started.
bool play_sound(const std::string& kind);
// True when the window is minimised or another window has the focus.
bool window_unfocused(tk::Window& window);

// ---- demonstration ----
struct DemoStep {
  int delay_ms;
  const char* name;
};
inline constexpr std::array<DemoStep, 11> DEMO_STEPS = {{{600, "table"},
                                                         {2000, "n0"},
                                                         {3300, "n1"},
                                                         {4600, "n2"},
                                                         {5900, "n3"},
                                                         {7200, "confirmed"},
                                                         {8600, "win"},
                                                         {10400, "loss"},
                                                         {12200, "goal"},
                                                         {16400, "stop"},
                                                         {20600, "end"}}};
inline constexpr std::array<int, 4> DEMO_NUMBERS = {19, 4, 0, 27};
inline constexpr const char* DEMO_TEXT = "DEMONSTRAÇÃO · nada é apostado nem gravado";
inline constexpr const char* DEMO_REFUSED = "Ver animações: pare a missão antes da demonstração.";

// The compact chip's look for a strategy card (or none) and its key.
ChipState chip_state(const StrategyCard* refs, const std::string& key);

// What the reactions draw on in the compact view: its widgets (all null before it is
// built), its frame and the last number's pop sizes ({0, 0} before it is built).
const CompactWidgets& compact_widgets(const KvaroApp& app);
std::shared_ptr<tk::Frame> compact_frame(const KvaroApp& app);
std::pair<int, int> compact_pop_sizes(const KvaroApp& app);

}  // namespace kvaro::gui::reactions

namespace kvaro::gui {

// The reactions as the window asks for them (ReactionsPart, gui/app/reactions_part.hpp).
class Reactions : public ReactionsPart {
  friend struct ::kvaro::testing::KvaroAppTestAccess;

 public:
  explicit Reactions(KvaroApp& app) : app_(app) {}
  Reactions(const Reactions&) = delete;
  Reactions& operator=(const Reactions&) = delete;

  // ---- the numbers the table showed (also the demonstration's while it runs) ----
  const std::vector<int>& last_numbers() const override { return numbers_.last; }
  // Counted: the demonstration tells its own numbers from the table's by the count.
  void append_number(int number) override;

  // ---- the reactions the window's event handlers run ----
  void react_number() override;
  void react_bet_confirmed() override;
  void react_settled(const mission::Settled& settled) override;
  void react_table_shown() override;
  bool react_table_read(const nlohmann::ordered_json& live) override { return _react_table_read(live); }
  void moment_mission_end(const std::string& reason, double session_profit) override;
  void moment_clear() override;
  const std::optional<std::string>& moment_active() const override { return moment_.active; }

  // ---- what the main screen and the compact view ask of the reactions ----
  bool profit_counting() override;
  std::optional<PillSnapshot> pill_snapshot(const std::string& key, const StrategyCard& card) override;
  void react_pill(const std::string& key, const StrategyCard& card, const PillSnapshot& before) override;
  bool pill_animating(const std::string& key) override;
  void create_sound_option(tk::Widget& parent) override;
  void prewarm_frames() override;
  void run_demo() override;

 private:
  // Counted appends tell the demonstration's numbers from the table's.
  struct Numbers {
    std::vector<int> last;
    std::uint64_t appended = 0;  // every number ever appended to `last`
  };
  // The last table status: the table-read reaction plays once per read.
  struct TableRead {
    bool was_read = false;
  };
  // The moment on show, and the mission whose end took one.
  struct MomentState {
    std::optional<std::string> active;
    std::optional<std::uint64_t> token;
  };
  // The sound option's widgets (null until the main screen builds its settings).
  struct SoundOption {
    std::shared_ptr<tk::Variable> var;
    std::shared_ptr<tk::CheckBox> check;
  };
  // The demonstration under way: its timers, the numbers it found and its own appends.
  struct DemoState {
    bool active = false;
    std::vector<tk::TimerId> after;
    std::vector<int> saved_numbers;
    std::uint64_t start_count = 0;         // Numbers::appended when the demonstration began
    std::vector<std::uint64_t> own_marks;  // the append counts of the demonstration's numbers
    double base = 0.0;
    std::shared_ptr<tk::Label> banner;
  };
  // The frame pre-drawing's jobs run so far.
  struct PrewarmState {
    std::size_t jobs_run = 0;
  };
  // Replacements the window tests install through their friend; all empty in the program.
  struct TestSeams {
    // In place of the reactions to a shown number, a confirmed bet and a settled bet.
    std::function<void()> react_number, react_bet_confirmed;
    std::function<void(const mission::Settled&)> react_settled;
    // In place of clearing the moment on show.
    std::function<void()> moment_clear;
  };

  bool _react_table_read(const nlohmann::ordered_json& live);
  void _react_status_pulse();
  void _react_led_wave(int step_ms);
  void _react_dot_pulse();
  void _react_history_fade(int n);
  // Schedules the frame jobs and answers how many there are.
  std::size_t _prewarm_frames_with(int delay_ms, int step_ms);
  void _prewarm_step(const std::shared_ptr<std::vector<std::function<void()>>>& jobs, std::size_t i, int step_ms);
  // ---- moments ----
  void _moment_show(const std::string& kind, std::optional<double> session_profit);
  void _moment_led_off();
  void _moment_badge_in(const std::string& kind, std::optional<double> session_profit);
  bool _moment_sound_on();
  void _on_sound_option();
  // ---- the demonstration ----
  bool _demo_blocked();
  void _demo_step(const std::string& step);
  void _demo_finish();
  void _demo_show_banner(bool show);
  void _demo_restore_numbers();

  KvaroApp& app_;
  Numbers numbers_;
  TableRead table_;
  MomentState moment_;
  SoundOption sound_;
  DemoState demo_;
  PrewarmState prewarm_;
  TestSeams seams_;
};

}  // namespace kvaro::gui
