#pragma once
// MissionIdentity: which mission runs, in which mode, and the signals this
// session has taken for a bet.
//
// The session owner holds one. A mission has an id (empty: none runs), its
// mode (an observation mission bets nothing, a continuous one keeps going
// past the limits it absorbs, an Original-zero one bets only with the
// operator's opt-in) and the admission settings frozen at its start. Ending a
// mission forgets its id; its mode stays for the status until a stop or the
// next start. A signal taken once is refused again for the whole session
// unless it is given back.
//
// Thread contract: the fields are guarded by the session's own recursive
// mutex, which every member takes for its read or change, also when the
// session already holds it (no lock is added to the session's order).
#include <optional>
#include <set>
#include <string>

#include "core/admission/admission_settings.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::session {

// A mission's mode, fixed at its start.
struct MissionMode {
  bool observation = false;
  bool continuous = false;
  bool original_zero = false;
  bool original_zero_opt_in = false;
};

class MissionIdentity {
 public:
  // `owner` is the session's mutex, which guards the mission.
  explicit MissionIdentity(AnnotatedRecursiveMutex& owner) : owner_(owner) {}
  MissionIdentity(const MissionIdentity&) = delete;
  MissionIdentity& operator=(const MissionIdentity&) = delete;

  void start(const std::string& id, const MissionMode& mode, const std::optional<AdmissionSettings>& frozen);
  // Forgets the id.
  void end();
  // A refusal that ends the mission ends its observation too.
  void end_refused();
  // The operator's stop: the id, the observation and the continuous mode.
  void stop();

  std::string id() const;
  bool active() const;
  bool observation() const;
  bool continuous() const;
  // Set before the start for the settings it freezes, put back if that fails.
  void set_continuous(bool continuous);
  bool original_zero() const;
  // An Original-zero mission without the operator's opt-in may not bet.
  bool original_zero_unconsented() const;
  std::optional<AdmissionSettings> frozen_settings() const;

  // Takes `signal_id`; false when it was already taken.
  bool claim_signal(const std::string& signal_id);
  void mark_signal(const std::string& signal_id);
  void release_signal(const std::string& signal_id);
  bool has_signal(const std::string& signal_id) const;

 private:
  AnnotatedRecursiveMutex& owner_;
  std::string id_ KVARO_GUARDED_BY(owner_);
  MissionMode mode_ KVARO_GUARDED_BY(owner_);
  std::optional<AdmissionSettings> frozen_ KVARO_GUARDED_BY(owner_);
  std::set<std::string> signals_ KVARO_GUARDED_BY(owner_);
};

}  // namespace kvaro::session
