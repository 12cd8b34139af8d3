#pragma once
// A mutex the compiler can follow. Under clang, -Wthread-safety checks that
// every field marked KVARO_GUARDED_BY(m) is touched only with m held and that
// every function marked KVARO_REQUIRES(m) is called only with m held; other
// compilers see plain declarations (the attributes expand to nothing).
#include <mutex>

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
// For the few functions whose locking the analysis cannot follow (a lock
// handed to a scope object the caller keeps, reads of atomic members only);
// each use says why.
#define KVARO_NO_THREAD_SAFETY_ANALYSIS KVARO_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace kvaro {

class KVARO_CAPABILITY("mutex") AnnotatedMutex {
 public:
  void lock() KVARO_ACQUIRE() { m_.lock(); }
  void unlock() KVARO_RELEASE() { m_.unlock(); }
  bool try_lock() KVARO_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds the mutex for its scope.
class KVARO_SCOPED_CAPABILITY AnnotatedLock {
 public:
  explicit AnnotatedLock(AnnotatedMutex& m) KVARO_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~AnnotatedLock() KVARO_RELEASE() { m_.unlock(); }
  AnnotatedLock(const AnnotatedLock&) = delete;
  AnnotatedLock& operator=(const AnnotatedLock&) = delete;

 private:
  AnnotatedMutex& m_;
};

}  // namespace kvaro
