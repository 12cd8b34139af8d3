#pragma once
// Table detection: is there, right now, exactly one live roulette table whose
// targets and chips are all present, in the tab the user is looking at? One
// probe snapshot of every page and frame, the provider adapters over every
// frame, the tab in front among the tabs that show a table, exactly one complete
// candidate there frozen into a capability map, the readiness gate, the markers
// over every target and chip, and a revalidation of the new map. Every doubt
// ends in one refusal code; detection never picks one table out of several, never
// a table in a tab behind another, and writes no log (the caller reports the
// outcome).
//
// detect() runs on the caller's thread (never the page thread) and reaches the
// browser at most five times, each a page task of at most 10.0 s.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/table/detection_parts.hpp"
#include "reduvuze_ved/table/tab_view.hpp"
#include "reduvuze_ved/table/table_identity_revalidation.hpp"

namespace kvaro::table {

class TableProbe;

// What detection asks of the browser. Each call may throw; detection turns a
// throw into its refusal code.
class DetectionPages {
 public:
  virtual ~DetectionPages() = default;
  // The table probe snapshot as JSON (TableProbeSnapshot::to_json()).
  virtual nlohmann::ordered_json snapshot() = 0;
  // Marks the locators in order on the page the snapshot named `page_id` (the
  // table's own tab, whichever tab the controller drives); how many boxes it gave back.
  virtual std::size_t highlight(const std::string& page_id, const std::vector<std::string>& locators) = 0;
  virtual TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap& map) = 0;
  // What the tab strip shows of the pages the snapshot named `page_ids` (TabView),
  // keyed by page id; a page without an entry cannot be told in front and has no
  // name. Without a tab strip to ask, none.
  virtual std::map<std::string, TabView> tabs(const std::vector<std::string>& /*page_ids*/) { return {}; }
  // What the detected table's own frame shows of it (ShownTable); nothing known by
  // default.
  virtual ShownTable shown_table(const providers::SemanticCapabilityMap& /*map*/) { return {}; }
};

// The browser itself, through one page controller's table probe (which must
// outlive it).
class ProbeDetectionPages final : public DetectionPages {
 public:
  explicit ProbeDetectionPages(TableProbe& probe) : probe_(probe) {}
  nlohmann::ordered_json snapshot() override;
  std::size_t highlight(const std::string& page_id, const std::vector<std::string>& locators) override;
  TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap& map) override;
  std::map<std::string, TabView> tabs(const std::vector<std::string>& page_ids) override;
  ShownTable shown_table(const providers::SemanticCapabilityMap& map) override;

 private:
  TableProbe& probe_;
};

// One detection attempt. Errors that are no refusal (an adapter's, the
// readiness gate's) propagate.
TableDetectionResult detect_table(DetectionPages& pages);

}  // namespace kvaro::table
