#include "reduvuze_ved/providers/capability_records.hpp"

#include <array>
#include <cmath>

#include "readers/frame_text.hpp"
#include "reduvuze_ved/providers/ascii_chars.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 6> kCredentialMarkers = {"authorization", "password", "bearer",
                                                                "cookie",        "secret",   "token"};

bool is_id_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '.' || c == ':' || c == '-'; }

bool all_of(std::string_view text, bool (*pred)(char)) {
  for (const char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

const std::string kInvalidViewport = "invalid_viewport";
const std::string kInvalidBox = "invalid_box";

}  // namespace

bool is_opaque_id(std::string_view text) { return !text.empty() && text.size() <= 120 && all_of(text, is_id_char); }

bool is_semantic_key(std::string_view text) {
  if (text.empty() || text.size() > 80 || !is_ascii_lower(text[0])) return false;
  return all_of(text,
                [](char c) { return is_ascii_lower(c) || is_ascii_digit(c) || c == '_' || c == '.' || c == '-'; });
}

bool is_safe_locator(std::string_view text) { return !text.empty() && text.size() <= 160 && all_of(text, is_id_char); }

bool has_credential_marker(std::string_view text) {
  const std::string lowered = lower_text(text);
  for (std::string_view marker : kCredentialMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::int64_t exact_int(const Json& value, std::int64_t minimum, std::int64_t maximum, const std::string& label) {
  if (!value.is_number_integer()) throw ValueError(label);
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (maximum < 0 || u > static_cast<std::uint64_t>(maximum)) throw ValueError(label);
    const auto v = static_cast<std::int64_t>(u);
    if (v < minimum) throw ValueError(label);
    return v;
  }
  const auto v = value.get<std::int64_t>();
  if (v < minimum || v > maximum) throw ValueError(label);
  return v;
}

double finite_number(double value, double minimum, double maximum, const std::string& label) {
  if (!std::isfinite(value) || value < minimum || value > maximum) throw ValueError(label);
  return value;
}

double finite_number(const Json& value, double minimum, double maximum, const std::string& label) {
  if (value.is_boolean() || !value.is_number()) throw TypeError(label);
  return finite_number(value.get<double>(), minimum, maximum, label);
}

std::string safe_text(std::string_view value, bool (*rule)(std::string_view), const std::string& label) {
  // The pattern first: the marker test then sees only ASCII.
  if (!rule(value) || has_credential_marker(value)) throw ValueError(label);
  return std::string(value);
}

std::string safe_text(const Json& value, bool (*rule)(std::string_view), const std::string& label) {
  if (!value.is_string()) throw ValueError(label);
  return safe_text(std::string_view(value.get_ref<const std::string&>()), rule, label);
}

Decimal money(const Decimal& value) {
  static const Decimal kMaximum = Decimal::from_parts(false, 100000000, -2);
  static const std::string kInvalid = "invalid_chip_value";
  if (!value.is_finite() || value <= Decimal()) throw ValueError(kInvalid);
  Decimal cents;
  try {
    cents = value.quantize_exponent(-2);
  } catch (const std::exception&) {
    // Only values far beyond the maximum cannot be carried to the cent.
    throw ValueError(kInvalid);
  }
  if (!(cents == value) || cents > kMaximum) throw ValueError(kInvalid);
  return cents;
}

Viewport::Viewport(std::int64_t width, std::int64_t height, double device_scale_factor)
    : width_(width), height_(height), device_scale_factor_(device_scale_factor) {
  if (width < 1 || width > 32768 || height < 1 || height > 32768) throw ValueError(kInvalidViewport);
  finite_number(device_scale_factor, 0.1, 16.0, kInvalidViewport);
}

Viewport Viewport::from_values(const Json& width, const Json& height, const Json& device_scale_factor) {
  const std::int64_t w = exact_int(width, 1, 32768, kInvalidViewport);
  const std::int64_t h = exact_int(height, 1, 32768, kInvalidViewport);
  return Viewport(w, h, finite_number(device_scale_factor, 0.1, 16.0, kInvalidViewport));
}

TargetBox::TargetBox(double x, double y, double width, double height) : x_(x), y_(y), width_(width), height_(height) {
  finite_number(x, 0.0, 32768.0, kInvalidBox);
  finite_number(y, 0.0, 32768.0, kInvalidBox);
  finite_number(width, 0.01, 32768.0, kInvalidBox);
  finite_number(height, 0.01, 32768.0, kInvalidBox);
}

TargetBox TargetBox::from_values(const Json& x, const Json& y, const Json& width, const Json& height) {
  const double fx = finite_number(x, 0.0, 32768.0, kInvalidBox);
  const double fy = finite_number(y, 0.0, 32768.0, kInvalidBox);
  const double fw = finite_number(width, 0.01, 32768.0, kInvalidBox);
  const double fh = finite_number(height, 0.01, 32768.0, kInvalidBox);
  return TargetBox(fx, fy, fw, fh);
}

SemanticTarget::SemanticTarget(std::string locator, TargetBox box, bool visible, bool hit_test)
    : locator_(std::move(locator)), box_(box), visible_(visible), hit_test_(hit_test) {
  safe_text(std::string_view(locator_), is_safe_locator, "invalid_locator");
  if (!visible_ || !hit_test_) throw ValueError("target_not_usable");
}

SemanticTarget SemanticTarget::from_values(const Json& locator, const std::optional<TargetBox>& box,
                                           const Json& visible, const Json& hit_test) {
  std::string text = safe_text(locator, is_safe_locator, "invalid_locator");
  if (!box) throw TypeError(kInvalidBox);
  if (!visible.is_boolean() || !hit_test.is_boolean()) throw TypeError("invalid_target_evidence");
  return SemanticTarget(std::move(text), *box, visible.get<bool>(), hit_test.get<bool>());
}

TableIdentity::TableIdentity(std::string provider, std::string table_id, std::string page_id, std::string frame_id,
                             std::string structural_fingerprint)
    : provider_(std::move(provider)),
      table_id_(std::move(table_id)),
      page_id_(std::move(page_id)),
      frame_id_(std::move(frame_id)),
      structural_fingerprint_(std::move(structural_fingerprint)) {
  safe_text(std::string_view(provider_), is_semantic_key, "invalid_provider");
  safe_text(std::string_view(table_id_), is_opaque_id, "invalid_table_id");
  safe_text(std::string_view(page_id_), is_opaque_id, "invalid_page_id");
  safe_text(std::string_view(frame_id_), is_opaque_id, "invalid_frame_id");
  safe_text(std::string_view(structural_fingerprint_), is_sha256_hex, "invalid_fingerprint");
}

CapabilityFailure::CapabilityFailure(std::string code, std::string capability)
    : code_(std::move(code)), capability_(std::move(capability)) {
  safe_text(std::string_view(code_), is_semantic_key, "invalid_failure");
  safe_text(std::string_view(capability_), is_semantic_key, "invalid_failure");
}

}  // namespace kvaro::providers
