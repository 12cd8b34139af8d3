#include "support/fixture_casino.hpp"

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "reduvuze_ved/extension_runtime/websocket_test_server.hpp"
#include "support/offline_site.hpp"

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;

std::string read_fixture(const std::string& name) {
  const fs::path path = fs::path(KVARO_SOURCE_DIR) / "tests" / "fixtures" / "casino" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fixture casino: missing " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool known(const std::string& provider) {
  return std::find(CASINO_PROVIDERS.begin(), CASINO_PROVIDERS.end(), provider) != CASINO_PROVIDERS.end();
}

bool is_red(int n) {
  static constexpr std::array<int, 18> kRed = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
  return std::find(kRed.begin(), kRed.end(), n) != kRed.end();
}

std::string random_token() {
  std::array<unsigned char, 12> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes");
  std::string out = "SESSAO-";
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Playtech's game socket speaks protobuf: the message name, then the result
// record whose field 2 holds 100 + the number as a varint.
std::string playtech_round_over(int number) {
  std::string varint;
  for (unsigned v = 100u + static_cast<unsigned>(number);; v >>= 7) {
    if (v < 0x80) {
      varint.push_back(static_cast<char>(v));
      break;
    }
    varint.push_back(static_cast<char>((v & 0x7F) | 0x80));
  }
  const std::string name = "pt.live.game/gameRoundOver/1.0";
  std::string inner = "\x10" + varint;
  std::string record = "\x0a" + std::string(1, static_cast<char>(inner.size())) + inner;
  return "\x0a" + std::string(1, static_cast<char>(name.size())) + name + "\x1a" +
         std::string(1, static_cast<char>(record.size())) + record;
}

// The tab closer of a closable table page: asks the casino every 100 ms.
// `text` as one component of an address's query.
std::string query_component(const std::string& text) {
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return encoded;
}

void add_tab_closer(std::string& html, const std::string& provider) {
  const std::string script = fmt::format(
      R"(<script>setInterval(() => fetch("/casino/tab-close?provider={}").then((r) => r.json())
  .then((j) => {{ if (j.close) window.close(); }}).catch(() => {{}}), 100);</script>)",
      provider);
  const auto at = html.rfind("</body>");
  html.insert(at == std::string::npos ? html.size() : at, script);
}

// One lobby tile of `kind` for `provider` (see salon_url).
std::string salon_tile(const std::string& kind, const std::string& provider, const std::string& absolute_table,
                       bool closable) {
  const std::string label = "Roleta " + provider;
  const std::string style =
      R"html( style="display:inline-block;margin:8px;padding:16px;background:#1f2937;cursor:pointer")html";
  if (kind == "popup")
    return fmt::format(
        R"html(<div role="button" data-provider="{0}"{1} onclick="window.open('/mesa/{0}{3}', '_blank')">{2}</div>)html",
        provider, style, label, closable ? "?fechavel=1" : "");
  if (kind == "self")
    return fmt::format(
        R"html(<div role="button" data-provider="{0}"{1} onclick="location.href='/mesa/{0}'">{2}</div>)html", provider,
        style, label);
  if (kind == "link-abs")
    return fmt::format(R"html(<a data-provider="{0}"{1} href="{2}" onclick="return false">{3}</a>)html", provider,
                       style, absolute_table, label);
  if (kind == "link-rel")
    return fmt::format(R"html(<a data-provider="{0}"{1} href="/mesa/{0}?via=salao" onclick="return false">{2}</a>)html",
                       provider, style, label);
  return fmt::format(R"html(<div role="button" data-provider="{0}"{1}>{2}</div>)html", provider, style, label);
}

}  // namespace

void FixtureCasino::add_salon_routes() {
  main_.Get(R"(/salao/([a-z-]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string kind = req.matches[1];
    std::string tiles;
    std::size_t count = kind == "empty" ? 0 : CASINO_PROVIDERS.size();
    if (req.has_param("mesas"))
      count = std::min(count, static_cast<std::size_t>(std::stoul(req.get_param_value("mesas"))));
    for (std::size_t i = 0; i < count; ++i)
      tiles += salon_tile(kind, CASINO_PROVIDERS[i], table_url(CASINO_PROVIDERS[i]) + "?via=salao",
                          req.has_param("fechavel"));
    res.set_content(
        "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Salao de mesas</title>"
        "</head><body style=\"font:14px sans-serif\"><h1>Mesas</h1>" +
            tiles + "</body></html>",
        "text/html; charset=utf-8");
  });
  main_.Get("/casino/tab-close", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string provider = req.get_param_value("provider");
    bool close = false;
    {
      std::lock_guard lock(mutex_);
      close = std::find(closing_tabs_.begin(), closing_tabs_.end(), provider) != closing_tabs_.end();
    }
    res.set_content(close ? R"({"close":true})" : R"({"close":false})", "application/json");
  });
}

