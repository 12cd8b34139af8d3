#include "core/update/model_fetch.hpp"

#include <stdexcept>

#include "core/update/build_settings.hpp"
#include "core/update/https_transport.hpp"
#include "core/update/server_answer.hpp"
#include "util/json_input.hpp"

namespace kvaro::update {

nlohmann::ordered_json fetch_model_metadata(const std::string& api_url, const std::string& token) {
  std::string base = api_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  HttpRequest req;
  req.url = base + "/ml/model/latest";
  req.headers = {{"Authorization", "Bearer " + token}};
  req.timeout = std::chrono::seconds(15);
  req.max_body = answer_size_cap("GET", "/ml/model/latest");
  const HttpAnswer answer = send_https(req, current_trust().ca_file);
  if (answer.status != 200) throw std::runtime_error("HTTP " + std::to_string(answer.status));
  nlohmann::ordered_json body;
  if (parse_json_input(answer.body, body) != JsonInput::ok || !body.is_object())
    throw std::runtime_error("resposta do servidor não é um objeto JSON");
  return body;
}

std::string fetch_model_file(const std::string& url, std::chrono::seconds timeout) {
  HttpRequest req;
  req.url = url;
  req.timeout = timeout;
  req.max_body = kMaxModelFileBytes;
  HttpAnswer answer = send_https(req, current_trust().ca_file);
  if (answer.status != 200) throw std::runtime_error("HTTP " + std::to_string(answer.status));
  return std::move(answer.body);
}

}  // namespace kvaro::update
