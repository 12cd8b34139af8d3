// libFuzzer target: any answer of the release server through the server
// client's answer path. The input is the status (two bytes, read as 100 to
// 599), the Retry-After value up to a NUL byte, and the body. The record is
// then copied, compared and written out, as the client's callers do.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/update/server_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const int status = 100 + (bytes[0] << 8 | bytes[1]) % 500;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 2, size - 2);
  const std::size_t nul = rest.find('\0');
  const std::optional<std::string> retry_after =
      nul == std::string_view::npos ? std::nullopt : std::optional<std::string>(rest.substr(0, nul));
  const std::string_view body = nul == std::string_view::npos ? rest : rest.substr(nul + 1);

  const auto record = kvaro::update::answer_record(status, body, retry_after);
  const auto copy = record.result;
  if (!(copy == record.result)) std::abort();
  const auto& [ok, data] = copy;
  if (!data.is_object()) std::abort();
  if (!ok && (!data.contains("error") || !data["error"].is_string())) std::abort();
  if (ok && (status >= 400 || data.empty())) std::abort();
  (void)data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return 0;
}
