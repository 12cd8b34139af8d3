#pragma once
// Provider probe artifacts: the closed, bounded and private record of one
// reading of the browser pages for one expected provider (per page and frame,
// the allowlisted locator attributes seen there with their element's flags,
// under opaque ids, sealed by a SHA-256 of its own content), the sanitizer that
// turns an ephemeral snapshot into one, and the validator that accepts a record
// only when it matches the schema exactly and its hash is right.
//
// A diagnostic tool: no flow of the program calls it. Pure functions over JSON
// values; any thread.
//
// Artifact, keys exactly:
//   schema_version 1; expected_provider (one of KNOWN_PROVIDERS); sample_id
//   (SAFE_ID_RE, nothing sensitive); observed_monotonic_ns (0..2^63-1);
//   pages (<= 8) of {page_id "sha256:" + 24 hex; frames (<= 32) of
//   {frame_id (same form); provider_hint (known provider or ""); signals (<= 2000)
//   of {attribute_name, attribute_value, geometry_index (0..1999), visible,
//   enabled, hit_test}}}; artifact_sha256 (64 hex, the canonical hash of the rest).
// Signals stand in canonical order and their geometry indices are 0..k-1.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

namespace kvaro::providers {

inline constexpr std::array<std::string_view, 5> KNOWN_PROVIDERS = {"playtech", "skywind", "ezugi", "pragmatic",
                                                                    "evolution"};
inline constexpr std::size_t MAX_PAGES = 8;
inline constexpr std::size_t MAX_FRAMES_PER_PAGE = 32;
inline constexpr std::size_t MAX_EVIDENCE_PER_FRAME = 2000;

// The 14 DOM attribute names a signal may carry (case-sensitive).
inline constexpr std::array<std::string_view, 14> ALLOWED_PROVIDER_SIGNAL_ATTRIBUTES = {
    "id",
    "class",
    "role",
    "aria-disabled",
    "data-role",
    "data-chip-value",
    "data-bet-spot-id",
    "data-testid",
    "data-test-id",
    "data-automation-locator",
    "data-automationlocator",
    "data-automationLocator",
    "data-semantic-locator",
    "data-kvaro-locator",
};

// The eleven reason codes: five fixed ones and the six "<list>_type_invalid" /
// "<list>_limit_exceeded" of "pages", "frames" and "signals".
inline constexpr std::array<std::string_view, 11> PROVIDER_PROBE_REJECTION_REASONS = {
    "artifact_schema_invalid", "timestamp_invalid",     "arguments_invalid",      "page_schema_invalid",
    "frame_schema_invalid",    "pages_type_invalid",    "frames_type_invalid",    "signals_type_invalid",
    "pages_limit_exceeded",    "frames_limit_exceeded", "signals_limit_exceeded",
};

// Every refusal. Its message is always "provider_probe_artifact_invalid": no
// part of the input reaches it. The reason code is the given one when it is one
// of PROVIDER_PROBE_REJECTION_REASONS, else "artifact_schema_invalid".
class ProviderProbeValidationError : public std::invalid_argument {
 public:
  explicit ProviderProbeValidationError(std::string_view reason_code = "artifact_schema_invalid");
  const std::string& reason_code() const { return reason_code_; }

 private:
  std::string reason_code_;
};

// "^[a-z0-9][a-z0-9_.-]{0,79}$".
bool is_safe_sample_id(std::string_view text);

// True when a text must not be persisted: not a text; a conservative private
// marker (credentials, personal and money words, currencies) anywhere in its
// lower-cased form; an e-mail address; "r$" or a "$", "€", "£", "¥" sign.
bool contains_sensitive_provider_text(const nlohmann::ordered_json& value);
bool contains_sensitive_provider_text(std::string_view text);
inline bool contains_sensitive_provider_text(const std::string& text) {
  return contains_sensitive_provider_text(std::string_view(text));
}
inline bool contains_sensitive_provider_text(const char* text) {
  return contains_sensitive_provider_text(std::string_view(text));
}

// The name unchanged when it is an allowlisted attribute name (at most 80
// characters) that is neither sensitive nor a private "data-" attribute.
std::optional<std::string> safe_attribute_name(const nlohmann::ordered_json& value);
// The value unchanged when it matches "^[A-Za-z0-9_.:-]{1,160}$" and is not sensitive.
std::optional<std::string> safe_attribute_value(const nlohmann::ordered_json& value);

// Throws ProviderProbeValidationError("<field>_type_invalid") when value is no
// list, "<field>_limit_exceeded" when longer than maximum; returns the list.
const nlohmann::ordered_json& validated_bounded_list(const nlohmann::ordered_json& value, std::size_t maximum,
                                                     std::string_view field = "artifact");
// The integer 0..2^63-1 (a boolean or a float is none); otherwise throws
// ProviderProbeValidationError("timestamp_invalid").
std::int64_t validated_monotonic(const nlohmann::ordered_json& value);

// SHA-256 of the canonical JSON (sorted keys, "," and ":", ASCII only).
std::string canonical_artifact_sha256(const nlohmann::ordered_json& payload_without_hash);

using SignalKey = std::tuple<std::string, std::string, std::int64_t, bool, bool, bool>;
// (attribute_name, attribute_value, geometry_index, visible, enabled, hit_test).
SignalKey canonical_signal_key(const nlohmann::ordered_json& signal);

// Throws ProviderProbeValidationError("artifact_schema_invalid") unless the
// signal is a record with exactly the six keys, admitted name and value, an
// index 0..1999 and three booleans.
void validate_signal(const nlohmann::ordered_json& signal);

// Returns when payload is a valid artifact; otherwise throws
// ProviderProbeValidationError("artifact_schema_invalid"). The hash is checked
// last, so an invalid record is never hashed. Never changes the payload.
void validate_provider_probe_artifact(const nlohmann::ordered_json& payload);

// "sha256:" + the first 24 hex digits of SHA-256 of the value's text: a text as
// it is (the empty one too), an integer in decimal, another value in its Python
// text form; `fallback` for null. Bytes that are not UTF-8 hash as "?".
std::string opaque_id(const nlohmann::ordered_json& value, std::string_view fallback);

// A signal record from a raw {"name", "value", flags} signal with the given
// index; none when either text is not admitted.
std::optional<nlohmann::ordered_json> sanitize_signal(const nlohmann::ordered_json& raw, std::int64_t geometry_index);

// The artifact of a snapshot {"pages": [{"page_id", "frames": [{"frame_id",
// "provider_hint", "signals": [...]}]}], "observed_monotonic_ns"} for one
// expected provider and sample id. Signals that are not admitted are dropped
// alone; anything else out of shape refuses the whole snapshot, with its
// reason code, in the order arguments, each page (type, frame list, each frame:
// type, signal list), then the timestamp. Each list's length is checked before
// its entries are read. The result has passed validate_provider_probe_artifact.
nlohmann::ordered_json sanitize_provider_probe(const nlohmann::ordered_json& snapshot,
                                               const nlohmann::ordered_json& expected_provider,
                                               const nlohmann::ordered_json& sample_id);

}  // namespace kvaro::providers
