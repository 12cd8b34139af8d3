#include "reduvuze_ved/session/real_bet_consent.hpp"

namespace kvaro::session {

void RealBetConsent::grant(const std::string& session_id, const std::string& map_hash, const std::string& mission_id) {
  AnnotatedRecursiveLock lock(owner_);
  scope_.emplace(session_id, map_hash, mission_id);
}

void RealBetConsent::withdraw() {
  AnnotatedRecursiveLock lock(owner_);
  scope_.reset();
}

bool RealBetConsent::given() const {
  AnnotatedRecursiveLock lock(owner_);
  return scope_.has_value();
}

bool RealBetConsent::covers(const std::string& session_id, const std::string& map_hash,
                            const std::string& mission_id) const {
  AnnotatedRecursiveLock lock(owner_);
  return scope_ == std::make_tuple(session_id, map_hash, mission_id);
}

std::optional<RealBetConsent::Scope> RealBetConsent::scope() const {
  AnnotatedRecursiveLock lock(owner_);
  return scope_;
}

}  // namespace kvaro::session
