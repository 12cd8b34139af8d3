#pragma once
// The HTTP side shared by the program's loopback collectors (the live number
// source and the routed hub): one place for what keeps the intake safe.
//
// - Only our own extension may post: every POST must carry the session secret in
//   the header kCollectorSecretHeader, compared in constant time as soon as the
//   request's headers are complete and before any byte of its body is taken; a
//   request without it is answered 403 and handed to nobody. So is a request
//   whose Origin header names another origin than the allowed one (a page's
//   script, whatever secret it shows); a request without Origin passes.
// - Bodies above kCollectorMaxBody are refused with 413 before any of them is
//   read; a Content-Length that is not a decimal number gets 400. A body sent
//   with a transfer coding (chunked) gets 411, one that ends or stalls short of
//   its declared length 400 or 408; both are counted and handed to nobody. A POST
//   without Content-Length and without transfer coding carries no body.
// - Header block: at most `max_header_bytes` bytes (request line included) and
//   `max_header_fields` lines, else 431; nothing of it is kept but the few
//   headers the collector reads, so a request over the limits costs a few kB.
// - Each connection has one deadline for its whole request (headers and body,
//   `read_timeout`; 408 when it passes) and one for writing its answer. At most
//   `max_connections` are open at once; at the bound, the oldest connection
//   still sending its headers (or being drained after its answer) is closed to make room, and when none is, the new
//   one is. The listening socket has a queue of SOMAXCONN.
// - One request per connection (no keep-alive); the listening socket sets
//   SO_REUSEADDR only (not SO_REUSEPORT, which would let another process share the
//   port).
// - CORS headers go only to the allowed origin (or to every request when the
//   owner allows any origin).
//
// Threads: one I/O thread (named `thread_name`) runs every connection; posted
// bodies are handled on `request_threads` worker threads, never on the I/O
// thread, so a slow body handler delays no other connection's reading. The body
// handler runs on the workers; the refusal hooks run on the I/O thread. start()
// and stop() come from the owner, never concurrently for one server. stop()
// closes every connection and returns only after the I/O thread and every
// worker have ended, so no hook runs after it; bodies received but not yet
// handled are dropped unanswered.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kvaro {

inline constexpr std::string_view kCollectorSecretHeader = "X-Kvaro-Secret";
inline constexpr std::size_t kCollectorMaxBody = 4'000'000;

// 64 random hexadecimal digits from the system's cryptographic source.
std::string random_session_secret();

// Constant-time comparison of a presented secret with the session's.
bool secret_matches(std::string_view given, std::string_view secret);

// The text with every ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view in);

struct CollectorHttpOptions {
  std::string host = "127.0.0.1";
  std::string secret;  // required; never logged
  // "chrome-extension://<id>": only requests from that origin are taken (one
  // without an Origin header is refused), and only they get CORS headers. Empty: any origin,
  // and every answer carries "Access-Control-Allow-Origin: *".
  std::string allowed_origin;
  std::size_t request_threads = 8;  // workers handling bodies
  std::size_t max_connections = 1024;
  std::size_t max_header_bytes = 32 * 1024;
  std::size_t max_header_fields = 100;
  std::chrono::milliseconds read_timeout{5000};  // the whole request, headers and body
  std::chrono::milliseconds write_timeout{5000};
  std::string thread_name = "Collector";
};

// What the owner does with one accepted POST body ("{}" when none was sent).
// Returns the status to answer (204, 400, ...).
using CollectorBodyHandler = std::function<int(std::string body)>;

class CollectorHttpServer {
 public:
  struct Hooks {
    CollectorBodyHandler on_body;
    std::function<void()> on_refused;                 // a 403 was answered
    std::function<void()> on_bad_body;                // an authorised body was refused (411, 400, 408)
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
  // Binds host:port (0: any free port) and starts serving.
  StartResult start(int port);
  // Closes the listening socket and every connection, and waits for the I/O
  // thread and every worker.
  void stop();
  bool running() const { return impl_ != nullptr; }

  class Impl;

 private:
  const CollectorHttpOptions options_;
  const Hooks hooks_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvaro
