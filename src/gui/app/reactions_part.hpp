#pragma once
// What the window and its other parts ask of the reactions (gui/reactions): the numbers
// the table showed, the reactions the event pass runs, the goal and stop moments, and
// what the main screen and the compact view ask while they redraw (the profit count,
// the strategy cards' changes, the sound option, the frame pre-drawing and the
// demonstration). The window holds the part through this interface, made by
// make_reactions with the window; the part's class implements it in its own folder,
// which this folder does not include.
//
// Thread contract: the Tk thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mission/mission_events.hpp"

namespace kvaro::tk {
class Widget;
}  // namespace kvaro::tk

namespace kvaro::gui {

class KvaroApp;
struct StrategyCard;

// A compact strategy chip's look: its short status text, text colour and border colour.
struct ChipState {
  std::string text, text_color, border_color;
  bool operator==(const ChipState&) const = default;
};

// What a strategy card shows before a refresh (for the state-change reaction).
struct PillSnapshot {
  std::string badge_text, badge_color, stripe_color;
  ChipState chip_state;
};

class ReactionsPart {
 public:
  virtual ~ReactionsPart() = default;

  // ---- the numbers the table showed, oldest first (the demonstration's while it runs) ----
  virtual const std::vector<int>& last_numbers() const = 0;
  // Appends a shown number; the list keeps its newest LAST_NUMBERS_MAX.
  virtual void append_number(int number) = 0;

  // ---- the reactions the window's event handlers run ----
  virtual void react_number() = 0;
  virtual void react_bet_confirmed() = 0;
  virtual void react_settled(const mission::Settled& settled) = 0;
  virtual void react_table_shown() = 0;
  // The table-read reactions when `live` (the collector's status) reads as a table and
  // the last one did not; true when this call started them.
  virtual bool react_table_read(const nlohmann::ordered_json& live) = 0;
  // The goal or stop moment for the mission's end reason, once per mission.
  virtual void moment_mission_end(const std::string& reason, double session_profit) = 0;
  virtual void moment_clear() = 0;
  // "goal" or "stop" while a moment is on show.
  virtual const std::optional<std::string>& moment_active() const = 0;

  // ---- what the main screen and the compact view ask ----
  // True while the profit figures count towards a settled bet's result.
  virtual bool profit_counting() = 0;
  virtual std::optional<PillSnapshot> pill_snapshot(const std::string& key, const StrategyCard& card) = 0;
  virtual void react_pill(const std::string& key, const StrategyCard& card, const PillSnapshot& before) = 0;
  virtual bool pill_animating(const std::string& key) = 0;
  // The sound option's check box in the main screen's settings.
  virtual void create_sound_option(tk::Widget& parent) = 0;
  // Draws the number reactions' frames ahead, one job at a time.
  virtual void prewarm_frames() = 0;
  // The demonstration of every reaction and both moments (the main screen's button).
  virtual void run_demo() = 0;
};

// The reactions of `app` (gui/reactions).
std::unique_ptr<ReactionsPart> make_reactions(KvaroApp& app);

}  // namespace kvaro::gui
