#include "core/live_source/collector_http.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "core/runtime/thread_entry.hpp"
#include "util/annotated_mutex.hpp"
#include "util/close_on_exec.hpp"
#include "util/random_hex.hpp"
#include "util/utf8.hpp"

namespace kvaro {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace collector_detail {

// After an answer to a request whose rest was not read, the connection reads
// and drops what the client still sends for a moment, so that closing it does
// not reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds kCollectorLinger{1000};
constexpr std::size_t kCollectorLingerBytes = 1u << 20;

bool header_name_is(std::string_view name, std::string_view wanted) {
  return name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
         });
}

// Reads one request, keeping of its header block only what the collector looks
// at and of its body at most kCollectorMaxBody bytes.
class CollectorRequestParser final : public http::basic_parser<true> {
 public:
  explicit CollectorRequestParser(const CollectorHttpOptions& options) : max_fields_(options.max_header_fields) {
    header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.max_header_bytes, UINT32_MAX)));
    // Checked after the secret (boost::none would compare as below every length).
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  http::verb method = http::verb::unknown;
  std::optional<std::string> secret;
  std::optional<std::string> origin;
  bool transfer_coding = false;
  std::string body;

 private:
  void on_request_impl(http::verb verb, beast::string_view, beast::string_view, int, beast::error_code&) override {
    method = verb;
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = http::error::bad_version; }
  void on_field_impl(http::field name, beast::string_view name_text, beast::string_view value,
                     beast::error_code& ec) override {
    if (++fields_ > max_fields_) {
      ec = http::error::header_limit;
      return;
    }
    if (name == http::field::origin) {
      if (!origin) origin.emplace(value.data(), value.size());
    } else if (name == http::field::transfer_encoding) {
      transfer_coding = true;
    } else if (!secret &&
               header_name_is(std::string_view(name_text.data(), name_text.size()), kCollectorSecretHeader)) {
      secret.emplace(value.data(), value.size());
    }
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view data, beast::error_code& ec) override {
    if (body.size() + data.size() > kCollectorMaxBody) {
      ec = http::error::body_limit;
      return 0;
    }
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override {
    ec = http::error::bad_transfer_encoding;
  }
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override {
    ec = http::error::bad_transfer_encoding;
    return 0;
  }
  void on_finish_impl(beast::error_code&) override {}

  const std::size_t max_fields_;
  std::size_t fields_ = 0;
};

