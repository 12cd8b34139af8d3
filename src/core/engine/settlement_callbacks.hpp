#pragma once
// The settlement callbacks that the browser session registers for its
// confirmed attempts, one per strategy key, and those left over from an earlier
// session (the orphans). Both maps keep insertion order; a new registration for
// a key replaces the earlier one in its place.
//
// Thread contract: every operation takes the object's own mutex, a leaf lock
// (nothing else is taken while it is held and no callback runs under it), so
// registrations may come with or without the engine's lock while the number
// thread removes callbacks. A callback is removed before it is called, so each
// runs at most once.
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/strategy_set.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

// Takes the winning number; runs outside the engine's lock.
using SettlementCallback = std::function<void(int number)>;

class SettlementCallbacks {
 public:
  using Entry = std::pair<std::string, SettlementCallback>;

  void register_callback(std::string strategy, SettlementCallback callback) KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    put(pending_, std::move(strategy), std::move(callback));
    count_changed();
  }

  // Session start: every pending callback becomes an orphan (replacing an
  // orphan of the same key); the pending map is emptied.
  void move_pending_to_orphans() KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    for (Entry& e : pending_) put(orphans_, std::move(e.first), std::move(e.second));
    pending_.clear();
    count_changed();
  }

  // Removes and returns, in insertion order, the orphans whose key is not deferred.
  std::vector<Entry> take_orphans(const StrategySet& defer) KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    std::vector<Entry> taken;
    std::vector<Entry> kept;
    for (Entry& e : orphans_) (defer.contains(e.first) ? kept : taken).push_back(std::move(e));
    orphans_ = std::move(kept);
    count_changed();
    return taken;
  }

  // Removes and returns the pending callback of the key, if any.
  std::optional<SettlementCallback> take(std::string_view strategy) KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->first == strategy) {
        SettlementCallback cb = std::move(it->second);
        pending_.erase(it);
        count_changed();
        return cb;
      }
    }
    return std::nullopt;
  }

  // No pending callback and no orphan. Asked on every number, so without the
  // lock: the count is stored under it after every change.
  bool empty() const KVARO_EXCLUDES(mutex_) { return count_.load(std::memory_order_acquire) == 0; }
  bool has_pending() const KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    return !pending_.empty();
  }
  std::vector<std::string> pending_keys() const KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    return keys_of(pending_);
  }
  std::vector<std::string> orphan_keys() const KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    return keys_of(orphans_);
  }

 private:
  void count_changed() KVARO_REQUIRES(mutex_) {
    count_.store(pending_.size() + orphans_.size(), std::memory_order_release);
  }
  static void put(std::vector<Entry>& map, std::string key, SettlementCallback cb) {
    for (Entry& e : map) {
      if (e.first == key) {
        e.second = std::move(cb);
        return;
      }
    }
    map.emplace_back(std::move(key), std::move(cb));
  }
  static std::vector<std::string> keys_of(const std::vector<Entry>& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const Entry& e : map) keys.push_back(e.first);
    return keys;
  }

  mutable AnnotatedMutex mutex_;
  std::vector<Entry> pending_ KVARO_GUARDED_BY(mutex_);
  std::vector<Entry> orphans_ KVARO_GUARDED_BY(mutex_);
  std::atomic<std::size_t> count_{0};  // pending_.size() + orphans_.size()
};

}  // namespace kvaro
