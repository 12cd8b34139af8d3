#include "mission/background_thread.hpp"

#include <algorithm>
#include <vector>

#include "core/runtime/thread_entry.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::mission {
namespace {

std::mutex g_registry_mutex;
std::vector<std::weak_ptr<BackgroundThread::State>> g_registry;  // guarded by g_registry_mutex

void register_state(const std::shared_ptr<BackgroundThread::State>& state) {
  std::lock_guard lock(g_registry_mutex);
  std::erase_if(g_registry, [](const auto& w) { return w.expired(); });
  g_registry.push_back(state);
}

}  // namespace

std::shared_ptr<BackgroundThread> BackgroundThread::start(const std::string& name, std::function<void()> fn) {
  auto state = std::make_shared<State>();
  std::shared_ptr<BackgroundThread> t(new BackgroundThread(name, state));
  register_state(state);
  t->thread_ = std::thread([name, state, fn = std::move(fn)]() mutable {
    run_guarded(name, fn);
    fn = nullptr;  // what the function owned goes before the thread reports its end
    {
      std::lock_guard lock(state->mutex);
      state->done = true;
    }
    state->cv.notify_all();
  });
  return t;
}

BackgroundThread::~BackgroundThread() {
  std::lock_guard lock(join_mutex_);
  if (!thread_.joinable()) return;
  if (join_for(std::chrono::milliseconds(0))) {
    thread_.join();
  } else {
    thread_.detach();  // it owns what it uses; the registry still sees it run
  }
}

bool BackgroundThread::is_alive() const {
  std::lock_guard lock(state_->mutex);
  return !state_->done;
}

bool BackgroundThread::join_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, limit, [this] { return state_->done; });
}

bool wait_for_background_threads(std::chrono::milliseconds limit) {
  const auto deadline = steady_now() + limit;
  std::vector<std::shared_ptr<BackgroundThread::State>> states;
  {
    std::lock_guard lock(g_registry_mutex);
    for (const auto& w : g_registry) {
      if (auto s = w.lock()) states.push_back(s);
    }
  }
  bool all = true;
  for (const auto& s : states) {
    std::unique_lock lock(s->mutex);
    if (!s->cv.wait_until(lock, deadline, [&s] { return s->done; })) all = false;
  }
  return all;
}

int running_background_threads() {
  std::vector<std::shared_ptr<BackgroundThread::State>> states;
  {
    std::lock_guard lock(g_registry_mutex);
    for (const auto& w : g_registry) {
      if (auto s = w.lock()) states.push_back(s);
    }
  }
  int n = 0;
  for (const auto& s : states) {
    std::lock_guard lock(s->mutex);
    if (!s->done) ++n;
  }
  return n;
}

}  // namespace kvaro::mission
