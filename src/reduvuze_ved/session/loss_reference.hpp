#pragma once
// LossReference: the balance a mission's stop loss is measured from.
//
// The session owner holds one. Admission fixes the reference on the first
// plan the balance covers; an Original-zero mission also keeps the footer
// balance it started from. Each comes with the fraction of it that the stop
// loss may take (none: the stop loss stays as configured). A submission that
// wrote no attempt puts the references back as they were.
//
// Thread contract: the fields are guarded by the session's own recursive
// mutex, which every member takes for its read or change, also when the
// session already holds it (no lock is added to the session's order).
#include <optional>

#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro::session {

class LossReference {
 public:
  // `owner` is the session's mutex, which guards the references.
  explicit LossReference(AnnotatedRecursiveMutex& owner) : owner_(owner) {}
  LossReference(const LossReference&) = delete;
  LossReference& operator=(const LossReference&) = delete;

  // A new mission: no reference yet, both fractions `stop_pct`.
  void start(const std::optional<Decimal>& stop_pct);

  // The admission's reference and its stop fraction.
  std::optional<Decimal> reference() const;
  // Fixes the admission's reference; an Original-zero mission's own
  // reference follows it.
  void fix(const Decimal& reference, bool original_zero);
  std::optional<Decimal> stop_pct() const;
  void set_stop_pct(const std::optional<Decimal>& stop_pct);

  // The Original-zero mission's reference and its stop fraction.
  std::optional<Decimal> zero_reference() const;
  void set_zero_reference(const Decimal& reference);
  std::optional<Decimal> zero_stop_pct() const;

  // Puts both references back as a submission found them.
  void restore(const std::optional<Decimal>& reference, const std::optional<Decimal>& zero_reference);

 private:
  AnnotatedRecursiveMutex& owner_;
  std::optional<Decimal> reference_ KVARO_GUARDED_BY(owner_);
  std::optional<Decimal> stop_pct_ KVARO_GUARDED_BY(owner_);
  std::optional<Decimal> zero_reference_ KVARO_GUARDED_BY(owner_);
  std::optional<Decimal> zero_stop_pct_ KVARO_GUARDED_BY(owner_);
};

}  // namespace kvaro::session
