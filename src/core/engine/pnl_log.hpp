#pragma once
// The profit of every settled bet of a session, in booking order.
//
// Append-only storage in fixed chunks that snapshots share: taking a view is
// O(1), so the engine can publish its status after every operation however
// long the session is. Thread contract: one owner (under the engine's mutex)
// appends; views may be read by any thread once they were handed over through
// a synchronising step (the status mutex). A view never sees later appends.
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace kvaro {

class PnlLog {
  static constexpr std::size_t CHUNK = 1024;
  struct Chunk {
    // Written in order before they are read: only the first size() % CHUNK
    // values of the tail (all of an older chunk) are ever read.
    std::array<double, CHUNK> values;
    std::shared_ptr<const Chunk> previous;
  };

 public:
  class View {
   public:
    View() = default;
    std::size_t size() const { return size_; }
    std::vector<double> to_vector() const {
      std::vector<double> out(size_);
      std::size_t end = size_;
      const Chunk* chunk = tail_.get();
      // The tail holds the values from the last multiple of CHUNK below size_.
      while (chunk != nullptr && end > 0) {
        const std::size_t begin = (end - 1) / CHUNK * CHUNK;
        for (std::size_t i = begin; i < end; ++i) out[i] = chunk->values[i - begin];
        end = begin;
        chunk = chunk->previous.get();
      }
      return out;
    }

   private:
    friend class PnlLog;
    View(std::shared_ptr<const Chunk> tail, std::size_t size) : tail_(std::move(tail)), size_(size) {}
    std::shared_ptr<const Chunk> tail_;
    std::size_t size_ = 0;
  };

  void push_back(double value) {
    if (size_ % CHUNK == 0) {
      // Left unset (no 8 KiB clear at the start of every session).
      auto chunk = std::make_shared_for_overwrite<Chunk>();
      chunk->previous = tail_;
      tail_ = std::move(chunk);
    }
    tail_->values[size_ % CHUNK] = value;
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double back() const { return tail_->values[(size_ - 1) % CHUNK]; }
  View view() const { return View(tail_, size_); }
  std::vector<double> to_vector() const { return view().to_vector(); }

 private:
  std::shared_ptr<Chunk> tail_;
  std::size_t size_ = 0;
};

}  // namespace kvaro
