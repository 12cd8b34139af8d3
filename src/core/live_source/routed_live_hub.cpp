#include "core/live_source/routed_live_hub.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/live_source/live_page_snapshot.hpp"
#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/log_sink.hpp"
#include "readers/reader_dispatcher.hpp"
#include "util/utf8.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {
namespace {

constexpr std::string_view kLogger = "reduvuze_ved.routed_live";
constexpr std::size_t kMaxStoredPages = 64;
constexpr std::size_t kMaxPageKey = 200;

void log_line(ReaderLogLevel level, const std::string& message) { reader_log(level, kLogger, message); }

// Text form of a frame field: a text itself, null as "", anything else as JSON.
std::string field_text(const nlohmann::json& v) { return v.is_null() ? std::string() : value_text(v); }

LiveIntakeOptions handle_intake_options(std::size_t queue_capacity) {
  LiveIntakeOptions intake;
  intake.result_queue_capacity = queue_capacity;
  intake.snapshots.max_snapshots = kMaxStoredPages;
  intake.snapshots.restored_moves_last = true;
  return intake;
}

}  // namespace

// ---------------------------------------------------------------- handle

RoutedLiveNumberHandle::RoutedLiveNumberHandle(RoutedLiveNumberHub& hub, std::string source_id)
    : hub_(hub),
      source_id_(std::move(source_id)),
      intake_(handle_intake_options(hub.options().result_queue_capacity)) {}

std::string RoutedLiveNumberHandle::prefix() const { return "routed_live[" + source_id_ + "]: "; }

bool RoutedLiveNumberHandle::is_running() const { return hub_.is_running() && !intake_.queue().stopped(); }

bool RoutedLiveNumberHandle::start() {
  if (!hub_.start()) return false;
  intake_.queue().set_stopped(false);
  return true;
}

void RoutedLiveNumberHandle::stop() { intake_.queue().set_stopped(true, /*clear=*/true); }

void RoutedLiveNumberHandle::drain() { intake_.queue().drain(); }

std::pair<std::optional<int>, double> RoutedLiveNumberHandle::wait_for_new_result(double timeout) {
  return intake_.wait_for_number(timeout);
}

void RoutedLiveNumberHandle::on_frame(std::string_view kind, std::string_view url, const nlohmann::json& data) {
  if (intake_.queue().stopped()) return;
  if (kind == "dom") {
    on_dom_frame(url, data);
    return;
  }
  if (kind == "open") {
    intake_.count_open(hub_.wall_now(), /*stamps_frame_time=*/true);
    log_line(ReaderLogLevel::info, prefix() + "WS aberto - " + loggable_socket_url(url));
    return;
  }
  on_message_text(
      url, data.is_string() ? std::optional<std::string_view>(data.get_ref<const std::string&>()) : std::nullopt);
}

void RoutedLiveNumberHandle::on_message_text(std::string_view url, std::optional<std::string_view> text) {
  if (intake_.queue().stopped()) return;
  // The address is read once for the provider and for every reader.
  const ReaderDispatcher& dispatcher = reader_dispatcher();
  const SocketAddress address = dispatcher.read_address(url);
  const auto provider = dispatcher.detect_provider(address);
  const bool provider_seen = provider.has_value() || dispatcher.provider_hint_in(address);
  intake_.count_message(provider, provider_seen, hub_.wall_now());
  if (!text) return;  // socket messages are texts; no reader takes anything else
  std::optional<int> number;
  try {
    number = dispatcher.parse_winning_number(*text, address);
  } catch (const std::exception& e) {
    log_line(ReaderLogLevel::debug, prefix() + fmt::format("parse falhou ({})", e.what()));
    return;
  }
  if (!number) return;
  // A handle stopped while this frame was decoded takes nothing.
  intake_.take_number(*number, /*unless_stopped=*/true);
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
    has_bet = has_bet_spot(payload);
  }
  const double now = hub_.wall_now();
  intake_.count_snapshot(has_bet, now);
  const nlohmann::json* page_url = member(payload, "url");
  std::string key(cut_code_points(page_url != nullptr ? field_text(*page_url) : std::string(url), kMaxPageKey));
  intake_.store_snapshot(std::move(key), std::make_shared<const nlohmann::json>(std::move(payload)), now, 0);
}

nlohmann::ordered_json RoutedLiveNumberHandle::status() const {
  const double now = hub_.wall_now();
  nlohmann::ordered_json s;
  s["running"] = is_running();
  s["source_id"] = source_id_;
  intake_.append_status(s, now);
  return s;
}

std::string RoutedLiveNumberHandle::provider_label(const std::optional<std::string>& provider) {
  return kvaro::provider_label(provider);
}

std::string RoutedLiveNumberHandle::status_text() const {
  if (!is_running()) return "Desativado.";
  const auto s = status();
  const std::optional<std::string> active = s["active_provider"].is_string()
                                                ? std::optional<std::string>(s["active_provider"].get<std::string>())
                                                : std::nullopt;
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
  auto out = build_live_dom(intake_.fresh_snapshots(now, max_age));
  if (out) (*out)["source_id"] = source_id_;
  return out;
}

