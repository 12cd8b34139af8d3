#include "reduvuze_ved/table/table_probe.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>

#include "readers/provider_registry.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/deadline.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/table_locator_resolver.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::table {
namespace {

constexpr std::int64_t MAX_VIEWPORT_SIDE = 32768;
constexpr double MAX_SCALE = 16.0;

template <class Item>
void sort_by_token(std::vector<Item>& items, std::string Item::*token) {
  std::stable_sort(items.begin(), items.end(), [token](const Item& a, const Item& b) { return a.*token < b.*token; });
}

}  // namespace

nlohmann::ordered_json ProbeFrame::to_json() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : evidence) list.push_back(e.to_json());
  return {{"frame_id", frame_id},
          {"provider_hint", provider_hint},
          {"structural_fingerprint", structural_fingerprint},
          {"evidence", std::move(list)}};
}

nlohmann::ordered_json TableProbeSnapshot::to_json() const {
  nlohmann::ordered_json out_pages = nlohmann::ordered_json::array();
  for (const auto& page : pages) {
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    for (const auto& frame : page.frames) frames.push_back(frame.to_json());
    out_pages.push_back({{"page_id", page.page_id},
                         {"provider_hints", page.provider_hints},
                         {"viewport",
                          {{"width", page.viewport.width},
                           {"height", page.viewport.height},
                           {"device_scale_factor", page.viewport.device_scale_factor}}},
                         {"frames", std::move(frames)}});
  }
  return {{"observed_monotonic_ns", observed_monotonic_ns}, {"pages", std::move(out_pages)}};
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(steady_now().time_since_epoch()).count();
}

std::optional<std::string> table_probe_provider_hint(const std::string& value) {
  const auto provider = detect_provider_from_text(value);
  if (!provider) return std::nullopt;
  return std::string(*provider);
}

ProbeViewport table_probe_viewport(const pw::Page& page, const ReduvuzeVEDConfig& config,
                                   const std::optional<pw::JsValue>& scale) {
  ProbeViewport viewport{config.viewport_width, config.viewport_height, config.device_scale_factor};
  if (const auto size = page.viewport_size()) {
    const std::int64_t width = size->width, height = size->height;
    if (width >= 1 && width <= MAX_VIEWPORT_SIDE && height >= 1 && height <= MAX_VIEWPORT_SIDE) {
      viewport.width = width;
      viewport.height = height;
    }
  }
  pw::JsValue raw;
  if (scale) {
    raw = *scale;
  } else {
    try {
      raw = const_cast<pw::Page&>(page).evaluate(TABLE_PROBE_SCALE_JS, pw::JsUndefined{},
                                                 pw::Deadline::in(std::chrono::seconds(5)));
    } catch (const std::exception&) {
      // A page that cannot answer (navigating, closed) shows the configured scale.
      raw = pw::JsValue(config.device_scale_factor);
    }
  }
  const auto checked = table_probe_safe_number(raw, true);
  if (checked && *checked <= MAX_SCALE) viewport.device_scale_factor = *checked;
  return viewport;
}

struct TableProbe::Core {
  std::shared_ptr<ReduvuzeVEDController> controller;
  TableProbeState state;
  std::atomic<double> unanswered_at{-1.0};

  void mark_unanswered() { unanswered_at.store(monotonic_seconds()); }
  // The page task of one probe; its time-out marks the page as one that did not answer.
  template <class T>
  static T run(const std::shared_ptr<Core>& core, PageTaskFn<T> fn) {
    try {
      return core->controller->run_on_page<T>(std::move(fn), TABLE_PROBE_TIMEOUT_SECONDS);
    } catch (const PageTaskTimeout&) {
      core->mark_unanswered();
      throw;
    }
  }

  TableProbeSnapshot probe(const std::shared_ptr<pw::Page>& active_page, const std::optional<ProbeOnly>& only,
                           std::map<std::string, std::optional<std::string>>* current_identities);
};

TableProbe::TableProbe(std::shared_ptr<ReduvuzeVEDController> controller) : core_(std::make_shared<Core>()) {
  if (!controller) throw std::invalid_argument("table_probe_controller_missing");
  core_->controller = std::move(controller);
}

ReduvuzeVEDController& TableProbe::controller() { return *core_->controller; }
TableProbeState& TableProbe::state() { return core_->state; }
std::shared_ptr<const TableProbeState> TableProbe::shared_state() const {
  return std::shared_ptr<const TableProbeState>(core_, &core_->state);
}

