#include "core/update/https_transport.hpp"

#include <openssl/x509.h>

#include <httplib.h>

#include "util/close_on_exec.hpp"
#include "util/deadline_watch.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::update {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Target {
  std::string host;
  int port = 443;
  std::string path;
};

Target split_url(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos || lower(url.substr(0, sep)) != "https")
    throw HttpFailure(HttpFailure::Kind::other, "endereço não HTTPS: " + url);
  const std::string rest = url.substr(sep + 3);
  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  Target t;
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (authority.empty() || authority.find('@') != std::string::npos)
    throw HttpFailure(HttpFailure::Kind::other, "endereço inválido: " + url);
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      throw HttpFailure(HttpFailure::Kind::other, "porta inválida: " + url);
    t.port = std::stoi(digits);
    authority = authority.substr(0, colon);
  }
  t.host = authority;
  return t;
}

}  // namespace

std::optional<std::string> HttpAnswer::header(const std::string& name) const {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return std::nullopt;
}

std::string percent_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string encode_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) out += '&';
    out += percent_encode(k) + "=" + percent_encode(v);
  }
  return out;
}

HttpAnswer send_https(const HttpRequest& request, const std::string& ca_file) {
  const Target t = split_url(request.url);
  httplib::SSLClient client(t.host, t.port);
  // Chain and host name against the named CA store, whatever the library's defaults.
  client.enable_server_certificate_verification(true);
  client.set_ca_cert_path(ca_file.c_str());
  client.set_follow_location(false);
  client.set_keep_alive(false);
  // The library opens its socket without close-on-exec.
  client.set_socket_options([](socket_t sock) { set_close_on_exec(sock); });
  client.set_connection_timeout(request.timeout);
  client.set_read_timeout(request.timeout);
  client.set_write_timeout(request.timeout);

  httplib::Request req;
  req.method = request.method;
  req.path = t.path;
  if (!request.query.empty()) req.path += "?" + encode_query(request.query);
  for (const auto& [k, v] : request.headers) req.headers.emplace(k, v);
  if (request.body) {
    req.body = *request.body;
    if (!request.content_type.empty()) req.headers.emplace("Content-Type", request.content_type);
  }
  // The body is taken piece by piece, so that a long one is refused before it
  // is held; the head's length is judged first.
  HttpAnswer answer;
  bool oversize = false;
  req.response_handler = [&](const httplib::Response& res) {
    answer.status = res.status;
    const auto length = res.get_header_value("Content-Length");
    if (!length.empty() && length.size() < 20 && length.find_first_not_of("0123456789") == std::string::npos &&
        std::stoull(length) > request.max_body) {
      oversize = true;
      return false;
    }
    return true;
  };
  req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
    if (n > request.max_body - answer.body.size()) {
      oversize = true;
      return false;
    }
    answer.body.append(data, n);
    return true;
  };
  const auto started = steady_now();
  bool deadline_passed = false;
  httplib::Result result = [&] {
    // At the deadline the socket is shut down, which ends any wait at once.
    const DeadlineWatch watch(started + request.timeout, [&client] { client.stop(); });
    httplib::Result r = client.send(req);
    deadline_passed = watch.fired();
    return r;
  }();
  if (oversize)
    throw HttpFailure(HttpFailure::Kind::oversize, "resposta maior que " + std::to_string(request.max_body) + " bytes",
                      answer.status);
  if (!result) {
    const httplib::Error e = result.error();
    std::string reason = httplib::to_string(e);
    switch (e) {
      case httplib::Error::SSLServerVerification: {
        const long code = client.get_openssl_verify_result();
        if (code != X509_V_OK) reason += ": " + std::string(X509_verify_cert_error_string(code));
        throw HttpFailure(HttpFailure::Kind::connection, reason);
      }
      case httplib::Error::Connection:
      case httplib::Error::ConnectionTimeout:
      case httplib::Error::BindIPAddress:
      case httplib::Error::SSLConnection:
      case httplib::Error::SSLLoadingCerts:
        throw HttpFailure(HttpFailure::Kind::connection, reason);
      case httplib::Error::Read:
        // The library reports a silent server and a connection cut short with
        // the same code; only the first one used up the time-out.
        if (deadline_passed || steady_now() - started >= request.timeout - std::chrono::milliseconds(200))
          throw HttpFailure(HttpFailure::Kind::timeout, reason);
        throw HttpFailure(HttpFailure::Kind::other, reason);
      default:
        // A wait cut short by the deadline ends in whatever error the library meets next.
        if (deadline_passed) throw HttpFailure(HttpFailure::Kind::timeout, reason);
        throw HttpFailure(HttpFailure::Kind::other, reason);
    }
  }
  answer.status = result->status;
  for (const auto& [k, v] : result->headers) answer.headers.emplace_back(k, v);
  return answer;
}

}  // namespace kvaro::update
