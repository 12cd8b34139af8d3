#pragma once
// What the play loop uses of a live number source in browser mode: the single
// collector's LiveNumberSource and a routed hub's RoutedLiveNumberHandle both
// implement it, so the loop never needs to know which one feeds it.
//
// Threads: start(), stop(), wait_for_new_result() and drain() come from the
// loop's (mission) thread or the window's, one at a time; stop() may come from
// another thread while a wait runs and ends that wait at once. is_running(),
// status() and status_text() are safe on any thread. The feed outlives every
// call made on it.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace kvaro {

class LiveNumberFeed {
 public:
  // A winning number 0..36 and the milliseconds it waited in the queue; (none,
  // 0.0) on time-out, on a stop or when the feed is stopped.
  using Result = std::pair<std::optional<int>, double>;
  using StopCheck = std::function<bool()>;

  virtual ~LiveNumberFeed() = default;

  // True when the feed takes numbers (again); false, with the reason logged,
  // when it cannot start. Starting a running feed answers true at once.
  virtual bool start() = 0;
  // Ends every wait for a number; harmless on a stopped feed.
  virtual void stop() = 0;
  virtual bool is_running() const = 0;

  // The next queued number, waiting at most `timeout` seconds (none below 0).
  virtual Result wait_for_new_result(double timeout) = 0;
  // As above, asking `should_stop` at least every `slice_s` seconds: the wait
  // ends with (none, 0.0) once it answers true or the feed stops running.
  Result wait_for_new_result(double timeout, const StopCheck& should_stop, double slice_s = 0.5);

  // Discards every queued number without blocking.
  virtual void drain() = 0;

  // The diagnostics record; its entry "running" is is_running().
  virtual nlohmann::ordered_json status() const = 0;
  // One line of Portuguese text for the window's status.
  virtual std::string status_text() const = 0;
};

}  // namespace kvaro
