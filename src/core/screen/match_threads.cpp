#include "core/screen/match_threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "core/runtime/thread_entry.hpp"
#include "core/screen/opencv_threads.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::matching {

namespace {

#if defined(__linux__)
// The kernel's struct sched_attr (sched_setattr(2)); glibc before 2.41 has neither it nor
// the calls, and the kernel's header clashes with glibc's <sched.h>.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime, sched_deadline, sched_period;
  std::uint32_t sched_util_min, sched_util_max;
};
constexpr std::uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK
#endif

// A helper asks the scheduler for its shortest slice (Linux 6.12 on; older kernels take
// the request and keep their own). Helpers sleep between the passes of a read and are
// woken for each; beside threads that keep every core busy, a thread with a shorter slice
// gets a core back sooner, so a pass less often waits on an item held by a helper that
// has none. Its share of the processor is the same. The calling thread keeps its own
// slice (a shorter one there measured worse). The policy, nice value and flags stay as
// they are; a thread of another policy is left alone.
void ask_short_slice() {
#if defined(__linux__)
  constexpr std::uint64_t kShortSliceNs = 100'000;
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return;
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return;
  SchedAttr want{};
  want.size = sizeof want;
  want.sched_policy = attr.sched_policy;
  want.sched_flags = attr.sched_flags & kResetOnFork;
  want.sched_nice = attr.sched_nice;
  want.sched_runtime = kShortSliceNs;
  syscall(SYS_sched_setattr, 0, &want, 0);
#endif
}

// One share_work call: the helpers that took it run `work` until the caller closes it.
struct Job {
  explicit Job(const std::function<void()>& w) : work(&w) {}
  const std::function<void()>* work;
  AnnotatedMutex mutex;
  std::condition_variable_any finished;
  int running KVARO_GUARDED_BY(mutex) = 0;
  bool closed KVARO_GUARDED_BY(mutex) = false;  // no copy starts any more
  std::exception_ptr error KVARO_GUARDED_BY(mutex);
};

class Helpers {
 public:
  ~Helpers() {
    std::vector<std::thread> threads;
    {
      AnnotatedLock lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  // Queues `copies` offers of the job, starting the threads they need.
  void offer(const std::shared_ptr<Job>& job, int copies) {
    {
      AnnotatedLock lock(mutex_);
      if (stopping_) return;
      for (int i = 0; i < copies; ++i) offers_.push_back(job);
      while (static_cast<int>(offers_.size()) > idle_ && static_cast<int>(threads_.size()) < kMaxHelperThreads) {
        ++idle_;
        threads_.push_back(start_thread("MatchHelper", [this] { serve(); }));
      }
    }
    wake_.notify_all();
  }

  // Takes back the offers of the job no helper has taken.
  void withdraw(const std::shared_ptr<Job>& job) {
    AnnotatedLock lock(mutex_);
    offers_.erase(std::remove(offers_.begin(), offers_.end(), job), offers_.end());
  }

  int started() {
    AnnotatedLock lock(mutex_);
    return static_cast<int>(threads_.size());
  }

 private:
  void serve() {
    ask_short_slice();
    AnnotatedUniqueLock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&]() KVARO_REQUIRES(mutex_) { return stopping_ || !offers_.empty(); });
      if (stopping_) return;
      const std::shared_ptr<Job> job = std::move(offers_.front());
      offers_.pop_front();
      --idle_;
      lock.unlock();
      run(*job);
      lock.lock();
      ++idle_;
    }
  }

  static void run(Job& job) {
    {
      AnnotatedLock lock(job.mutex);
      if (job.closed) return;
      ++job.running;
    }
    std::exception_ptr error;
    try {
      const OpenCvOnThisThread scope;
      (*job.work)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      AnnotatedLock lock(job.mutex);
      if (error && !job.error) job.error = error;
      --job.running;
    }
    job.finished.notify_all();
  }

  AnnotatedMutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::shared_ptr<Job>> offers_ KVARO_GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ KVARO_GUARDED_BY(mutex_);
  int idle_ KVARO_GUARDED_BY(mutex_) = 0;  // threads not running a job
  bool stopping_ KVARO_GUARDED_BY(mutex_) = false;
};

Helpers& helpers_of_process() {
  static Helpers helpers;
  return helpers;
}

}  // namespace

void share_work(int helpers, const std::function<void()>& work) {
  if (helpers <= 0) {
    work();
    return;
  }
  Helpers& pool = helpers_of_process();
  const auto job = std::make_shared<Job>(work);
  pool.offer(job, std::min(helpers, kMaxHelperThreads));
  std::exception_ptr error;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  // The work is done or taken: copies not started yet must not start on it.
  pool.withdraw(job);
  {
    AnnotatedUniqueLock lock(job->mutex);
    job->closed = true;
    job->finished.wait(lock, [&]() KVARO_REQUIRES(job->mutex) { return job->running == 0; });
    if (!error) error = job->error;
  }
  if (error) std::rethrow_exception(error);
}

int helper_threads() { return helpers_of_process().started(); }

}  // namespace kvaro::matching
