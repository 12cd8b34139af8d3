#include "reduvuze_ved/table/dom_diagnostics.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

constexpr std::int64_t kLimit = 5000;
constexpr std::size_t kMaxFrames = 32;

constexpr const char* kScan = R"JS(() => {
  const LIMIT = 5000;
  let elements = 0;
  let divs = 0;
  let visibleDivs = 0;
  let openShadowRoots = 0;
  const depths = {};
  let omitted = false;
  const stack = document.documentElement ? [[document.documentElement, 0]] : [];
  while (stack.length > 0 && elements < LIMIT) {
    const [el, depth] = stack.pop();
    elements += 1;
    if (el.localName === "div") {
      divs += 1;
      depths[String(depth)] = (depths[String(depth)] || 0) + 1;
      const style = getComputedStyle(el);
      if (style.visibility !== "hidden" && style.visibility !== "collapse" && style.display !== "none" &&
        el.getClientRects().length > 0) visibleDivs += 1;
    }
    const roots = [el];
    if (el.shadowRoot) {
      openShadowRoots += 1;
      roots.push(el.shadowRoot);
    }
    for (const root of roots) {
      const children = root.children;
      for (let i = children.length - 1; i >= 0; i--) {
        if (stack.length >= LIMIT) {
          omitted = true;
          break;
        }
        stack.push([children[i], depth + 1]);
      }
    }
  }
  return { elements, divs, visible_divs: visibleDivs, open_shadow_roots: openShadowRoots, divs_by_depth: depths,
    truncated: omitted || stack.length > 0, ready_state: document.readyState };
})JS";

[[noreturn]] void refuse(const char* code) { throw std::invalid_argument(code); }

// A whole number proper: an integer of the page (never a boolean, never a
// number with a fraction).
bool count_in_range(const pw::JsValue* v, std::int64_t low, std::int64_t high) {
  return v && v->is<std::int64_t>() && v->as_int() >= low && v->as_int() <= high;
}

const char* label_of(const std::string& status) {
  if (status == "complete") return "completa";
  if (status == "partial") return "parcial";
  if (status == "unavailable") return "indisponivel";
  throw std::invalid_argument("invalid_status");
}

}  // namespace

const std::string& dom_scan_js() {
  static const std::string script = kScan;
  return script;
}

