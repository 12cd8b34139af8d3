#include "core/routed_live_hub.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/log_sink.hpp"
#include "readers/reader_dispatcher.hpp"

namespace kvaro {
namespace {

constexpr std::string_view kLogger = "reduvuze_ved.routed_live";
constexpr std::size_t kMaxStoredPages = 64;
constexpr std::size_t kMaxPageKey = 200;
constexpr std::size_t kMaxLoggedUrl = 90;
constexpr double kReceivingWindow = 10.0;

void log_line(ReaderLogLevel level, const std::string& message) { reader_log(level, kLogger, message); }

std::string random_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("routed_live: sem fonte aleatoria");
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

void set_cors(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
}

// A Content-Length of decimal digits only; none for a negative or non-numeric one.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  const std::string_view v = strip_text(req.get_header_value("Content-Length"));
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string_view digits = v.substr(std::min(v.find_first_not_of('0'), v.size()));
  if (digits.size() > 12) return kRoutedLiveMaxBody + 1;
  return digits.empty() ? 0 : std::stoull(std::string(digits));
}

// The text with every ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    std::size_t len = 1;
    bool ok = need > 0;
    for (std::size_t k = 1; ok && k <= need; ++k) {
      if (i + k >= in.size()) { ok = false; break; }
      const auto b = static_cast<unsigned char>(in[i + k]);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) { ok = false; break; }
      ++len;
    }
    if (ok) {
      out.append(in.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
  return out;
}

// Text form of a frame field: a text itself, null as "", anything else as JSON.
std::string field_text(const nlohmann::json& v) { return v.is_null() ? std::string() : value_text(v); }

// Socket addresses often carry session tokens in the query: never log past the path.
std::string loggable_url(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return std::string(cut_code_points(url, kMaxLoggedUrl));
}

int bet_count(const nlohmann::json& payload) {
  const nlohmann::json* locators = member(payload, "locators");
  if (locators == nullptr || !locators->is_array()) return 0;
  int n = 0;
  for (const auto& entry : *locators) {
    const nlohmann::json* loc = member(entry, "loc");
    if (loc != nullptr && field_text(*loc).starts_with("betPlace.")) ++n;
  }
  return n;
}

// A bounded pool for the server's connections: at most `threads` requests run at
// once and at most `pending` accepted connections wait; beyond that the accepting
// thread waits, so further connections stay in the kernel's small backlog.
class BoundedTaskQueue final : public httplib::TaskQueue {
 public:
  BoundedTaskQueue(std::size_t threads, std::size_t pending) : pending_(std::max<std::size_t>(pending, 1)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) workers_.emplace_back([this] { work(); });
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return jobs_.size() < pending_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }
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
        log_line(ReaderLogLevel::error, fmt::format("routed_live: erro numa requisicao ({})", e.what()));
      } catch (...) {
        log_line(ReaderLogLevel::error, "routed_live: erro numa requisicao");
      }
    }
  }

  const std::size_t pending_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

// ---------------------------------------------------------------- handle

RoutedLiveNumberHandle::RoutedLiveNumberHandle(RoutedLiveNumberHub& hub, std::string source_id)
    : hub_(hub), source_id_(std::move(source_id)) {}

std::string RoutedLiveNumberHandle::prefix() const { return "routed_live[" + source_id_ + "]: "; }

bool RoutedLiveNumberHandle::is_running() const { return hub_.is_running() && !stopped_.load(); }

bool RoutedLiveNumberHandle::start() {
  if (!hub_.start()) return false;
  std::lock_guard lock(queue_mutex_);
  stopped_ = false;
  return true;
}

void RoutedLiveNumberHandle::stop() {
  {
    std::lock_guard lock(queue_mutex_);
    stopped_ = true;
    queue_.clear();
  }
  queue_cv_.notify_all();
}

void RoutedLiveNumberHandle::drain() {
  std::lock_guard lock(queue_mutex_);
  queue_.clear();
}

