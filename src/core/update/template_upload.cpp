// The server client's template upload, used only by the template store's upload
// worker, which this program keeps switched off.
#include <fmt/format.h>

#include "core/update/build_settings.hpp"
#include "core/update/https_transport.hpp"
#include "core/update/server_answer.hpp"
#include "core/update/server_client.hpp"

namespace kvaro::update {

bool ServerClient::upload_template(int number, const std::string& image_bytes, double confidence,
                                   const std::string& detection_method) const {
  HttpRequest req;
  req.method = "POST";
  req.url = api_url_ + "/templates/upload";
  req.query = {{"number", std::to_string(number)},
               {"confidence", fmt::format("{}", confidence)},
               {"detection_method", detection_method}};
  req.body = image_bytes;
  req.content_type = "image/png";
  req.timeout = std::chrono::seconds(15);
  // Only the status counts; an acknowledgement beyond the route's cap is refused unread.
  req.max_body = answer_size_cap("POST", "/templates/upload");
  try {
    const HttpAnswer answer = send_https(req, current_trust().ca_file);
    return answer.status >= 200 && answer.status < 300;
  } catch (const HttpFailure&) {
    return false;
  }
}

}  // namespace kvaro::update