std::string FixtureCasino::salon_url(const std::string& kind, std::optional<int> tables, bool closable) const {
  std::string query = tables ? "mesas=" + std::to_string(*tables) : "";
  if (closable) query += std::string(query.empty() ? "" : "&") + "fechavel=1";
  return main_origin_url("/salao/" + kind + (query.empty() ? "" : "?" + query));
}

std::string FixtureCasino::closable_table_url(const std::string& provider) const {
  return table_url(provider) + "?fechavel=1";
}

void FixtureCasino::close_table_tabs(const std::string& provider, bool close) {
  std::lock_guard lock(mutex_);
  closing_tabs_.erase(std::remove(closing_tabs_.begin(), closing_tabs_.end(), provider), closing_tabs_.end());
  if (close) closing_tabs_.push_back(provider);
}

std::string FixtureCasino::provider_token(const std::string& provider) {
  if (provider == "playtech") return "ptlive";
  if (provider == "evolution") return "evo-games";
  if (provider == "pragmatic") return "pragmaticplaylive";
  if (provider == "ezugi") return "ezugi";
  if (provider == "skywind") return "skywind";
  return "";
}

std::string FixtureCasino::socket_path(const std::string& provider) const {
  if (provider == "playtech") return "/ptlive/game";
  if (provider == "evolution") return "/evo-games/public/roulette/player/game/socket";
  if (provider == "pragmatic") return "/pragmaticplaylive/game";
  if (provider == "ezugi") return "/ezugi/gameserver/eta/clients";
  if (provider == "skywind") return "/skywind/socket.io/";
  return "/mesa/socket";
}

std::string FixtureCasino::result_frame(const std::string& provider, int number, int round) {
  const std::string color = number == 0 ? "green" : is_red(number) ? "red" : "black";
  if (provider == "playtech") return playtech_round_over(number);
  if (provider == "pragmatic")
    return fmt::format(
        R"({{"gameresult":{{"score":"{0}","pre":"false","color":"{1}","id":"{2}","seq":{2},"value":"{0} {1}"}}}})",
        number, color, 4400 + round);
  if (provider == "ezugi") return fmt::format(R"({{"WinningNumber":{},"roundId":"A{}"}})", number, round);
  if (provider == "skywind")
    return fmt::format(R"(42["roundEnded",{{"winningNumber":{},"roundId":"R{}"}}])", number, round);
  const std::string cap = color == "red" ? "Red" : color == "black" ? "Black" : "Green";
  return fmt::format(
      R"({{"type":"roulette.winSpots","args":{{"code":"{0}","description":"{0} {1}","result":[{{"number":"{0}"}}]}}}})",
      number, cap);
}

