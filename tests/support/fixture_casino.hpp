#pragma once
// The fixture casino: one live-roulette table per provider, served on loopback
// the way a real casino serves them, for every browser test of the table road.
//
// - The casino shell (lobby and one page per table) lives on
//   http://127.0.0.1:<main>; each table page embeds its table from
//   http://localhost:<frame>, another site, so the table runs in an
//   out-of-process iframe as on a real casino.
// - A table's page address and its socket address carry a detection token of
//   its provider's registry row (the generic table's carry none), so provider
//   hints work on loopback.
// - The dealer is driven by the test: open_bets, last_bets, close_bets, spin,
//   result. Each step reaches the table through its socket; a result also goes
//   out in the provider's own frame format, which the browser extension relays
//   to the collector like any socket message.
// - Spots and chips take a click only while bets are open (or last); every
//   click, taken or refused, reaches the bet book with its time and locator.
// - Fault switches (off until set) reach the tables as one JSON object, both
//   over the socket and from GET /casino/faults; later tests add their own
//   names to the table script without touching this class.
//
// Thread contract: every public method may be called from any thread; the
// servers answer on their own threads. The pages are a fixture, no model of
// any real site beyond what the program reads.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvaro::test {

class WebSocketTestServer;

// The six tables, in this order.
inline const std::vector<std::string> CASINO_PROVIDERS = {"playtech", "evolution", "pragmatic",
                                                          "ezugi",    "skywind",   "generic"};

struct BetBookEntry {
  double at = 0;        // seconds since the casino started, on the steady clock
  std::string kind;     // "spot" or "chip"
  std::string locator;  // the table's locator key of the clicked element
  bool taken = false;
  std::string reason;     // why a click was refused ("apostas_fechadas", ...); empty when taken
  std::string phase;      // the round phase the table was in
  std::string page;       // the page load that reported it
  std::uint64_t seq = 0;  // its place in that page's clicks (1, 2, ...)
  std::string provider;   // the table that took or refused it
};

class FixtureCasino {
 public:
  // `balance`: the opening balance of every table, in reais.
  explicit FixtureCasino(double balance = 1000.0);
  ~FixtureCasino();
  FixtureCasino(const FixtureCasino&) = delete;
  FixtureCasino& operator=(const FixtureCasino&) = delete;

  std::string lobby_url() const;
  // The casino's page of one table (main origin), which embeds the table frame.
  std::string table_url(const std::string& provider) const;
  // The same page of a table that shows a name of its own (`name`, in its frame's
  // header): another table of the casino whose page differs only in the query.
  std::string named_table_url(const std::string& provider, const std::string& name) const;
  // The same page of a table whose header shows `name` in another casino's markup (a
  // larger, bold line of a class no selector of the program names), its frame's title
  // and the rest of its header unchanged.
  std::string headed_table_url(const std::string& provider, const std::string& name) const;
  // The table frame's own address (frame origin), with its session token.
  std::string table_frame_url(const std::string& provider) const;
  // Any page of the frame origin (tests serve crafted pages with serve_page).
  std::string frame_origin_url(const std::string& path) const;
  // Another page of the casino (/casino/vizinho) that follows `provider`'s table
  // with a socket of its own to the table's address: it gets the table's numbers
  // too, without being the table.
  std::string neighbour_url(const std::string& provider) const;
  std::string main_origin_url(const std::string& path) const;
  int frame_port() const { return frame_port_; }
  // Serves `html` at `path` on both origins (a test's own crafted page).
  void serve_page(const std::string& path, const std::string& html);
  // The detection token in the table's addresses; empty for "generic".
  static std::string provider_token(const std::string& provider);
  // The session token in a table's frame and socket addresses (a secret of the
  // casino session that must never reach a log).
  const std::string& session_token() const { return session_token_; }

  // ---- the multi-table lobby (GET /salao/<kind>) ----
  // One tile per table, each of one kind: "popup" opens the table in a new
  // tab, "self" turns the lobby tab into the table, "link-abs" and "link-rel"
  // only carry the table's link (absolute, then relative to the lobby) and do
  // nothing when clicked, "nothing" neither opens nor links; "empty" has no
  // tile at all. Tile texts are "Roleta <provider>" with data-provider.
  // `tables`: only the first tables of CASINO_PROVIDERS get a tile.
  // `closable`: "popup" tiles open closable_table_url pages.
  std::string salon_url(const std::string& kind, std::optional<int> tables = std::nullopt, bool closable = false) const;
  // The casino's table page that closes its own tab once close_table_tabs()
  // was called for its provider (it asks every 100 ms). Chromium lets a page
  // close only a tab that a script opened (a lobby popup), not one opened by
  // the automation and then navigated.
  std::string closable_table_url(const std::string& provider) const;
  void close_table_tabs(const std::string& provider, bool close = true);

