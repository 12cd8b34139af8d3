#include "reduvuze_ved/session/mission_identity.hpp"

namespace kvaro::session {

void MissionIdentity::start(const std::string& id, const MissionMode& mode,
                            const std::optional<AdmissionSettings>& frozen) {
  AnnotatedRecursiveLock lock(owner_);
  id_ = id;
  mode_ = mode;
  frozen_ = frozen;
}

void MissionIdentity::end() {
  AnnotatedRecursiveLock lock(owner_);
  id_.clear();
}

void MissionIdentity::end_refused() {
  AnnotatedRecursiveLock lock(owner_);
  id_.clear();
  mode_.observation = false;
}

void MissionIdentity::stop() {
  AnnotatedRecursiveLock lock(owner_);
  id_.clear();
  mode_.observation = false;
  mode_.continuous = false;
}

std::string MissionIdentity::id() const {
  AnnotatedRecursiveLock lock(owner_);
  return id_;
}

bool MissionIdentity::active() const {
  AnnotatedRecursiveLock lock(owner_);
  return !id_.empty();
}

bool MissionIdentity::observation() const {
  AnnotatedRecursiveLock lock(owner_);
  return mode_.observation;
}

bool MissionIdentity::continuous() const {
  AnnotatedRecursiveLock lock(owner_);
  return mode_.continuous;
}

void MissionIdentity::set_continuous(bool continuous) {
  AnnotatedRecursiveLock lock(owner_);
  mode_.continuous = continuous;
}

bool MissionIdentity::original_zero() const {
  AnnotatedRecursiveLock lock(owner_);
  return mode_.original_zero;
}

bool MissionIdentity::original_zero_unconsented() const {
  AnnotatedRecursiveLock lock(owner_);
  return mode_.original_zero && !mode_.original_zero_opt_in;
}

std::optional<AdmissionSettings> MissionIdentity::frozen_settings() const {
  AnnotatedRecursiveLock lock(owner_);
  return frozen_;
}

bool MissionIdentity::claim_signal(const std::string& signal_id) {
  AnnotatedRecursiveLock lock(owner_);
  return signals_.insert(signal_id).second;
}

void MissionIdentity::mark_signal(const std::string& signal_id) {
  AnnotatedRecursiveLock lock(owner_);
  signals_.insert(signal_id);
}

void MissionIdentity::release_signal(const std::string& signal_id) {
  AnnotatedRecursiveLock lock(owner_);
  signals_.erase(signal_id);
}

bool MissionIdentity::has_signal(const std::string& signal_id) const {
  AnnotatedRecursiveLock lock(owner_);
  return signals_.contains(signal_id);
}

}  // namespace kvaro::session