FixtureCasino::FixtureCasino(double balance)
    : sockets_(std::make_unique<WebSocketTestServer>(std::vector<WebSocketTestServer::Message>{})),
      session_token_(random_token()),
      balance_(balance) {
  main_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    std::string links;
    for (const auto& p : CASINO_PROVIDERS)
      links += fmt::format(R"(<li><a data-provider="{0}" href="/mesa/{0}">Roleta {0}</a></li>)", p);
    std::string html = read_fixture("lobby.html");
    replace_all(html, "TABLE_LINKS", links);
    res.set_content(html, "text/html; charset=utf-8");
  });
  main_.Get(R"(/mesa/([a-z]+))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string provider = req.matches[1];
    if (!known(provider)) {
      res.status = 404;
      return;
    }
    std::string html = read_fixture("shell.html");
    replace_all(html, "TABLE_NAME", provider);
    // A table of its own name: its frame's header shows it.
    std::string own_name = req.has_param("nome") ? "&nome=" + query_component(req.get_param_value("nome")) : "";
    if (req.has_param("cabecalho")) own_name += "&cabecalho=" + query_component(req.get_param_value("cabecalho"));
    replace_all(html, "TABLE_SRC", table_frame_url(provider) + own_name);
    if (req.has_param("fechavel")) add_tab_closer(html, provider);
    res.set_content(html, "text/html; charset=utf-8");
  });
  const auto table = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string provider = req.matches[1];
    if (!known(provider)) {
      res.status = 404;
      return;
    }
    nlohmann::json config = {{"provider", provider},
                             {"socket", fmt::format("ws://127.0.0.1:{}{}?sessao={}", sockets_->port(),
                                                    socket_path(provider), session_token_)},
                             {"book", "/casino/bet-book"},
                             {"balance", balance_}};
    std::string html = read_fixture("table.html");
    replace_all(html, "PROVIDER", provider);
    replace_all(html, "TWIN_CLASS",
                provider == "evolution" || provider == "ezugi" ? "layout--collapsed" : "layout--hidden");
    replace_all(html, "CASINO_CONFIG", config.dump());
    res.set_content(html, "text/html; charset=utf-8");
  };
  frame_.Get(R"(/[a-z-]+/mesa/([a-z]+))", table);
  frame_.Get(R"(/mesa/([a-z]+))", table);
  frame_.Get("/casino/casino.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(read_fixture("casino.js"), "text/javascript; charset=utf-8");
  });
  frame_.Post("/casino/busy", [this](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      ++busy_spells_;
    }
    res.status = 204;
  });
  frame_.Get("/casino/vizinho", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(read_fixture("vizinho.html"), "text/html; charset=utf-8");
  });
  frame_.Get("/casino/casino.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(read_fixture("casino.css"), "text/css; charset=utf-8");
  });
  frame_.Post("/casino/bet-book", [this](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
      res.status = 400;
      return;
    }
    BetBookEntry e;
    e.at = seconds_since_start();
    e.kind = body.value("kind", "");
    e.locator = body.value("locator", "");
    e.taken = body.value("taken", false);
    e.reason = body.value("reason", "");
    e.phase = body.value("phase", "");
    e.page = body.value("page", "");
    e.provider = body.value("provider", "");
    const auto seq = body.find("seq");
    e.seq = seq != body.end() && seq->is_number_unsigned() ? seq->get<std::uint64_t>() : 0;
    {
      // The page's own click order, whatever order its posts came in: before the
      // first later click of the same page already booked.
      std::lock_guard lock(mutex_);
      auto at = book_.end();
      if (!e.page.empty())
        at = std::find_if(book_.begin(), book_.end(),
                          [&](const BetBookEntry& b) { return b.page == e.page && b.seq > e.seq; });
      book_.insert(at, std::move(e));
    }
    book_changed_.notify_all();
    res.set_content("ok", "text/plain");
  });
  // The switches as a table asks for them at load; tests set them through
  // set_fault or POST {"fault": name, "value": v} / {"clear": true}.
  frame_.Get("/casino/faults", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(faults().dump(), "application/json");
  });
  frame_.Post("/casino/control", [this](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_object() && body.value("clear", false)) {
      clear_faults();
    } else if (body.is_object() && body.contains("fault") && body["fault"].is_string()) {
      set_fault(body["fault"].get<std::string>(), body.value("value", nlohmann::json(true)));
    } else {
      res.status = 400;
      return;
    }
    res.set_content(faults().dump(), "application/json");
  });
  const auto crafted = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    for (const auto& [path, html] : pages_) {
      if (path == req.path) {
        res.set_content(html, "text/html; charset=utf-8");
        return;
      }
    }
    res.status = 404;
  };
  main_.Get(R"(/pagina/.*)", crafted);
  add_salon_routes();
  frame_.Get(R"(/pagina/.*)", crafted);

  main_port_ = main_.bind_to_any_port("127.0.0.1");
  frame_port_ = frame_.bind_to_any_port("127.0.0.1");
  if (main_port_ <= 0 || frame_port_ <= 0) throw std::runtime_error("fixture casino: no port");
  main_thread_ = std::thread([this] { main_.listen_after_bind(); });
  frame_thread_ = std::thread([this] { frame_.listen_after_bind(); });
  // httplib has no ready event here; its listen loop starts within milliseconds.
  while (!main_.is_running() || !frame_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FixtureCasino::~FixtureCasino() {
  if (https_) https_->stop();
  if (https_thread_.joinable()) https_thread_.join();
  main_.stop();
  frame_.stop();
  main_thread_.join();
  frame_thread_.join();
}

std::string FixtureCasino::lobby_url() const { return main_origin_url("/"); }

std::string FixtureCasino::table_url(const std::string& provider) const { return main_origin_url("/mesa/" + provider); }

std::string FixtureCasino::named_table_url(const std::string& provider, const std::string& name) const {
  return table_url(provider) + "?nome=" + query_component(name);
}

std::string FixtureCasino::headed_table_url(const std::string& provider, const std::string& name) const {
  return table_url(provider) + "?cabecalho=" + query_component(name);
}

std::string FixtureCasino::neighbour_url(const std::string& provider) const {
  const std::string socket =
      fmt::format("ws://127.0.0.1:{}{}?sessao={}", sockets_->port(), socket_path(provider), session_token_);
  return frame_origin_url("/casino/vizinho?vezes=1&socket=" + query_component(socket));
}

std::string FixtureCasino::table_frame_url(const std::string& provider) const {
  const std::string token = provider_token(provider);
  return frame_origin_url((token.empty() ? "" : "/" + token) + "/mesa/" + provider + "?sessao=" + session_token_);
}

std::string FixtureCasino::frame_origin_url(const std::string& path) const {
  {
    std::lock_guard lock(origin_mutex_);
    if (!table_origin_.empty()) return table_origin_ + path;
  }
  return "http://localhost:" + std::to_string(frame_port_) + path;
}

std::string FixtureCasino::main_origin_url(const std::string& path) const {
  {
    std::lock_guard lock(origin_mutex_);
    if (!shell_origin_.empty()) return shell_origin_ + path;
  }
  return "http://127.0.0.1:" + std::to_string(main_port_) + path;
}

void FixtureCasino::serve_page(const std::string& path, const std::string& html) {
  if (path.rfind("/pagina/", 0) != 0) throw std::invalid_argument("crafted pages live below /pagina/");
  std::lock_guard lock(mutex_);
  pages_.emplace_back(path, html);
}

bool FixtureCasino::wait_for_table(const std::string& provider, std::chrono::milliseconds limit) {
  return sockets_->wait_for_client(socket_path(provider), limit);
}

int FixtureCasino::drop_table_socket(const std::string& provider) {
  return sockets_->drop_clients(socket_path(provider));
}

int FixtureCasino::socket_handshakes() const { return sockets_->handshakes(); }

int FixtureCasino::busy_spells() const {
  std::lock_guard lock(mutex_);
  return busy_spells_;
}

void FixtureCasino::send_control(const std::string& provider, const nlohmann::json& control) {
  sockets_->send_to(socket_path(provider), {false, nlohmann::json{{"casino", control}}.dump()});
}

void FixtureCasino::phase(const std::string& provider, const std::string& phase) {
  send_control(provider, {{"phase", phase}});
}

void FixtureCasino::open_bets(const std::string& provider) { phase(provider, "open"); }
void FixtureCasino::last_bets(const std::string& provider) { phase(provider, "last"); }
void FixtureCasino::close_bets(const std::string& provider) { phase(provider, "closed"); }
void FixtureCasino::spin(const std::string& provider) { phase(provider, "spin"); }

void FixtureCasino::result(const std::string& provider, int number) {
  int round = 0;
  bool heard = true;
  {
    std::lock_guard lock(mutex_);
    round = ++round_;
    heard = !faults_.value("drop_result_frame", false);
  }
  if (heard) sockets_->send_to(socket_path(provider), {provider == "playtech", result_frame(provider, number, round)});
  send_control(provider, {{"phase", "result"}, {"number", number}});
}

void FixtureCasino::deal_round(const std::string& provider, int number, std::chrono::milliseconds pace) {
  std::optional<std::chrono::steady_clock::time_point> before;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = dealt_.find(provider); it != dealt_.end()) before = it->second;
  }
  if (before) std::this_thread::sleep_until(*before + pace);
  {
    std::lock_guard lock(mutex_);
    dealt_[provider] = std::chrono::steady_clock::now();
  }
  close_bets(provider);
  spin(provider);
  result(provider, number);
  open_bets(provider);
}

