#include "core/live_source/collector_http.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "core/runtime/thread_entry.hpp"
#include "readers/frame_text.hpp"
#include "util/random_hex.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace {

// A bounded pool for the server's connections: at most `threads` requests run at
// once and at most `pending` accepted connections wait; beyond that the accepting
// thread waits, so further connections stay in the kernel's small backlog.
class BoundedTaskQueue final : public httplib::TaskQueue {
 public:
  BoundedTaskQueue(std::size_t threads, std::size_t pending, std::string thread_name,
                   std::function<void(std::string_view)> log_error)
      : pending_(std::max<std::size_t>(pending, 1)), log_error_(std::move(log_error)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
      workers_.push_back(start_thread(thread_name, [this] { work(); }));
    }
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return jobs_.size() < pending_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }
  // Runs what is still queued, then joins every worker.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    space_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      space_.notify_one();
      try {
        fn();
      } catch (const std::exception& e) {
        if (log_error_) log_error_(fmt::format("erro numa requisicao ({})", e.what()));
      } catch (...) {
        if (log_error_) log_error_("erro numa requisicao");
      }
    }
  }

  const std::size_t pending_;
  const std::function<void(std::string_view)> log_error_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  std::vector<std::thread> workers_;
};

// Shuts down every connected socket of this process whose local port is `port`:
// the connections accepted by a server on that port (its listening socket has
// no peer and is left alone). The owners of the sockets still close them.
void shut_down_connections(int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    int local_port = -1;
    if (local.ss_family == AF_INET) local_port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6) local_port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    if (local_port != port) continue;
    sockaddr_storage peer{};
    length = sizeof peer;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  closedir(dir);
}

}  // namespace

std::string random_session_secret() {
  auto secret = random_hex(32);
  if (!secret) throw std::runtime_error("coletor: sem fonte aleatoria");
  return std::move(*secret);
}

bool secret_matches(std::string_view given, std::string_view secret) {
  return !secret.empty() && given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string utf8_with_replacement(std::string_view in) { return utf8::decode_replace(in); }

std::optional<std::uint64_t> declared_content_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  const std::string_view v = strip_text(req.get_header_value("Content-Length"));
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string_view digits = v.substr(std::min(v.find_first_not_of('0'), v.size()));
  if (digits.size() > 12) return kCollectorMaxBody + 1;
  return digits.empty() ? 0 : std::stoull(std::string(digits));
}

CollectorHttpServer::CollectorHttpServer(CollectorHttpOptions options, Hooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)) {
  if (options_.secret.empty()) throw std::invalid_argument("coletor: segredo da sessao vazio");
}

CollectorHttpServer::~CollectorHttpServer() { stop(); }

void CollectorHttpServer::add_cors(const httplib::Request& req, httplib::Response& res) const {
  if (options_.allowed_origin.empty()) {
    res.set_header("Access-Control-Allow-Origin", "*");
  } else if (req.get_header_value("Origin") == options_.allowed_origin) {
    res.set_header("Access-Control-Allow-Origin", options_.allowed_origin);
  } else {
    return;
  }
  res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
  if (!options_.allowed_origin.empty()) res.set_header("Vary", "Origin");
}

void CollectorHttpServer::configure(httplib::Server& server) {
  server.new_task_queue = [this] {
    return new BoundedTaskQueue(options_.request_threads, options_.pending_connections, options_.thread_name,
                                hooks_.log_error);
  };
  const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(options_.read_timeout);
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(timeout.count() / 1'000'000, timeout.count() % 1'000'000);
  server.set_write_timeout(timeout.count() / 1'000'000, timeout.count() % 1'000'000);
  server.set_payload_max_length(kCollectorMaxBody);
  server.set_logger([](const httplib::Request&, const httplib::Response&) {});
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "OPTIONS") {
      add_cors(req, res);
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "POST") {
      res.status = 501;
      return httplib::Server::HandlerResponse::Handled;
    }
    add_cors(req, res);
    if (!secret_matches(req.get_header_value(std::string(kCollectorSecretHeader)), options_.secret)) {
      if (hooks_.on_refused) hooks_.on_refused();
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    const auto length = declared_content_length(req);
    if (!length) {
      res.status = 400;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (*length > kCollectorMaxBody) {
      res.status = 413;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& content_reader) {
    add_cors(req, res);
    std::string body = "{}";
    if (declared_content_length(req).value_or(0) > 0) {
      body.clear();
      const bool read = content_reader([&](const char* d, std::size_t n) {
        if (body.size() + n > kCollectorMaxBody) return false;
        body.append(d, n);
        return true;
      });
      if (!read) body = "{}";
    }
    res.status = hooks_.on_body ? hooks_.on_body(std::move(body)) : 204;
  });
}

CollectorHttpServer::StartResult CollectorHttpServer::start(int port) {
  if (server_) return {true, port, {}};
  auto server = std::make_unique<httplib::Server>();
  configure(*server);
  StartResult result;
  errno = 0;
  if (port == 0) {
    const int bound = server->bind_to_any_port(options_.host);
    result.ok = bound > 0;
    result.port = result.ok ? bound : 0;
  } else {
    result.ok = server->bind_to_port(options_.host, port);
    result.port = port;
  }
  if (!result.ok) {
    result.error = errno != 0 ? std::strerror(errno) : "endereco indisponivel";
    return result;
  }
  httplib::Server* raw = server.get();
  server_ = std::move(server);
  bound_port_ = result.port;
  serving_ended_ = std::make_shared<std::atomic<bool>>(false);
  thread_ = start_thread(options_.thread_name, [raw, log = hooks_.log_error, ended = serving_ended_] {
    if (!raw->listen_after_bind() && log) log("o servidor parou de ouvir");
    *ended = true;
  });
  // stop() reaches only a server whose loop has begun.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!raw->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return result;
}

void CollectorHttpServer::stop() {
  if (!server_) return;
  server_->stop();
  // The serving thread ends once every request thread has; requests of clients
  // that still send now and then are cut off rather than waited for.
  while (serving_ended_ && !*serving_ended_) {
    shut_down_connections(bound_port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace kvaro