// A fixed set of threads taking jobs in order. The queue needs no bound of its
// own: each job belongs to one open connection, and connections are bounded.
class CollectorWorkers {
 public:
  CollectorWorkers(std::size_t threads, const std::string& name) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
      threads_.push_back(start_thread(name, [this] { work(); }));
    }
  }
  ~CollectorWorkers() { shutdown(); }

  void submit(std::function<void()> job) KVARO_EXCLUDES(mutex_) {
    {
      AnnotatedLock lock(mutex_);
      if (shutdown_) return;
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }
  // Drops the jobs not yet begun and waits for those running.
  void shutdown() KVARO_EXCLUDES(mutex_) {
    std::deque<std::function<void()>> dropped;
    {
      AnnotatedLock lock(mutex_);
      shutdown_ = true;
      dropped.swap(jobs_);
    }
    ready_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void work() KVARO_EXCLUDES(mutex_) {
    for (;;) {
      std::function<void()> job;
      {
        AnnotatedUniqueLock lock(mutex_);
        ready_.wait(lock, [&]() KVARO_REQUIRES(mutex_) { return !jobs_.empty() || shutdown_; });
        if (shutdown_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  AnnotatedMutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> jobs_ KVARO_GUARDED_BY(mutex_);
  bool shutdown_ KVARO_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace collector_detail

using collector_detail::CollectorRequestParser;
using collector_detail::CollectorWorkers;
using collector_detail::kCollectorLinger;
using collector_detail::kCollectorLingerBytes;

class CollectorConnection;

class CollectorHttpServer::Impl {
 public:
  Impl(const CollectorHttpOptions& server_options, const Hooks& server_hooks)
      : options(server_options),
        hooks(server_hooks),
        acceptor(io),
        workers(server_options.request_threads, server_options.thread_name) {}

  void accept_next();
  void on_accepted(const beast::error_code& ec, tcp::socket socket);
  void forget(const std::list<std::shared_ptr<CollectorConnection>>::iterator& slot) { connections.erase(slot); }
  void log(std::string_view text) const {
    if (hooks.log_error) hooks.log_error(text);
  }

  const CollectorHttpOptions& options;
  const Hooks& hooks;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer accept_pause{io};
  // I/O thread only (and the stopping thread once the I/O thread has ended).
  std::list<std::shared_ptr<CollectorConnection>> connections;  // in the order accepted
  bool stopping = false;
  CollectorWorkers workers;
  std::thread io_thread;
};

class CollectorConnection : public std::enable_shared_from_this<CollectorConnection> {
 public:
  enum class Phase { headers, body, handling, answering, lingering, closed };

  CollectorConnection(CollectorHttpServer::Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server.io), parser_(server.options) {}

  Phase phase() const { return phase_; }

  void start(std::list<std::shared_ptr<CollectorConnection>>::iterator slot) {
    slot_ = slot;
    arm_timer(server_.options.read_timeout);
    http::async_read_header(
        socket_, buffer_, parser_,
        [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->on_header(ec); });
  }

  // Ends the connection at once, unanswered.
  void close() {
    if (phase_ == Phase::closed) return;
    // The server's list may hold the last reference, dropped by forget() below.
    const auto keep_alive = shared_from_this();
    phase_ = Phase::closed;
    beast::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    server_.forget(slot_);
  }

 private:
  void arm_timer(std::chrono::milliseconds after) {
    timer_.expires_after(after);
    timer_.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      auto self = weak.lock();
      // A wait that ended just before the timer was set again is stale.
      if (self && self->timer_.expiry() <= asio::steady_timer::clock_type::now()) self->on_deadline();
    });
  }

  void on_deadline() {
    switch (phase_) {
      case Phase::headers:
      case Phase::body: {
        timed_out_ = true;
        beast::error_code ignored;
        socket_.cancel(ignored);  // the pending read ends, and answers 408
        break;
      }
      case Phase::handling:
        break;  // the worker's answer comes with a deadline of its own
      case Phase::answering:
      case Phase::lingering:
        close();
        break;
      case Phase::closed:
        break;
    }
  }

  void on_header(const beast::error_code& ec) {
    if (phase_ == Phase::closed) return;
    if (ec) {
      if (timed_out_) return answer(408);
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return answer(431);
      if (ec == http::error::end_of_stream || ec == asio::error::connection_reset ||
          ec == asio::error::operation_aborted) {
        return close();
      }
      return answer(400);
    }
    if (parser_.method == http::verb::options) return answer(204, /*cors=*/true);
    if (parser_.method != http::verb::post) return answer(501);
    // A browser names the page a request comes from: only our extension's own
    // origin may post, whatever secret it shows. A request that names none is
    // not the extension's (its posts always carry it) and is refused the same.
    const bool foreign_origin = !server_.options.allowed_origin.empty() &&
                                (!parser_.origin || *parser_.origin != server_.options.allowed_origin);
    if (foreign_origin || !secret_matches(parser_.secret.value_or(""), server_.options.secret)) {
      if (server_.hooks.on_refused) server_.hooks.on_refused();
      return answer(403, true);
    }
    if (parser_.transfer_coding || parser_.chunked()) return refuse_body(411);
    const std::uint64_t length = parser_.content_length().value_or(0);
    if (length > kCollectorMaxBody) return answer(413, true);
    if (parser_.is_done()) return hand_over("{}");
    phase_ = Phase::body;
    parser_.body.reserve(static_cast<std::size_t>(length));
    // Each read asks for the room the buffer already has; without room a large body
    // arrives in reads of a header's size.
    buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, kBodyReadBytes)));
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](const beast::error_code& e, std::size_t) { self->on_body(e); });
  }

  void on_body(const beast::error_code& ec) {
    if (phase_ == Phase::closed) return;
    if (ec) return refuse_body(timed_out_ ? 408 : 400);
    hand_over(parser_.body.empty() ? std::string("{}") : std::move(parser_.body));
  }

  void refuse_body(int status) {
    if (server_.hooks.on_bad_body) server_.hooks.on_bad_body();
    answer(status, true);
  }

  void hand_over(std::string body) {
    phase_ = Phase::handling;
    timer_.cancel();
    server_.workers.submit([self = shared_from_this(), body = std::move(body)]() mutable {
      int status = 204;
      try {
        status = self->server_.hooks.on_body ? self->server_.hooks.on_body(std::move(body)) : 204;
      } catch (const std::exception& e) {
        self->server_.log(fmt::format("erro numa requisicao ({})", e.what()));
        status = 500;
      } catch (...) {
        self->server_.log("erro numa requisicao");
        status = 500;
      }
      asio::post(self->server_.io, [self, status] {
        if (self->phase_ == Phase::handling) self->answer(status, true);
      });
    });
  }

  void add_cors(std::string& out) const {
    const std::string& allowed = server_.options.allowed_origin;
    if (allowed.empty()) {
      out += "Access-Control-Allow-Origin: *\r\n";
    } else if (parser_.origin && *parser_.origin == allowed) {
      out += "Access-Control-Allow-Origin: " + allowed + "\r\n";
    } else {
      return;
    }
    out += "Access-Control-Allow-Methods: POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n";
    if (!allowed.empty()) out += "Vary: Origin\r\n";
  }

  void answer(int status, bool cors = false) {
    phase_ = Phase::answering;
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    answer_ = fmt::format("HTTP/1.1 {} {}\r\n", status, std::string_view(reason.data(), reason.size()));
    if (cors) add_cors(answer_);
    if (status != 204) answer_ += "Content-Length: 0\r\n";
    answer_ += "Connection: close\r\n\r\n";
    arm_timer(server_.options.write_timeout);
    asio::async_write(socket_, asio::buffer(answer_),
                      [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->on_answered(ec); });
  }

  void on_answered(const beast::error_code& ec) {
    if (phase_ == Phase::closed) return;
    if (ec || parser_.is_done()) return close();
    // The client may still be sending the rest of its request.
    phase_ = Phase::lingering;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    arm_timer(std::min(kCollectorLinger, server_.options.read_timeout));
    drop_input();
  }

  void drop_input() {
    socket_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                              if (self->phase_ != Phase::lingering) return;
                              self->lingered_ += n;
                              if (ec || self->lingered_ > kCollectorLingerBytes) return self->close();
                              self->drop_input();
                            });
  }

  CollectorHttpServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  static constexpr std::uint64_t kBodyReadBytes = 64 * 1024;
  beast::flat_buffer buffer_{kBodyReadBytes};
  CollectorRequestParser parser_;
  Phase phase_ = Phase::headers;
  bool timed_out_ = false;
  std::string answer_;
  std::array<char, 16 * 1024> drain_{};
  std::size_t lingered_ = 0;
  std::list<std::shared_ptr<CollectorConnection>>::iterator slot_;
};

