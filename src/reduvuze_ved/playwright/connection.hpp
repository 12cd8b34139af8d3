#pragma once
// The connection to the Playwright driver: framing, the reader and writer
// threads, pending calls with deadlines, and the registry that keeps one C++
// object per driver object (guid).
//
// Deadlines, and why an action is never started after its time-out is reported:
//  1. Requests leave through one writer thread, in order. A call whose deadline
//     passes before its request was written is withdrawn from the queue and never
//     reaches the driver (TimeoutError with request_sent() false).
//  2. A written request carries the driver's own time limit (the call's
//     "metadata.timeout"), set to the time left minus a safety margin, so the
//     driver gives up on the action (waits for the element, actionability,
//     navigation, evaluation) before our deadline and answers with its
//     TimeoutError.
//  3. When the deadline passes without an answer, the call is marked abandoned
//     and the client writes "__abort__" for its id right behind the request. The
//     driver handles messages in the order written and aborts the call's progress
//     before it begins or wherever it waits, so even a driver that read both
//     messages late never starts the action afterwards.
//  4. The caller gets TimeoutError (request_sent() true). The client never retries
//     a call; the late answer is dropped, and JS handles it carried are released.
// What cannot be taken back: an input event that the driver had already handed to
// the browser before the deadline (a press whose page handler is still running)
// may land once. Callers must treat a time-out of a click as "outcome unknown" and
// never repeat it.
//
// A driver that dies or closes its output fails every pending call at once with
// DriverClosedError, and every later call too.
//
// Hostile or broken frames: a frame longer than kMaxFrameBytes, nested deeper
// than kMaxJsonDepth, not valid JSON, or an event or answer of the wrong shape
// fails every pending call with ProtocolError and closes the connection (later
// calls fail with DriverClosedError). A frame's bytes are read as they arrive,
// so a length header alone never makes the client reserve memory. An answer
// whose error part has the wrong shape fails only its own call, with
// ProtocolError. Events are read, and handed to their objects, through the
// protocol table (protocol.hpp); events not in it are ignored unread.
//
// Threads: call() may be made from any thread, concurrently. Event listeners run
// on the reader thread, one at a time, after the objects' state has been updated;
// a listener must be quick and must not make driver calls (they throw UsageError).
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unordered_map>

#include "reduvuze_ved/playwright/deadline.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::pw {

class RemoteObject;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The largest frame accepted from the driver. The biggest answer the program
  // asks for is a PNG screenshot of the visible page: a 5K (5120 x 2880)
  // viewport at four bytes a pixel that does not compress is 59 MB, 79 MB in
  // base64, well under this.
  static constexpr std::uint32_t kMaxFrameBytes = 128u << 20;
  // Deepest nesting of arrays and objects accepted in a frame; page values the
  // program reads are a few levels deep.
  static constexpr int kMaxJsonDepth = 512;

  // Takes ownership of both descriptors.
  Connection(int to_driver_fd, int from_driver_fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the reader and writer threads. Call once, on a shared_ptr.
  // Fills the registry and the thread count before the threads it starts exist, so
  // without the mutex; the analysis cannot tell, hence it is not asked.
  void start() KVARO_NO_THREAD_SAFETY_ANALYSIS;

  // One request; returns the result object ({} when the driver sent none).
  // Throws TimeoutError, TargetClosedError, DriverClosedError or Error.
  nlohmann::json call(const std::string& guid, const std::string& method, nlohmann::json params, Deadline deadline)
      KVARO_EXCLUDES(mu_);
  // A request whose answer is not awaited (releasing a handle).
  void send_and_forget(const std::string& guid, const std::string& method, nlohmann::json params) KVARO_EXCLUDES(mu_);

  // Stops writing: queued requests are written, then the driver's input is
  // closed, which tells the driver to end. Pending calls keep waiting for their
  // answers until the driver ends (then they fail).
  void close_input() KVARO_EXCLUDES(mu_);
  // Waits for both threads to end (the reader ends when the driver's output closes).
  void join();
  // Waits up to `limit` for both threads to end; if they have not, cuts off
  // their reads and writes (the connection closes), then joins them.
  void join_within(Millis limit) KVARO_EXCLUDES(mu_);
  bool closed() const KVARO_EXCLUDES(mu_);
  // How many calls (requests awaiting an answer) this connection has made.
  // Any thread; for diagnostics and benchmarks.
  std::uint64_t round_trips() const { return round_trips_.load(); }

  // The registry. find() returns nullptr for an unknown guid.
  std::shared_ptr<RemoteObject> find(const std::string& guid) const KVARO_EXCLUDES(mu_);
  template <class T>
  std::shared_ptr<T> find_as(const std::string& guid) const {
    return std::dynamic_pointer_cast<T>(find(guid));
  }
  // The same, under the mutex (the reader thread and the objects' own state updates).
  std::shared_ptr<RemoteObject> find_locked(const std::string& guid) const KVARO_REQUIRES(mu_);

  // Guards every object's state and the listeners; state_cv() is notified after
  // every event and when the connection closes.
  AnnotatedMutex& mutex() const KVARO_RETURN_CAPABILITY(mu_) { return mu_; }
  std::condition_variable_any& state_cv() { return state_cv_; }
  bool closed_locked() const KVARO_REQUIRES(mu_) { return closed_; }
  const std::string& close_reason_locked() const KVARO_REQUIRES(mu_) { return close_reason_; }

 private:
  struct Pending;
  struct Outgoing {
    std::string bytes;
    std::shared_ptr<Pending> pending;  // null for messages without a caller
  };

  void reader_main() KVARO_EXCLUDES(mu_);
  void writer_main() KVARO_EXCLUDES(mu_);
  void handle_message(const nlohmann::json& msg) KVARO_EXCLUDES(mu_);
  void handle_answer_locked(const nlohmann::json& msg, std::vector<std::string>& release) KVARO_REQUIRES(mu_);
  void handle_event_locked(const nlohmann::json& msg, std::vector<std::function<void()>>& notify) KVARO_REQUIRES(mu_);
  void fail_all(const std::string& reason, bool protocol_error = false) KVARO_EXCLUDES(mu_);
  std::int64_t enqueue_locked(const std::string& guid, const std::string& method, nlohmann::json params,
                              std::int64_t timeout_ms, std::shared_ptr<Pending> pending) KVARO_REQUIRES(mu_);
  void dispose_tree_locked(const std::string& guid, const std::string& reason) KVARO_REQUIRES(mu_);

  std::atomic<std::uint64_t> round_trips_{0};
  int to_fd_;
  int from_fd_;
  int wake_[2] = {-1, -1};  // written to cut the reader and writer off
  mutable AnnotatedMutex mu_;
  int threads_running_ KVARO_GUARDED_BY(mu_) = 0;
  std::condition_variable_any out_cv_;
  std::condition_variable_any state_cv_;
  std::deque<Outgoing> out_ KVARO_GUARDED_BY(mu_);
  std::map<std::int64_t, std::shared_ptr<Pending>> pending_ KVARO_GUARDED_BY(mu_);
  std::unordered_map<std::string, std::shared_ptr<RemoteObject>> objects_ KVARO_GUARDED_BY(mu_);
  std::int64_t next_id_ KVARO_GUARDED_BY(mu_) = 1;
  bool input_closing_ KVARO_GUARDED_BY(mu_) = false;
  bool closed_ KVARO_GUARDED_BY(mu_) = false;
  std::string close_reason_ KVARO_GUARDED_BY(mu_);
  std::thread reader_;
  std::thread writer_;
  std::atomic<std::thread::id> reader_id_{};
};

}  // namespace kvaro::pw
