#include "reduvuze_ved/canary/pragmatic_click_points.hpp"

#include <cmath>
#include <set>
#include <string>

#include "readers/frame_text.hpp"
#include "reduvuze_ved/canary/canary_values.hpp"
#include "reduvuze_ved/canary/pragmatic_real_executor.hpp"
#include "reduvuze_ved/execution/bet_plan.hpp"
#include "reduvuze_ved/plan/plan_value.hpp"
#include "util/json_text.hpp"
#include "util/pynum.hpp"

namespace kvaro::canary {

using nlohmann::ordered_json;

namespace executor {

namespace {

void erase_all(std::string& text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

void replace_all(std::string& text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
}

bool all_digits(std::string_view group) {
  if (group.empty()) return false;
  for (const char c : group) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "." as the thousands sign only in groups of digits whose last has three.
bool thousands_points(std::string_view text) {
  std::size_t groups = 0;
  std::size_t start = 0;
  std::string_view last;
  while (true) {
    const std::size_t dot = text.find('.', start);
    last = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!all_digits(last)) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return groups >= 2 && last.size() == 3;
}

ordered_json rounded_point(double x, double y) { return {{"x", py_round(x, 2)}, {"y", py_round(y, 2)}}; }

}  // namespace

std::optional<double> _parse_chip_label(const ordered_json& label) {
  std::string text = py_upper(strip_text(py_str_if_truthy(label)));
  erase_all(text, "R$");
  erase_all(text, " ");
  if (text.empty()) return std::nullopt;
  double multiplier = 1.0;
  if (text.back() == 'K') {
    multiplier = 1000.0;
    text.pop_back();
  }
  const std::size_t last_point = text.rfind('.');
  const std::size_t last_comma = text.rfind(',');
  if (last_point != std::string::npos && last_comma != std::string::npos) {
    if (last_point > last_comma) {
      erase_all(text, ",");
    } else {
      erase_all(text, ".");
      replace_all(text, ',', '.');
    }
  } else if (last_comma != std::string::npos) {
    replace_all(text, ',', '.');
  } else if (last_point != std::string::npos && thousands_points(text)) {
    erase_all(text, ".");
  }
  const auto value = _float_or_none(text);
  if (!value) return std::nullopt;
  return *value * multiplier;
}

ordered_json _point_from_box(const ordered_json& box_in, const ordered_json& offset) {
  const ordered_json box = _safe_dict(box_in);
  const auto x = _float_or_none(field(box, "x"));
  const auto y = _float_or_none(field(box, "y"));
  const auto w = _float_or_none(field(box, "w"));
  const auto h = _float_or_none(field(box, "h"));
  const auto ox = _float_or_none(field(offset, "x"));
  const auto oy = _float_or_none(field(offset, "y"));
  if (!x || !y || !w || !h || !ox || !oy) return ordered_json::object();
  return rounded_point(*ox + *x + *w / 2.0, *oy + *y + *h / 2.0);
}

ordered_json _rec_targets(const ordered_json& rec_in) {
  const ordered_json rec = _safe_dict(rec_in);
  const ordered_json& target = field(rec, "target");
  const std::vector<std::string> locators =
      execution::resolve_strategy_targets(plan::PlanValue(py_str_if_truthy(field(rec, "strategy"))),
                                          plan::from_json(target.is_null() ? field(rec, "target_color") : target),
                                          plan::from_json(field(rec, "level")), plan::PlanValue("pragmatic"));
  return ordered_json(locators);
}

std::optional<double> _rec_amount(const ordered_json& rec_in) {
  const ordered_json rec = _safe_dict(rec_in);
  const ordered_json& bet_size = field(rec, "bet_size");
  const bool replaced = bet_size.is_null() || (bet_size.is_string() && bet_size.get_ref<const std::string&>().empty());
  return _float_or_none(replaced ? field(rec, "amount") : bet_size);
}

}  // namespace executor

using namespace executor;

ordered_json resolve_pragmatic_click_points(const ordered_json& report_in, const ordered_json& rec,
                                            const ordered_json& amount) {
  const ordered_json report = _safe_dict(report_in);
  std::set<std::string> failures;
  if (!text_equals(field(report, "status"), "dry_verified")) failures.insert("runtime_report_not_dry_verified");
  if (!is_true(field(_safe_dict(field(report, "dry_contract_validation")), "dry_contract_ok"))) {
    failures.insert("runtime_contract_not_verified");
  }
  if (!is_false(field(report, "real_bets_enabled"))) failures.insert("runtime_report_real_bets_not_false");
  const auto stake = _float_or_none(amount);
  if (!stake || *stake <= 0 || *stake > MAX_TICKET_AMOUNT) failures.insert("amount_invalid");

  const ordered_json targets = _rec_targets(rec);
  if (targets.size() != 1) failures.insert("target_count_invalid");
  auto target_points = ordered_json::array();
  ordered_json offset = ordered_json::object();
  if (targets.size() == 1) {
    const std::string locator = targets[0].get<std::string>();
    const auto [hit, codes] = _verified_hit_for_locator(report, locator);
    for (const auto& code : codes) failures.insert(code.get<std::string>());
    if (!hit.empty()) {
      offset = _frame_offset_from_hit(hit);
      if (offset.empty()) failures.insert("frame_offset_missing");
      target_points.push_back({{"locator", locator},
                               {"x", py_round(*_float_or_none(field(hit, "page_x")), 2)},
                               {"y", py_round(*_float_or_none(field(hit, "page_y")), 2)}});
    }
  }

  std::string chip_label;
  ordered_json chip_point = ordered_json::object();
  if (stake && *stake > 0) {
    std::vector<ordered_json> matches;
    const ordered_json& chips = field(report, "chips");
    // A number or true cannot be walked: no chips, which fails closed below.
    const bool walkable = !py_truthy(chips) || chips.is_array() || chips.is_object() || chips.is_string();
    for (const auto& chip : walkable ? py_list(chips) : ordered_json::array()) {
      if (!chip.is_object()) continue;
      const auto value = _parse_chip_label(field(chip, "label"));
      if (value && std::fabs(*value - *stake) < 0.0001) matches.push_back(chip);
    }
    if (matches.size() != 1) {
      failures.insert("chip_for_amount_missing");
    } else if (!offset.empty()) {
      chip_label = py_str_if_truthy(field(matches[0], "label"));
      chip_point = _point_from_box(field(matches[0], "box"), offset);
      if (chip_point.empty()) failures.insert("chip_point_missing");
    }
  }

  const bool ok = failures.empty();
  ordered_json record;
  record["ok"] = ok;
  record["status"] = ok ? "click_points_verified" : "blocked";
  record["failures"] = ordered_json(failures);
  record["target_locators"] = targets;
  record["chip_label"] = chip_label;
  record["chip_click_point"] = chip_point;
  record["target_click_points"] = ok ? target_points : ordered_json::array();
  record["real_bets_enabled"] = false;
  record["can_execute_real_bet"] = false;
  return record;
}

}  // namespace kvaro::canary
