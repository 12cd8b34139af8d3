#include "support/release_service.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include <httplib.h>

#include "core/update/build_settings.hpp"
#include "util/digest.hpp"
#include "util/pyjson.hpp"

namespace kvaro::test {

std::string base64_encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

SigningKey::SigningKey() {
  EVP_PKEY* k = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &k) != 1) throw std::runtime_error("keygen");
  EVP_PKEY_CTX_free(ctx);
  key_ = k;
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string SigningKey::public_b64() const {
  std::string raw(32, '\0');
  std::size_t n = raw.size();
  EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_), reinterpret_cast<unsigned char*>(raw.data()), &n);
  return base64_encode(raw);
}

nlohmann::ordered_json SigningKey::sign(nlohmann::ordered_json record) const {
  record.erase("signature");
  const std::string message = kvaro::canonical_json(record);
  std::string sig(64, '\0');
  std::size_t n = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  record["signature"] = base64_encode(sig);
  return record;
}

ReleaseService::ReleaseService(CertKind kind, int port) {
  certs_ = make_certs(kHost, kind);
  const Certs& certs = certs_;
  write_file(dir_.path / "ca.pem", certs.ca_pem);
  write_file(dir_.path / "cert.pem", certs.cert_pem);
  write_file(dir_.path / "key.pem", certs.key_pem);
  ca_file_ = (dir_.path / "ca.pem").string();
  server_ = std::make_unique<httplib::SSLServer>((dir_.path / "cert.pem").c_str(), (dir_.path / "key.pem").c_str());
  if (!server_->is_valid()) throw std::runtime_error("SSLServer");
  feed_ = Answer{200, "{}"};
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Answer answer;
    std::shared_ptr<const std::string> file;
    if (auto a = routed(req.method, req.path, req.target, req.body, req.get_header_value("Authorization"))) {
      res.status = a->status;
      res.set_content(a->body, a->content_type);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req.method + " " + req.target);
      if (req.path == "/app/latest") {
        answer = feed_;
      } else if (req.path == "/health") {
        answer = Answer{health_, "{\"ok\": true}"};
      } else if (auto a = answers_.find(req.path); a != answers_.end()) {
        answer = a->second;
      } else if (auto f = files_.find(req.path); f != files_.end()) {
        file = f->second;
      } else {
        answer = Answer{404, "{\"detail\": \"not found\"}"};
      }
    }
    if (file) {
      res.status = 200;
      res.set_content_provider(file->size(), "application/octet-stream",
                               [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 sink.write(file->data() + offset, std::min<std::size_t>(length, 1 << 16));
                                 return true;
                               });
      return;
    }
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    if (!answer.body.empty() || answer.status != 204) res.set_content(answer.body, answer.content_type);
  });
  const auto write = [this](const httplib::Request& req, httplib::Response& res) {
    const Answer a = routed(req.method, req.path, req.target, req.body, req.get_header_value("Authorization"))
                         .value_or(Answer{200, "{\"ok\": true}"});
    res.status = a.status;
    res.set_content(a.body, a.content_type);
  };
  server_->Post(".*", write);
  server_->Put(".*", write);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    throw std::runtime_error("SSLServer bind " + std::to_string(port));
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only ends a loop that is already running: wait for it to start.
  while (!server_->is_running()) std::this_thread::yield();
}

ReleaseService::~ReleaseService() {
  release_held();
  server_->stop();
  thread_.join();
}

std::string ReleaseService::base_url() const { return "https://" + std::string(kHost) + ":" + std::to_string(port_); }

void ReleaseService::set_feed(Answer answer) {
  std::lock_guard lock(mutex_);
  feed_ = std::move(answer);
}
void ReleaseService::set_health(int status) {
  std::lock_guard lock(mutex_);
  health_ = status;
}
void ReleaseService::set_file(const std::string& path, std::shared_ptr<const std::string> body) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(body);
}
void ReleaseService::set_path_answer(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

nlohmann::ordered_json ReleaseService::record(const std::string& version, const std::string& body,
                                              bool mandatory) const {
  nlohmann::ordered_json r;
  r["version"] = version;
  r["url"] = "https://" + std::string(kHost) + "/releases/Kvaro-Setup-" + version +
             kvaro::update::platform_row().installer_suffix;
  r["sha256"] = kvaro::sha256_hex(body);
  r["size"] = body.size();
  r["mandatory"] = mandatory;
  r["notes"] = "Correções";
  r["published_at"] = "2025-01-31T12:00:00Z";
  return r;
}

nlohmann::ordered_json ReleaseService::publish(const std::string& version, std::shared_ptr<const std::string> body,
                                               bool mandatory) {
  auto signed_record = key_.sign(record(version, *body, mandatory));
  set_file("/releases/Kvaro-Setup-" + version + kvaro::update::platform_row().installer_suffix, std::move(body));
  set_feed(Answer{200, signed_record.dump()});
  return signed_record;
}

std::vector<std::string> ReleaseService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ReleaseService::trust() const {
  namespace seams = kvaro::update::testonly;
  seams::set_base_url(base_url());
  seams::set_download_host(kHost);
  seams::set_ca_file(ca_file_);
  seams::set_public_key(key_.public_b64());
}

}  // namespace kvaro::test

namespace kvaro::test {

std::optional<Answer> ReleaseService::routed(const std::string& method, const std::string& path,
                                             const std::string& target, const std::string& body,
                                             const std::string& authorization) {
  std::unique_lock lock(mutex_);
  received_.push_back({method, target, body, authorization});
  const std::string key = method + " " + path;
  if (holds_.count(key)) {
    ++held_;
    held_cv_.notify_all();
    held_cv_.wait(lock, [&] { return !holds_.count(key); });
    --held_;
  }
  if (auto r = routes_.find(key); r != routes_.end()) return r->second;
  return std::nullopt;
}

std::vector<ReleaseService::Received> ReleaseService::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ReleaseService::set_route(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  routes_[method + " " + path] = std::move(answer);
}

void ReleaseService::hold(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  holds_[method + " " + path] = true;
}

void ReleaseService::release_held() {
  {
    std::lock_guard lock(mutex_);
    holds_.clear();
  }
  held_cv_.notify_all();
}

int ReleaseService::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace kvaro::test
