#pragma once
// The pieces table detection is assembled from: its result record and codes,
// the candidate record, the provider hints of a probe page, the adapter probes
// of one probe frame with and without a hint, the order of missing
// capabilities and the table id. Pages and frames are the records of a table
// probe snapshot as JSON (TableProbeSnapshot::to_json()), so that detection
// checks the snapshot's shape as it reads it.
//
// Pure: nothing here logs, waits, touches the browser or keeps state; any
// thread may call it.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/table/detection_code.hpp"

namespace kvaro::table {

// "^[a-z][a-z0-9_.-]{0,79}$" over the whole text.
bool is_capability_name(std::string_view name);

// Immutable, compared by value. Construction refuses with
// ValueError("table_detection_result_invalid"): a code outside DETECTION_CODES,
// ok disagreeing with "ok", ok without a map or a failure with one, a missing
// name that is_capability_name refuses.
class TableDetectionResult {
 public:
  TableDetectionResult(bool ok, std::optional<providers::SemanticCapabilityMap> capability_map, std::string reason_code,
                       std::vector<std::string> missing_capabilities, std::vector<std::string> tables = {});
  // ok false, no map; the names kept in their order.
  static TableDetectionResult failure(std::string reason_code, std::vector<std::string> missing = {},
                                      std::vector<std::string> tables = {});

  bool ok() const { return ok_; }
  const std::optional<providers::SemanticCapabilityMap>& capability_map() const { return capability_map_; }
  const std::string& reason_code() const { return reason_code_; }
  const std::vector<std::string>& missing_capabilities() const { return missing_capabilities_; }
  // The tables the answer is about, as the user is shown them (tab_name): the one
  // detected, or those that could not be told apart or were all behind; empty when
  // no table's tab could be named.
  const std::vector<std::string>& tables() const { return tables_; }

  bool operator==(const TableDetectionResult&) const = default;

 private:
  bool ok_;
  std::optional<providers::SemanticCapabilityMap> capability_map_;
  std::string reason_code_;
  std::vector<std::string> missing_capabilities_;
  std::vector<std::string> tables_;
};

// One frame an adapter found complete, with its page and frame records.
struct DetectionCandidate {
  std::string provider;
  nlohmann::ordered_json page;
  nlohmann::ordered_json frame;
  providers::AdapterProbeResult probe;
};

// The page's "provider_hints" canonicalised, each key once, ascending; empty
// for anything malformed.
std::vector<std::string> detection_provider_hints(const nlohmann::ordered_json& page);

// The hinted provider's adapter alone; ValueError("provider_adapter_unavailable")
// for a hint without one.
providers::AdapterProbeResult probe_with_hint(const nlohmann::ordered_json& frame, std::string_view provider_hint);

// Every detection adapter probes the frame: (complete, recognized), each in
// adapter order.
std::pair<std::vector<providers::AdapterProbeResult>, std::vector<providers::AdapterProbeResult>> probe_without_hint(
    const nlohmann::ordered_json& frame);

// Distinct names, the required semantic targets first in their order, then
// the rest ascending by character code.
std::vector<std::string> ordered_missing(const std::vector<std::string>& values);

// "table:" and the first 24 hex digits of SHA-256("<page_id>|<frame_id>");
// ValueError("invalid_table_id") for a character outside ASCII.
std::string detection_table_id(std::string_view page_id, std::string_view frame_id);

}  // namespace kvaro::table
