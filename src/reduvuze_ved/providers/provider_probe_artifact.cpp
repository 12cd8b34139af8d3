#include "reduvuze_ved/providers/provider_probe_artifact.hpp"

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <vector>

#include "readers/frame_text.hpp"
#include "readers/provider_registry.hpp"
#include "reduvuze_ved/providers/ascii_chars.hpp"
#include "util/digest.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kMaxMonotonicNs = INT64_MAX;

// Credentials, then private-data words, then the conservative rest (Portuguese
// words, document numbers, currencies). Plain substrings, no word boundaries.
constexpr std::array<std::string_view, 8> kSensitiveMarkers = {"authorization", "bearer", "cookie",  "credential",
                                                               "password",      "secret", "session", "token"};
constexpr std::array<std::string_view, 14> kPrivateDataAttributeMarkers = {
    "account", "balance", "bankroll", "credit", "customer", "email", "funds",
    "login",   "mail",    "phone",    "player", "profile",  "user",  "wallet"};
constexpr std::array<std::string_view, 32> kConservativeMarkers = {
    "conta",      "saldo",     "banca",     "fundos",   "credito",  "credencial", "senha",   "segredo",
    "usuario",    "cliente",   "jogador",   "perfil",   "telefone", "auth",       "api-key", "apikey",
    "access-key", "accesskey", "jwt",       "csrf",     "nonce",    "cpf",        "cnpj",    "ssn",
    "tax-id",     "taxid",     "documento", "currency", "moeda",    "brl",        "usd",     "eur"};

constexpr std::array<std::string_view, 6> kTopLevelKeys = {
    "schema_version", "expected_provider", "sample_id", "observed_monotonic_ns", "pages", "artifact_sha256"};
constexpr std::array<std::string_view, 2> kPageKeys = {"page_id", "frames"};
constexpr std::array<std::string_view, 3> kFrameKeys = {"frame_id", "provider_hint", "signals"};
constexpr std::array<std::string_view, 6> kSignalKeys = {"attribute_name", "attribute_value", "geometry_index",
                                                         "visible",        "enabled",         "hit_test"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

bool is_known_provider(std::string_view text) {
  return std::find(KNOWN_PROVIDERS.begin(), KNOWN_PROVIDERS.end(), text) != KNOWN_PROVIDERS.end();
}

bool is_hex_lower(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }

bool is_opaque_artifact_id(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  if (text.size() != prefix.size() + 24 || !text.starts_with(prefix)) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(), is_hex_lower);
}

bool is_locator_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '.' || c == ':' || c == '-'; }

// "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}" anywhere in the text.
bool has_email(std::string_view s) {
  auto local = [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; };
  auto domain = [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; };
  auto letter = [](char c) { return is_ascii_lower(c) || (c >= 'A' && c <= 'Z'); };
  for (std::size_t at = s.find('@'); at != std::string_view::npos; at = s.find('@', at + 1)) {
    if (at == 0 || !local(s[at - 1])) continue;
    std::size_t end = at + 1;
    while (end < s.size() && domain(s[end])) ++end;
    const std::string_view run = s.substr(at + 1, end - at - 1);
    // A dot with at least one domain character before it and two letters after.
    for (std::size_t j = 1; j + 2 < run.size(); ++j) {
      if (run[j] == '.' && letter(run[j + 1]) && letter(run[j + 2])) return true;
    }
  }
  return false;
}

bool is_exact_integer(const Json& v) { return v.is_number_integer(); }
bool is_json_bool(const Json& v) { return v.is_boolean(); }

bool has_exactly_keys(const Json& record, std::span<const std::string_view> keys) {
  if (!record.is_object() || record.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return record.contains(k); });
}

// The value of a key, or null when absent.
const Json& member_or_null(const Json& record, std::string_view key) {
  static const Json kNull;
  const auto it = record.find(key);
  return it == record.end() ? kNull : *it;
}

// A JSON integer as int64 when it fits.
std::optional<std::int64_t> as_int64(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v.get<std::int64_t>();
}

const std::string& str_ref(const Json& v) { return v.get_ref<const std::string&>(); }

