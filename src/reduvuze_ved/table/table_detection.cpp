#include "reduvuze_ved/table/table_detection.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>

#include "readers/provider_registry.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/table/bound_page_frame.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "reduvuze_ved/table/page_markers.hpp"
#include "reduvuze_ved/table/shown_table_name.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "reduvuze_ved/table/table_readiness.hpp"

namespace kvaro::table {
namespace {

using nlohmann::ordered_json;

bool known_table_provider(std::string_view provider) {
  return std::find(KNOWN_TABLE_PROVIDERS.begin(), KNOWN_TABLE_PROVIDERS.end(), provider) != KNOWN_TABLE_PROVIDERS.end();
}

const ordered_json* member(const ordered_json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

bool is_list(const ordered_json* value) { return value && value->is_array(); }

// The frame's own hint, canonicalised; none when absent, empty or naming nothing.
std::optional<std::string> frame_hint_of(const ordered_json& frame) {
  const ordered_json* hint = member(frame, "provider_hint");
  if (!hint) return std::nullopt;
  const auto key = canonical_provider(*hint);
  if (!key) return std::nullopt;
  return std::string(*key);
}

struct Walk {
  std::vector<DetectionCandidate> candidates;
  std::vector<std::string> missing;
  bool provider_unrecognized = false;
  bool provider_conflict = false;

  // A provider's table, complete or not, is in what was walked.
  bool shows_a_table() const { return !candidates.empty() || !missing.empty(); }
  void merge(const Walk& other) {
    candidates.insert(candidates.end(), other.candidates.begin(), other.candidates.end());
    missing.insert(missing.end(), other.missing.begin(), other.missing.end());
    provider_unrecognized = provider_unrecognized || other.provider_unrecognized;
    provider_conflict = provider_conflict || other.provider_conflict;
  }

  void add_missing(const providers::AdapterProbeResult& probe) {
    missing.insert(missing.end(), probe.missing_capabilities().begin(), probe.missing_capabilities().end());
  }

  void frame(const ordered_json& page, const ordered_json& frame, const std::vector<std::string>& page_hints) {
    const auto frame_hint = frame_hint_of(frame);
    std::optional<std::string> effective = frame_hint;
    if (!effective && page_hints.size() == 1) effective = page_hints.front();
    const bool has_evidence = !member(frame, "evidence")->empty();
    if (has_evidence && frame_hint && !page_hints.empty() &&
        std::find(page_hints.begin(), page_hints.end(), *frame_hint) == page_hints.end()) {
      provider_conflict = true;
      return;
    }
    if (effective) {
      if (!known_table_provider(*effective)) {
        provider_unrecognized = true;
        return;
      }
      auto probe = probe_with_hint(frame, *effective);
      if (probe.ok()) {
        candidates.push_back({probe.provider(), page, frame, std::move(probe)});
        return;
      }
      bool mismatch = false;
      for (const auto* adapter : providers::adapters_for_detection()) {
        if (adapter->provider() == probe.provider()) continue;
        const auto alternative = adapter->probe(frame);
        if (alternative.ok() && alternative.provider() != *effective) mismatch = true;
      }
      if (mismatch) {
        provider_conflict = true;
      } else if (probe.recognized()) {
        add_missing(probe);
      } else {
        provider_unrecognized = true;
      }
      return;
    }
    auto [complete, recognized] = probe_without_hint(frame);
    if (complete.size() > 1) {
      provider_conflict = true;
    } else if (complete.size() == 1) {
      candidates.push_back({complete.front().provider(), page, frame, std::move(complete.front())});
    } else {
      for (const auto& r : recognized) add_missing(r);
    }
  }
};

// The walk of one page of the snapshot, under its token (empty when it has none).
struct PageWalk {
  std::string page_id;
  Walk walk;
};

}  // namespace

ordered_json ProbeDetectionPages::snapshot() { return probe_.snapshot().to_json(); }

std::size_t ProbeDetectionPages::highlight(const std::string& page_id, const std::vector<std::string>& locators) {
  const std::vector<nlohmann::json> steps(locators.begin(), locators.end());
  const std::shared_ptr<const TableProbeState> state = probe_.shared_state();
  return highlight_sequence(
             probe_.controller(), steps,
             [state, page_id](const std::shared_ptr<pw::Page>& page) { return probed_page(*state, page, page_id); })
      .size();
}

TableIdentityRevalidation ProbeDetectionPages::revalidate(const providers::SemanticCapabilityMap& map) {
  return revalidate_table_identity(probe_, &map);
}

std::map<std::string, TabView> ProbeDetectionPages::tabs(const std::vector<std::string>& page_ids) {
  return tab_views(probe_.controller(), probe_.shared_state(), page_ids);
}

ShownTable ProbeDetectionPages::shown_table(const providers::SemanticCapabilityMap& map) {
  ShownTable shown;
  const std::string page_id = map.identity().page_id(), frame_id = map.identity().frame_id();
  const std::int64_t observed = map.observed_monotonic_ns();
  const std::shared_ptr<const TableProbeState> state = probe_.shared_state();
  shown.identity = state->bound_table_identity(frame_id, observed);
  try {
    shown.name = probe_.controller().run_on_page<std::string>(
        [state, page_id, frame_id, observed](const std::shared_ptr<pw::Page>& active) {
          const auto resolved = bound_page_frame(*state, active, page_id, frame_id, observed);
          const auto* bound = std::get_if<BoundPageFrame>(&resolved);
          if (!bound) return std::string();
          return bounded_dom_call([&](pw::Deadline d) { return read_shown_name(*bound->frame, d); }, 4.0);
        },
        5.0);
  } catch (const std::exception&) {
    // A frame that does not answer shows no name of its own; the rest still names it.
  }
  return shown;
}

TableDetectionResult detect_table(DetectionPages& pages) {
  ordered_json snapshot;
  try {
    snapshot = pages.snapshot();
  } catch (const std::exception&) {
    // The probe failed or timed out, or the browser is not running: nothing
    // was seen, so nothing can be detected.
    return TableDetectionResult::failure("snapshot_invalid");
  }
  const ordered_json* observed = member(snapshot, "observed_monotonic_ns");
  const ordered_json* page_list = member(snapshot, "pages");
  if (!observed || !observed->is_number_integer() || !is_list(page_list))
    return TableDetectionResult::failure("snapshot_invalid");

  std::vector<PageWalk> walks;
  for (const auto& page : *page_list) {
    if (!is_list(member(page, "frames"))) return TableDetectionResult::failure("snapshot_invalid");
    const auto page_hints = detection_provider_hints(page);
    PageWalk& one = walks.emplace_back();
    if (const ordered_json* id = member(page, "page_id"); id && id->is_string()) one.page_id = id->get<std::string>();
    for (const auto& frame : page["frames"]) {
      if (!is_list(member(frame, "evidence"))) return TableDetectionResult::failure("snapshot_invalid");
      one.walk.frame(page, frame, page_hints);
    }
  }

  // Only the table the user is looking at may be taken: with tables in several tabs,
  // the one in the tab in front, and none when that cannot be told.
  std::vector<const PageWalk*> table_pages;
  for (const PageWalk& one : walks)
    if (one.walk.shows_a_table()) table_pages.push_back(&one);
  std::map<std::string, TabView> tabs;
  if (!table_pages.empty()) {
    std::vector<std::string> ids;
    ids.reserve(table_pages.size());
    for (const PageWalk* one : table_pages) ids.push_back(one->page_id);
    try {
      tabs = pages.tabs(ids);
    } catch (const std::exception&) {
      // No tab could be asked: none can be told in front.
      tabs.clear();
    }
  }
  const auto tab_of = [&tabs](const std::string& page_id) {
    const auto it = tabs.find(page_id);
    return it == tabs.end() ? TabView{} : it->second;
  };
  Walk walk;
  if (table_pages.empty()) {
    for (const PageWalk& one : walks) walk.merge(one.walk);
  } else {
    std::vector<const PageWalk*> fronts;
    bool all_behind = true;
    std::vector<std::string> names;
    for (const PageWalk* one : table_pages) {
      const TabView tab = tab_of(one->page_id);
      if (tab.in_front == true) fronts.push_back(one);
      if (tab.in_front != false) all_behind = false;
      if (std::string name = tab_name(tab); !name.empty()) names.push_back(std::move(name));
    }
    if (fronts.size() == 1) {
      walk.merge(fronts.front()->walk);
    } else if (fronts.size() > 1) {
      return TableDetectionResult::failure("table_ambiguous", {}, names);
    } else if (all_behind) {
      return TableDetectionResult::failure("table_not_in_front", {}, names);
    } else if (table_pages.size() > 1) {
      return TableDetectionResult::failure("table_ambiguous", {}, names);
    } else {
      // One tab shows a table and the browser cannot tell whether it is in front:
      // it is the only table open, so it is the one the user opened.
      for (const PageWalk& one : walks) walk.merge(one.walk);
    }
  }

  if (walk.provider_conflict) return TableDetectionResult::failure("provider_conflict");
  if (walk.candidates.size() > 1) return TableDetectionResult::failure("table_ambiguous");
  if (walk.candidates.empty()) {
    if (!walk.missing.empty())
      return TableDetectionResult::failure("capabilities_missing", ordered_missing(walk.missing));
    if (walk.provider_unrecognized) return TableDetectionResult::failure("provider_unrecognized");
    return TableDetectionResult::failure("table_not_found");
  }

  const DetectionCandidate& candidate = walk.candidates.front();
  std::optional<providers::SemanticCapabilityMap> capability;
  try {
    const ordered_json& view = candidate.page.at("viewport");
    const auto viewport =
        providers::Viewport::from_values(view.at("width"), view.at("height"), view.at("device_scale_factor"));
    const auto page_id = candidate.page.at("page_id").get<std::string>();
    const auto frame_id = candidate.frame.at("frame_id").get<std::string>();
    capability = providers::SemanticCapabilityMap::create(
        candidate.provider, detection_table_id(page_id, frame_id), page_id, frame_id,
        candidate.frame.at("structural_fingerprint").get<std::string>(), viewport, candidate.probe.chips(),
        candidate.probe.targets(), observed->get<std::int64_t>(), candidate.probe.failures());
  } catch (const std::invalid_argument&) {
    return TableDetectionResult::failure("capability_invalid");
  } catch (const nlohmann::json::exception&) {
    // An absent entry or one of the wrong kind in the candidate's records.
    return TableDetectionResult::failure("capability_invalid");
  }

  const auto readiness = evaluate_table_readiness(&*capability);
  if (!readiness.ok) {
    const auto& names = readiness.missing_capabilities;
    const bool amounts_only = !names.empty() && std::all_of(names.begin(), names.end(), [](const std::string& n) {
      return n.rfind("amount.", 0) == 0;
    });
    return TableDetectionResult::failure(amounts_only ? "chip_composition_missing" : "capabilities_missing", names);
  }

  std::vector<std::string> marker_locators;
  for (const auto& [key, target] : capability->targets()) marker_locators.push_back(target.locator());
  for (const auto& [value, chip] : capability->chips()) marker_locators.push_back(chip.locator());
  try {
    if (pages.highlight(capability->identity().page_id(), marker_locators) != marker_locators.size())
      return TableDetectionResult::failure("highlight_failed");
  } catch (const std::exception&) {
    // A target or chip of the map that cannot be found and measured now.
    return TableDetectionResult::failure("highlight_failed");
  }

  std::optional<TableIdentityRevalidation> revalidation;
  try {
    revalidation = pages.revalidate(*capability);
  } catch (const std::exception&) {
    // No answer is no proof that the table is still the one just detected.
    return TableDetectionResult::failure("revalidation_failed");
  }
  if (!revalidation->ok()) {
    const std::string& code = revalidation->reason_code();
    return TableDetectionResult::failure(is_detection_code(code) && code != "ok" ? code : "revalidation_failed");
  }
  // The table named by what the program knows of it, so that two tables of one casino
  // whose pages share a title read apart; a name that cannot be read leaves the rest.
  ShownTable shown;
  try {
    shown = pages.shown_table(*capability);
  } catch (const std::exception&) {
    shown = {};
  }
  std::vector<std::string> detected;
  if (std::string name = detected_table_name(capability->provider(), shown, tab_of(capability->identity().page_id()));
      !name.empty())
    detected.push_back(std::move(name));
  return TableDetectionResult(true, std::move(capability), "ok", {}, std::move(detected));
}

}  // namespace kvaro::table
