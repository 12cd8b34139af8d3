#include "reduvuze_ved/execution/plan_click_snapshot.hpp"

#include <set>

#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "reduvuze_ved/table/footer_format.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/round_state.hpp"
#include "reduvuze_ved/table/table_locator_resolver.hpp"

namespace kvaro::execution {

namespace {

// One branch per footer format: the request names the footer whose script runs.
std::string footer_branches() {
  std::string out;
  const char* keyword = "if";
  for (const table::FooterFormat* format : table::footer_formats()) {
    out += std::string("    ") + keyword + " (request.financial === '" + std::string(format->footer_kind()) +
           "') financial = " + format->page_script() + ";\n";
    keyword = "else if";
  }
  return out;
}

}  // namespace

const std::string& plan_click_snapshot_js() {
  static const std::string script =
      std::string("(request) => {\n  const resolve = ") + table::resolve_table_locator_js() +
      ";\n"
      "  const evidence = resolve();\n"
      "  const element = resolve(request.target);\n"
      "  let financial = null;\n"
      "  try {\n" +
      footer_branches() +
      "  } catch (e) {\n"
      "    financial = null;  // a failing footer script leaves the rest of the snapshot standing\n"
      "  }\n"
      "  let round = null;\n"
      "  try {\n"
      "    round = " +
      table::ROUND_MESSAGE_JS +
      ";\n"
      "  } catch (e) {\n"
      "    round = null;\n"
      "  }\n"
      "  const ratio = Number(window.devicePixelRatio);\n"
      "  return { element: element, data: { scale: ratio ? ratio : 1, evidence: evidence, financial: financial, "
      "round: round } };\n"
      "}";
  return script;
}

PlanClickSnapshot plan_click_snapshot(const std::shared_ptr<pw::Page>& /*page*/,
                                      const std::shared_ptr<pw::Frame>& frame, const pw::JsValue& target,
                                      const std::optional<std::string>& financial,
                                      std::vector<std::shared_ptr<pw::JSHandle>>& disposable,
                                      std::optional<double> deadline) {
  const auto trip = [&] { return table::bounded_trip_seconds(table::PLAN_DOM_CALL_TIMEOUT_SECONDS, deadline); };
  const pw::JsValue request(
      pw::JsObject{{"target", target}, {"financial", financial ? pw::JsValue(*financial) : pw::JsValue(nullptr)}});
  const auto result = table::bounded_dom_call(
      [&](pw::Deadline d) { return frame->evaluate_handle(plan_click_snapshot_js(), request, d); }, trip());
  disposable.push_back(result);
  const auto properties = table::bounded_dom_call([&](pw::Deadline d) { return result->get_properties(d); }, trip());
  std::shared_ptr<pw::JSHandle> element_handle, data_handle;
  for (const auto& [name, handle] : properties) {
    disposable.push_back(handle);
    if (name == "element" && !element_handle) element_handle = handle;
    if (name == "data" && !data_handle) data_handle = handle;
  }
  PlanClickSnapshot snapshot;
  if (data_handle)
    snapshot.data = table::bounded_dom_call([&](pw::Deadline d) { return data_handle->json_value(d); }, trip());
  if (element_handle) snapshot.element = element_handle->as_element();
  return snapshot;
}

bool plan_snapshot_is_wellformed(const std::optional<pw::JsValue>& data) {
  if (!data || !data->is<pw::JsObject>()) return false;
  std::set<std::string> names;
  for (const auto& [name, value] : data->as_object()) names.insert(name);
  if (data->as_object().size() != 4 || names != std::set<std::string>{"evidence", "financial", "round", "scale"})
    return false;
  return data->at("evidence").is<pw::JsArray>();
}

}  // namespace kvaro::execution
