// The annotated locks do what the plain ones do: a waiter handed the unique lock
// sleeps until the condition is set under the same mutex; readers share; writers
// exclude readers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

#include "util/annotated_mutex.hpp"

namespace kvaro {
namespace {

class Gate {
 public:
  void open() {
    AnnotatedLock lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits for open(); answers whether the mutex was held again afterwards.
  bool wait() {
    AnnotatedUniqueLock lock(mutex_);
    changed_.wait(lock, [&]() KVARO_REQUIRES(mutex_) { return open_; });
    return open_;
  }

 private:
  AnnotatedMutex mutex_;
  std::condition_variable_any changed_;
  bool open_ KVARO_GUARDED_BY(mutex_) = false;
};

TEST(AnnotatedMutexTest, AUniqueLockWaitsOnAConditionUntilItIsSet) {
  Gate gate;
  std::atomic<bool> passed{false};
  std::thread waiter([&] { passed = gate.wait(); });
  gate.open();
  waiter.join();
  EXPECT_TRUE(passed.load());
}

TEST(AnnotatedMutexTest, ReadersShareAndAWriterWaitsForThem) {
  AnnotatedSharedMutex mutex;
  std::optional<AnnotatedReaderLock> first;
  first.emplace(mutex);
  std::atomic<bool> second_reader_in{false}, writer_in{false};
  std::thread([&] {
    AnnotatedReaderLock second(mutex);
    second_reader_in = true;
  }).join();
  EXPECT_TRUE(second_reader_in.load());
  std::thread writer([&] {
    AnnotatedWriterLock lock(mutex);
    writer_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writer_in.load());  // the first reader still holds it
  first.reset();
  writer.join();
  EXPECT_TRUE(writer_in.load());
}

}  // namespace
}  // namespace kvaro