// ---------------------------------------------------------------- hub

RoutedLiveNumberHub::RoutedLiveNumberHub(RoutedLiveHubOptions options)
    : options_(std::move(options)),
      secret_(options_.secret.empty() ? random_session_secret() : options_.secret),
      port_(options_.port) {}

RoutedLiveNumberHub::~RoutedLiveNumberHub() {
  AnnotatedLock lock(lifecycle_mutex_);
  if (server_) server_->stop();
}

double RoutedLiveNumberHub::wall_now() const {
  if (options_.wall_clock) return options_.wall_clock();
  return time_now();
}

RoutedLiveNumberHandle& RoutedLiveNumberHub::handle(std::string_view source_id) {
  const std::string key = source_id.empty() ? "unknown" : std::string(source_id);
  AnnotatedLock lock(handles_mutex_);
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

std::optional<int> RoutedLiveNumberHub::on_body_from_tape(std::string_view text) {
  static constexpr std::string_view kFields[] = {"source_id", "kvaro_source_id", "kind", "url", "data"};
  return with_frame_json<int>(text, [&](const auto& obj) -> std::optional<int> {
    if (!is_object(obj)) return 204;
    using View = std::decay_t<decltype(obj)>;
    std::optional<View> field[5];
    members<View>(obj, kFields, field);
    const auto& [source_id, kvaro_source_id, kind, url, data] = field;
    for (const auto* f : {&source_id, &kvaro_source_id, &kind, &url}) {
      if (*f && !is_string(**f)) return std::nullopt;
    }
    const std::string_view kind_text = kind ? kind->string() : std::string_view("?");
    if (kind_text == "dom") return std::nullopt;
    // The first id that is a non-empty text, as the document path chooses it.
    std::string_view id;
    if (source_id && !source_id->string().empty()) {
      id = strip_text(source_id->string());
    } else if (kvaro_source_id && !kvaro_source_id->string().empty()) {
      id = strip_text(kvaro_source_id->string());
    }
    if (id.empty()) {
      ++missing_source_count_;
      id = "unknown";
    }
    RoutedLiveNumberHandle& h = handle(id);
    const std::string_view url_text = url ? url->string() : std::string_view();
    if (kind_text == "open") {
      h.on_frame(kind_text, url_text, nlohmann::json());
    } else if (!data) {
      h.on_message_text(url_text, std::string_view());
    } else {
      h.on_message_text(url_text, is_string(*data) ? std::optional<std::string_view>(data->string()) : std::nullopt);
    }
    return 204;
  });
}

int RoutedLiveNumberHub::on_body(const std::string& body) {
  std::string repaired;
  const std::string_view text = utf8::valid_view(body, repaired);
  if (const std::optional<int> status = on_body_from_tape(text)) return *status;
  auto parsed = parse_frame_json(text);
  const nlohmann::json obj = parsed ? std::move(*parsed) : nlohmann::json::object();
  if (!obj.is_object()) return 204;
  try {
    on_payload(obj);
  } catch (const std::invalid_argument& e) {
    log_line(ReaderLogLevel::debug, fmt::format("routed_live: frame recusado ({})", e.what()));
    return 400;
  }
  return 204;
}

bool RoutedLiveNumberHub::start() {
  AnnotatedLock lock(lifecycle_mutex_);
  if (running_) return true;
  CollectorHttpOptions http;
  http.host = options_.host;
  http.secret = secret_;
  http.request_threads = options_.request_threads;
  http.max_connections = options_.max_connections;
  http.read_timeout = options_.read_timeout;
  http.thread_name = "RoutedLiveHub";
  auto server = std::make_unique<CollectorHttpServer>(
      std::move(http),
      CollectorHttpServer::Hooks{
          .on_body = [this](const std::string& body) { return on_body(body); },
          .on_refused = [this] { ++refused_requests_; },
          .on_bad_body = [this] { ++refused_bodies_; },
          .log_error = [](std::string_view m) { log_line(ReaderLogLevel::error, "routed_live: " + std::string(m)); },
      });
  const int wanted = port_.load();
  const auto started = server->start(wanted);
  if (!started.ok) {
    log_line(ReaderLogLevel::error,
             fmt::format("routed_live: nao consegui ouvir em {}:{} ({})", options_.host, wanted, started.error));
    return false;
  }
  port_ = started.port;
  server_ = std::move(server);
  running_ = true;
  log_line(ReaderLogLevel::info,
           fmt::format("routed_live: ouvindo em http://{}:{}/frame", options_.host, port_.load()));
  return true;
}

void RoutedLiveNumberHub::stop() {
  AnnotatedLock lock(lifecycle_mutex_);
  if (server_) {
    server_->stop();
    server_.reset();
  }
  {
    AnnotatedLock handles(handles_mutex_);
    for (const auto& h : handles_) h->stop();
  }
  running_ = false;
  log_line(ReaderLogLevel::info, "routed_live: parado");
}

nlohmann::ordered_json RoutedLiveNumberHub::status() const {
  nlohmann::ordered_json handles = nlohmann::ordered_json::object();
  {
    AnnotatedLock lock(handles_mutex_);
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
