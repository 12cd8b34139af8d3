#pragma once
// A release service for self-update tests: cpp-httplib over TLS on 127.0.0.1
// with a certificate of the shared test CA (download_fixtures), serving the
// feed ("/app/latest"), "/health" and installer bodies, with release records
// signed by an Ed25519 key made at test time. `trust()` points the client's
// test seams at it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/download_fixtures.hpp"

namespace httplib {
class SSLServer;
}

namespace kvaro::test {

// An Ed25519 key pair made at test time.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  // Base64 of the raw 32-byte public key, as the build setting holds it.
  std::string public_b64() const;
  // `record` with "signature" set over its canonical text (without "signature").
  nlohmann::ordered_json sign(nlohmann::ordered_json record) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY*
};

std::string base64_encode(const std::string& bytes);

// One scripted answer.
struct Answer {
  Answer(int status_ = 200, std::string body_ = {}, std::string content_type_ = "application/json",
         std::vector<std::pair<std::string, std::string>> headers_ = {})
      : status(status_), body(std::move(body_)), content_type(std::move(content_type_)), headers(std::move(headers_)) {}
  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

class ReleaseService {
 public:
  // The host name the certificate and the addresses carry.
  static constexpr const char* kHost = "localhost";

  // Listens on 127.0.0.1:`port` (0: a free one). Installer addresses carry no
  // port, so a test that downloads one runs in the offline runner with the
  // service on 443 (OFFLINE_HTTPS_PORT).
  explicit ReleaseService(CertKind kind = CertKind::good, int port = 0);
  ~ReleaseService();

  int port() const { return port_; }
  std::string base_url() const;  // "https://localhost:<port>"
  const std::string& ca_file() const { return ca_file_; }
  const SigningKey& key() const { return key_; }
  // The certificates it serves (a raw TlsServer can serve the same ones).
  const Certs& certs() const { return certs_; }

  // The feed's and the health probe's next answers (kept until replaced).
  void set_feed(Answer answer);
  void set_health(int status);
  // A body served at `path` with a plain 200 and Content-Length; large bodies
  // are streamed from memory without copies.
  void set_file(const std::string& path, std::shared_ptr<const std::string> body);
  // An answer served at `path` in place of a file (a redirect, 204, 404, ...).
  void set_path_answer(const std::string& path, Answer answer);

  // A valid signed record for `version` whose installer is `body` at
  // "/releases/Kvaro-Setup-<version><suffix>" on kHost (the file is served too).
  nlohmann::ordered_json publish(const std::string& version, std::shared_ptr<const std::string> body,
                                 bool mandatory = false);
  // A record as publish() makes it, unsigned and not served.
  nlohmann::ordered_json record(const std::string& version, const std::string& body, bool mandatory = false) const;

  // Requests seen so far ("GET /app/latest?channel=stable", ...).
  std::vector<std::string> requests() const;
  // Points the update client's test seams at this service (base address,
  // download host, CA file, public key).
  void trust() const;

  // ---- the server's other routes (help desk, stored settings, shared templates) ----
  struct Received {
    std::string method, target, body;  // target: the raw path and query, as sent
    std::string authorization;         // the "Authorization" header, "" when none came
  };
  // Every request with its body, in arrival order.
  std::vector<Received> received() const;
  // The answer to `method` ("GET", "POST", "PUT") at the decoded `path`, before any
  // other rule; kept until replaced. POST and PUT without a route answer 200 {"ok": true}.
  void set_route(const std::string& method, const std::string& path, Answer answer);
  // Requests to `method` at `path` wait, once recorded, until release_held().
  void hold(const std::string& method, const std::string& path);
  void release_held();
  // How many requests are waiting in hold now.
  int held() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  TempDir dir_;
  Certs certs_;
  std::string ca_file_;
  SigningKey key_;
  mutable std::mutex mutex_;
  Answer feed_;
  int health_ = 200;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  // Records the request and answers its route, waiting first while it is held; none
  // when no route matches.
  std::optional<Answer> routed(const std::string& method, const std::string& path, const std::string& target,
                               const std::string& body, const std::string& authorization = {});
  std::vector<Received> received_;
  std::map<std::string, Answer> routes_;  // "METHOD path"
  std::map<std::string, bool> holds_;
  int held_ = 0;
  std::condition_variable held_cv_;
};

}  // namespace kvaro::test