ordered_json validated_dom_sample(const pw::JsValue& sample) {
  if (!sample.is<pw::JsObject>()) refuse("invalid_sample");
  static const char* const kCounts[] = {"elements", "divs", "visible_divs", "open_shadow_roots"};
  std::int64_t counts[4] = {};
  for (int i = 0; i < 4; ++i) {
    const pw::JsValue* v = sample.find(kCounts[i]);
    if (!count_in_range(v, 0, kLimit)) refuse("invalid_count");
    counts[i] = v->as_int();
  }
  if (counts[2] > counts[1] || counts[1] > counts[0]) refuse("invalid_count");
  const pw::JsValue* depths = sample.find("divs_by_depth");
  if (!depths || !depths->is<pw::JsObject>() || depths->as_object().size() > static_cast<std::size_t>(kLimit))
    refuse("invalid_depths");
  ordered_json by_depth = ordered_json::object();
  std::int64_t sum = 0;
  for (const auto& [key, count] : depths->as_object()) {
    if (key.empty() || key.size() > 4 ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
      refuse("invalid_depth");
    if (std::stoll(key) > kLimit || !count_in_range(&count, 1, kLimit)) refuse("invalid_depth");
    by_depth[key] = count.as_int();
    sum += count.as_int();
  }
  if (sum != counts[1]) refuse("invalid_depths");
  const pw::JsValue* state = sample.find("ready_state");
  if (!state || !state->is<std::string>() ||
      (state->as_string() != "loading" && state->as_string() != "interactive" && state->as_string() != "complete"))
    refuse("invalid_state");
  const pw::JsValue* truncated = sample.find("truncated");
  if (!truncated || !truncated->is<bool>()) refuse("invalid_truncation");
  ordered_json out = ordered_json::object();
  for (int i = 0; i < 4; ++i) out[kCounts[i]] = counts[i];
  out["divs_by_depth"] = std::move(by_depth);
  out["ready_state"] = state->as_string();
  out["truncated"] = truncated->as_bool();
  return out;
}

ordered_json collect_dom_diagnostics(const std::shared_ptr<pw::Page>& page) {
  const auto frames = page->frames();
  const std::size_t read = std::min(frames.size(), kMaxFrames);
  ordered_json report = ordered_json::object();
  report["schema_version"] = 1;
  report["status"] = "complete";
  report["frames"] = ordered_json::array();
  report["frames_omitted"] = frames.size() - read;
  report["limitations"] = {"snapshot_not_atomic", "closed_shadow_roots_not_observable",
                           "visibility_does_not_prove_readability"};
  bool every_unavailable = true, any_incomplete = false;
  for (std::size_t i = 0; i < read; ++i) {
    ordered_json row = ordered_json::object();
    row["index"] = i;
    row["parent_index"] = nullptr;
    try {
      const auto parent = frames[i]->parent_frame();
      for (std::size_t j = 0; parent && j < read; ++j) {
        if (frames[j] == parent) {
          row["parent_index"] = j;
          break;
        }
      }
      const ordered_json sample =
          validated_dom_sample(frames[i]->evaluate(dom_scan_js(), pw::JsUndefined{}, pw::Deadline::in(5s)));
      for (const auto& [k, v] : sample.items()) row[k] = v;
      row["status"] = sample["truncated"].get<bool>() || sample["ready_state"] != "complete" ? "partial" : "complete";
    } catch (...) {
      // Whatever failed (the parent, the script, the sample) stays out of the
      // report: the row only says the frame could not be read.
      ordered_json unavailable = ordered_json::object();
      unavailable["index"] = row["index"];
      unavailable["parent_index"] = row["parent_index"];
      unavailable["status"] = "unavailable";
      unavailable["reason_code"] = "frame_read_unavailable";
      row = std::move(unavailable);
    }
    if (row["status"] != "unavailable") every_unavailable = false;
    if (row["status"] != "complete") any_incomplete = true;
    report["frames"].push_back(std::move(row));
  }
  if (read == 0 || every_unavailable) {
    report["status"] = "unavailable";
  } else if (report["frames_omitted"].get<std::size_t>() > 0 || any_incomplete) {
    report["status"] = "partial";
  }
  return report;
}

std::string format_dom_diagnostics(const ordered_json& report) {
  const auto text_of = [](const ordered_json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  std::vector<std::string> lines;
  lines.push_back(std::string("Leitura estrutural: ") + label_of(text_of(report.at("status"))));
  for (const auto& row : report.at("frames")) {
    const std::string status = text_of(row.at("status"));
    const std::string parent = row.at("parent_index").is_null() ? "None" : row.at("parent_index").dump();
    lines.push_back("Frame " + row.at("index").dump() + " | pai: " + parent + " | " + label_of(status));
    if (status == "unavailable") continue;
    lines.push_back("  Divs: " + row.at("divs").dump() + " | visiveis: " + row.at("visible_divs").dump() +
                    " | elementos: " + row.at("elements").dump());
    lines.push_back("  Shadow roots abertos: " + row.at("open_shadow_roots").dump());
    std::vector<std::pair<long long, std::pair<std::string, std::string>>> depths;
    for (const auto& [key, count] : row.at("divs_by_depth").items())
      depths.push_back({std::stoll(key), {key, count.dump()}});
    std::stable_sort(depths.begin(), depths.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [n, kc] : depths) lines.push_back("  Profundidade " + kc.first + ": " + kc.second + " divs");
  }
  lines.push_back("Frames omitidos pelo limite: " + report.at("frames_omitted").dump());
  lines.push_back("Amostra da pagina atual. Visibilidade nao comprova leitura de resultados.");
  lines.push_back("Shadow roots fechados nao sao observaveis; frames podem mudar durante a coleta.");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

ordered_json snapshot_dom_diagnostics(ReduvuzeVEDController& controller) {
  return controller.run_on_page<ordered_json>(collect_dom_diagnostics, 10.0);
}

}  // namespace kvaro::table
