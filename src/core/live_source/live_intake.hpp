#pragma once
// The intake state one live page feed keeps, shared by the single collector and
// each page of the routed hub: the traffic counters, the queue of winning numbers
// for the play loop and the store of recent page-structure snapshots, with the
// store's bounds as options.
//
// Thread-safe: frames are counted and stored from the collectors' worker threads
// while the play loop waits on the queue and any thread reads the status. Each
// of the three parts has its own leaf lock; none is held while another is taken.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/live_source/live_number_queue.hpp"
#include "core/live_source/live_traffic.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

struct LiveSnapshotBounds {
  std::size_t max_snapshots = 256;                                  // kept, whatever their age
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();  // their total size
  // Once more than `prune_above` snapshots are kept, those older than
  // `prune_age` seconds go; 0 keeps them until a hard bound removes them.
  std::size_t prune_above = 0;
  double prune_age = 0.0;
  // A snapshot stored again under its key moves behind all others (the store is
  // then in the order of last storing); otherwise it keeps its place.
  bool restored_moves_last = false;
};

// The snapshots of a page feed, one per key (the page address).
class LiveSnapshotStore {
 public:
  explicit LiveSnapshotStore(LiveSnapshotBounds bounds) : bounds_(bounds) {}
  LiveSnapshotStore(const LiveSnapshotStore&) = delete;
  LiveSnapshotStore& operator=(const LiveSnapshotStore&) = delete;

  // Stores (or replaces) the snapshot of `key`, then applies the bounds: the
  // oldest snapshots go first, the one just stored never. Gives how many went
  // for the hard bounds (count or bytes); age pruning is not counted.
  std::size_t store(std::string key, std::shared_ptr<const nlohmann::json> payload, double now, std::size_t bytes)
      KVARO_EXCLUDES(mutex_);
  // The payloads stored at most `max_age` seconds before `now`, in store order.
  std::vector<std::shared_ptr<const nlohmann::json>> fresh(double now, double max_age) const KVARO_EXCLUDES(mutex_);
  std::size_t size() const KVARO_EXCLUDES(mutex_);
  std::size_t bytes() const KVARO_EXCLUDES(mutex_);

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const nlohmann::json> payload;
    double ts;
    std::size_t bytes;
  };
  const LiveSnapshotBounds bounds_;
  mutable AnnotatedMutex mutex_;
  std::vector<Entry> entries_ KVARO_GUARDED_BY(mutex_);
  std::size_t total_bytes_ KVARO_GUARDED_BY(mutex_) = 0;
};

struct LiveIntakeOptions {
  std::size_t result_queue_capacity = 256;  // beyond it the oldest number is dropped
  LiveSnapshotBounds snapshots;
};

class LiveIntake {
 public:
  explicit LiveIntake(const LiveIntakeOptions& options)
      : queue_(options.result_queue_capacity), snapshots_(options.snapshots) {}
  LiveIntake(const LiveIntake&) = delete;
  LiveIntake& operator=(const LiveIntake&) = delete;

  // Counting. A socket-open event stamps the last frame time only when asked.
  void count_open(double now, bool stamps_frame_time) KVARO_EXCLUDES(counter_mutex_);
  void count_message(const std::optional<std::string>& provider, bool provider_seen, double now)
      KVARO_EXCLUDES(counter_mutex_);
  void count_snapshot(bool has_bet_spot, double now) KVARO_EXCLUDES(counter_mutex_);

  // A recognised winning number: counted, remembered as the last one and queued.
  // Gives how many old numbers were dropped to make room (also counted). With
  // `unless_stopped`, a stopped queue takes nothing (the number is still counted).
  std::size_t take_number(int number, bool unless_stopped = false) KVARO_EXCLUDES(counter_mutex_);
  // The next queued number for the play loop (see LiveNumberQueue::wait); a number
  // taken becomes the last number.
  std::pair<std::optional<int>, double> wait_for_number(double timeout) KVARO_EXCLUDES(counter_mutex_);
  LiveNumberQueue& queue() { return queue_; }
  const LiveNumberQueue& queue() const { return queue_; }

  // Stores a page snapshot; gives (and counts) how many old ones were dropped.
  std::size_t store_snapshot(std::string key, std::shared_ptr<const nlohmann::json> payload, double now,
                             std::size_t bytes);
  std::vector<std::shared_ptr<const nlohmann::json>> fresh_snapshots(double now, double max_age) const {
    return snapshots_.fresh(now, max_age);
  }

  // A copy of the counters, and their entries in a status record (LiveTraffic).
  LiveTraffic traffic() const KVARO_EXCLUDES(counter_mutex_);
  void append_status(nlohmann::ordered_json& status, double now) const KVARO_EXCLUDES(counter_mutex_);
  std::uint64_t dropped_results() const { return dropped_results_.load(); }
  std::uint64_t dropped_snapshots() const { return dropped_snapshots_.load(); }

 private:
  LiveNumberQueue queue_;
  LiveSnapshotStore snapshots_;
  mutable AnnotatedMutex counter_mutex_;
  LiveTraffic traffic_ KVARO_GUARDED_BY(counter_mutex_);
  std::atomic<std::uint64_t> dropped_results_{0};
  std::atomic<std::uint64_t> dropped_snapshots_{0};
};

}  // namespace kvaro
