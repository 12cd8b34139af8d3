#include "core/live_source/live_intake.hpp"

#include <algorithm>

namespace kvaro {

// ---------------------------------------------------------------- snapshots

std::size_t LiveSnapshotStore::store(std::string key, std::shared_ptr<const nlohmann::json> payload, double now,
                                     std::size_t bytes) {
  AnnotatedLock lock(mutex_);
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (same != entries_.end()) {
    total_bytes_ -= same->bytes;
    if (bounds_.restored_moves_last) {
      entries_.erase(same);
      same = entries_.end();
    } else {
      same->payload = std::move(payload);
      same->ts = now;
      same->bytes = bytes;
    }
  }
  if (same == entries_.end()) entries_.push_back({key, std::move(payload), now, bytes});
  total_bytes_ += bytes;

  if (bounds_.prune_age > 0.0 && entries_.size() > bounds_.prune_above) {
    const double cutoff = now - bounds_.prune_age;
    std::erase_if(entries_, [&](const Entry& e) KVARO_REQUIRES(mutex_) {
      if (e.ts >= cutoff) return false;
      total_bytes_ -= e.bytes;
      return true;
    });
  }
  std::size_t dropped = 0;
  while (entries_.size() > 1 && (entries_.size() > bounds_.max_snapshots || total_bytes_ > bounds_.max_bytes)) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key == key) continue;
      if (oldest == entries_.end() || it->ts < oldest->ts) oldest = it;
      // In order of last storing the first candidate is the oldest.
      if (bounds_.restored_moves_last) break;
    }
    total_bytes_ -= oldest->bytes;
    entries_.erase(oldest);
    ++dropped;
  }
  return dropped;
}

std::vector<std::shared_ptr<const nlohmann::json>> LiveSnapshotStore::fresh(double now, double max_age) const {
  std::vector<std::shared_ptr<const nlohmann::json>> out;
  AnnotatedLock lock(mutex_);
  for (const Entry& e : entries_) {
    if (now - e.ts <= max_age) out.push_back(e.payload);
  }
  return out;
}

std::size_t LiveSnapshotStore::size() const {
  AnnotatedLock lock(mutex_);
  return entries_.size();
}

std::size_t LiveSnapshotStore::bytes() const {
  AnnotatedLock lock(mutex_);
  return total_bytes_;
}

// ---------------------------------------------------------------- intake

void LiveIntake::count_open(double now, bool stamps_frame_time) {
  AnnotatedLock lock(counter_mutex_);
  ++traffic_.ws_open_count;
  if (stamps_frame_time) traffic_.last_frame_time = now;
}

void LiveIntake::count_message(const std::optional<std::string>& provider, bool provider_seen, double now) {
  AnnotatedLock lock(counter_mutex_);
  traffic_.note_message(provider, provider_seen, now);
}

void LiveIntake::count_snapshot(bool has_bet_spot, double now) {
  AnnotatedLock lock(counter_mutex_);
  ++traffic_.dom_count;
  if (has_bet_spot) ++traffic_.dom_bet_count;
  traffic_.last_frame_time = now;
}

std::size_t LiveIntake::take_number(int number, bool unless_stopped) {
  {
    AnnotatedLock lock(counter_mutex_);
    ++traffic_.result_count;
    traffic_.last_number = number;
  }
  const std::size_t dropped = queue_.push(number, unless_stopped);
  dropped_results_ += dropped;
  return dropped;
}

std::pair<std::optional<int>, double> LiveIntake::wait_for_number(double timeout) {
  const auto result = queue_.wait(timeout);
  if (result.first) {
    AnnotatedLock lock(counter_mutex_);
    traffic_.last_number = result.first;
  }
  return result;
}

std::size_t LiveIntake::store_snapshot(std::string key, std::shared_ptr<const nlohmann::json> payload, double now,
                                       std::size_t bytes) {
  const std::size_t dropped = snapshots_.store(std::move(key), std::move(payload), now, bytes);
  dropped_snapshots_ += dropped;
  return dropped;
}

LiveTraffic LiveIntake::traffic() const {
  AnnotatedLock lock(counter_mutex_);
  return traffic_;
}

void LiveIntake::append_status(nlohmann::ordered_json& status, double now) const {
  AnnotatedLock lock(counter_mutex_);
  traffic_.append_status(status, now);
}

}  // namespace kvaro
