#include "core/profiles/seen_settlements.hpp"

#include <algorithm>

namespace kvaro {

void SeenSettlements::forget() {
  started_ = false;
  bets_.clear();
  last_by_digest_.clear();
  earlier_.clear();
}

void SeenSettlements::take(CheckedBetPass pass) {
  if (pass.whole) forget();
  started_ = true;
  // A later pass grows them as vectors grow: an exact reserve would move the whole run's
  // settlements at each one.
  if (pass.whole) {
    bets_.reserve(pass.bets.size());
    last_by_digest_.reserve(pass.bets.size());
    earlier_.reserve(pass.bets.size());
  }
  for (std::size_t n = 0; n < pass.bets.size(); ++n) {
    CheckedBet& bet = pass.bets[n];
    if (n < pass.again) {
      // Its attempt's settlement in its new form (its signal is the attempt's own), found
      // from the newest: a journal's settlement hardly ever changes once read.
      const auto same = std::find_if(bets_.rbegin(), bets_.rend(), [&](const CheckedBet& b) {
        return b.attempt_id == bet.attempt_id && b.signal_digest == bet.signal_digest;
      });
      if (same != bets_.rend()) {
        *same = std::move(bet);
        continue;
      }
    }
    const auto [last, first] = last_by_digest_.try_emplace(bet.signal_digest, bets_.size());
    earlier_.push_back(first ? kNone : last->second);
    last->second = bets_.size();
    bets_.push_back(std::move(bet));
  }
}

const CheckedBet* SeenSettlements::last_of(std::string_view digest) const {
  const auto at = last_by_digest_.find(std::string(digest));
  return at == last_by_digest_.end() ? nullptr : &bets_[at->second];
}

const CheckedBet* SeenSettlements::operator_word(std::string_view digest) const {
  const auto at = last_by_digest_.find(std::string(digest));
  const CheckedBet* first = nullptr;
  for (std::size_t i = at == last_by_digest_.end() ? kNone : at->second; i != kNone; i = earlier_[i])
    if (bets_[i].by_operator) first = &bets_[i];
  return first;
}

std::vector<CheckedBet> SeenSettlements::of_signals(const std::vector<std::string_view>& digests) const {
  std::vector<std::size_t> places;
  for (const std::string_view digest : digests)
    if (const auto at = last_by_digest_.find(std::string(digest)); at != last_by_digest_.end())
      for (std::size_t i = at->second; i != kNone; i = earlier_[i]) places.push_back(i);
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  std::vector<CheckedBet> out;
  out.reserve(places.size());
  for (const std::size_t i : places) out.push_back(bets_[i]);
  return out;
}

}  // namespace kvaro
