#pragma once
// The window's reactions to what happens at the table (a table read, a bet confirmed, a
// new number, a settled bet, a strategy's change of state), the goal and stop moments
// with their optional sound, and the reactions demonstration. The behaviour lives in
// KvaroApp's methods defined beside this header; these are their constants and the
// functions that need no window.
//
// Thread contract: the Tk thread, except play_sound's playback, which runs on a thread
// of its own and touches nothing of the window.
#include <array>
#include <filesystem>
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
