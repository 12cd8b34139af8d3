#pragma once
// The learned number classifier's model on the release server, fetched over the
// server client's one HTTPS transport and trust: the metadata at
// "<server>/ml/model/latest" with the caller's bearer token, then the file that it
// names with a plain GET (no authorisation header). Both transfers check the
// certificate chain and host name against the build's CA store and follow no
// redirect; an address that is not HTTPS is refused.
//
// Thread contract: callable from any thread; each call blocks for its transfer
// (never call them on the Tk thread). Nothing is remembered between calls.
#include <chrono>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro::update {

// The largest model file taken; the classifier's models are a few megabytes.
inline constexpr std::size_t kMaxModelFileBytes = 64u << 20;

// GET `api_url` (trailing "/" removed) + "/ml/model/latest" with "Authorization:
// Bearer <token>" and a 15 s time-out: the answer's JSON object. Throws
// std::runtime_error (HttpFailure included) for a failed transfer, a status other
// than 200, an answer beyond the route's size cap (answer_size_cap) or one that
// is no JSON object (nested beyond kMaxInputJsonDepth included).
nlohmann::ordered_json fetch_model_metadata(const std::string& api_url, const std::string& token);

// The body of a plain GET of `url`; throws as fetch_model_metadata for a failed
// transfer, a status other than 200 or a body beyond kMaxModelFileBytes.
std::string fetch_model_file(const std::string& url, std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace kvaro::update
