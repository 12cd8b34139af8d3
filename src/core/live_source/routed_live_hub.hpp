#pragma once
// One loopback HTTP collector for several table pages: every posted frame carries
// its page's source id and goes to the number handle of that id, which decodes it
// with the reader dispatcher and queues each winning number for its consumer.
//
// Only our own extension may post: every POST must carry the hub's per-session
// secret in the header kRoutedLiveSecretHeader (compared in constant time; a
// request without it is answered 403, counted and never routed). Bodies are capped
// at 4,000,000 bytes, request threads and the connection queue are bounded, and
// reads time out.
//
// Threads: the constructor, handle(), start(), stop() and status() may be called
// from any thread; start() and stop() are serialised with each other. Frames are
// taken in on the server's request threads. Handles live as long as their hub.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/live_source/collector_http.hpp"
#include "core/live_source/live_intake.hpp"
#include "core/live_source/live_number_feed.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

class RoutedLiveNumberHub;

inline constexpr std::string_view kRoutedLiveSecretHeader = kCollectorSecretHeader;
inline constexpr std::size_t kRoutedLiveMaxBody = kCollectorMaxBody;

struct RoutedLiveHubOptions {
  std::string host = "127.0.0.1";
  int port = 8781;                          // 0 binds any free port (the bound one is reported)
  std::string secret;                       // empty: a fresh random secret
  std::size_t request_threads = 4;          // workers handling posted bodies
  std::size_t max_connections = 1024;       // open at once
  std::size_t result_queue_capacity = 256;  // per handle; the oldest number is dropped beyond it
  std::chrono::seconds read_timeout{5};
  std::function<double()> wall_clock;  // seconds since the epoch; the system clock when empty
};

// The number source of one page (one source id) inside the hub.
class RoutedLiveNumberHandle final : public LiveNumberFeed {
 public:
  RoutedLiveNumberHandle(RoutedLiveNumberHub& hub, std::string source_id);
  RoutedLiveNumberHandle(const RoutedLiveNumberHandle&) = delete;
  RoutedLiveNumberHandle& operator=(const RoutedLiveNumberHandle&) = delete;

  const std::string& source_id() const { return source_id_; }
  // True while the hub listens and this handle is not stopped.
  bool is_running() const override;
  // Starts the hub when needed; on success the handle takes frames again.
  bool start() override;
  // Ignores frames from now on and drops the numbers not yet taken.
  void stop() override;
  // The next queued number and how long it waited there (ms); (none, 0.0) on
  // time-out or stop. A stop ends the wait at once.
  Result wait_for_new_result(double timeout = 120.0) override;
  using LiveNumberFeed::wait_for_new_result;
  void drain() override;

  nlohmann::ordered_json status() const override;
  std::string status_text() const override;
  static std::string provider_label(const std::optional<std::string>& provider);
  // The freshest table snapshot with bet spots, or none.
  std::optional<nlohmann::ordered_json> get_live_dom(double max_age = 15.0) const;
  // Numbers dropped because the consumer let the queue fill up.
  std::uint64_t dropped_results() const { return intake_.dropped_results(); }

  // Takes in one frame (called by the hub on a request thread). Throws
  // std::invalid_argument for a page frame whose "locators" is not a list of records.
  void on_frame(std::string_view kind, std::string_view url, const nlohmann::json& data);
  // A socket message (any kind but "dom" and "open"); `text`: the message as text,
  // or none when it is not a text.
  void on_message_text(std::string_view url, std::optional<std::string_view> text);

 private:
  void on_dom_frame(std::string_view url, const nlohmann::json& data);
  std::string prefix() const;

  RoutedLiveNumberHub& hub_;
  const std::string source_id_;

  LiveIntake intake_;  // snapshots least recently stored first, at most 64
};

class RoutedLiveNumberHub {
 public:
  explicit RoutedLiveNumberHub(RoutedLiveHubOptions options = {});
  ~RoutedLiveNumberHub();
  RoutedLiveNumberHub(const RoutedLiveNumberHub&) = delete;
  RoutedLiveNumberHub& operator=(const RoutedLiveNumberHub&) = delete;

  // The handle of a source id, created on first use; "" means "unknown".
  RoutedLiveNumberHandle& handle(std::string_view source_id) KVARO_EXCLUDES(handles_mutex_);
  // True when the hub listens (already or now); false when it cannot bind.
  bool start() KVARO_EXCLUDES(lifecycle_mutex_);
  // Stops the server and every handle; the hub can be started again.
  void stop() KVARO_EXCLUDES(lifecycle_mutex_, handles_mutex_);
  nlohmann::ordered_json status() const KVARO_EXCLUDES(handles_mutex_);

  bool is_running() const { return running_.load(); }
  const std::string& host() const { return options_.host; }
  int port() const { return port_.load(); }
  // The secret the extension copy must send; never log it.
  const std::string& secret() const { return secret_; }
  std::uint64_t missing_source_count() const { return missing_source_count_.load(); }
  std::uint64_t refused_request_count() const { return refused_requests_.load(); }
  // Authorised posts whose body was refused: a transfer coding, or short of its length.
  std::uint64_t refused_body_count() const { return refused_bodies_.load(); }

  // Routes one posted JSON object to the handle of its source id.
  void on_payload(const nlohmann::json& obj);

  double wall_now() const;
  const RoutedLiveHubOptions& options() const { return options_; }

 private:
  // Takes in one accepted POST body; gives the status to answer.
  int on_body(const std::string& body);
  // The post read straight from the parser's tape when it is a socket message or
  // opening whose fields are texts; none when it needs the document path.
  std::optional<int> on_body_from_tape(std::string_view text);

  const RoutedLiveHubOptions options_;
  const std::string secret_;
  std::atomic<int> port_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> missing_source_count_{0};
  std::atomic<std::uint64_t> refused_requests_{0};
  std::atomic<std::uint64_t> refused_bodies_{0};

  // Serialises start() and stop(); stop() takes handles_mutex_ under it.
  AnnotatedMutex lifecycle_mutex_ KVARO_ACQUIRED_BEFORE(handles_mutex_);
  std::unique_ptr<CollectorHttpServer> server_ KVARO_GUARDED_BY(lifecycle_mutex_);

  mutable AnnotatedMutex handles_mutex_;  // taken before any lock of a handle
  std::vector<std::unique_ptr<RoutedLiveNumberHandle>> handles_ KVARO_GUARDED_BY(handles_mutex_);  // creation order
};

}  // namespace kvaro
