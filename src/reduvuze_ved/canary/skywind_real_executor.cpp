#include "reduvuze_ved/canary/skywind_real_executor.hpp"

#include <stdexcept>
#include <string>

#include "readers/frame_text.hpp"
#include "reduvuze_ved/canary/canary_values.hpp"
#include "util/json_text.hpp"
#include "util/pynum.hpp"

namespace kvaro::canary {

using nlohmann::ordered_json;

namespace skywind {

ordered_json _safe_dict(const ordered_json& value) { return record_or_empty(value); }
ordered_json _safe_list(const ordered_json& value) { return value.is_array() ? value : ordered_json::array(); }

}  // namespace skywind

namespace {

// float(value) of Python: numbers, booleans, numeric texts ("inf" and "nan"
// too); anything else is an error.
double to_double(const ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (const auto x = py_float(value.get_ref<const std::string&>())) return *x;
    throw std::invalid_argument("could not convert string to float: " + py_repr(value));
  }
  throw std::invalid_argument("float() argument must be a string or a real number, not " + py_repr(value));
}

bool present(const ordered_json& record, std::string_view key) { return !field(record, key).is_null(); }

}  // namespace

ordered_json target_boxes_by_locator(const ordered_json& adapter) {
  ordered_json points = ordered_json::object();
  for (const auto& item : skywind::_safe_list(field(skywind::_safe_dict(adapter), "targets"))) {
    const ordered_json entry = skywind::_safe_dict(item);
    const ordered_json center = skywind::_safe_dict(field(entry, "center"));
    const ordered_json box = skywind::_safe_dict(field(entry, "box"));
    const std::string locator = py_str_if_truthy(field(entry, "locator"));
    if (locator.empty()) continue;
    if (present(center, "x") && present(center, "y")) {
      points[locator] = {{"x", to_double(center["x"])}, {"y", to_double(center["y"])}};
    } else if (present(box, "x") && present(box, "y")) {
      const auto size = [&](const char* short_key, const char* long_key) {
        const ordered_json& value = box.contains(short_key) ? box[short_key] : field(box, long_key);
        return py_truthy(value) ? to_double(value) : 0.0;
      };
      const double width = size("w", "width");
      const double height = size("h", "height");
      points[locator] = {{"x", to_double(box["x"]) + width / 2.0}, {"y", to_double(box["y"]) + height / 2.0}};
    }
  }
  return points;
}

ordered_json validate_skywind_adapter_summary(const ordered_json& adapter_in) {
  const ordered_json adapter = skywind::_safe_dict(adapter_in);
  auto failures = ordered_json::array();
  if (!(is_true(field(adapter, "ok")) && text_equals(field(adapter, "status"), "adapter_ready") &&
        is_true(field(adapter, "adapter_ready")))) {
    failures.push_back("skywind_adapter_not_ready");
  }
  if (lower_text(strip_text(py_str_if_truthy(field(adapter, "provider")))) != "skywind") {
    failures.push_back("skywind_adapter_provider_invalid");
  }
  if (!text_equals(field(adapter, "source_id"), "mesa_1")) failures.push_back("skywind_adapter_source_id_invalid");
  if (!is_true(field(adapter, "provider_click_map_verified"))) {
    failures.push_back("skywind_adapter_click_map_proof_missing");
  }
  if (!is_false(field(adapter, "real_bets_enabled"))) failures.push_back("skywind_adapter_real_bets_not_false");
  if (!is_false(field(adapter, "can_execute_real_bet"))) {
    failures.push_back("skywind_adapter_can_execute_real_bet_not_false");
  }
  if (!is_false(field(adapter, "can_enable_real_bets"))) {
    failures.push_back("skywind_adapter_can_enable_real_bets_not_false");
  }
  const ordered_json points = target_boxes_by_locator(adapter);
  bool missing = points.empty();
  for (const auto& locator : skywind::_safe_list(field(adapter, "target_locators"))) {
    if (py_truthy(locator) && !points.contains(py_str_if_truthy(locator))) missing = true;
  }
  if (missing) failures.push_back("skywind_adapter_target_boxes_missing");
  return failures;
}

ordered_json resolve_skywind_click_points(const execution::ChromiumBetPlan& plan, const ordered_json& adapter) {
  const ordered_json failures = validate_skywind_adapter_summary(adapter);
  if (!failures.empty()) {
    std::string message;
    for (const auto& code : failures) {
      if (!message.empty()) message += ',';
      message += code.get<std::string>();
    }
    throw std::invalid_argument(message);
  }
  const ordered_json points = target_boxes_by_locator(adapter);
  auto out = ordered_json::array();
  for (const auto& click : plan.clicks) {
    const auto it = points.find(click.locator);
    if (it == points.end()) throw std::invalid_argument("skywind_click_point_missing:" + click.locator);
    out.push_back({{"kind", click.kind},
                   {"locator", click.locator},
                   {"x", (*it)["x"]},
                   {"y", (*it)["y"]},
                   {"repeat", click.repeat == 0 ? 1 : click.repeat}});
  }
  return out;
}

}  // namespace kvaro::canary
