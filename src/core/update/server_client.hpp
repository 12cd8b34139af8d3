#pragma once
// The client of the release server: the one HTTPS transport (`_request`), the
// release feed with its strict validation and signature check, the verified
// download of the installer and the hand-over to the installer helper.
//
// Trust comes from the build: the server's address, the one host an installer
// may come from and the Ed25519 public key that signs every release record are
// CMake cache settings (see build_settings.hpp). A build without a key refuses
// every release. Only the `testonly` seams below change them, never the
// environment.
//
// Thread contract: every operation may be called from any thread; a request,
// a download or a hand-over blocks its caller (never call them on the Tk
// thread). The remembered fields (latest release, mandatory flag, verified
// downloads) sit under one mutex of the client that is held only while a field
// is copied or replaced, never across a request; readers get copies.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/annotated_mutex.hpp"

namespace kvaro::update {

using Json = nlohmann::ordered_json;
// (success, data): data is the answer's JSON object, or the error record with
// "error" (shown to the user unchanged) and, when the server answered,
// "status_code" (and "retry_after" for 429).
using RequestResult = std::pair<bool, Json>;
// Bytes received so far and the release's size; called on the downloading thread.
using ProgressCallback = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// The base address this process uses: the build's DEFAULT_API_URL, or in a
// development run a non-empty ARDELO_API_URL of the environment (computed once,
// its warning logged once); the test seam's address when one is set.
std::string API_URL();
// The version the feed compares against (the program's VERSION).
const std::string& APP_VERSION();

// `environ` is the process environment; `frozen` the packaged-build flag.
std::string _resolve_api_url(const std::map<std::string, std::string>& environ, bool frozen);

// A rule of the release validation failed; the message is the rule's
// ("Versão inválida", "URL inválida", "Metadados inválidos", ...). Callers of
// check_update never see it: they get "Feed de atualização inválido.".
class ReleaseInvalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A version triple with unbounded components, each held as its decimal digits
// without leading zeros; compares as numbers.
struct VersionParts {
  std::string major, minor, patch;
  friend bool operator==(const VersionParts&, const VersionParts&) = default;
  friend std::strong_ordering operator<=>(const VersionParts& a, const VersionParts& b);
};

class ServerClient {
 public:
  // `api_url` empty or none: API_URL(). Trailing "/" are removed. Sends nothing.
  explicit ServerClient(const std::optional<std::string>& api_url = std::nullopt);
  ServerClient(const ServerClient&) = delete;
  ServerClient& operator=(const ServerClient&) = delete;

  const std::string& api_url() const { return api_url_; }

  // ---- transport ----
  // The HTTP client is linked into the program: never fails.
  static void _check_requests() {}
  // One request, never retried; every outcome becomes a result (see the
  // failure table in the .cpp). `timeout` in seconds, for the connection and
  // for the answer.
  RequestResult _request(const std::string& method, const std::string& endpoint,
                         const std::optional<Json>& json_data = std::nullopt,
                         const std::optional<std::map<std::string, std::string>>& params = std::nullopt,
                         int timeout = 15) const;
  // True exactly when GET <base>/health answers 200 within 5 s. Logs nothing.
  bool check_server_health() const;
  static std::string _get_screen_resolution();

  // ---- release feed ----
  // (true, release): newer, now remembered; (false, release): valid, not newer;
  // (false, {"error": ...}): the transport's error record or
  // {"error": "Feed de atualização inválido."}.
  RequestResult check_update(const std::optional<std::string>& current_version = std::nullopt);
  // A copy of `data` when every rule passes (signature included); throws
  // ReleaseInvalid with the first failing rule's message.
  static Json _validate_release(const Json& data);
  // Throws ReleaseInvalid("Versão inválida") unless `version` is a text
  // "N.N.N" without leading zeros.
  static VersionParts _version_parts(const Json& version);
  // Sticky: true once a newer mandatory release was seen by this client.
  bool update_required() const;
  // A copy of the remembered newer release, if any.
  std::optional<Json> latest_release() const;
  // (true, copy of the remembered release), else a fresh check's failure.
  RequestResult get_update_download_url();
  // ("no_update" | "error" | "downloaded" | "applied", info).
  std::pair<std::string, Json> check_and_prompt_update(const ProgressCallback& on_progress = {},
                                                       bool auto_apply = false);

  // ---- verified download ----
  // (true, absolute path of the verified installer) or (false, message).
  // `save_dir` none: the system's temporary folder.
  std::pair<bool, std::string> download_update(const std::optional<std::filesystem::path>& save_dir = std::nullopt,
                                               const ProgressCallback& on_progress = {});
  // Copies of the verified downloads, keyed by absolute lexically normal path.
  std::map<std::string, Json> verified_downloads() const;

  // ---- installation ----
  // Accepts only a file this client verified, hashes it again and hands it to
  // the installer helper (packaged build) or the in-place road (development
  // build). On success the process ends (exit code 0) and nothing returns.
  std::pair<bool, std::string> install_downloaded_update(const std::string& filepath);
  // The in-place road: a development run only reports where the file lies.
  static std::pair<bool, std::string> apply_update(const std::string& new_exe_path);

  // ---- help desk (routes: GET and POST "/support/tickets", POST
  // "/support/tickets/<id>/messages"); one _request each, ticket texts never logged ----
  // (true, {"tickets": [...]}) or the transport's failure.
  RequestResult support_list_tickets() const;
  // POST {"subject", "message", "priority"}.
  RequestResult support_create_ticket(const std::string& subject, const std::string& message,
                                      const std::string& priority) const;
  // POST {"message"}; the id (a number or a text, "-" for a ticket without one) goes
  // percent-encoded into one path segment.
  RequestResult support_add_ticket_message(const Json& ticket_id, const std::string& message) const;

  // ---- server-stored settings and shared templates (both switched off in the window) ----
  // GET "/settings": the stored record {"calibration": ..., "strategies": ...}.
  RequestResult load_cloud_settings() const;
  // PUT "/settings" with the members given (an absent one is left out).
  RequestResult save_cloud_settings(const std::optional<Json>& calibration,
                                    const std::optional<Json>& strategies) const;
  // GET "/templates/shared": {"templates": {"<n>": {"url": ...}, ...}}.
  RequestResult get_shared_templates() const;
  // The body of one shared template image: a GET of `url` with `timeout` for the
  // connection and each wait, redirects followed (at most 5, HTTPS only, each hop's
  // certificate checked); none unless the answer is 200. Logs nothing.
  static std::optional<std::string> download_shared_template(const std::string& url,
                                                             std::chrono::seconds timeout = std::chrono::seconds(8));
  // POST "/templates/upload?number=..&confidence=..&detection_method=.." with the PNG as
  // the body (image/png): true for a 2xx answer, false for any failure. Logs nothing.
  // Only the template store's switched-off upload worker calls it.
  bool upload_template(int number, const std::string& image_bytes, double confidence = 0.0,
                       const std::string& detection_method = "template") const;

 private:
  std::string api_url_;
  mutable AnnotatedMutex mutex_;
  std::optional<Json> latest_release_ KVARO_GUARDED_BY(mutex_);
  bool update_required_ KVARO_GUARDED_BY(mutex_) = false;
  std::map<std::string, Json> verified_downloads_ KVARO_GUARDED_BY(mutex_);
};

// The process-wide client, created on the first call with `api_url` (later
// arguments are ignored). Two threads racing get one client. A client handed
// out stays valid for its holder after reset_server_client.
std::shared_ptr<ServerClient> get_server_client(const std::optional<std::string>& api_url = std::nullopt);
void reset_server_client();

}  // namespace kvaro::update