void FixtureCasino::move_page(const std::string& from, const std::string& to) { move_page_to(from, table_url(to)); }

void FixtureCasino::move_page_to(const std::string& from, const std::string& url) {
  send_control(from, {{"move", url}});
}

void FixtureCasino::set_fault(const std::string& name, const nlohmann::json& value) {
  nlohmann::json all;
  {
    std::lock_guard lock(mutex_);
    faults_[name] = value;
    all = faults_;
  }
  for (const auto& p : CASINO_PROVIDERS) send_control(p, {{"faults", all}});
}

void FixtureCasino::clear_faults() {
  {
    std::lock_guard lock(mutex_);
    faults_ = nlohmann::json::object();
  }
  for (const auto& p : CASINO_PROVIDERS) send_control(p, {{"faults", nlohmann::json::object()}});
}

nlohmann::json FixtureCasino::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

std::vector<BetBookEntry> FixtureCasino::bet_book() const {
  std::lock_guard lock(mutex_);
  return book_;
}

bool FixtureCasino::wait_for_book(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return book_changed_.wait_for(lock, limit, [&] { return book_.size() >= count; });
}

bool FixtureCasino::wait_for_taken(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return book_changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count_if(book_.begin(), book_.end(), [](const BetBookEntry& e) { return e.taken; })) >= count;
  });
}