std::pair<std::optional<int>, double> RoutedLiveNumberHandle::wait_for_new_result(double timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline =
      clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(std::max(0.0, timeout)));
  std::unique_lock lock(queue_mutex_);
  while (!stopped_) {
    if (deadline <= clock::now()) return {std::nullopt, 0.0};
    if (queue_.empty()) {
      queue_cv_.wait_until(lock, deadline, [&] { return stopped_ || !queue_.empty(); });
      continue;
    }
    const QueuedResult item = queue_.front();
    queue_.pop_front();
    lock.unlock();
    const double waited =
        std::max(0.0, std::chrono::duration<double, std::milli>(clock::now() - item.queued).count());
    {
      std::lock_guard counters(counter_mutex_);
      last_number_ = item.number;
    }
    return {item.number, waited};
  }
  return {std::nullopt, 0.0};
}

void RoutedLiveNumberHandle::on_frame(std::string_view kind, std::string_view url, const nlohmann::json& data) {
  if (stopped_) return;
  if (kind == "dom") {
    on_dom_frame(url, data);
    return;
  }
  if (kind == "open") {
    {
      std::lock_guard lock(counter_mutex_);
      ++ws_open_count_;
      last_frame_time_ = hub_.wall_now();
    }
    log_line(ReaderLogLevel::info, prefix() + "WS aberto - " + loggable_url(url));
    return;
  }
  const auto provider = detect_provider(url);
  const bool provider_seen = provider.has_value() || provider_hint_in(url);
  {
    std::lock_guard lock(counter_mutex_);
    ++msg_count_;
    last_frame_time_ = hub_.wall_now();
    if (provider_seen) playtech_seen_ = true;
    if (provider) {
      active_provider_ = provider;
      providers_seen_.insert(*provider);
    }
  }
  if (!data.is_string()) return;  // socket messages are texts; no reader takes anything else
  std::optional<int> number;
  try {
    number = parse_winning_number(data.get_ref<const std::string&>(), url);
  } catch (const std::exception& e) {
    log_line(ReaderLogLevel::debug, prefix() + fmt::format("parse falhou ({})", e.what()));
    return;
  }
  if (!number) return;
  {
    std::lock_guard lock(counter_mutex_);
    ++result_count_;
    last_number_ = number;
  }
  {
    std::lock_guard lock(queue_mutex_);
    if (stopped_) return;  // stopped while this frame was decoded
    queue_.push_back({*number, std::chrono::steady_clock::now()});
    while (queue_.size() > std::max<std::size_t>(hub_.options().result_queue_capacity, 1)) {
      queue_.pop_front();
      ++dropped_results_;
    }
  }
  queue_cv_.notify_one();
  log_line(ReaderLogLevel::info, prefix() + fmt::format("numero vencedor = {}", *number));
}

void RoutedLiveNumberHandle::on_dom_frame(std::string_view url, const nlohmann::json& data) {
  nlohmann::json payload;
  if (data.is_string()) {
    auto parsed = parse_frame_json(data.get_ref<const std::string&>());
    if (!parsed) {
      log_line(ReaderLogLevel::debug, prefix() + "DOM payload invalido (JSON ilegivel)");
      return;
    }
    payload = std::move(*parsed);
  } else {
    payload = data;
  }
  if (!payload.is_object()) return;
  bool has_bet = false;
  if (const nlohmann::json* locators = member(payload, "locators"); locators != nullptr && !locators->is_null()) {
    if (!locators->is_array()) throw std::invalid_argument("locators nao e uma lista");
    for (const auto& entry : *locators) {
      if (!entry.is_object()) throw std::invalid_argument("locators com item que nao e registro");
    }
    has_bet = bet_count(payload) > 0;
  }
  const double now = hub_.wall_now();
  {
    std::lock_guard lock(counter_mutex_);
    ++dom_count_;
    if (has_bet) ++dom_bet_count_;
    last_frame_time_ = now;
  }
  const nlohmann::json* page_url = member(payload, "url");
  std::string key(cut_code_points(page_url != nullptr ? field_text(*page_url) : std::string(url), kMaxPageKey));
  auto stored = std::make_shared<const nlohmann::json>(std::move(payload));
  std::lock_guard lock(dom_mutex_);
  std::erase_if(dom_frames_, [&](const StoredPage& p) { return p.key == key; });
  dom_frames_.push_back({std::move(key), std::move(stored), now});
  while (dom_frames_.size() > kMaxStoredPages) dom_frames_.erase(dom_frames_.begin());
}

