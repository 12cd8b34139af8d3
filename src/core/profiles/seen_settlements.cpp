#include "core/profiles/seen_settlements.hpp"

#include <algorithm>

namespace kvaro {

void SeenSettlements::forget() {
  started_ = false;
  bets_.clear();
  by_digest_.clear();
  by_attempt_.clear();
}

void SeenSettlements::take(CheckedBetPass pass) {
  if (pass.whole) forget();
  started_ = true;
  bets_.reserve(bets_.size() + pass.bets.size());
  for (CheckedBet& bet : pass.bets) {
    if (!bet.attempt_id.empty()) {
      if (const auto at = by_attempt_.find(bet.attempt_id); at != by_attempt_.end()) {
        // Its attempt's settlement in its new form (its signal is the attempt's own).
        bets_[at->second] = std::move(bet);
        continue;
      }
      by_attempt_.emplace(bet.attempt_id, bets_.size());
    }
    by_digest_[bet.signal_digest].push_back(bets_.size());
    bets_.push_back(std::move(bet));
  }
}

const CheckedBet* SeenSettlements::last_of(std::string_view digest) const {
  const auto at = by_digest_.find(std::string(digest));
  return at == by_digest_.end() ? nullptr : &bets_[at->second.back()];
}

const CheckedBet* SeenSettlements::operator_word(std::string_view digest) const {
  const auto at = by_digest_.find(std::string(digest));
  if (at == by_digest_.end()) return nullptr;
  for (const std::size_t i : at->second)
    if (bets_[i].by_operator) return &bets_[i];
  return nullptr;
}

std::vector<CheckedBet> SeenSettlements::of_signals(const std::vector<std::string_view>& digests) const {
  std::vector<std::size_t> places;
  for (const std::string_view digest : digests)
    if (const auto at = by_digest_.find(std::string(digest)); at != by_digest_.end())
      places.insert(places.end(), at->second.begin(), at->second.end());
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  std::vector<CheckedBet> out;
  out.reserve(places.size());
  for (const std::size_t i : places) out.push_back(bets_[i]);
  return out;
}

}  // namespace kvaro
