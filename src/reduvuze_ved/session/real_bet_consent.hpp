#pragma once
// RealBetConsent: the operator's consent to real bets for one mission.
//
// The session owner holds one. A consent names the session, the bound table's
// map hash and the mission it was given for; it holds only while all three are
// still the session's own, and any revocation withdraws it.
//
// Thread contract: the consent is guarded by the session's own recursive
// mutex, which every member takes for its read or change, also when the
// session already holds it (no lock is added to the session's order).
#include <optional>
#include <string>
#include <tuple>

#include "util/annotated_mutex.hpp"

namespace kvaro::session {

class RealBetConsent {
 public:
  // (session id, map hash, mission id).
  using Scope = std::tuple<std::string, std::string, std::string>;

  // `owner` is the session's mutex, which guards the consent.
  explicit RealBetConsent(AnnotatedRecursiveMutex& owner) : owner_(owner) {}
  RealBetConsent(const RealBetConsent&) = delete;
  RealBetConsent& operator=(const RealBetConsent&) = delete;

  void grant(const std::string& session_id, const std::string& map_hash, const std::string& mission_id);
  void withdraw();
  bool given() const;
  // True only for a consent given for exactly this session, table and mission.
  bool covers(const std::string& session_id, const std::string& map_hash, const std::string& mission_id) const;
  std::optional<Scope> scope() const;

 private:
  AnnotatedRecursiveMutex& owner_;
  std::optional<Scope> scope_ KVARO_GUARDED_BY(owner_);
};

}  // namespace kvaro::session