nlohmann::ordered_json RoutedLiveNumberHandle::status() const {
  const double now = hub_.wall_now();
  nlohmann::ordered_json s;
  std::lock_guard lock(counter_mutex_);
  s["running"] = is_running();
  s["source_id"] = source_id_;
  s["any_socket"] = ws_open_count_ > 0;
  s["playtech_seen"] = playtech_seen_;
  s["active_provider"] = active_provider_ ? nlohmann::ordered_json(*active_provider_) : nullptr;
  s["providers_seen"] = nlohmann::ordered_json::array();
  for (const auto& p : providers_seen_) s["providers_seen"].push_back(p);
  s["receiving"] = last_frame_time_ > 0.0 && now - last_frame_time_ <= kReceivingWindow;
  s["ws_open_count"] = ws_open_count_;
  s["msg_count"] = msg_count_;
  s["result_count"] = result_count_;
  s["dom_count"] = dom_count_;
  s["dom_bet_count"] = dom_bet_count_;
  s["last_number"] = last_number_ ? nlohmann::ordered_json(*last_number_) : nullptr;
  s["seconds_since_last_frame"] =
      last_frame_time_ > 0.0 ? nlohmann::ordered_json(now - last_frame_time_) : nlohmann::ordered_json(nullptr);
  return s;
}

std::string RoutedLiveNumberHandle::provider_label(const std::optional<std::string>& provider) {
  if (!provider || provider->empty()) return "Playtech";
  const std::string key = lower_text(*provider);
  if (key == "playtech") return "Playtech";
  if (key == "evolution") return "Evolution";
  std::string out = *provider;
  bool in_word = false;
  for (char& c : out) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) {
      const bool upper = c >= 'A' && c <= 'Z';
      if (!in_word && !upper) c = static_cast<char>(c - 'a' + 'A');
      if (in_word && upper) c = static_cast<char>(c - 'A' + 'a');
    }
    in_word = letter;
  }
  return out;
}

std::string RoutedLiveNumberHandle::status_text() const {
  if (!is_running()) return "Desativado.";
  const auto s = status();
  const std::optional<std::string> active =
      s["active_provider"].is_string() ? std::optional<std::string>(s["active_provider"].get<std::string>()) : std::nullopt;
  const std::string label = provider_label(active);
  if (s["result_count"].get<std::uint64_t>() > 0) {
    const std::string last = s["last_number"].is_null() ? "None" : std::to_string(s["last_number"].get<int>());
    return "Recebendo " + label + " (" + source_id_ + ") - ultimo: " + last + ".";
  }
  if (s["playtech_seen"].get<bool>()) return "Mesa " + label + " detectada - aguardando o primeiro giro terminar.";
  if (s["receiving"].get<bool>()) return "Recebendo frames, mas nenhum socket suportado ainda.";
  if (s["any_socket"].get<bool>()) return "Extensao conectada - aguardando trafego do cassino.";
  return "Aguardando frames da extensao Kvaro.";
}

