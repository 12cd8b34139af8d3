#include "mission/background_thread.hpp"

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "core/runtime/thread_entry.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::mission {

class BackgroundThread::State {
 public:
  void mark_done() KVARO_EXCLUDES(mutex_) {
    {
      AnnotatedLock lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }
  bool done() const KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    return done_;
  }
  // True when the thread ended before `deadline`.
  bool wait_until(SteadyClock::time_point deadline) KVARO_EXCLUDES(mutex_) {
    AnnotatedUniqueLock lock(mutex_);
    return cv_.wait_until(lock, deadline, [this]() KVARO_REQUIRES(mutex_) { return done_; });
  }

 private:
  mutable AnnotatedMutex mutex_;
  std::condition_variable_any cv_;
  bool done_ KVARO_GUARDED_BY(mutex_) = false;
};

namespace {

AnnotatedMutex g_registry_mutex;
std::vector<std::weak_ptr<BackgroundThread::State>> g_registry KVARO_GUARDED_BY(g_registry_mutex);

void register_state(const std::shared_ptr<BackgroundThread::State>& state) {
  AnnotatedLock lock(g_registry_mutex);
  std::erase_if(g_registry, [](const auto& w) { return w.expired(); });
  g_registry.push_back(state);
}

// The states of the threads whose objects still exist, taken out of the registry so
// that waiting on them does not hold its lock.
std::vector<std::shared_ptr<BackgroundThread::State>> registered_states() {
  std::vector<std::shared_ptr<BackgroundThread::State>> states;
  AnnotatedLock lock(g_registry_mutex);
  for (const auto& w : g_registry) {
    if (auto s = w.lock()) states.push_back(s);
  }
  return states;
}

}  // namespace

std::shared_ptr<BackgroundThread> BackgroundThread::start(const std::string& name, std::function<void()> fn) {
  auto state = std::make_shared<State>();
  std::shared_ptr<BackgroundThread> t(new BackgroundThread(name, state));
  register_state(state);
  t->thread_ = std::thread([name, state, fn = std::move(fn)]() mutable {
    run_guarded(name, fn);
    fn = nullptr;  // what the function owned goes before the thread reports its end
    state->mark_done();
  });
  return t;
}

BackgroundThread::~BackgroundThread() {
  AnnotatedLock lock(join_mutex_);
  if (!thread_.joinable()) return;
  if (join_for(std::chrono::milliseconds(0))) {
    thread_.join();
  } else {
    thread_.detach();  // it owns what it uses; the registry still sees it run
  }
}

bool BackgroundThread::is_alive() const { return !state_->done(); }

bool BackgroundThread::join_for(std::chrono::milliseconds limit) { return state_->wait_until(steady_now() + limit); }

bool wait_for_background_threads(std::chrono::milliseconds limit) {
  const auto deadline = steady_now() + limit;
  const auto states = registered_states();
  bool all = true;
  for (const auto& s : states) {
    if (!s->wait_until(deadline)) all = false;
  }
  return all;
}

int running_background_threads() {
  const auto states = registered_states();
  int n = 0;
  for (const auto& s : states) {
    if (!s->done()) ++n;
  }
  return n;
}

}  // namespace kvaro::mission