void CollectorHttpServer::Impl::accept_next() {
  acceptor.async_accept(
      [this](const beast::error_code& ec, tcp::socket socket) { on_accepted(ec, std::move(socket)); });
}

void CollectorHttpServer::Impl::on_accepted(const beast::error_code& ec, tcp::socket socket) {
  if (stopping || !acceptor.is_open()) return;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    // Out of descriptors or memory: wait a moment instead of spinning.
    log(fmt::format("falha ao aceitar uma conexao ({})", ec.message()));
    accept_pause.expires_after(std::chrono::milliseconds(50));
    accept_pause.async_wait([this](const beast::error_code& e) {
      if (!e && !stopping) accept_next();
    });
    return;
  }
  if (connections.size() >= std::max<std::size_t>(options.max_connections, 1)) {
    // Room goes first to the connections that have not shown the secret yet or
    // are only being drained after their answer.
    auto oldest = std::find_if(connections.begin(), connections.end(), [](const auto& c) {
      return c->phase() == CollectorConnection::Phase::headers || c->phase() == CollectorConnection::Phase::lingering;
    });
    if (oldest != connections.end()) {
      (*oldest)->close();
    } else {
      beast::error_code ignored;
      socket.close(ignored);
      accept_next();
      return;
    }
  }
  // Asio accepts without close-on-exec; a process started now keeps nothing of it.
  set_close_on_exec(socket.native_handle());
  auto connection = std::make_shared<CollectorConnection>(*this, std::move(socket));
  connections.push_back(connection);
  connection->start(std::prev(connections.end()));
  accept_next();
}

// ---------------------------------------------------------------- helpers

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

// ---------------------------------------------------------------- server

CollectorHttpServer::CollectorHttpServer(CollectorHttpOptions options, Hooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)) {
  if (options_.secret.empty()) throw std::invalid_argument("coletor: segredo da sessao vazio");
}

CollectorHttpServer::~CollectorHttpServer() { stop(); }

CollectorHttpServer::StartResult CollectorHttpServer::start(int port) {
  if (impl_) return {true, port, {}};
  auto impl = std::make_unique<Impl>(options_, hooks_);
  StartResult result;
  beast::error_code ec;
  tcp::resolver resolver(impl->io);
  const auto endpoints = resolver.resolve(options_.host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) {
    result.error = ec ? ec.message() : "endereco indisponivel";
    return result;
  }
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  impl->acceptor.open(endpoint.protocol(), ec);
  // Asio opens without close-on-exec: a process the program starts (the browser's
  // driver) would hold the port listening after we close it.
  if (!ec && !set_close_on_exec(impl->acceptor.native_handle()))
    ec = beast::error_code(errno, boost::system::system_category());
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) result.port = impl->acceptor.local_endpoint(ec).port();
  if (ec) {
    result.error = ec.message();
    return result;
  }
  result.ok = true;
  impl->accept_next();
  Impl* raw = impl.get();
  raw->io_thread = start_thread(options_.thread_name, [raw] {
    for (;;) {
      try {
        raw->io.run();
        return;
      } catch (const std::exception& e) {
        raw->log(fmt::format("erro no servidor ({})", e.what()));
      }
    }
  });
  impl_ = std::move(impl);
  return result;
}

void CollectorHttpServer::stop() {
  if (!impl_) return;
  Impl& impl = *impl_;
  asio::post(impl.io, [&impl] {
    impl.stopping = true;
    beast::error_code ignored;
    impl.acceptor.close(ignored);
    impl.accept_pause.cancel();
    while (!impl.connections.empty()) impl.connections.front()->close();
    impl.io.stop();
  });
  if (impl.io_thread.joinable()) impl.io_thread.join();
  impl.workers.shutdown();
  // Handlers the workers posted after the loop ended go with the context.
  impl_.reset();
}

}  // namespace kvaro
