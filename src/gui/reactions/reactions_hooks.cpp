// The window's side of the reactions: it makes them with itself, hands them the numbers
// and the events its handlers receive, and forwards what the main screen, the compact
// view and the mission's start and end ask of them.
#include "gui/reactions/reactions.hpp"

namespace kvaro::gui {

void KvaroApp::_create_reactions() { reactions_ = std::make_shared<Reactions>(*this); }

const std::vector<int>& KvaroApp::last_numbers() const { return reactions_->last_numbers(); }

void KvaroApp::_append_number(int number) { reactions_->append_number(number); }

bool KvaroApp::moment_on_show() const {
  const std::optional<std::string>& active = reactions_->moment_active();
  return active && !active->empty();
}

void KvaroApp::_moment_clear() { reactions_->moment_clear(); }

void KvaroApp::_moment_mission_end(const std::string& reason, double session_profit) {
  reactions_->moment_mission_end(reason, session_profit);
}

void KvaroApp::_react_number() { reactions_->react_number(); }

void KvaroApp::_react_bet_confirmed() { reactions_->react_bet_confirmed(); }

void KvaroApp::_react_settled(const mission::Settled& settled) { reactions_->react_settled(settled); }

void KvaroApp::_react_table_shown() { reactions_->react_table_shown(); }

bool KvaroApp::_react_table_read(const nlohmann::ordered_json& live) { return reactions_->react_table_read(live); }

bool KvaroApp::_profit_counting() { return reactions_->profit_counting(); }

std::optional<PillSnapshot> KvaroApp::_pill_snapshot(const std::string& key, const StrategyCard& card) {
  return reactions_->pill_snapshot(key, card);
}

void KvaroApp::_react_pill(const std::string& key, const StrategyCard& card, const PillSnapshot& before) {
  reactions_->react_pill(key, card, before);
}

bool KvaroApp::_pill_animating(const std::string& key) { return reactions_->pill_animating(key); }

void KvaroApp::_create_sound_option(tk::Widget& parent) { reactions_->create_sound_option(parent); }

void KvaroApp::_prewarm_reaction_frames() { reactions_->prewarm_frames(); }

void KvaroApp::_run_reaction_demo() { reactions_->run_demo(); }

}  // namespace kvaro::gui