  // Waits until a table of `provider` has its socket open.
  bool wait_for_table(const std::string& provider, std::chrono::milliseconds limit);

  // ---- the dealer ----
  void open_bets(const std::string& provider);
  void last_bets(const std::string& provider);
  void close_bets(const std::string& provider);
  void spin(const std::string& provider);
  // Sends the result in the provider's frame format, then settles the table's bets.
  // With the fault "drop_result_frame" on, the frame is never sent (the table's
  // server lost that round's result) while the socket stays open.
  void result(const std::string& provider, int number);
  // ---- the dealer's pace ----
  // One whole round of `provider`'s table (bets closed, the wheel spun, the result,
  // bets open again), dealt no sooner than `pace` after the round this table's pace
  // dealt before it (at once for its first): a table that spins every `pace`, the
  // pace changed from one round to the next as a live table's may. Blocks the caller
  // until the round is dealt.
  void deal_round(const std::string& provider, int number, std::chrono::milliseconds pace);
  // The casino's page of `from`'s table moves to `to`'s table page, as a user who
  // opens another table in the same tab (the tab's socket is then `to`'s).
  void move_page(const std::string& from, const std::string& to);
  // The same to any page of the casino (a named_table_url).
  void move_page_to(const std::string& from, const std::string& url);
  // The result frame of `number` as `provider`'s socket carries it (binary for Playtech).
  static std::string result_frame(const std::string& provider, int number, int round);

  // ---- fault switches ----
  // The table's socket cut, as a casino server that went down: results dealt before
  // the page connects again reach nobody. The page connects again by itself (1.5 s
  // later); wait_for_table then sees it. The number of sockets cut.
  int drop_table_socket(const std::string& provider);
  // Sockets opened to the casino's socket server so far (every table's, and any other
  // page's: the "peer_socket" switch).
  int socket_handshakes() const;
  // How many times a table began to keep its script thread busy ("busy_ms").
  int busy_spells() const;
  void set_fault(const std::string& name, const nlohmann::json& value);
  void clear_faults();
  nlohmann::json faults() const;

  // Seconds since the casino started on its steady clock, the clock of the
  // bet book's entries (benchmarks).
  double now_seconds() const { return seconds_since_start(); }

  // ---- bet book ----
  std::vector<BetBookEntry> bet_book() const;
  // Waits until the book holds at least `count` entries.
  bool wait_for_book(std::size_t count, std::chrono::milliseconds limit) const;
  // Waits until the book holds at least `count` clicks the table took. The page
  // reports each click by a request of its own after taking it, so a click made
  // reaches the book a moment after the driver's call has returned.
  bool wait_for_taken(std::size_t count, std::chrono::milliseconds limit) const;

  // ---- public-form names (the offline runner) ----
  // Also serves the shell as https://<shell_host> and the table frame as
  // https://<table_host>, both on 127.0.0.1:<port> with the PEM certificate
  // and key, told apart by the request's Host; every address the casino hands
  // out from then on (lobby, tables, frames, crafted pages) names those hosts.
  // The tables' sockets stay on ws://127.0.0.1. Call once, before any page opens.
  void serve_https(int port, const std::string& shell_host, const std::string& table_host, const std::string& cert_pem,
                   const std::string& key_pem);
  // Inside the offline runner (offline_site.hpp): serve_https on port 443 under
  // the runner's public names with its certificate. Throws outside the runner.
  void serve_offline();

 private:
  void forward_https(const httplib::Request& req, httplib::Response& res) const;
  void add_salon_routes();
  void send_control(const std::string& provider, const nlohmann::json& control);
  void phase(const std::string& provider, const std::string& phase);
  std::string socket_path(const std::string& provider) const;
  double seconds_since_start() const;

  httplib::Server main_, frame_;
  int main_port_ = 0, frame_port_ = 0;
  std::thread main_thread_, frame_thread_;
  std::unique_ptr<WebSocketTestServer> sockets_;
  std::string session_token_;
  double balance_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  mutable std::mutex mutex_;
  mutable std::condition_variable book_changed_;
  std::vector<BetBookEntry> book_;
  nlohmann::json faults_ = nlohmann::json::object();
  std::vector<std::pair<std::string, std::string>> pages_;  // path, html
  std::vector<std::string> closing_tabs_;                   // providers whose closable tabs close
  int busy_spells_ = 0;                                     // guarded by mutex_
  int round_ = 0;
  // Provider -> when deal_round last dealt its table's round.
  std::map<std::string, std::chrono::steady_clock::time_point> dealt_;

  std::unique_ptr<httplib::SSLServer> https_;
  std::thread https_thread_;
  std::string shell_host_, table_host_;      // set once by serve_https
  std::string shell_origin_, table_origin_;  // empty: the loopback HTTP origins
  mutable std::mutex origin_mutex_;
};

}  // namespace kvaro::test
