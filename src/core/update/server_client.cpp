#include "core/update/server_client.hpp"

#include <cstdlib>

#include "core/platform/platform_utils.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "core/runtime/version.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/https_transport.hpp"
#include "core/update/server_answer.hpp"
#include "core/update/update_internal.hpp"
#include "util/annotated_mutex.hpp"
#include "util/exception_text.hpp"
#include "util/pyjson.hpp"

extern char** environ;

namespace kvaro::update {

namespace {

using internal::process_environment;
using internal::server_log;

}  // namespace

std::string _resolve_api_url(const std::map<std::string, std::string>& env, bool frozen) {
  const auto it = env.find("ARDELO_API_URL");
  const std::string value = it == env.end() ? std::string() : it->second;
  if (!value.empty() && frozen) {
    server_log()->warning("ARDELO_API_URL ignorado no build instalado.");
    return DEFAULT_API_URL;
  }
  return value.empty() ? std::string(DEFAULT_API_URL) : value;
}

std::string API_URL() {
  if (auto seam = current_trust().base_url) return *seam;
  static const std::string resolved = [] {
    bool frozen = true;
    try {
      frozen = paths().frozen;
    } catch (const std::exception& e) {
      // Without its folders the program cannot tell how it runs: the packaged
      // answer is the one that trusts nothing from the environment.
      server_log()->warning("Modo de execução indeterminado: {}", e.what());
    }
    return _resolve_api_url(process_environment(), frozen);
  }();
  return resolved;
}

const std::string& APP_VERSION() {
  static const std::string version = VERSION;
  return version;
}

ServerClient::ServerClient(const std::optional<std::string>& api_url) {
  api_url_ = api_url && !api_url->empty() ? *api_url : API_URL();
  while (!api_url_.empty() && api_url_.back() == '/') api_url_.pop_back();
}

RequestResult ServerClient::_request(const std::string& method, const std::string& endpoint,
                                     const std::optional<Json>& json_data,
                                     const std::optional<std::map<std::string, std::string>>& params,
                                     int timeout) const {
  _check_requests();
  const std::string url = api_url_ + endpoint;
  try {
    HttpRequest req;
    req.method = method;
    req.url = url;
    if (params)
      for (const auto& [k, v] : *params) req.query.emplace_back(k, v);
    // Sent with every request, a GET included.
    req.headers.emplace_back("Content-Type", "application/json");
    if (json_data) req.body = json_dumps(*json_data);  // the bytes Python's client sends
    req.timeout = std::chrono::seconds(timeout);
    req.max_body = answer_size_cap(method, endpoint);
    const HttpAnswer answer = send_https(req, current_trust().ca_file);
    AnswerRecord record = answer_record(answer.status, answer.body, answer.header("Retry-After"));
    if (record.warn) server_log()->warning("API {} {} → {}", method, endpoint, answer.status);
    return std::move(record.result);
  } catch (const HttpFailure& f) {
    switch (f.kind()) {
      case HttpFailure::Kind::connection:
        server_log()->error("Sem conexão: {}", api_url_);
        // The reason (refused, unresolved, which certificate check failed) on a line of its own.
        server_log()->warning("Motivo: {}", f.what());
        return {false, Json{{"error", "Sem conexão com o servidor. Verifique sua internet."}}};
      case HttpFailure::Kind::timeout:
        server_log()->error("Timeout: {}", url);
        return {false, Json{{"error", "Servidor não respondeu a tempo. Tente novamente."}}};
      case HttpFailure::Kind::oversize:
        server_log()->error("Erro {} {}: {}", method, endpoint, f.what());
        return {false, Json{{"error", "Resposta inválida do servidor."}, {"status_code", f.status()}}};
      case HttpFailure::Kind::other:
        break;
    }
    server_log()->error("Erro {} {}: {}", method, endpoint, f.what());
    return {false, Json{{"error", std::string("Erro inesperado: ") + f.what()}}};
  } catch (const std::exception& e) {
    server_log()->error("Erro {} {}: {}", method, endpoint, e.what());
    return {false, Json{{"error", std::string("Erro inesperado: ") + e.what()}}};
  }
}

bool ServerClient::check_server_health() const {
  try {
    HttpRequest req;
    req.url = api_url_ + "/health";
    req.timeout = std::chrono::seconds(5);
    req.max_body = answer_size_cap("GET", "/health");
    return send_https(req, current_trust().ca_file).status == 200;
  } catch (...) {
    // Any failure is an unhealthy server; the probe logs nothing by design.
    return false;
  }
}

std::string ServerClient::_get_screen_resolution() { return get_screen_resolution(); }

bool ServerClient::update_required() const {
  AnnotatedLock lock(mutex_);
  return update_required_;
}

std::optional<Json> ServerClient::latest_release() const {
  AnnotatedLock lock(mutex_);
  return latest_release_;
}

std::map<std::string, Json> ServerClient::verified_downloads() const {
  AnnotatedLock lock(mutex_);
  return verified_downloads_;
}

// ---------------------------------------------------------------- process-wide client

namespace {
AnnotatedMutex instance_lock;
std::atomic<std::shared_ptr<ServerClient>> instance;
}  // namespace

std::shared_ptr<ServerClient> get_server_client(const std::optional<std::string>& api_url) {
  if (auto c = instance.load()) return c;
  AnnotatedLock lock(instance_lock);
  if (auto c = instance.load()) return c;
  auto created = std::make_shared<ServerClient>(api_url);
  instance.store(created);
  return created;
}

void reset_server_client() {
  AnnotatedLock lock(instance_lock);
  instance.store(nullptr);
}

namespace internal {

std::map<std::string, std::string> process_environment() {
  std::map<std::string, std::string> out;
  for (char** e = ::environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

std::string lower_hex(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace internal

}  // namespace kvaro::update
