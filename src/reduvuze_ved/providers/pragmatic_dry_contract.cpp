#include "reduvuze_ved/providers/pragmatic_dry_contract.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "readers/frame_text.hpp"
#include "reduvuze_ved/providers/locator_tables.hpp"
#include "util/json_text.hpp"
#include "util/pynum.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kRunDryProbe = "Rodar o probe seco Pragmatic em modo live com --viewport-height 900.";

// The field of an object, or null when absent.
const Json& field(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string stripped(const Json& value) { return std::string(strip_text(py_str_unless_null(value))); }

Json report_viewport_value(const Json& report, std::string_view key) {
  if (!report.is_object()) return nullptr;
  const Json& direct = field(report, "viewport_" + std::string(key));
  if (!direct.is_null() && !(direct.is_string() && direct.get_ref<const std::string&>().empty())) return direct;
  const Json& viewport = field(report, "viewport");
  if (!py_truthy(viewport)) return nullptr;
  if (!viewport.is_object()) return nullptr;
  return field(viewport, key);
}

bool is_required(std::string_view locator) {
  return std::find(PRAGMATIC_DRY_REQUIRED_LOCATORS.begin(), PRAGMATIC_DRY_REQUIRED_LOCATORS.end(), locator) !=
         PRAGMATIC_DRY_REQUIRED_LOCATORS.end();
}

std::vector<std::string> report_locators(const Json& report) {
  std::vector<std::string> seen;
  for (const char* key : {"targets", "hit_tests", "parent_hit_tests"}) {
    const Json& list = field(report, key);
    if (!list.is_array()) continue;
    for (const Json& item : list) {
      if (!item.is_object()) continue;
      std::string locator = stripped(field(item, "locator"));
      if (!locator.empty()) seen.push_back(std::move(locator));
    }
  }
  return seen;
}

std::vector<std::string> blocking_required(const Json& report) {
  std::vector<std::string> kept;
  for (std::string_view name : PRAGMATIC_DRY_BLOCKING_FIELDS) {
    const Json& list = field(report, name);
    if (!list.is_array()) continue;
    for (const Json& item : list) {
      std::string locator = py_truthy(item) ? stripped(item) : std::string();
      if (locator.empty() || !is_required(locator)) continue;
      if (std::find(kept.begin(), kept.end(), locator) == kept.end()) kept.push_back(std::move(locator));
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

Json optional_int(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::optional<std::int64_t> coerce_int_or_none(const nlohmann::ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // Beyond int64 no viewport exists; such a value counts as no size.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return py_int(text);
  }
  return std::nullopt;
}

nlohmann::ordered_json validate_pragmatic_dry_click_map_contract(const nlohmann::ordered_json& report_arg,
                                                                 const nlohmann::ordered_json& viewport_width,
                                                                 const nlohmann::ordered_json& viewport_height) {
  const bool has_report = report_arg.is_object();
  const Json& report = has_report ? report_arg : Json::object();
  auto width = coerce_int_or_none(viewport_width);
  auto height = coerce_int_or_none(viewport_height);
  if (!width) width = coerce_int_or_none(report_viewport_value(report_arg, "width"));
  if (!height) height = coerce_int_or_none(report_viewport_value(report_arg, "height"));
  std::optional<bool> viewport_ok;
  if (height) viewport_ok = *height >= PRAGMATIC_DRY_MIN_VIEWPORT_HEIGHT;

  const std::vector<std::string> seen = report_locators(report);
  std::vector<std::string> missing;
  if (has_report && !report.empty()) {
    for (std::string_view locator : PRAGMATIC_DRY_REQUIRED_LOCATORS) {
      if (std::find(seen.begin(), seen.end(), locator) == seen.end()) missing.emplace_back(locator);
    }
  }
  const std::vector<std::string> blocking = blocking_required(report);
  const std::string status = stripped(field(report, "status"));
  const std::string objection = stripped(field(report, "objection"));
  const bool dry_verified = status == "dry_verified" && missing.empty() && blocking.empty();

  std::string reason;
  std::string next;
  if (viewport_ok == false) {
    reason = "pragmatic_dry_viewport_too_small";
    next = "Reabrir Mesa 3/Pragmatic com viewport >=900 ou fullscreen e repetir o probe seco.";
  } else if (!has_report) {
    reason = "pragmatic_dry_report_missing";
    next = kRunDryProbe;
  } else if (!missing.empty()) {
    reason = "pragmatic_dry_missing_required_locators";
    next = "Regerar o mapa seco a partir do dom_map Pragmatic e repetir o probe live.";
  } else if (status == "dry_candidates") {
    reason = "pragmatic_dry_requires_live_hit_test";
    next = "Rodar o probe live com --viewport-height 900 para validar hit-test, overlay e pagina pai.";
  } else if (status != "dry_verified" && !objection.empty()) {
    reason = "pragmatic_dry_blocked";
    next = "Resolver a objecao do probe seco: " + objection + ".";
  } else if (status != "dry_verified") {
    reason = "pragmatic_dry_not_verified";
    next = kRunDryProbe;
  } else if (!blocking.empty()) {
    reason = "pragmatic_dry_required_targets_blocked";
    next = "Resolver os alvos obrigatorios bloqueados e repetir o probe live.";
  } else if (viewport_ok == true) {
    reason = "pragmatic_dry_contract_verified";
    next = "Contrato seco pronto para diagnostico; aposta real permanece bloqueada.";
  } else {
    reason = "pragmatic_dry_viewport_unknown";
    next = "Registrar viewport >=900 no probe seco Pragmatic antes de usar o contrato.";
  }
  const bool ok = reason == "pragmatic_dry_contract_verified";
  Json required = Json::array();
  for (std::string_view locator : PRAGMATIC_DRY_REQUIRED_LOCATORS) required.push_back(locator);
  return Json{
      {"provider", "pragmatic"},
      {"ok", ok},
      {"dry_contract_ok", ok},
      {"dry_verified", dry_verified},
      {"reason_code", reason},
      {"objection", objection},
      {"viewport_width", optional_int(width)},
      {"viewport_height", optional_int(height)},
      {"viewport_ok", viewport_ok ? Json(*viewport_ok) : Json(nullptr)},
      {"min_viewport_height", PRAGMATIC_DRY_MIN_VIEWPORT_HEIGHT},
      {"required_locators", std::move(required)},
      {"missing_required_locators", missing},
      {"blocking_required_locators", blocking},
      {"status", status},
      {"next_action", next},
      {"real_bets_enabled", false},
      {"click_map_ready", false},
      {"can_enable_real_bets", false},
      {"real_bet_reason_code", "provider_click_map_unsupported"},
  };
}

std::string format_pragmatic_dry_click_map_contract(const nlohmann::ordered_json& contract) {
  const Json& width = field(contract, "viewport_width");
  const Json& height = field(contract, "viewport_height");
  const std::string viewport = py_truthy(width) && py_truthy(height)
                                   ? py_str_unless_null(width) + "x" + py_str_unless_null(height)
                                   : "viewport desconhecido";
  if (py_truthy(field(contract, "dry_contract_ok"))) {
    return "Pragmatic seco validado (" + viewport + "); aposta real bloqueada.";
  }
  const Json& reason_value = field(contract, "reason_code");
  const std::string reason = py_truthy(reason_value) ? py_str_unless_null(reason_value) : "bloqueado";
  const std::string action = stripped(field(contract, "next_action"));
  const std::string suffix = action.empty() ? "" : " Proxima acao: " + action;
  return "Pragmatic seco bloqueado (" + viewport + "): " + reason + ". Aposta real bloqueada." + suffix;
}

}  // namespace kvaro::providers
