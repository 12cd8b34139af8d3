// The server client's calls beyond releases: the help desk, the stored settings and
// the shared templates. Each is one _request: its classification, texts and TLS
// checks are the transport's, and its log lines name the route only (never a
// ticket's words).
#include <string>

#include "core/update/build_settings.hpp"
#include "core/update/https_transport.hpp"
#include "core/update/server_client.hpp"
#include "util/pynum.hpp"

namespace kvaro::update {

namespace {

// A recognition template is a small image of one number.
constexpr std::size_t kTemplateImageCap = 4 * 1024 * 1024;

// The id percent-encoded, so that it stays one path segment whatever it holds ("/",
// "?", "%", blanks, non-ASCII); "." and ".." would name the folder or its parent.
std::string path_segment(const std::string& text) {
  std::string out = percent_encode(text);
  if (out == ".") return "%2E";
  if (out == "..") return "%2E%2E";
  return out;
}

}  // namespace

RequestResult ServerClient::support_list_tickets() const { return _request("GET", "/support/tickets"); }

RequestResult ServerClient::support_create_ticket(const std::string& subject, const std::string& message,
                                                  const std::string& priority) const {
  return _request("POST", "/support/tickets", Json{{"subject", subject}, {"message", message}, {"priority", priority}});
}

RequestResult ServerClient::support_add_ticket_message(const Json& ticket_id, const std::string& message) const {
  const std::string id = ticket_id.is_string() ? ticket_id.get<std::string>() : py_str(ticket_id);
  return _request("POST", "/support/tickets/" + path_segment(id) + "/messages", Json{{"message", message}});
}

RequestResult ServerClient::load_cloud_settings() const { return _request("GET", "/settings"); }

RequestResult ServerClient::save_cloud_settings(const std::optional<Json>& calibration,
                                                const std::optional<Json>& strategies) const {
  Json body = Json::object();
  if (calibration) body["calibration"] = *calibration;
  if (strategies) body["strategies"] = *strategies;
  return _request("PUT", "/settings", body);
}

RequestResult ServerClient::get_shared_templates() const { return _request("GET", "/templates/shared"); }

std::optional<std::string> ServerClient::download_shared_template(const std::string& url,
                                                                  std::chrono::seconds timeout) {
  std::string where = url;
  for (int hop = 0; hop <= 5; ++hop) {
    HttpRequest req;
    req.url = where;
    // The query stays in the address: the transport sends it as given.
    req.timeout = timeout;
    req.max_body = kTemplateImageCap;
    HttpAnswer answer;
    try {
      answer = send_https(req, current_trust().ca_file);
    } catch (const HttpFailure&) {
      return std::nullopt;
    }
    const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                          answer.status == 307 || answer.status == 308;
    if (!redirect) return answer.status == 200 ? std::optional<std::string>(std::move(answer.body)) : std::nullopt;
    const auto location = answer.header("Location");
    if (!location || location->empty()) return std::nullopt;
    // An absolute address, or a path on the same host.
    if (location->front() == '/') {
      const auto scheme_end = where.find("://");
      const auto path_start = where.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
      where = where.substr(0, path_start) + *location;
    } else {
      where = *location;
    }
  }
  return std::nullopt;
}

}  // namespace kvaro::update
