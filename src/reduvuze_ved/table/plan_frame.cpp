#include "reduvuze_ved/table/plan_frame.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/deadline.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/table_locator_resolver.hpp"
#include "reduvuze_ved/table/table_probe_state.hpp"

namespace kvaro::table {
namespace {

constexpr std::size_t kDriftListed = 8;

std::vector<std::shared_ptr<pw::Page>> open_pages(const std::shared_ptr<pw::Page>& active_page) {
  const auto context = active_page ? active_page->context() : nullptr;
  if (context) return context->pages();
  if (active_page) return {active_page};
  return {};
}

template <class T>
bool contains(const std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

using Triple = std::tuple<std::string, bool, bool>;

std::map<Triple, int> multiset_of(const std::vector<StructuralEntry>& entries) {
  std::map<Triple, int> out;
  for (const StructuralEntry& e : entries) ++out[Triple{e.locator, e.enabled, e.hit_test}];
  return out;
}

// a minus b, each triple as often as its count in a exceeds its count in b,
// in ascending order; at most kDriftListed.
std::vector<Triple> difference(const std::map<Triple, int>& a, const std::map<Triple, int>& b) {
  std::vector<Triple> out;
  for (const auto& [triple, count] : a) {
    const auto it = b.find(triple);
    const int extra = count - (it == b.end() ? 0 : it->second);
    for (int i = 0; i < extra && out.size() < kDriftListed; ++i) out.push_back(triple);
  }
  return out;
}

std::string triples_text(const std::vector<Triple>& triples) {
  std::string out = "[";
  for (const auto& [locator, enabled, hit_test] : triples) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("('{}', {}, {})", locator, enabled ? "True" : "False", hit_test ? "True" : "False");
  }
  return out + "]";
}

}  // namespace

PlanFrameBinder::PlanFrameBinder(TableProbe& probe) : probe_(probe) {}

bool PlanFrameBinder::lifecycle_is_plans(const plan::ExecutionContext& context) const {
  ReduvuzeVEDController& controller = probe_.controller();
  return controller.lifecycle_generation() == context.generation && !controller.stop_requested() &&
         controller.lifecycle_state() == LIFECYCLE_RUNNING;
}

PlanFrameLookup PlanFrameBinder::plan_page_frame(const std::shared_ptr<pw::Page>& active_page,
                                                 const plan::ExecutionContext& context) const {
  if (!lifecycle_is_plans(context)) return std::string(PLAN_FRAME_LIFECYCLE);
  return bound_page_frame(probe_.state(), active_page, context.binding.page_id(), context.binding.frame_id(),
                          context.capability_map->observed_monotonic_ns());
}

std::optional<std::pair<std::shared_ptr<pw::Page>, std::shared_ptr<pw::Frame>>> PlanFrameBinder::bound_plan_frame(
    const std::shared_ptr<pw::Page>& active_page, const plan::ExecutionContext& context,
    const PlacedTargets& placed_targets, const pw::JsValue* snapshot) {
  plan_frame_rejection_.clear();
  const auto refuse = [this](std::string_view code) {
    plan_frame_rejection_ = std::string(code);
    return std::nullopt;
  };

  PlanFrameLookup lookup = plan_page_frame(active_page, context);
  if (auto* code = std::get_if<std::string>(&lookup)) return refuse(*code);
  BoundPageFrame& resolved = std::get<BoundPageFrame>(lookup);

  std::optional<pw::JsValue> scale;
  if (snapshot) {
    const pw::JsValue* given = snapshot->find("scale");
    scale = given ? *given : pw::JsValue();
  }
  const ProbeViewport measured = table_probe_viewport(*resolved.page, probe_.controller().config, scale);
  const providers::Viewport& expected = context.capability_map->viewport();
  if (static_cast<double>(measured.width) != static_cast<double>(expected.width()) ||
      static_cast<double>(measured.height) != static_cast<double>(expected.height()) ||
      measured.device_scale_factor != expected.device_scale_factor())
    return refuse(PLAN_FRAME_VIEWPORT);

  pw::JsValue raw;
  if (snapshot) {
    const pw::JsValue* given = snapshot->find("evidence");
    raw = given ? *given : pw::JsValue();
  } else {
    const auto deadline = pw::Deadline::in(
        std::chrono::duration_cast<pw::Clock::duration>(std::chrono::duration<double>(TABLE_PROBE_TIMEOUT_SECONDS)));
    raw = resolved.frame->evaluate(table_probe_frame_js(), pw::JsUndefined{}, deadline);
  }
  const std::vector<ProbeEvidence> evidence = sanitize_table_probe_evidence(raw, placed_targets);
  const std::optional<std::string> hint = table_probe_provider_hint(resolved.frame->url());
  std::vector<StructuralEntry> structural = table_probe_structural(evidence, placed_targets);
  if (table_probe_fingerprint_of(hint, structural) != context.binding.structural_fingerprint()) {
    log_plan_structural_drift(context, structural, placed_targets);
    return refuse(PLAN_FRAME_FINGERPRINT);
  }
  // The read matched: it becomes the baseline even if a later check refuses.
  plan_last_structural_ = StructuralBaseline{context.binding.structural_fingerprint(), std::move(structural)};
  if (after_fingerprint_) after_fingerprint_();

  if (!same_table_identity(resolved.identity, current_table_identity(*resolved.page, *resolved.frame)))
    return refuse(PLAN_TABLE_CHANGED);
  if (!lifecycle_is_plans(context)) return refuse(PLAN_FRAME_LIFECYCLE);
  if (!contains(open_pages(active_page), resolved.page) || !contains(resolved.page->frames(), resolved.frame))
    return refuse(PLAN_FRAME_GONE);
  return std::make_pair(resolved.page, resolved.frame);
}

bool PlanFrameBinder::plan_table_is_current(const plan::ExecutionContext& context, const pw::Page& page,
                                            const pw::Frame& frame) const {
  return same_table_identity(
      probe_.state().bound_table_identity(context.binding.frame_id(), context.capability_map->observed_monotonic_ns()),
      current_table_identity(page, frame));
}

void PlanFrameBinder::log_plan_structural_drift(const plan::ExecutionContext& context,
                                                const std::vector<StructuralEntry>& current,
                                                const PlacedTargets& placed_targets) const {
  if (!plan_last_structural_ || plan_last_structural_->first != context.binding.structural_fingerprint()) {
    controller_logger()->warning("plan structural drift: no accepted baseline (placed={})", placed_targets.size());
    return;
  }
  const auto before = multiset_of(plan_last_structural_->second);
  const auto after = multiset_of(current);
  std::string placed = "[";
  std::size_t listed = 0;
  for (const std::string& locator : placed_targets) {  // a sorted set: ascending text order
    if (listed++ == kDriftListed) break;
    if (placed.size() > 1) placed += ", ";
    placed += "'" + locator + "'";
  }
  placed += "]";
  controller_logger()->warning("plan structural drift: gone={} new={} placed={}",
                               triples_text(difference(before, after)), triples_text(difference(after, before)),
                               placed);
}

}  // namespace kvaro::table