double FixtureCasino::seconds_since_start() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// The HTTPS side passes each request to the loopback server of its Host, so
// both sites keep one set of routes.
void FixtureCasino::forward_https(const httplib::Request& req, httplib::Response& res) const {
  std::string host = req.get_header_value("Host");
  if (const auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  const int port = host == table_host_ ? frame_port_ : host == shell_host_ ? main_port_ : 0;
  if (port == 0) {
    res.status = 421;
    return;
  }
  // Hop-by-hop headers, httplib's own address pseudo-headers and the encoding
  // stay behind: the loopback server answers uncompressed.
  static const std::vector<std::string> kDropped = {"Host",        "Connection",  "Content-Length", "Accept-Encoding",
                                                    "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",     "LOCAL_PORT"};
  const auto dropped = [](const std::string& name) {
    return std::any_of(kDropped.begin(), kDropped.end(),
                       [&](const std::string& d) { return strcasecmp(d.c_str(), name.c_str()) == 0; });
  };
  httplib::Headers headers;
  for (const auto& [name, value] : req.headers)
    if (!dropped(name)) headers.emplace(name, value);
  httplib::Client client("127.0.0.1", port);
  const auto answer = req.method == "POST"
                          ? client.Post(req.target.c_str(), headers, req.body, req.get_header_value("Content-Type"))
                          : client.Get(req.target.c_str(), headers);
  if (!answer) {
    res.status = 502;
    return;
  }
  res.status = answer->status;
  for (const auto& [name, value] : answer->headers)
    if (strcasecmp(name.c_str(), "Content-Type") != 0 && strcasecmp(name.c_str(), "Content-Length") != 0 &&
        strcasecmp(name.c_str(), "Transfer-Encoding") != 0 && strcasecmp(name.c_str(), "Connection") != 0 &&
        strcasecmp(name.c_str(), "Content-Encoding") != 0)
      res.set_header(name, value);
  res.set_content(answer->body, answer->get_header_value("Content-Type"));
}

void FixtureCasino::serve_https(int port, const std::string& shell_host, const std::string& table_host,
                                const std::string& cert_pem, const std::string& key_pem) {
  if (https_) throw std::logic_error("fixture casino: HTTPS already served");
  BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (!cert || !key) {
    X509_free(cert);
    EVP_PKEY_free(key);
    throw std::runtime_error("fixture casino: unreadable certificate or key");
  }
  https_ = std::make_unique<httplib::SSLServer>(cert, key);  // the context keeps its own references
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!https_->is_valid()) throw std::runtime_error("fixture casino: TLS context failed");
  shell_host_ = shell_host;
  table_host_ = table_host;
  const auto forward = [this](const httplib::Request& req, httplib::Response& res) { forward_https(req, res); };
  https_->Get(".*", forward);
  https_->Post(".*", forward);
  if (!https_->bind_to_port("127.0.0.1", port))
    throw std::runtime_error("fixture casino: cannot listen on 127.0.0.1:" + std::to_string(port));
  https_thread_ = std::thread([this] { https_->listen_after_bind(); });
  while (!https_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string suffix = port == 443 ? "" : ":" + std::to_string(port);
  std::lock_guard lock(origin_mutex_);
  shell_origin_ = "https://" + shell_host + suffix;
  table_origin_ = "https://" + table_host + suffix;
}

void FixtureCasino::serve_offline() {
  const auto certs = offline_certs();
  if (!certs)
    throw std::runtime_error(std::string("fixture casino: not inside the offline runner (no ") + OFFLINE_TLS_ENV + ")");
  serve_https(OFFLINE_HTTPS_PORT, OFFLINE_SHELL_HOST, OFFLINE_TABLE_HOST, certs->cert_pem, certs->key_pem);
}

}  // namespace kvaro::test
