#pragma once
// A mutex the compiler can follow. Under clang, -Wthread-safety checks that
// every field marked KVARO_GUARDED_BY(m) is touched only with m held and that
// every function marked KVARO_REQUIRES(m) is called only with m held; other
// compilers see plain declarations (the attributes expand to nothing).
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define KVARO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KVARO_THREAD_ATTRIBUTE(x)
#endif

#define KVARO_CAPABILITY(name) KVARO_THREAD_ATTRIBUTE(capability(name))
#define KVARO_SCOPED_CAPABILITY KVARO_THREAD_ATTRIBUTE(scoped_lockable)
#define KVARO_GUARDED_BY(m) KVARO_THREAD_ATTRIBUTE(guarded_by(m))
#define KVARO_REQUIRES(...) KVARO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define KVARO_ACQUIRE(...) KVARO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define KVARO_RELEASE(...) KVARO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define KVARO_TRY_ACQUIRE(...) KVARO_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define KVARO_EXCLUDES(...) KVARO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define KVARO_PT_GUARDED_BY(m) KVARO_THREAD_ATTRIBUTE(pt_guarded_by(m))
#define KVARO_REQUIRES_SHARED(...) KVARO_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define KVARO_ACQUIRE_SHARED(...) KVARO_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define KVARO_RELEASE_SHARED(...) KVARO_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define KVARO_RELEASE_GENERIC(...) KVARO_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define KVARO_RETURN_CAPABILITY(m) KVARO_THREAD_ATTRIBUTE(lock_returned(m))
// Lock order between mutexes: a mutex declared KVARO_ACQUIRED_BEFORE(b) is taken
// before b whenever both are held (checked with -Wthread-safety-beta; the order is
// written down here in any case).
#define KVARO_ACQUIRED_BEFORE(...) KVARO_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define KVARO_ACQUIRED_AFTER(...) KVARO_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
// For the few functions whose locking the analysis cannot follow (a lock
// handed to a scope object the caller keeps, reads of atomic members only);
// each use says why.
#define KVARO_NO_THREAD_SAFETY_ANALYSIS KVARO_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace kvaro {

// BasicMutex is std::mutex or std::recursive_mutex.
template <class BasicMutex>
class KVARO_CAPABILITY("mutex") BasicAnnotatedMutex {
 public:
  void lock() KVARO_ACQUIRE() { m_.lock(); }
  void unlock() KVARO_RELEASE() { m_.unlock(); }
  bool try_lock() KVARO_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  BasicMutex m_;
};
using AnnotatedMutex = BasicAnnotatedMutex<std::mutex>;
// Re-entered by the thread that holds it. The analysis does not know re-entry: taking
// it twice in one function is reported, so re-entry happens only across calls.
using AnnotatedRecursiveMutex = BasicAnnotatedMutex<std::recursive_mutex>;

// Many readers or one writer.
class KVARO_CAPABILITY("mutex") AnnotatedSharedMutex {
 public:
  void lock() KVARO_ACQUIRE() { m_.lock(); }
  void unlock() KVARO_RELEASE() { m_.unlock(); }
  void lock_shared() KVARO_ACQUIRE_SHARED() { m_.lock_shared(); }
  void unlock_shared() KVARO_RELEASE_SHARED() { m_.unlock_shared(); }

 private:
  std::shared_mutex m_;
};

// Holds the mutex for its scope.
template <class Mutex>
class KVARO_SCOPED_CAPABILITY BasicAnnotatedLock {
 public:
  explicit BasicAnnotatedLock(Mutex& m) KVARO_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~BasicAnnotatedLock() KVARO_RELEASE() { m_.unlock(); }
  BasicAnnotatedLock(const BasicAnnotatedLock&) = delete;
  BasicAnnotatedLock& operator=(const BasicAnnotatedLock&) = delete;

 private:
  Mutex& m_;
};
using AnnotatedLock = BasicAnnotatedLock<AnnotatedMutex>;
using AnnotatedRecursiveLock = BasicAnnotatedLock<AnnotatedRecursiveMutex>;
using AnnotatedWriterLock = BasicAnnotatedLock<AnnotatedSharedMutex>;

// Holds the shared mutex for reading for its scope.
class KVARO_SCOPED_CAPABILITY AnnotatedReaderLock {
 public:
  explicit AnnotatedReaderLock(AnnotatedSharedMutex& m) KVARO_ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
  ~AnnotatedReaderLock() KVARO_RELEASE() { m_.unlock_shared(); }
  AnnotatedReaderLock(const AnnotatedReaderLock&) = delete;
  AnnotatedReaderLock& operator=(const AnnotatedReaderLock&) = delete;

 private:
  AnnotatedSharedMutex& m_;
};

// Holds the mutex for its scope and may let it go and take it again: the lock to hand
// to a std::condition_variable_any, whose wait releases and retakes it. A predicate
// that reads guarded fields says so: [&]() KVARO_REQUIRES(mutex_) { return ready_; }.
class KVARO_SCOPED_CAPABILITY AnnotatedUniqueLock {
 public:
  explicit AnnotatedUniqueLock(AnnotatedMutex& m) KVARO_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~AnnotatedUniqueLock() KVARO_RELEASE() {
    if (held_) m_.unlock();
  }
  void lock() KVARO_ACQUIRE() {
    m_.lock();
    held_ = true;
  }
  void unlock() KVARO_RELEASE() {
    held_ = false;
    m_.unlock();
  }
  AnnotatedUniqueLock(const AnnotatedUniqueLock&) = delete;
  AnnotatedUniqueLock& operator=(const AnnotatedUniqueLock&) = delete;

 private:
  AnnotatedMutex& m_;
  bool held_ = true;
};

}  // namespace kvaro
