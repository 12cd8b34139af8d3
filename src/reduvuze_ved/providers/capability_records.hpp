#pragma once
// The small immutable records a table's capability map is built from, and the
// value rules that check each of their fields. A record that exists is valid:
// every constructor checks its fields and refuses with TypeError or ValueError
// whose message is the reason code alone.
//
// Page evidence arrives as JSON, which keeps booleans, integers, floating-point
// numbers and texts apart; the from_values constructors apply the kind rules to
// such values (a boolean is never a number, 1280.0 is no integer). Chip values
// are Decimals: no JSON value is one.
//
// Immutable after construction; any thread may read them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/providers/value_errors.hpp"
#include "util/decimal.hpp"
#include "util/digest.hpp"

namespace kvaro::providers {

// "^[A-Za-z0-9_.:-]{1,120}$": table, page and frame ids.
bool is_opaque_id(std::string_view text);
// "^[a-z][a-z0-9_.-]{0,79}$": providers, failure codes, capabilities, target keys.
bool is_semantic_key(std::string_view text);
// "^[A-Za-z0-9_.:-]{1,160}$": target locators.
bool is_safe_locator(std::string_view text);
// True when the lower-cased text holds "authorization", "password", "bearer",
// "cookie", "secret" or "token".
bool has_credential_marker(std::string_view text);

// The value when it is a JSON integer (not a boolean, not a float) within
// minimum..maximum; otherwise ValueError(label), a wrong kind included.
std::int64_t exact_int(const nlohmann::ordered_json& value, std::int64_t minimum, std::int64_t maximum,
                       const std::string& label);
// The value as a double: TypeError(label) for a boolean or anything but an
// integer or float; ValueError(label) when not finite or outside minimum..maximum.
double finite_number(const nlohmann::ordered_json& value, double minimum, double maximum, const std::string& label);
double finite_number(double value, double minimum, double maximum, const std::string& label);
// The text unchanged when it is a text the rule matches and that holds no
// credential marker; otherwise ValueError(label).
std::string safe_text(const nlohmann::ordered_json& value, bool (*rule)(std::string_view), const std::string& label);
std::string safe_text(std::string_view value, bool (*rule)(std::string_view), const std::string& label);

// A chip value: a finite Decimal above 0 and at most 1000000.00 with no non-zero
// digit after the second place, quantised to the cent (5 -> 5.00, 5E+1 -> 50.00).
// Anything else is ValueError("invalid_chip_value"); nothing is rounded.
Decimal money(const Decimal& value);

// The page's viewport: width and height 1..32768, device-pixel ratio 0.1..16.0.
// Refusals: "invalid_viewport".
class Viewport {
 public:
  Viewport(std::int64_t width, std::int64_t height, double device_scale_factor);
  static Viewport from_values(const nlohmann::ordered_json& width, const nlohmann::ordered_json& height,
                              const nlohmann::ordered_json& device_scale_factor);

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  double device_scale_factor() const { return device_scale_factor_; }
  bool operator==(const Viewport&) const = default;

 private:
  std::int64_t width_;
  std::int64_t height_;
  double device_scale_factor_;
};

// A target's rectangle: left and top 0..32768, width and height 0.01..32768,
// in the page's pixels relative to the viewport. Refusals: "invalid_box". A
// negative zero passes and is kept.
class TargetBox {
 public:
  TargetBox(double x, double y, double width, double height);
  static TargetBox from_values(const nlohmann::ordered_json& x, const nlohmann::ordered_json& y,
                               const nlohmann::ordered_json& width, const nlohmann::ordered_json& height);

  double x() const { return x_; }
  double y() const { return y_; }
  double width() const { return width_; }
  double height() const { return height_; }
  bool operator==(const TargetBox&) const = default;

 private:
  double x_;
  double y_;
  double width_;
  double height_;
};

// One usable bet target or chip as the page shows it: a safe locator, its box,
// and the page's verdicts that it is shown and is what the page finds at its
// centre, both true (a target that fails either is not clickable).
// Refusals, in this order: "invalid_locator", "invalid_box" (type: no box),
// "invalid_target_evidence" (type: a flag that is no boolean), "target_not_usable".
class SemanticTarget {
 public:
  SemanticTarget(std::string locator, TargetBox box, bool visible, bool hit_test);
  static SemanticTarget from_values(const nlohmann::ordered_json& locator, const std::optional<TargetBox>& box,
                                    const nlohmann::ordered_json& visible, const nlohmann::ordered_json& hit_test);

  const std::string& locator() const { return locator_; }
  const TargetBox& box() const { return box_; }
  bool visible() const { return visible_; }
  bool hit_test() const { return hit_test_; }
  bool operator==(const SemanticTarget&) const = default;

 private:
  std::string locator_;
  TargetBox box_;
  bool visible_;
  bool hit_test_;
};

// Which table, page and frame a capability map belongs to. Refusals, in field
// order: "invalid_provider", "invalid_table_id", "invalid_page_id",
// "invalid_frame_id", "invalid_fingerprint".
class TableIdentity {
 public:
  TableIdentity(std::string provider, std::string table_id, std::string page_id, std::string frame_id,
                std::string structural_fingerprint);

  const std::string& provider() const { return provider_; }
  const std::string& table_id() const { return table_id_; }
  const std::string& page_id() const { return page_id_; }
  const std::string& frame_id() const { return frame_id_; }
  const std::string& structural_fingerprint() const { return structural_fingerprint_; }
  bool operator==(const TableIdentity&) const = default;

 private:
  std::string provider_;
  std::string table_id_;
  std::string page_id_;
  std::string frame_id_;
  std::string structural_fingerprint_;
};

// A capability found missing, by code. Refusal: "invalid_failure".
class CapabilityFailure {
 public:
  CapabilityFailure(std::string code, std::string capability);

  const std::string& code() const { return code_; }
  const std::string& capability() const { return capability_; }
  bool operator==(const CapabilityFailure&) const = default;

 private:
  std::string code_;
  std::string capability_;
};

}  // namespace kvaro::providers
