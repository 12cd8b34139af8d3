#include "core/update/server_answer.hpp"

#include "util/json_input.hpp"

namespace kvaro::update {

using Json = nlohmann::ordered_json;

std::size_t answer_size_cap(std::string_view method, std::string_view endpoint) {
  constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
  // A release record, an error record or a health probe is a few hundred bytes.
  if (endpoint == "/app/latest" || endpoint == "/health") return 64 * KiB;
  // The model's record (its address) and the template upload's acknowledgement.
  if (endpoint == "/ml/model/latest" || endpoint == "/templates/upload") return 64 * KiB;
  // Every ticket with its messages.
  if (endpoint == "/support/tickets" && method == "GET") return 4 * MiB;
  // A calibration and the strategies' settings.
  if (endpoint == "/settings") return 1 * MiB;
  return 256 * KiB;
}

long long retry_after_seconds(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::size_t end = text.size();
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  std::string s = text.substr(i, end - i);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return 0;
  if (negative) return 0;
  const auto first = s.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  s = s.substr(first);
  if (s.size() > 15) return 0;  // beyond any sensible wait; read as none
  return std::stoll(s);
}

AnswerRecord answer_record(int status, std::string_view text, const std::optional<std::string>& retry_after) {
  const auto invalid = [status] {
    return AnswerRecord{{false, Json{{"error", "Resposta inválida do servidor."}, {"status_code", status}}}, false};
  };
  Json body;
  switch (parse_json_input(text, body)) {
    case JsonInput::ok:
      break;
    case JsonInput::invalid:
      // A body that is not JSON, an empty one included, counts as an empty object.
      body = Json::object();
      break;
    case JsonInput::too_deep:
      return invalid();
  }
  if (!body.is_object()) return invalid();
  if (status >= 400) {
    Json detail;
    if (body.contains("detail"))
      detail = std::move(body["detail"]);
    else if (body.contains("error"))
      detail = std::move(body["error"]);
    else
      detail = "HTTP " + std::to_string(status);
    std::string error = detail.is_string() ? detail.get<std::string>()
                                           : std::string("Dados inválidos. Verifique os campos informados.");
    if (status == 429) {
      const long long wait = retry_after_seconds(retry_after.value_or("0"));
      if (wait > 0) error += " Tente novamente em " + std::to_string(wait) + " segundos.";
      return {{false, Json{{"error", error}, {"status_code", 429}, {"retry_after", wait}}}, true};
    }
    return {{false, Json{{"error", error}, {"status_code", status}}}, true};
  }
  if (body.empty()) return invalid();
  return {{true, std::move(body)}, false};
}

}  // namespace kvaro::update
