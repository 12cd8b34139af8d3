#pragma once
// The one-click flow's shared state rules, pure: the texts and constants every step of
// the flow uses, the four-line guide's decision, the operator text without its internal
// reason code, and the two checks the window makes before a step goes on (is this
// continuation still the current run, is the previous mission still ending).
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/mission/mission_texts.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"

namespace kvaro::session {
struct SessionStatus;
}  // namespace kvaro::session

namespace kvaro::gui::one_click {

inline constexpr std::array<std::string_view, 4> GUIDE_STEPS = {
    "1. Faça login na Calvora", "2. Abra a Roleta Brasileira", "3. Mesa detectada — clique COMEÇAR",
    "4. Apostando (real)"};
inline constexpr double AUTO_DETECT_RETRY_SECONDS = 10.0;
// The note of a COMEÇAR that opens the browser.
inline constexpr std::string_view OPENING_TEXT =
    "Abrindo o Chromium… faça login na Calvora e abra a Roleta Brasileira.";
// The note of a COMEÇAR whose table detection ended without a table.
inline constexpr std::string_view TABLE_NOT_FOUND_TEXT =
    "Mesa não detectada. Deixe a Roleta Brasileira aberta e clique COMEÇAR.";
inline constexpr std::string_view LIMITS_FLAG = "one_click_limits_saved";
inline constexpr int PANEL_WRAP = 130;
// The stop texts are the window's (gui/mission): the stop request shows them too.
using gui::FORCED_STOP_TEXT;
using gui::STOPPED_TEXT;
using gui::STOPPING_TEXT;

// The stages of one COMEÇAR; none (no value) while no sequence runs. Compared as
// values; the text is for test output and log lines only.
enum class OneClickStage { detect, balance, arm };
inline constexpr std::array<OneClickStage, 3> ALL_ONE_CLICK_STAGES = {OneClickStage::detect, OneClickStage::balance,
                                                                      OneClickStage::arm};
std::string_view to_text(OneClickStage stage);
// The stage an exact text names; none for any other text (no trimming, no case
// folding).
std::optional<OneClickStage> one_click_stage_from_text(std::string_view text);
std::ostream& operator<<(std::ostream& out, OneClickStage stage);

// An attempt that is still open (the journal's pending states).
bool is_pending_state(const std::optional<journal::AttemptState>& attempt_state);

// What the guide is told; every flag false and no stage by default.
struct GuideInputs {
  bool browser_open = false;
  bool busy = false;
  bool roulette_seen = false;
  bool table_ready = false;
  bool running = false;
  bool real_on = false;
  bool observation = false;
  bool pending = false;
  bool stopping = false;
  std::optional<OneClickStage> stage;
};

// The guide's current step (0 to 3, an index of GUIDE_STEPS; never 1: the line "2. Abra
// a Roleta Brasileira" is only ever shown done or not yet reached) and its message.
struct GuideState {
  int step = 0;
  std::string_view message;
  friend bool operator==(const GuideState&, const GuideState&) = default;
};

GuideState guide_state(const GuideInputs& in);

// The message with every internal code in parentheses, "(snake_case)", removed together
// with the white space before it; no value gives the empty text. Nothing else is trimmed.
std::string user_text(std::optional<std::string_view> message);

// The note of a COMEÇAR whose table detection ended without a table: the tables it
// names (SingleTableSession::detection_tables) when it could not choose between them
// ("table_ambiguous") or found them all in tabs behind ("table_not_in_front"), with
// what to do; otherwise the general "Mesa não detectada…".
std::string detection_refusal_text(std::string_view code, const std::vector<std::string>& tables);

// A continuation that started with `token` and expects `stage` may go on: the window is
// not closing, the run token has not moved and the stage is still the expected one.
bool one_click_valid(bool closing, std::uint64_t current_token, const std::optional<OneClickStage>& current_stage,
                     std::uint64_t token, const std::optional<OneClickStage>& stage);

// What the window knows about the previous mission's end.
struct MissionFlags {
  bool running = false;       // a mission runs
  bool armed = false;         // the window is still armed
  bool thread_alive = false;  // the mission thread exists and is alive
};

// The previous mission is still ending: never while one runs; otherwise while the window
// is armed, the mission thread lives, or the session (null: none) still holds a mission
// or real betting.
bool one_click_stopping(const MissionFlags& flags, const session::SessionStatus* status);

}  // namespace kvaro::gui::one_click
