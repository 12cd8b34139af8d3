#pragma once
// The pinned archive's download: one GET of the pinned address, proven on the
// way to be exactly the pinned archive (plain 200 answer from that address, one
// Content-Length equal to the pinned size, no content or transfer coding, and a
// streamed SHA-256 equal to the pin).
//
// The transport is HTTPS through cpp-httplib with OpenSSL: the server's
// certificate chain is checked against the system CA store and its host name
// against the address (both set explicitly), no proxy is ever used (the client
// reads no proxy settings and none is set), redirects are not followed and
// nothing is decoded ("Accept-Encoding: identity", decompression off).
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reduvuze_ved/pinned_browser/errors.hpp"

namespace kvaro::pinned {

// A connection, name-resolution, TLS or time-out failure, or a malformed
// answer: the provisioning reports it as "browser_download_failed".
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The status line and the header block of one answer.
struct HttpHead {
  int status = 0;
  std::string final_url;                                     // the address after any redirect the transport followed
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  // Every value of one header, names compared without regard to case.
  std::vector<std::string> get_all(std::string_view name) const;
};

// What the download needs of a transport. fetch() sends GET `url` with
// `headers`, calls `on_head` once the head has arrived and then `on_block` for
// each received block (at most 64 KiB), until a callback answers false or the
// body ends. It throws TransportError for a failure of its own.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual void fetch(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                     std::chrono::seconds timeout, const std::function<bool(const HttpHead&)>& on_head,
                     const std::function<bool(const char*, std::size_t)>& on_block) = 0;
};

// The default transport. Without options it trusts the system CA store
// ("/etc/ssl/certs/ca-certificates.crt"); the other options exist so that tests
// can reach a loopback server with a certificate of their own CA under the
// pinned host name.
struct HttpsOptions {
  std::string ca_file = "/etc/ssl/certs/ca-certificates.crt";
  std::map<std::string, std::string> resolve;  // host -> address to connect to
  std::optional<int> port;                     // port to connect to in place of 443
};

class HttpsOpener : public Opener {
 public:
  explicit HttpsOpener(HttpsOptions options = {}) : options_(std::move(options)) {}
  void fetch(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
             std::chrono::seconds timeout, const std::function<bool(const HttpHead&)>& on_head,
             const std::function<bool(const char*, std::size_t)>& on_block) override;

 private:
  HttpsOptions options_;
};

inline constexpr std::chrono::seconds kDownloadTimeout{1200};
inline constexpr std::size_t kDownloadBlock = 65536;
inline constexpr std::chrono::seconds kReceiveTimeout{30};

// Streams the pin's archive into `target_fd` (open for reading and writing,
// empty, created by the caller), syncs it and returns the deadline. `opener`
// null: a fresh HttpsOpener. `budget` is the overall deadline's length.
MonoClock::time_point download_archive(const Json& browser, Opener* opener, const CancelCheck& cancel, int target_fd,
                                       std::chrono::seconds budget = kDownloadTimeout);

}  // namespace kvaro::pinned
