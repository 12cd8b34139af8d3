// The release feed: the latest stable release, validated rule by rule, its
// signature checked against the build's key, and remembered when newer.
#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "util/base64.hpp"
#include "util/ed25519.hpp"
#include "util/pyjson.hpp"
#include "util/timefmt.hpp"

namespace kvaro::update {

namespace {

[[noreturn]] void invalid(const char* rule) { throw ReleaseInvalid(rule); }

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// One component: "0" or digits without a leading zero.
bool plain_number(std::string_view s) { return all_digits(s) && (s.size() == 1 || s[0] != '0'); }

std::strong_ordering compare_number(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

struct UrlSplit {
  std::string scheme, authority, path, query, fragment;
};

// The generic syntax of RFC 3986, appendix B.
UrlSplit split_uri(const std::string& url) {
  UrlSplit u;
  std::size_t i = 0;
  const auto colon = url.find(':');
  const auto first_delim = url.find_first_of("/?#");
  if (colon != std::string::npos && colon > 0 && (first_delim == std::string::npos || colon < first_delim)) {
    u.scheme = url.substr(0, colon);
    i = colon + 1;
  }
  if (url.compare(i, 2, "//") == 0) {
    const auto end = url.find_first_of("/?#", i + 2);
    u.authority = url.substr(i + 2, end == std::string::npos ? std::string::npos : end - (i + 2));
    i = end == std::string::npos ? url.size() : end;
  }
  const auto path_end = url.find_first_of("?#", i);
  u.path = url.substr(i, path_end == std::string::npos ? std::string::npos : path_end - i);
  i = path_end == std::string::npos ? url.size() : path_end;
  if (i < url.size() && url[i] == '?') {
    const auto hash = url.find('#', i);
    u.query = url.substr(i + 1, hash == std::string::npos ? std::string::npos : hash - (i + 1));
    i = hash == std::string::npos ? url.size() : hash;
  }
  if (i < url.size() && url[i] == '#') u.fragment = url.substr(i + 1);
  return u;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void check_url(const Json& data, const std::string& version) {
  const Json* url_value = data.contains("url") ? &data["url"] : nullptr;
  // A missing key counts as the empty text; a value of another kind is a failure of the rule.
  if (url_value && !url_value->is_string()) invalid("URL inválida");
  const std::string url = url_value ? url_value->get<std::string>() : std::string();
  for (unsigned char c : url)
    if (c < 33 || c == 127 || c == '\\') invalid("URL inválida");
  const UrlSplit u = split_uri(url);
  if (lower_ascii(u.scheme) != "https") invalid("URL inválida");
  if (u.authority != current_trust().download_host) invalid("URL inválida");
  if (u.path.empty() || u.path[0] != '/') invalid("URL inválida");
  const std::string last = u.path.substr(u.path.rfind('/') + 1);
  if (last != "Kvaro-Setup-" + version + platform_row().installer_suffix) invalid("URL inválida");
  if (u.path.find('%') != std::string::npos) invalid("URL inválida");
  std::size_t start = 1;
  while (true) {
    const auto slash = u.path.find('/', start);
    const std::string seg = u.path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") invalid("URL inválida");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!u.query.empty() || !u.fragment.empty()) invalid("URL inválida");
}

void check_published_at(const Json& data) {
  if (!data.contains("published_at") || !data["published_at"].is_string())
    throw ReleaseInvalid("published_at ausente ou não texto");
  std::string text = data["published_at"].get<std::string>();
  for (std::size_t p = text.find('Z'); p != std::string::npos; p = text.find('Z', p + 6)) text.replace(p, 1, "+00:00");
  DateTime t;
  try {
    t = DateTime::fromisoformat(text);
  } catch (const std::exception& e) {
    throw ReleaseInvalid(e.what());
  }
  if (!t.is_aware() || *t.utc_offset_us != 0) invalid("Publicação deve estar em UTC");
}

// Ed25519 over the canonical text of the record without "signature".
void check_signature(const Json& data) {
  const std::string key_b64 = current_trust().public_key_b64;
  if (key_b64.empty()) invalid("Chave de atualização ausente neste build");
  const auto key = base64::decode(key_b64, base64::Strictness::strict);
  if (!key || key->size() != 32) invalid("Chave de atualização inválida neste build");
  if (!data.contains("signature") || !data["signature"].is_string()) invalid("Assinatura ausente");
  const auto sig = base64::decode(data["signature"].get<std::string>(), base64::Strictness::strict);
  if (!sig || sig->size() != 64) invalid("Assinatura inválida");
  Json unsigned_record = data;
  unsigned_record.erase("signature");
  if (!ed25519_verify(*key, *sig, canonical_json(unsigned_record))) invalid("Assinatura inválida");
}

}  // namespace

std::strong_ordering operator<=>(const VersionParts& a, const VersionParts& b) {
  if (auto c = compare_number(a.major, b.major); c != 0) return c;
  if (auto c = compare_number(a.minor, b.minor); c != 0) return c;
  return compare_number(a.patch, b.patch);
}

VersionParts ServerClient::_version_parts(const Json& version) {
  if (!version.is_string()) invalid("Versão inválida");
  const std::string text = version.get<std::string>();
  const auto d1 = text.find('.');
  const auto d2 = d1 == std::string::npos ? std::string::npos : text.find('.', d1 + 1);
  if (d2 == std::string::npos) invalid("Versão inválida");
  VersionParts v{text.substr(0, d1), text.substr(d1 + 1, d2 - d1 - 1), text.substr(d2 + 1)};
  if (!plain_number(v.major) || !plain_number(v.minor) || !plain_number(v.patch)) invalid("Versão inválida");
  return v;
}

Json ServerClient::_validate_release(const Json& data) {
  if (!data.is_object() || !data.contains("version")) invalid("Versão inválida");
  _version_parts(data["version"]);
  const std::string version = data["version"].get<std::string>();
  check_url(data, version);
  const Json* sha = data.contains("sha256") ? &data["sha256"] : nullptr;
  if (!sha || !sha->is_string()) invalid("Metadados inválidos");
  const std::string digest = sha->get<std::string>();
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    invalid("Metadados inválidos");
  const Json* size = data.contains("size") ? &data["size"] : nullptr;
  // nlohmann keeps booleans and fractions apart from integers.
  if (!size || !size->is_number_integer()) invalid("Metadados inválidos");
  if (size->is_number_unsigned() ? size->get<std::uint64_t>() == 0 : size->get<std::int64_t>() <= 0)
    invalid("Metadados inválidos");
  if (!data.contains("mandatory") || !data["mandatory"].is_boolean()) invalid("Metadados inválidos");
  if (!data.contains("notes") || !data["notes"].is_string()) invalid("Metadados inválidos");
  check_published_at(data);
  check_signature(data);
  return data;
}

RequestResult ServerClient::check_update(const std::optional<std::string>& current_version) {
  auto [ok, data] =
      _request("GET", "/app/latest", std::nullopt, std::map<std::string, std::string>{{"channel", "stable"}});
  if (!ok) return {false, data};
  Json release;
  bool newer = false;
  try {
    release = _validate_release(data);
    const VersionParts theirs = _version_parts(release["version"]);
    const VersionParts ours =
        _version_parts(Json(current_version && !current_version->empty() ? *current_version : APP_VERSION()));
    newer = theirs > ours;
  } catch (const std::exception&) {
    // Which rule failed stays here: the user is told only that the feed was refused.
    return {false, Json{{"error", "Feed de atualização inválido."}}};
  }
  if (newer) {
    AnnotatedLock lock(mutex_);
    latest_release_ = release;
    update_required_ = update_required_ || release["mandatory"].get<bool>();
  }
  return {newer, release};
}

RequestResult ServerClient::get_update_download_url() {
  if (auto remembered = latest_release()) return {true, *remembered};
  auto [newer, data] = check_update();
  if (!newer) return {false, data};
  if (auto remembered = latest_release()) return {true, *remembered};
  return {true, data};
}

std::pair<std::string, Json> ServerClient::check_and_prompt_update(const ProgressCallback& on_progress,
                                                                   bool auto_apply) {
  const RequestResult checked = check_update();
  const Json& data = checked.second;
  if (!checked.first) return {"no_update", data};
  const auto member = [&](const char* key) { return data.contains(key) ? data[key] : Json(nullptr); };
  Json info = Json::object();
  info["latest_version"] = member("version");
  info["mandatory"] = data.contains("mandatory") ? data["mandatory"] : Json(false);
  info["release_notes"] = member("notes");
  info["file_size"] = member("size");
  const auto [ok, result] = download_update(std::nullopt, on_progress);
  if (!ok) {
    info["error"] = result;
    return {"error", info};
  }
  info["download_path"] = result;
  if (!auto_apply) return {"downloaded", info};
  auto [applied, message] = install_downloaded_update(result);
  if (applied) {
    info["message"] = message;
    return {"applied", info};
  }
  info["error"] = message;
  return {"error", info};
}

}  // namespace kvaro::update