void require(bool condition) {
  if (!condition) throw ProviderProbeValidationError();
}

void validate_frame(const Json& frame) {
  require(has_exactly_keys(frame, kFrameKeys));
  const Json& frame_id = frame["frame_id"];
  require(frame_id.is_string() && is_opaque_artifact_id(str_ref(frame_id)));
  const Json& hint = frame["provider_hint"];
  require(hint.is_string() && (str_ref(hint).empty() || is_known_provider(str_ref(hint))));
  const Json& signals = validated_bounded_list(frame["signals"], MAX_EVIDENCE_PER_FRAME);
  for (const Json& signal : signals) validate_signal(signal);
  std::set<std::int64_t> indices;
  const SignalKey* previous = nullptr;
  SignalKey last;
  for (const Json& signal : signals) {
    SignalKey key = canonical_signal_key(signal);
    require(previous == nullptr || !(key < *previous));
    last = std::move(key);
    previous = &last;
    indices.insert(std::get<2>(last));
  }
  std::int64_t expected = 0;
  for (const std::int64_t index : indices) require(index == expected++);
}

// Text of a value for the opaque id: UTF-8 kept, bytes outside it as "?".
std::string encodable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (utf8::decode(text, pos) == utf8::kInvalid) {
      out.push_back('?');
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

// A raw list field: none or absent is empty; otherwise the bounded-list check.
const Json& normalized_bounded_list(const Json& value, std::size_t maximum, std::string_view field) {
  static const Json kEmpty = Json::array();
  if (value.is_null()) return kEmpty;
  return validated_bounded_list(value, maximum, field);
}

}  // namespace

ProviderProbeValidationError::ProviderProbeValidationError(std::string_view reason_code)
    : std::invalid_argument("provider_probe_artifact_invalid"), reason_code_("artifact_schema_invalid") {
  if (std::find(PROVIDER_PROBE_REJECTION_REASONS.begin(), PROVIDER_PROBE_REJECTION_REASONS.end(), reason_code) !=
      PROVIDER_PROBE_REJECTION_REASONS.end()) {
    reason_code_ = std::string(reason_code);
  }
}

bool is_safe_sample_id(std::string_view text) {
  if (text.empty() || text.size() > 80) return false;
  if (!is_ascii_digit(text[0]) && !is_ascii_lower(text[0])) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_ascii_digit(c) || is_ascii_lower(c) || c == '_' || c == '.' || c == '-'; });
}

