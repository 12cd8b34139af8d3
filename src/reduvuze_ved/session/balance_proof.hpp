#pragma once
// BalanceProof: what the session knows of the table's balance.
//
// The session owner holds one. It keeps the bankroll (debited by each real
// attempt's total, credited by its settlement), the balance evidence that
// admission judges (stated by the mission, or read from the table's footer),
// and whether the last footer read left the balance unproven.
//
// Thread contract: the fields are guarded by the session's own recursive
// mutex, which every member takes for its read or change, also when the
// session already holds it (no lock is added to the session's order).
#include <optional>

#include "core/admission/balance_evidence.hpp"
#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro::session {

class BalanceProof {
 public:
  // `owner` is the session's mutex, which guards the balance.
  explicit BalanceProof(AnnotatedRecursiveMutex& owner) : owner_(owner) {}
  BalanceProof(const BalanceProof&) = delete;
  BalanceProof& operator=(const BalanceProof&) = delete;

  // A new mission's balance: its bankroll is the evidence (proof only when
  // `read_from_table`), and the bankroll, once known, only ever falls.
  void start(const std::optional<Decimal>& bankroll, bool read_from_table);
  std::optional<Decimal> bankroll() const;
  void set_bankroll(const Decimal& bankroll);
  // Move a known bankroll by a real attempt's total or its settlement.
  void debit(const Decimal& amount);
  void credit(const Decimal& amount);

  BalanceEvidence evidence() const;
  // A usable balance just read from the table's footer: it becomes the
  // bankroll, and the evidence unless the evidence is already proof.
  void record_reading(const Decimal& value);
  // Whether the last footer read left the balance unproven.
  bool unknown() const;
  void set_unknown(bool unknown);

 private:
  AnnotatedRecursiveMutex& owner_;
  std::optional<Decimal> bankroll_ KVARO_GUARDED_BY(owner_) = Decimal();
  bool bankroll_initialized_ KVARO_GUARDED_BY(owner_) = false;
  BalanceEvidence evidence_ KVARO_GUARDED_BY(owner_);
  bool unknown_ KVARO_GUARDED_BY(owner_) = false;
};

}  // namespace kvaro::session
