// INTERIM-BETPATH: replaced by the bet path's own files.
#include "core/engine/strategy_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "util/timefmt.hpp"

namespace kvaro::gui {
void KvaroApp::_process_number_with_persistence(int) {}
void KvaroApp::_confirm_legacy_bet(std::string_view, double) {}
Recommendation KvaroApp::_recommend_with_reservation(bool) {
  Recommendation r;
  r.action = RecommendationAction::SKIP;
  r.reason = "interim";
  return r;
}
void KvaroApp::_risk_release_unclicked(const Recommendation&) {}
void KvaroApp::_reset_mission_risk_state(const Date&) {
  _risk_ledger.reset();
  _risk_session_uid = "interim";
}
void KvaroApp::_set_mission_risk_ledger(std::shared_ptr<ProfileLedger> ledger) { _risk_ledger = std::move(ledger); }
}  // namespace kvaro::gui
