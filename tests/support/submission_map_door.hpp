#pragma once
// The tests' door for a recommendation given as a hand-made map (a malformed
// one included): the session's submission with the map read by the plan
// compiler, as a recommendation read from text would be. The program submits
// typed recommendations only.
#include <nlohmann/json.hpp>

#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session::testing {
struct SubmissionMapDoor {
  static SubmissionReceipt submit(SingleTableSession& session, const nlohmann::ordered_json& recommendation,
                                  const SubmissionRequest& request = {}) {
    return session.submit_entry(SubmittedRecommendation(std::in_place_type<nlohmann::ordered_json>, recommendation),
                                request);
  }
};
}  // namespace kvaro::session::testing
