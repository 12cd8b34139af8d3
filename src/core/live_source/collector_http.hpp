#pragma once
// The HTTP side shared by the program's loopback collectors (the live number
// source and the routed hub): one place for what keeps the intake safe.
//
// - Only our own extension may post: every POST must carry the session secret in
//   the header kCollectorSecretHeader, compared in constant time; a request
//   without it is answered 403 and handed to nobody.
// - Bodies above kCollectorMaxBody are refused with 413 before any of them is
//   read; a Content-Length that is not a decimal number gets 400.
// - Reads and writes time out, at most `request_threads` requests run at once and
//   at most `pending_connections` accepted connections wait for a thread; beyond
//   that further connections wait in the kernel's backlog.
// - One request per connection; the listening socket sets SO_REUSEADDR only (not
//   SO_REUSEPORT, which would let another process share the port).
// - CORS headers go only to the allowed origin (or to every request when the
//   owner allows any origin).
//
// Threads: start() and stop() come from the owner, never concurrently for one
// server. The body handler runs on the request threads. stop() returns only after
// every request thread has finished, so no handler runs after it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace kvaro {

inline constexpr std::string_view kCollectorSecretHeader = "X-Kvaro-Secret";
inline constexpr std::size_t kCollectorMaxBody = 4'000'000;

// 64 random hexadecimal digits from the system's cryptographic source.
std::string random_session_secret();

// Constant-time comparison of a presented secret with the session's.
bool secret_matches(std::string_view given, std::string_view secret);

// The text with every ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view in);

// The declared body length: 0 without the header; none when its value is not
// decimal digits (blanks around them allowed); above the limit for huge values.
std::optional<std::uint64_t> declared_content_length(const httplib::Request& req);

struct CollectorHttpOptions {
  std::string host = "127.0.0.1";
  std::string secret;                   // required; never logged
  // "chrome-extension://<id>": only requests from that origin get CORS headers.
  // Empty: every answer carries "Access-Control-Allow-Origin: *".
  std::string allowed_origin;
  std::size_t request_threads = 8;
  std::size_t pending_connections = 32;
  std::chrono::milliseconds read_timeout{5000};
  std::string thread_name = "Collector";  // the serving thread
};

// What the owner does with one accepted POST body ("{}" when none was sent or
// it could not be read whole). Returns the status to answer (204, 400, ...).
using CollectorBodyHandler = std::function<int(std::string body)>;

class CollectorHttpServer {
 public:
  struct Hooks {
    CollectorBodyHandler on_body;
    std::function<void()> on_refused;                  // a 403 was answered
    std::function<void(std::string_view)> log_error;  // request or server failures
  };

  CollectorHttpServer(CollectorHttpOptions options, Hooks hooks);
  ~CollectorHttpServer();
  CollectorHttpServer(const CollectorHttpServer&) = delete;
  CollectorHttpServer& operator=(const CollectorHttpServer&) = delete;

  struct StartResult {
    bool ok = false;
    int port = 0;       // the bound port (the asked one, or the one chosen for 0)
    std::string error;  // the system's text when binding failed
  };
  // Binds host:port (0: any free port) and starts serving on a new thread.
  StartResult start(int port);
  // Stops serving and waits for the serving thread and every request thread;
  // connections still open (a client that keeps trickling bytes never reaches
  // the read time-out) are shut down so that the wait ends.
  void stop();
  bool running() const { return server_ != nullptr; }

 private:
  void configure(httplib::Server& server);
  void add_cors(const httplib::Request& req, httplib::Response& res) const;

  const CollectorHttpOptions options_;
  const Hooks hooks_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int bound_port_ = 0;
  std::shared_ptr<std::atomic<bool>> serving_ended_;
};

}  // namespace kvaro
