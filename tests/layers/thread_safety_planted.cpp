// Planted for the thread-safety check's own test: a guarded field written without
// its mutex. The check must report it (the test expects the check to fail).
#include "util/annotated_mutex.hpp"

namespace kvaro {

class Planted {
 public:
  void unguarded_write() { value_ = 1; }

 private:
  AnnotatedMutex mutex_;
  int value_ KVARO_GUARDED_BY(mutex_) = 0;
};

}  // namespace kvaro
