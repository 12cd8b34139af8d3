#pragma once
// A map from text keys that keeps its entries in insertion order, as a Python
// dict does: assigning an existing key keeps its place, a new key goes to the
// end, and iteration follows that order. Lookups are hashed, so loading a file
// with many thousands of keys stays linear.
//
// generation() names the map's entries up to appends: it changes whenever an
// entry is removed or changes its value (and on copying), never when a new key is
// appended, and it travels with the entries when the map is moved. While it stays
// the same, an iterator to an entry stays valid and every entry after it is new.
//
// Not thread-safe; the owner guards it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kvaro {

template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<const std::string, V>;
  using const_iterator = typename std::list<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(const OrderedMap& other) : entries_(other.entries_) { reindex(); }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) *this = OrderedMap(other);
    return *this;
  }
  OrderedMap(OrderedMap&& other) noexcept
      : entries_(std::move(other.entries_)), index_(std::move(other.index_)), generation_(other.generation_) {
    other.clear();
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept {
    if (this != &other) {
      entries_ = std::move(other.entries_);
      index_ = std::move(other.index_);
      generation_ = other.generation_;
      other.clear();
    }
    return *this;
  }

  std::uint64_t generation() const { return generation_; }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return index_.contains(std::string(key)); }

  // The value of `key`, or nullptr.
  const V* find(std::string_view key) const {
    const auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &it->second->second;
  }

  // map[key] = value.
  void set(const std::string& key, V value) {
    if (const auto it = index_.find(key); it != index_.end()) {
      if (!(it->second->second == value)) {
        it->second->second = std::move(value);
        generation_ = next_generation();
      }
      return;
    }
    entries_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(entries_.end()));
  }

  // Removes `key`; true when it was there.
  bool erase(std::string_view key) {
    const auto it = index_.find(std::string(key));
    if (it == index_.end()) return false;
    entries_.erase(it->second);
    index_.erase(it);
    generation_ = next_generation();
    return true;
  }

  // Keeps the entries for which keep(key, value) is true, in their order.
  template <class Pred>
  void retain(Pred keep) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (keep(it->first, it->second)) {
        ++it;
      } else {
        index_.erase(it->first);
        it = entries_.erase(it);
        generation_ = next_generation();
      }
    }
  }

  void clear() {
    entries_.clear();
    index_.clear();
    generation_ = next_generation();
  }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Same entries in the same order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  void reindex() {
    index_.clear();
    index_.reserve(entries_.size());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) index_.emplace(it->first, it);
  }

  static std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
  }

  std::list<value_type> entries_;
  std::unordered_map<std::string, typename std::list<value_type>::iterator> index_;
  std::uint64_t generation_ = next_generation();
};

}  // namespace kvaro