std::optional<double> TableProbe::last_unanswered_at() const {
  const double at = core_->unanswered_at.load();
  if (at < 0) return std::nullopt;
  return at;
}

TableProbeSnapshot TableProbe::snapshot() {
  return Core::run<TableProbeSnapshot>(core_, [core = core_](const std::shared_ptr<pw::Page>& page) {
    return core->probe(page, std::nullopt, nullptr);
  });
}

TableProbe::Narrowed TableProbe::snapshot_only(const ProbeOnly& only) {
  // The identities are filled on the page thread and read here only after
  // the task completed, which orders the two.
  return Core::run<Narrowed>(core_, [core = core_, only](const std::shared_ptr<pw::Page>& page) {
    Narrowed narrowed;
    narrowed.snapshot = core->probe(page, only, &narrowed.current_identities);
    return narrowed;
  });
}

TableProbeSnapshot TableProbe::snapshot_on_page(const std::shared_ptr<pw::Page>& active_page,
                                                const std::optional<ProbeOnly>& only,
                                                std::map<std::string, std::optional<std::string>>* current_identities) {
  return core_->probe(active_page, only, current_identities);
}

TableProbeSnapshot TableProbe::Core::probe(const std::shared_ptr<pw::Page>& active_page,
                                           const std::optional<ProbeOnly>& only,
                                           std::map<std::string, std::optional<std::string>>* current_identities) {
  TableProbeSnapshot snapshot;
  snapshot.observed_monotonic_ns = monotonic_ns();
  const std::int64_t observed = snapshot.observed_monotonic_ns;
  // The caller stops waiting after its 10 s; the frame scripts get the same
  // budget so that one frozen frame does not hold the page thread longer.
  const auto deadline = pw::Deadline::in(
      std::chrono::duration_cast<pw::Clock::duration>(std::chrono::duration<double>(TABLE_PROBE_TIMEOUT_SECONDS)));
  const std::string generation = controller->lifecycle_generation();

  std::vector<std::shared_ptr<pw::Page>> pages;
  const auto context = active_page ? active_page->context() : nullptr;
  if (!context) {
    if (active_page) pages.push_back(active_page);
  } else {
    pages = context->pages();
  }

  for (const auto& page : pages) {
    if (!page || page->is_closed()) continue;
    const std::string page_id = state.page_token(page, generation);
    if (only && page_id != only->page_id) continue;
    ProbePage item;
    item.page_id = page_id;
    item.viewport = table_probe_viewport(*page, controller->config);
    const std::string page_url = page->url();
    std::set<std::string> hints;
    if (auto hint = table_probe_provider_hint(page_url)) hints.insert(*hint);
    for (const auto& frame : page->frames()) {
      std::string frame_id = state.frame_token(frame, generation);
      if (only && frame_id != only->frame_id) continue;
      const std::string frame_url = frame->url();
      const auto frame_hint = table_probe_provider_hint(frame_url);
      pw::JsValue raw;
      try {
        raw = frame->evaluate(table_probe_frame_js(), pw::JsUndefined{}, deadline);
      } catch (const pw::TimeoutError&) {
        // A frame too busy to answer in the probe's time is left out as well, and
        // its page is marked as one that held the probe up.
        mark_unanswered();
        continue;
      } catch (const std::exception&) {
        // A detached, navigating or failing frame is left out; the detection
        // that reads the snapshot decides without it.
        continue;
      }
      auto evidence = sanitize_table_probe_evidence(raw);
      const auto identity = table_identity_digest(page_url, frame_url);
      if (!only) {
        const auto bound = state.bound_table_identity(frame_id, observed);
        if (bound && bound != identity) frame_id = state.fresh_frame_token(frame, generation);
        state.remember_table_identity(frame_id, observed, identity);
      } else if (current_identities) {
        (*current_identities)[frame_id] = identity;
      }
      if (frame_hint) hints.insert(*frame_hint);
      ProbeFrame frame_item;
      frame_item.frame_id = frame_id;
      frame_item.provider_hint = frame_hint.value_or("");
      frame_item.structural_fingerprint = table_probe_fingerprint(frame_hint, evidence);
      frame_item.evidence = std::move(evidence);
      item.frames.push_back(std::move(frame_item));
    }
    item.provider_hints.assign(hints.begin(), hints.end());
    sort_by_token(item.frames, &ProbeFrame::frame_id);
    snapshot.pages.push_back(std::move(item));
  }
  sort_by_token(snapshot.pages, &ProbePage::page_id);
  return snapshot;
}

}  // namespace kvaro::table
