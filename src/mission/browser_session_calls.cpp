// The session's submission, its receipt verification and its one-time confirmation,
// as the browser bet path calls them: always with the typed recommendation and
// the status the submission was issued under.
#include "core/engine/strategy_manager.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::mission {

session::SubmissionReceipt MissionRunner::submit_to_session(const SessionPtr& session,
                                                            const plan::RecommendationInput& bet,
                                                            const EngineStatus& figures,
                                                            const session::SessionStatus& issued,
                                                            std::optional<double> result_at) {
  session::SubmissionRequest request;
  request.bankroll = session::MissionValue(figures.bankroll);
  request.profit = session::MissionValue(figures.session_profit);
  request.expected_status = &issued;
  request.recommendation_guard = shared_->strategy_manager.get();
  request.result_at = result_at;
  request.admitted = [this](const std::string& signal_id, const std::string& attempt_id) {
    return risk_note_admission(signal_id, attempt_id);
  };
  request.first_target_click = [this](const std::string& signal_id, const std::string& attempt_id) {
    return risk_note_first_click(signal_id, attempt_id);
  };
  return session->submit_recommendation(bet, request);
}

bool MissionRunner::verify_with_session(const SessionPtr& session, const session::SubmissionReceipt& receipt,
                                        const plan::RecommendationInput& bet, const session::SessionStatus& issued) {
  return session->verify_submission_receipt(receipt, bet, &issued);
}

bool MissionRunner::confirm_with_session(const SessionPtr& session, const session::SubmissionReceipt& receipt,
                                         const plan::RecommendationInput& bet, const session::SessionStatus& issued) {
  return session->confirm_submission_receipt(receipt, bet, *shared_->strategy_manager, &issued);
}

}  // namespace kvaro::mission
