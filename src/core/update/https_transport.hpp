#pragma once
// The release server's HTTPS transport: one request, no retry, no redirect,
// certificate chain and host name always checked against the CA store of the
// build's trust (see build_settings.hpp). Failures come as HttpFailure with
// the kind the server client's classification needs.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kvaro::update {

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  // The first value of a header, names compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
};

class HttpFailure : public std::runtime_error {
 public:
  enum class Kind {
    connection,  // not reached: refused, unresolved, TLS refused, no connection in time
    timeout,     // connected, no answer within the time-out
    other,       // an invalid address, a broken answer
    oversize,    // the answer's body is longer than the request allows; status() is its status
  };
  HttpFailure(Kind kind, const std::string& text, int status = 0)
      : std::runtime_error(text), kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  int status() const { return status_; }

 private:
  Kind kind_;
  int status_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // https://host[:port][/prefix]/endpoint, without query
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::string content_type;  // for the body
  // For the connection and for the whole request: the answer must be complete
  // within it, however its bytes arrive.
  std::chrono::seconds timeout{15};
  // The longest body taken (after any content decoding); a longer one, or a
  // Content-Length above it, is refused before more of it is read.
  std::size_t max_body = SIZE_MAX;
};

// Sends one request and reads the whole answer. Throws HttpFailure.
HttpAnswer send_https(const HttpRequest& request, const std::string& ca_file);

// Every byte outside the unreserved set (letters, digits, "-", "_", ".", "~")
// percent-encoded, with capital hex digits.
std::string percent_encode(const std::string& s);

// "a=b&c=d", each name and value percent_encode()d.
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace kvaro::update
