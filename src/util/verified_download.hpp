#pragma once
// The verified download: one GET of a known address, proven on the way to be
// exactly the expected file (plain 200 answer from that address, one
// Content-Length equal to the expected size, no content or transfer coding, and
// a streamed SHA-256 equal to the expected digest), written to a file the
// caller opened. The pinned browser's install uses it, and so can any other
// part that fetches a file whose size and digest it already knows.
//
// The transport is HTTPS through cpp-httplib with OpenSSL: the server's
// certificate chain is checked against the system CA store and its host name
// against the address (both set explicitly), no proxy is ever used (the client
// reads no proxy settings and none is set), redirects are not followed and
// nothing is decoded ("Accept-Encoding: identity", decompression off).
//
// A refusal of the answer is a DownloadRefused with its kind, so that each
// caller words it in its own terms. Plain functions; an opener belongs to one
// thread at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvaro {

// A connection, name-resolution, TLS or time-out failure, or a malformed
// answer.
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
// real host name.
struct HttpsOptions {
  std::string ca_file = "/etc/ssl/certs/ca-certificates.crt";
  std::map<std::string, std::string> resolve;  // host -> address to connect to
  std::optional<int> port;                     // port to connect to in place of 443
  // The end of the whole transfer, however its bytes arrive: at it the
  // connection is shut down and fetch() throws TransportError. None: only
  // the time-out of each wait applies.
  std::optional<std::chrono::steady_clock::time_point> deadline;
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

inline constexpr std::size_t kDownloadBlock = 65536;
inline constexpr std::chrono::seconds kReceiveTimeout{30};

// What the download must prove.
struct ExpectedFile {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

class DownloadRefused : public std::runtime_error {
 public:
  enum class Kind {
    bad_answer,      // a status other than 200, or an answer from another address
    bad_head,        // Content-Length missing, repeated or not the size; a content or transfer coding
    oversize_block,  // the transport handed over a block larger than kDownloadBlock
    exceeds_size,    // more bytes than the expected size
    mismatch,        // size or SHA-256 of the whole body differs
    short_file,      // the synced file is not the expected size
  };
  DownloadRefused(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Called before the request, on the head, on every block, after the body and
// at the end; whatever it throws ends the download and reaches the caller
// unchanged (a cancel, a passed deadline).
using DownloadCheckpoint = std::function<void()>;

// Streams `expected` into `target_fd` (open for reading and writing, empty,
// created by the caller) and syncs it. Throws DownloadRefused, TransportError,
// std::system_error for a write, sync or stat of the file, or what
// `checkpoint` throws.
void verified_download(const ExpectedFile& expected, Opener& opener, const DownloadCheckpoint& checkpoint,
                       int target_fd);

}  // namespace kvaro