bool contains_sensitive_provider_text(std::string_view text) {
  // Every caller passes ASCII (after an allowlist or a pattern), where case
  // folding is lower-casing.
  const std::string folded = lower_text(text);
  if (contains_any(folded, kSensitiveMarkers) || contains_any(folded, kPrivateDataAttributeMarkers) ||
      contains_any(folded, kConservativeMarkers)) {
    return true;
  }
  if (has_email(text)) return true;
  if (folded.find("r$") != std::string::npos) return true;
  for (std::string_view sign : {"$", "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5"}) {
    if (text.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

bool contains_sensitive_provider_text(const Json& value) {
  return !value.is_string() || contains_sensitive_provider_text(std::string_view(str_ref(value)));
}

std::optional<std::string> safe_attribute_name(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& name = str_ref(value);
  if (py_len(name) > 80) return std::nullopt;
  if (std::find(ALLOWED_PROVIDER_SIGNAL_ATTRIBUTES.begin(), ALLOWED_PROVIDER_SIGNAL_ATTRIBUTES.end(), name) ==
      ALLOWED_PROVIDER_SIGNAL_ATTRIBUTES.end()) {
    return std::nullopt;
  }
  if (contains_sensitive_provider_text(std::string_view(name))) return std::nullopt;
  const std::string folded = lower_text(name);
  if (folded.starts_with("data-") && contains_any(folded, kPrivateDataAttributeMarkers)) return std::nullopt;
  return name;
}

std::optional<std::string> safe_attribute_value(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = str_ref(value);
  if (text.empty() || text.size() > 160 || !std::all_of(text.begin(), text.end(), is_locator_char)) {
    return std::nullopt;
  }
  if (contains_sensitive_provider_text(std::string_view(text))) return std::nullopt;
  return text;
}

const Json& validated_bounded_list(const Json& value, std::size_t maximum, std::string_view field) {
  if (!value.is_array()) throw ProviderProbeValidationError(std::string(field) + "_type_invalid");
  if (value.size() > maximum) throw ProviderProbeValidationError(std::string(field) + "_limit_exceeded");
  return value;
}

std::int64_t validated_monotonic(const Json& value) {
  const auto v = as_int64(value);
  if (!v || *v < 0 || *v > kMaxMonotonicNs) throw ProviderProbeValidationError("timestamp_invalid");
  return *v;
}

std::string canonical_artifact_sha256(const Json& payload_without_hash) {
  return canonical_sha256(payload_without_hash);
}

SignalKey canonical_signal_key(const Json& signal) {
  return {signal.at("attribute_name").get<std::string>(),
          signal.at("attribute_value").get<std::string>(),
          signal.at("geometry_index").get<std::int64_t>(),
          signal.at("visible").get<bool>(),
          signal.at("enabled").get<bool>(),
          signal.at("hit_test").get<bool>()};
}

void validate_signal(const Json& signal) {
  require(has_exactly_keys(signal, kSignalKeys));
  const Json& name = signal["attribute_name"];
  const Json& value = signal["attribute_value"];
  require(name.is_string() && value.is_string());
  const auto safe_name = safe_attribute_name(name);
  require(safe_name && *safe_name == str_ref(name));
  const auto safe_value = safe_attribute_value(value);
  require(safe_value && *safe_value == str_ref(value));
  const auto index = as_int64(signal["geometry_index"]);
  require(index && *index >= 0 && *index < static_cast<std::int64_t>(MAX_EVIDENCE_PER_FRAME));
  require(is_json_bool(signal["visible"]) && is_json_bool(signal["enabled"]) && is_json_bool(signal["hit_test"]));
}

void validate_provider_probe_artifact(const Json& payload) {
  try {
    require(has_exactly_keys(payload, kTopLevelKeys));
    const Json& version = payload["schema_version"];
    require(is_exact_integer(version) && as_int64(version) == 1);
    const Json& provider = payload["expected_provider"];
    require(provider.is_string() && is_known_provider(str_ref(provider)));
    const Json& sample = payload["sample_id"];
    require(sample.is_string() && is_safe_sample_id(str_ref(sample)) &&
            !contains_sensitive_provider_text(std::string_view(str_ref(sample))));
    validated_monotonic(payload["observed_monotonic_ns"]);
    for (const Json& page : validated_bounded_list(payload["pages"], MAX_PAGES)) {
      require(has_exactly_keys(page, kPageKeys));
      const Json& page_id = page["page_id"];
      require(page_id.is_string() && is_opaque_artifact_id(str_ref(page_id)));
      for (const Json& frame : validated_bounded_list(page["frames"], MAX_FRAMES_PER_PAGE)) validate_frame(frame);
    }
    const Json& sealed = payload["artifact_sha256"];
    require(sealed.is_string() && is_sha256_hex(str_ref(sealed)));
    Json without_hash = Json::object();
    for (const auto& [key, value] : payload.items()) {
      if (key != "artifact_sha256") without_hash[key] = value;
    }
    require(canonical_artifact_sha256(without_hash) == str_ref(sealed));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // Whatever refused the payload, the caller learns one code and nothing of the input.
    throw ProviderProbeValidationError();
  }
}

std::string opaque_id(const Json& value, std::string_view fallback) {
  std::string text;
  if (value.is_null()) {
    text = std::string(fallback);
  } else if (value.is_string()) {
    text = encodable_text(str_ref(value));
  } else {
    text = encodable_text(py_str(value));
  }
  return "sha256:" + sha256_hex(text).substr(0, 24);
}

std::optional<Json> sanitize_signal(const Json& raw, std::int64_t geometry_index) {
  if (!raw.is_object()) return std::nullopt;
  auto name = safe_attribute_name(member_or_null(raw, "name"));
  auto value = safe_attribute_value(member_or_null(raw, "value"));
  if (!name || !value) return std::nullopt;
  auto flag = [&](std::string_view key) {
    const Json& v = member_or_null(raw, key);
    return v.is_boolean() && v.get<bool>();
  };
  return Json{{"attribute_name", std::move(*name)}, {"attribute_value", std::move(*value)},
              {"geometry_index", geometry_index},   {"visible", flag("visible")},
              {"enabled", flag("enabled")},         {"hit_test", flag("hit_test")}};
}

Json sanitize_provider_probe(const Json& snapshot, const Json& expected_provider, const Json& sample_id) {
  if (!snapshot.is_object() || !expected_provider.is_string() || !is_known_provider(str_ref(expected_provider)) ||
      !sample_id.is_string() || !is_safe_sample_id(str_ref(sample_id)) ||
      contains_sensitive_provider_text(std::string_view(str_ref(sample_id)))) {
    throw ProviderProbeValidationError("arguments_invalid");
  }
  Json pages = Json::array();
  const Json& raw_pages = normalized_bounded_list(member_or_null(snapshot, "pages"), MAX_PAGES, "pages");
  for (std::size_t p = 0; p < raw_pages.size(); ++p) {
    const Json& page = raw_pages[p];
    if (!page.is_object()) throw ProviderProbeValidationError("page_schema_invalid");
    Json frames = Json::array();
    const Json& raw_frames = normalized_bounded_list(member_or_null(page, "frames"), MAX_FRAMES_PER_PAGE, "frames");
    for (std::size_t f = 0; f < raw_frames.size(); ++f) {
      const Json& frame = raw_frames[f];
      if (!frame.is_object()) throw ProviderProbeValidationError("frame_schema_invalid");
      std::vector<Json> signals;
      std::map<std::string, std::int64_t> geometry_indices;
      const Json& raw_signals =
          normalized_bounded_list(member_or_null(frame, "signals"), MAX_EVIDENCE_PER_FRAME, "signals");
      for (std::size_t r = 0; r < raw_signals.size(); ++r) {
        auto signal = sanitize_signal(raw_signals[r], 0);
        if (!signal) continue;
        const Json& raw_index = member_or_null(raw_signals[r], "geometry_index");
        // Signals of one element share its index; a signal without an integer
        // index is an element of its own. The raw numbers are never kept.
        const std::string key =
            raw_index.is_number_integer() ? "element:" + raw_index.dump() : "signal:" + std::to_string(r);
        const auto [slot, added] =
            geometry_indices.try_emplace(key, static_cast<std::int64_t>(geometry_indices.size()));
        (*signal)["geometry_index"] = slot->second;
        signals.push_back(std::move(*signal));
      }
      std::stable_sort(signals.begin(), signals.end(),
                       [](const Json& a, const Json& b) { return canonical_signal_key(a) < canonical_signal_key(b); });
      const auto hint = canonical_provider(member_or_null(frame, "provider_hint"));
      const std::string provider_hint = hint && is_known_provider(*hint) ? std::string(*hint) : std::string();
      frames.push_back(Json{{"frame_id", opaque_id(member_or_null(frame, "frame_id"),
                                                   "frame-" + std::to_string(p) + "-" + std::to_string(f))},
                            {"provider_hint", provider_hint},
                            {"signals", Json(std::move(signals))}});
    }
    pages.push_back(
        Json{{"page_id", opaque_id(member_or_null(page, "page_id"), "page-" + std::to_string(p))}, {"frames", frames}});
  }
  const Json& raw_time = member_or_null(snapshot, "observed_monotonic_ns");
  const std::int64_t observed = raw_time.is_null() ? 0 : validated_monotonic(raw_time);
  Json artifact = {{"schema_version", 1},
                   {"expected_provider", expected_provider},
                   {"sample_id", sample_id},
                   {"pages", std::move(pages)},
                   {"observed_monotonic_ns", observed}};
  artifact["artifact_sha256"] = canonical_artifact_sha256(artifact);
  validate_provider_probe_artifact(artifact);
  return artifact;
}

}  // namespace kvaro::providers
