#pragma once
// What one run has read of the bet journal's settlements, kept in memory for the run and
// never written: every settlement, oldest first, found by its signal's digest. Each read
// of the journal after the first brings in only what the journal gained since, so that
// the profile store's questions of it cost what is new, not the journal's age.
//
// Thread contract: none of its own; the profile store uses it under its lock.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ledger/profile_ledger.hpp"

namespace kvaro {

class SeenSettlements {
 public:
  // Whether a pass was taken since the last forget(): the next read may start where it
  // ended.
  bool started() const { return started_; }
  // Forgets every settlement: the next read takes the journal whole.
  void forget();
  // Takes one pass: a whole one replaces what was known; another puts the settlements it
  // brings again in their place (found by their attempt) and adds the new ones.
  void take(CheckedBetPass pass);
  // The last settlement of `digest`; null when none.
  const CheckedBet* last_of(std::string_view digest) const;
  // The first settlement by the operator's word of `digest`; null when none.
  const CheckedBet* operator_word(std::string_view digest) const;
  // Every settlement whose digest is among `digests`, oldest first, each once.
  std::vector<CheckedBet> of_signals(const std::vector<std::string_view>& digests) const;

 private:
  bool started_ = false;
  std::vector<CheckedBet> bets_;
  // By digest, the place of its last settlement; by place, that of the one before it of
  // the same digest (kNone: none).
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::unordered_map<std::string, std::size_t> last_by_digest_;
  std::vector<std::size_t> earlier_;
};

}  // namespace kvaro
