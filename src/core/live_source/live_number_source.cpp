#include "core/live_source/live_number_source.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/live_source/live_page_snapshot.hpp"
#include "core/live_source/reader_logging.hpp"
#include "core/origin_diagnostic/origin_diagnostic.hpp"
#include "core/runtime/logging.hpp"
#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/reader_dispatcher.hpp"
#include "util/pynum.hpp"
#include "util/steady_clock.hpp"
#include "util/utf8.hpp"
#include "util/wall_clock.hpp"

namespace kvaro {
namespace {

constexpr std::size_t kMaxFrameKey = 200;
constexpr std::size_t kPruneAbove = 64;
constexpr double kPruneAge = 30.0;

LiveIntakeOptions source_intake_options(const LiveNumberSourceOptions& o) {
  LiveIntakeOptions intake;
  intake.result_queue_capacity = o.result_queue_capacity;
  intake.snapshots.max_snapshots = o.max_snapshots;
  intake.snapshots.max_bytes = o.max_snapshot_bytes;
  intake.snapshots.prune_above = kPruneAbove;
  intake.snapshots.prune_age = kPruneAge;
  intake.snapshots.restored_moves_last = false;
  return intake;
}

Logger* source_log() {
  static Logger* const logger = [] {
    // Loading the collector brings the readers' own lines into the program's log.
    connect_reader_logging();
    return get_logger("core.live_source");
  }();
  return logger;
}

// A page or socket address without its query and fragment (session tokens live there).
std::string_view without_query(std::string_view address) { return address.substr(0, address.find_first_of("?#")); }

// The page a frame came from: the browser tab the extension names, or, for a frame that
// names none, its document's address without query.
std::string page_key(std::string_view tab, std::string_view href) {
  return tab.empty() ? std::string(without_query(href)) : "tab:" + std::string(tab);
}

// One socket of one page: the page and the socket's address without query.
std::string socket_key(std::string_view page, std::string_view socket) {
  std::string key(page);
  key += '\n';
  key += without_query(socket);
  return key;
}

}  // namespace

LiveNumberSource::LiveNumberSource(std::string host, int port)
    : LiveNumberSource([&] {
        LiveNumberSourceOptions o;
        o.host = std::move(host);
        o.port = port;
        return o;
      }()) {}

LiveNumberSource::LiveNumberSource(LiveNumberSourceOptions options)
    : options_(std::move(options)),
      host_(options_.host),
      secret_(options_.secret.empty() ? random_session_secret() : options_.secret),
      dispatcher_(options_.dispatcher != nullptr     ? options_.dispatcher
                  : options_.use_standard_dispatcher ? &reader_dispatcher()
                                                     : nullptr),
      port_(options_.port),
      origin_diagnostic_(options_.origin_diagnostic),
      intake_(source_intake_options(options_)) {}

LiveNumberSource::~LiveNumberSource() {
  if (server_) stop();
}

double LiveNumberSource::wall_now() const {
  if (options_.wall_clock) return options_.wall_clock();
  return time_now();
}

std::string LiveNumberSource::collector_url() const { return fmt::format("http://{}:{}/frame", host_, port_.load()); }

// ---------------------------------------------------------------- lifecycle

bool LiveNumberSource::start() {
  if (running_) return true;
  CollectorHttpOptions http;
  http.host = host_;
  http.secret = secret_;
  http.allowed_origin = options_.allowed_origin;
  http.request_threads = options_.request_threads;
  http.max_connections = options_.max_connections;
  http.read_timeout = options_.read_timeout;
  http.thread_name = "LiveNumberSource";
  auto server = std::make_unique<CollectorHttpServer>(
      std::move(http), CollectorHttpServer::Hooks{
                           .on_body = [this](const std::string& body) { return on_body(body); },
                           .on_refused = [this] { ++refused_count_; },
                           .on_bad_body = [this] { ++refused_body_count_; },
                           .log_error = [](std::string_view m) { source_log()->error("live_source: {}", m); },
                       });
  const int wanted = port_.load();
  const auto started = server->start(wanted);
  if (!started.ok) {
    source_log()->error("live_source: não consegui ouvir em {}:{} ({}). Outro coletor já está usando a porta?", host_,
                        wanted, started.error);
    return false;
  }
  port_ = started.port;
  server_ = std::move(server);
  intake_.queue().set_stopped(false);
  running_ = true;
  // Numbers that ended while the source was down never reached it.
  if (std::exchange(ever_started_, true)) {
    ++continuity_breaks_;
    AnnotatedLock lock(result_sockets_mutex_);
    receipts_.clear();
  }
  source_log()->info("live_source: ouvindo em http://{}:{}/frame", host_, port_.load());
  return true;
}

void LiveNumberSource::stop() {
  intake_.queue().set_stopped(true);
  if (server_) {
    try {
      server_->stop();
    } catch (const std::exception& e) {
      source_log()->error("live_source: erro ao parar o coletor ({})", e.what());
    }
    server_.reset();
  }
  running_ = false;
  const LiveTraffic t = intake_.traffic();
  source_log()->info("live_source: parado (msgs={}, resultados={}, dom={}, dom_bet={})", t.msg_count, t.result_count,
                     t.dom_count, t.dom_bet_count);
}

// ---------------------------------------------------------------- queue

std::pair<std::optional<int>, double> LiveNumberSource::wait_for_new_result(double timeout) {
  return intake_.wait_for_number(timeout);
}

void LiveNumberSource::drain() { intake_.queue().drain(); }

// ---------------------------------------------------------------- intake

int LiveNumberSource::on_body(const std::string& body) {
  // Invalid UTF-8 is replaced as the extension's page would have; valid bodies
  // (nearly all) are read in place. simdjson checks UTF-8 as it parses, so a body
  // it reads needs no check of its own.
  bool read_as_json = false;
  const bool padded = body.capacity() - body.size() >= simdjson::SIMDJSON_PADDING;
  if (const std::optional<int> status = on_body_from_tape(body, padded, read_as_json)) return *status;
  std::string repaired;
  const std::string_view text = read_as_json ? std::string_view(body) : utf8::valid_view(body, repaired);
  if (text.data() != body.data()) {
    if (const std::optional<int> status = on_body_from_tape(text, false, read_as_json)) return *status;
  }
  auto parsed = parse_frame_json(text);
  const nlohmann::json envelope = parsed ? std::move(*parsed) : nlohmann::json::object();
  if (!envelope.is_object()) return 400;
  static const nlohmann::json empty_text = "";
  const nlohmann::json* kind = member(envelope, "kind");
  const nlohmann::json* url = member(envelope, "url");
  const nlohmann::json* data = member(envelope, "data");
  const auto text_of = [&](const char* name) {
    const nlohmann::json* v = member(envelope, name);
    return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
  };
  try {
    _on_frame(kind != nullptr ? py_str(*kind) : "?", url != nullptr ? py_str(*url) : "",
              data != nullptr ? *data : empty_text, body.size(), page_key(text_of("tab"), text_of("href")));
  } catch (const std::exception& e) {
    source_log()->error("live_source: falha ao tratar um frame ({})", e.what());
    return 500;
  }
  offer_to_diagnostic(envelope);
  return 204;
}

std::optional<int> LiveNumberSource::on_body_from_tape(std::string_view text, bool padded, bool& parsed) {
  if (origin_diagnostic_.load()) return std::nullopt;  // the diagnostic reads the whole envelope
  static constexpr std::string_view kFields[] = {"kind", "url", "data", "href", "tab"};
  return with_frame_json<int>(
      text,
      [&](const auto& envelope) -> std::optional<int> {
        parsed = true;
        if (!is_object(envelope)) return 400;
        using View = std::decay_t<decltype(envelope)>;
        std::optional<View> field[5];
        members<View>(envelope, kFields, field);
        const auto& [kind, url, data, href, tab] = field;
        if ((kind && !is_string(*kind)) || (url && !is_string(*url))) return std::nullopt;
        const std::string page = page_key(tab && is_string(*tab) ? tab->string() : std::string_view(),
                                          href && is_string(*href) ? href->string() : std::string_view());
        const std::string_view kind_text = kind ? kind->string() : std::string_view("?");
        if (kind_text == "dom") return std::nullopt;
        const std::string_view url_text = url ? url->string() : std::string_view();
        try {
          if (kind_text == "bind") {
            on_bind_frame(data && is_string(*data) ? data->string() : std::string_view(), page);
          } else if (kind_text == "open") {
            _on_frame(kind_text, url_text, nlohmann::json(), 0, page);
          } else {
            std::optional<std::string_view> message;
            if (!data) {
              message = std::string_view();
            } else if (is_string(*data)) {
              message = data->string();
            }
            on_message_text(url_text, message, page);
          }
        } catch (const std::exception& e) {
          source_log()->error("live_source: falha ao tratar um frame ({})", e.what());
          return 500;
        }
        return 204;
      },
      padded);
}

void LiveNumberSource::offer_to_diagnostic(const nlohmann::json& envelope) {
  const std::shared_ptr<OriginDiagnostic> diagnostic = origin_diagnostic_.load();
  if (!diagnostic) return;
  try {
    diagnostic->observe(envelope);
  } catch (...) {
    origin_diagnostic_.store(nullptr);
    source_log()->warning("origin_diagnostic_observe_failed");
    try {
      diagnostic->abort();
    } catch (...) {
      // Its own failure changes nothing here.
    }
  }
}

void LiveNumberSource::_on_frame(std::string_view kind, std::string_view url, const nlohmann::json& data,
                                 std::size_t approx_bytes, std::string_view page) {
  if (kind == "dom") {
    on_dom_frame(url, data, approx_bytes);
    return;
  }
  if (kind == "bind") {
    on_bind_frame(data.is_string() ? std::string_view(data.get_ref<const std::string&>()) : std::string_view(), page);
    return;
  }
  if (kind == "open") {
    intake_.count_open(wall_now(), /*stamps_frame_time=*/false);
    bool reopened = false;
    {
      // Only a socket of the table's page that delivered its numbers: another page's
      // socket to the same address is none of the table's continuity.
      AnnotatedLock lock(result_sockets_mutex_);
      const bool delivered = result_sockets_.contains(socket_key(page, url));
      reopened = table_page_ && *table_page_ == page && delivered;
      // Rounds may end unseen while the tab's socket reconnects.
      if (delivered && receipts_page_ == page) receipts_.clear();
    }
    if (reopened) {
      ++continuity_breaks_;
      source_log()->warning("live_source: socket de resultados reaberto — {} (rodadas podem ter sido perdidas)",
                            loggable_socket_url(url));
    }
    source_log()->info("live_source: WS aberto — {}", loggable_socket_url(url));
    return;
  }
  on_message_frame(url, data, page);
}

void LiveNumberSource::follow_next_table_page() {
  AnnotatedLock lock(result_sockets_mutex_);
  table_page_.reset();
  table_marker_.reset();
  receipts_page_.reset();
  receipts_.clear();
}

std::string LiveNumberSource::bind_table_page() {
  std::string marker = random_session_secret();
  AnnotatedLock lock(result_sockets_mutex_);
  table_page_.reset();
  table_marker_ = marker;
  unbound_told_ = false;
  other_pages_told_.clear();
  return marker;
}

bool LiveNumberSource::table_page_bound() const {
  AnnotatedLock lock(result_sockets_mutex_);
  return table_marker_ && table_page_;
}

std::vector<double> LiveNumberSource::table_tab_receipts() const {
  AnnotatedLock lock(result_sockets_mutex_);
  if (!table_marker_ || !table_page_ || receipts_page_ != table_page_) return {};
  return {receipts_.begin(), receipts_.end()};
}

void LiveNumberSource::on_bind_frame(std::string_view marker, std::string_view page) {
  bool bound = false;
  {
    // The first tab that shows the marker is the table's; a marker from a frame of no
    // tab, a stale or a made-up one binds nothing.
    AnnotatedLock lock(result_sockets_mutex_);
    if (table_marker_ && !table_page_ && !marker.empty() && marker == *table_marker_ && page.starts_with("tab:") &&
        page.size() > 4) {
      table_page_.emplace(page);
      bound = true;
      // Another tab's numbers are another table's rounds.
      if (receipts_page_ != page) {
        receipts_page_.emplace(page);
        receipts_origin_.reset();
        receipts_.clear();
      }
    }
  }
  if (bound) {
    source_log()->info("live_source: a aba da sessão se identificou ({}); só os números dela chegam à missão",
                       loggable_socket_url(page));
  } else {
    source_log()->debug("live_source: marca de aba ignorada ({})", loggable_socket_url(page));
  }
}

void LiveNumberSource::on_dom_frame(std::string_view url, const nlohmann::json& data, std::size_t approx_bytes) {
  nlohmann::json payload;
  if (data.is_string()) {
    const std::string& text = data.get_ref<const std::string&>();
    auto parsed = parse_frame_json(text);
    if (!parsed) {
      source_log()->debug("live_source: DOM payload inválido ({})", "JSON ilegível");
      return;
    }
    payload = std::move(*parsed);
    if (approx_bytes == 0) approx_bytes = text.size();
  } else {
    payload = data;
  }
  if (!payload.is_object()) return;
  if (approx_bytes == 0) approx_bytes = payload.dump().size();
  const bool has_bet = has_bet_spot(payload);
  const double now = wall_now();
  intake_.count_snapshot(has_bet, now);
  const nlohmann::json* page_url = member(payload, "url");
  std::string key(cut_code_points(page_url != nullptr ? py_str(*page_url) : std::string(url), kMaxFrameKey));
  const std::size_t dropped = intake_.store_snapshot(
      std::move(key), std::make_shared<const nlohmann::json>(std::move(payload)), now, approx_bytes);
  if (dropped > 0) {
    source_log()->warning("live_source: limite de snapshots da página atingido; {} snapshot(s) antigo(s) descartado(s)",
                          dropped);
  }
}

void LiveNumberSource::on_message_frame(std::string_view url, const nlohmann::json& data, std::string_view page) {
  on_message_text(
      url, data.is_string() ? std::optional<std::string_view>(data.get_ref<const std::string&>()) : std::nullopt, page);
}

void LiveNumberSource::on_message_text(std::string_view url, std::optional<std::string_view> text,
                                       std::string_view page) {
  std::optional<std::string> provider;
  bool provider_seen = false;
  // The address is read once for the provider and for every reader.
  SocketAddress address;
  if (dispatcher_ != nullptr) {
    address = dispatcher_->read_address(url);
    provider = dispatcher_->detect_provider(address);
    provider_seen = (provider && !provider->empty()) || dispatcher_->provider_hint_in(address);
  }
  intake_.count_message(provider, provider_seen, wall_now());
  // Socket messages are texts (binary ones as "[b64]" + Base64); no reader takes anything else.
  if (dispatcher_ == nullptr || !text) return;
  std::optional<int> number;
  try {
    number = dispatcher_->parse_winning_number(*text, address);
  } catch (const std::exception& e) {
    source_log()->debug("live_source: parse falhou ({})", e.what());
    return;
  }
  if (!number) return;
  const std::string socket(url.substr(0, url.find_first_of("?#")));
  const std::string origin = provider.value_or(std::string()) + " " + socket;
  bool other_page = false, first_seen = false, moved = false, unbound = false, by_marker = false;
  {
    // The table's page is the mission's tab, once it posted its marker; without a
    // mission's marker, the first page whose socket delivers a number. Another page's
    // socket (its own connection to the same table, or another table) neither feeds
    // the table's numbers nor counts for their continuity.
    AnnotatedLock lock(result_sockets_mutex_);
    by_marker = table_marker_.has_value();
    if (!table_page_ && !by_marker) table_page_.emplace(page);
    // The tab a marker named keeps the times of its numbers, also while it is awaited
    // to show the next marker.
    if (by_marker && receipts_page_ == page && (!table_page_ || *table_page_ == page)) {
      result_sockets_.insert(socket_key(page, url));
      if (receipts_origin_ != origin) {
        receipts_origin_ = origin;
        receipts_.clear();
      }
      receipts_.push_back(options_.receipt_clock ? options_.receipt_clock() : monotonic_seconds());
      if (receipts_.size() > TABLE_TAB_RECEIPTS_KEPT) receipts_.pop_front();
    }
    if (!table_page_) {
      // The mission's tab has not shown its marker yet: nobody's number is the table's.
      unbound = true;
      first_seen = !std::exchange(unbound_told_, true);
    } else if (*table_page_ != page) {
      other_page = true;
      first_seen = other_pages_told_.emplace(page).second;
    } else {
      result_sockets_.insert(socket_key(page, url));
      // The table's page itself moved to another table (another socket address or provider).
      moved = last_number_origin_ && *last_number_origin_ != origin;
      last_number_origin_ = origin;
    }
  }
  if (unbound) {
    if (first_seen)
      source_log()->warning("live_source: número ignorado — {} (a aba da sessão ainda não se identificou)",
                            loggable_socket_url(page));
    return;
  }
  if (other_page) {
    if (first_seen)
      source_log()->warning(
          "live_source: número de outra página ignorado — {} ({})", loggable_socket_url(page),
          by_marker ? "a mesa é a aba que a sessão controla" : "a mesa é a página que deu o primeiro número");
    return;
  }
  if (moved) {
    ++table_changes_;
    source_log()->warning("live_source: número de outra mesa — {} (a mesa dos números anteriores mudou)",
                          loggable_socket_url(url));
  }
  if (const std::size_t dropped = intake_.take_number(*number)) {
    source_log()->warning("live_source: fila de números cheia; {} número(s) antigo(s) descartado(s)", dropped);
  }
  source_log()->info("live_source: 🎉 número vencedor = {}", *number);
}

// ---------------------------------------------------------------- status

nlohmann::ordered_json LiveNumberSource::status() const {
  const double now = wall_now();
  nlohmann::ordered_json s;
  s["running"] = running_.load();
  intake_.append_status(s, now);
  s["refused_count"] = refused_count_.load();
  s["dropped_results"] = intake_.dropped_results();
  s["dropped_snapshots"] = intake_.dropped_snapshots();
  s["refused_body_count"] = refused_body_count_.load();
  return s;
}

std::string LiveNumberSource::_provider_label(const std::optional<std::string>& provider) {
  return provider_label(provider);
}

std::string LiveNumberSource::status_text() const {
  if (!running_) return "Desativado.";
  const auto s = status();
  const std::optional<std::string> active = s["active_provider"].is_string()
                                                ? std::optional<std::string>(s["active_provider"].get<std::string>())
                                                : std::nullopt;
  const std::string label = _provider_label(active);
  if (s["result_count"].get<std::uint64_t>() != 0) {
    const std::string last = s["last_number"].is_null() ? "None" : std::to_string(s["last_number"].get<int>());
    return fmt::format("Recebendo ({}) - {} giro(s), ultimo: {}.", label, s["result_count"].get<std::uint64_t>(), last);
  }
  if (s["playtech_seen"].get<bool>()) return "Mesa " + label + " detectada - aguardando o 1o giro terminar.";
  if (s["receiving"].get<bool>()) return "Recebendo frames, mas nenhum socket suportado ainda (abra a mesa).";
  if (s["any_socket"].get<bool>()) return "Extensao conectada - aguardando trafego do cassino.";
  return std::string(NO_EXTENSION_TEXT);
}

std::uint64_t LiveNumberSource::accepted_frames() const {
  const LiveTraffic t = intake_.traffic();
  return t.ws_open_count + t.msg_count + t.dom_count;
}

std::optional<nlohmann::ordered_json> LiveNumberSource::get_live_dom(double max_age) const {
  const double now = wall_now();
  const auto fresh = intake_.fresh_snapshots(now, max_age);
  if (fresh.empty()) return std::nullopt;
  return build_live_dom(fresh);
}

std::vector<std::string> LiveNumberSource::bet_spot_pages(double max_age) const {
  return kvaro::bet_spot_pages(intake_.fresh_snapshots(wall_now(), max_age));
}

}  // namespace kvaro