std::optional<nlohmann::ordered_json> RoutedLiveNumberHandle::get_live_dom(double max_age) const {
  const double now = hub_.wall_now();
  std::vector<std::shared_ptr<const nlohmann::json>> fresh;
  {
    std::lock_guard lock(dom_mutex_);
    for (const StoredPage& p : dom_frames_) {
      if (now - p.ts <= max_age) fresh.push_back(p.payload);
    }
  }
  if (fresh.empty()) return std::nullopt;
  const nlohmann::json* table = nullptr;
  int best = -1;
  for (const auto& p : fresh) {
    const int n = bet_count(*p);
    if (n > best) {
      best = n;
      table = p.get();
    }
  }
  if (best <= 0) return std::nullopt;
  const nlohmann::json* top = nullptr;
  for (const auto& p : fresh) {
    const nlohmann::json* t = member(*p, "top");
    if (t != nullptr && is_truthy(*t)) {
      top = p.get();
      break;
    }
  }
  const nlohmann::json* dpr = member(top != nullptr ? *top : *table, "dpr");
  const auto field = [](const nlohmann::json* from, std::string_view key) -> nlohmann::ordered_json {
    const nlohmann::json* v = from != nullptr ? member(*from, key) : nullptr;
    return v != nullptr ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out;
  const nlohmann::json* locators = member(*table, "locators");
  out["locators"] = locators != nullptr ? nlohmann::ordered_json(*locators) : nlohmann::ordered_json::array();
  const nlohmann::json* table_url = member(*table, "url");
  out["table_url"] = table_url != nullptr ? nlohmann::ordered_json(*table_url) : nlohmann::ordered_json("");
  out["top_geom"]["sx"] = field(top, "sx");
  out["top_geom"]["sy"] = field(top, "sy");
  out["top_geom"]["dpr"] = dpr != nullptr && is_truthy(*dpr) ? nlohmann::ordered_json(*dpr) : nlohmann::ordered_json(1);
  out["top_geom"]["has_top"] = top != nullptr;
  out["frames"] = fresh.size();
  out["source_id"] = source_id_;
  return out;
}

// ---------------------------------------------------------------- hub

RoutedLiveNumberHub::RoutedLiveNumberHub(RoutedLiveHubOptions options)
    : options_(std::move(options)),
      secret_(options_.secret.empty() ? random_secret() : options_.secret),
      port_(options_.port) {}

RoutedLiveNumberHub::~RoutedLiveNumberHub() {
  std::lock_guard lock(lifecycle_mutex_);
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

double RoutedLiveNumberHub::wall_now() const {
  if (options_.wall_clock) return options_.wall_clock();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

RoutedLiveNumberHandle& RoutedLiveNumberHub::handle(std::string_view source_id) {
  const std::string key = source_id.empty() ? "unknown" : std::string(source_id);
  std::lock_guard lock(handles_mutex_);
  for (const auto& h : handles_) {
    if (h->source_id() == key) return *h;
  }
  handles_.push_back(std::make_unique<RoutedLiveNumberHandle>(*this, key));
  return *handles_.back();
}

void RoutedLiveNumberHub::on_payload(const nlohmann::json& obj) {
  const nlohmann::json* chosen = member(obj, "source_id");
  if (chosen == nullptr || !is_truthy(*chosen)) chosen = member(obj, "kvaro_source_id");
  std::string id;
  if (chosen != nullptr && is_truthy(*chosen)) id = std::string(strip_text(value_text(*chosen)));
  if (id.empty()) {
    ++missing_source_count_;
    id = "unknown";
  }
  RoutedLiveNumberHandle& h = handle(id);
  const nlohmann::json* kind = member(obj, "kind");
  const nlohmann::json* url = member(obj, "url");
  const nlohmann::json* data = member(obj, "data");
  static const nlohmann::json empty_text = "";
  h.on_frame(kind != nullptr ? field_text(*kind) : "?", url != nullptr ? field_text(*url) : "",
             data != nullptr ? *data : empty_text);
}

void RoutedLiveNumberHub::configure(httplib::Server& server) {
  server.new_task_queue = [this] {
    return new BoundedTaskQueue(options_.request_threads, options_.pending_connections);
  };
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(options_.read_timeout);
  server.set_write_timeout(options_.read_timeout);
  server.set_payload_max_length(kRoutedLiveMaxBody);
  server.set_logger([](const httplib::Request&, const httplib::Response&) {});
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let
  // another process bind the same port and take part of the frames.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    set_cors(res);
    if (req.method == "OPTIONS") {
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "POST") {
      res.status = 405;
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string given = req.get_header_value(std::string(kRoutedLiveSecretHeader));
    if (given.size() != secret_.size() || CRYPTO_memcmp(given.data(), secret_.data(), secret_.size()) != 0) {
      ++refused_requests_;
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    const auto length = content_length(req);
    if (!length) {
      res.status = 400;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (*length > kRoutedLiveMaxBody) {
      res.status = 413;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& content_reader) {
    set_cors(res);
    std::string body = "{}";
    if (content_length(req).value_or(0) > 0) {
      body.clear();
      const bool read = content_reader([&](const char* d, std::size_t n) {
        if (body.size() + n > kRoutedLiveMaxBody) return false;
        body.append(d, n);
        return true;
      });
      if (!read) body = "{}";
    }
    auto parsed = parse_frame_json(utf8_with_replacement(body));
    const nlohmann::json obj = parsed ? std::move(*parsed) : nlohmann::json::object();
    res.status = 204;
    if (!obj.is_object()) return;
    try {
      on_payload(obj);
    } catch (const std::invalid_argument& e) {
      log_line(ReaderLogLevel::debug, fmt::format("routed_live: frame recusado ({})", e.what()));
      res.status = 400;
    }
  });
}

bool RoutedLiveNumberHub::start() {
  std::lock_guard lock(lifecycle_mutex_);
  if (running_) return true;
  if (thread_.joinable()) thread_.join();
  auto server = std::make_unique<httplib::Server>();
  configure(*server);
  const int wanted = port_.load();
  bool bound = false;
  int error = 0;
  if (wanted == 0) {
    const int p = server->bind_to_any_port(options_.host);
    error = errno;
    if (p > 0) {
      port_ = p;
      bound = true;
    }
  } else {
    bound = server->bind_to_port(options_.host, wanted);
    error = errno;
  }
  if (!bound) {
    log_line(ReaderLogLevel::error, fmt::format("routed_live: nao consegui ouvir em {}:{} ({})", options_.host,
                                                wanted, std::strerror(error)));
    return false;
  }
  httplib::Server* raw = server.get();
  server_ = std::move(server);
  thread_ = std::thread([raw] {
    try {
      raw->listen_after_bind();
    } catch (const std::exception& e) {
      log_line(ReaderLogLevel::error, fmt::format("routed_live: servidor parou ({})", e.what()));
    } catch (...) {
      log_line(ReaderLogLevel::error, "routed_live: servidor parou");
    }
  });
  // stop() only reaches a server whose loop has begun.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!raw->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  running_ = true;
  log_line(ReaderLogLevel::info, fmt::format("routed_live: ouvindo em http://{}:{}/frame", options_.host, port_.load()));
  return true;
}

void RoutedLiveNumberHub::stop() {
  std::lock_guard lock(lifecycle_mutex_);
  if (server_) {
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
  }
  {
    std::lock_guard handles(handles_mutex_);
    for (const auto& h : handles_) h->stop();
  }
  running_ = false;
  log_line(ReaderLogLevel::info, "routed_live: parado");
}

nlohmann::ordered_json RoutedLiveNumberHub::status() const {
  nlohmann::ordered_json handles = nlohmann::ordered_json::object();
  {
    std::lock_guard lock(handles_mutex_);
    for (const auto& h : handles_) handles[h->source_id()] = h->status();
  }
  nlohmann::ordered_json s;
  s["running"] = running_.load();
  s["host"] = options_.host;
  s["port"] = port_.load();
  s["missing_source_count"] = missing_source_count_.load();
  s["handles"] = std::move(handles);
  return s;
}

}  // namespace kvaro
