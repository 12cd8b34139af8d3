#pragma once
// Background threads of the window and the mission (the profile opening, the release
// checks, the mission thread, short-lived workers) that can be waited for with a time
// limit.
//
// Lifetime rule: the thread's function must own (by shared_ptr or by value) everything
// it touches; it never reaches the window itself except through the window's queues,
// which it holds jointly. That is what lets closing destroy the window while a thread
// still runs. Every thread started here is registered, so the program's exit can wait
// for all of them (wait_for_background_threads) and knows whether any is left.
//
// Thread contract: start() and every member may be called from any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "util/annotated_mutex.hpp"

namespace kvaro::mission {

class BackgroundThread {
 public:
  // Starts fn on a new thread named `name`, through the program's guarded thread entry
  // (an escaping exception is logged, never ends the process).
  static std::shared_ptr<BackgroundThread> start(const std::string& name, std::function<void()> fn);
  ~BackgroundThread();  // joins a finished thread, lets a running one go on by itself
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  const std::string& name() const { return name_; }
  bool is_alive() const;
  // Waits for the end at most `limit`; true when the thread has ended.
  bool join_for(std::chrono::milliseconds limit);

  // Whether the thread has ended: marked once by the thread, waited for by anyone.
  class State;

 private:
  BackgroundThread(std::string name, std::shared_ptr<State> state) : name_(std::move(name)), state_(std::move(state)) {}
  std::string name_;
  std::shared_ptr<State> state_;
  // Set by start() before the object is handed out; joined or detached only by the
  // destructor, under join_mutex_.
  std::thread thread_;
  AnnotatedMutex join_mutex_;
};

// Waits until every registered thread has ended, at most `limit` in total; answers
// whether none is left running.
bool wait_for_background_threads(std::chrono::milliseconds limit);
// How many registered threads still run.
int running_background_threads();

}  // namespace kvaro::mission
