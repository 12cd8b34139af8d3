#pragma once
// TableBinding: the table the session is bound to and its last detection.
//
// The session owner holds one. It keeps the capability map of the bound
// table (none while no table is bound), the last detection's reason code, the
// capabilities it found missing (redacted) and the tables it named (as the user
// is shown them: the table it bound, or those it could not choose between).
//
// Thread contract: the binding is guarded by the session's own recursive
// mutex, which every member takes for its read or change, also when the
// session already holds it (no lock is added to the session's order).
#include <optional>
#include <string>
#include <vector>

#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/session/session_status.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::session {

class TableBinding {
 public:
  // `owner` is the session's mutex, which guards the binding.
  explicit TableBinding(AnnotatedRecursiveMutex& owner) : owner_(owner) {}
  TableBinding(const TableBinding&) = delete;
  TableBinding& operator=(const TableBinding&) = delete;

  bool bound() const;
  std::optional<providers::SemanticCapabilityMap> map() const;
  // The bound map's hash, or empty while no table is bound.
  std::string map_hash() const;
  // The bound map's provider; none while no table is bound (or for a name no
  // provider has).
  std::optional<providers::Provider> provider() const;
  std::optional<DetectionAnswer> detection_reason() const;
  std::vector<std::string> missing_capabilities() const;
  std::vector<std::string> detection_tables() const;
  // The bound table as the user is shown it; empty while none is bound or its tab
  // could not be named.
  std::string bound_name() const;

  void bind(const providers::SemanticCapabilityMap& map);
  // Drops the bound map; the detection's reason stays.
  void unbind();
  // Drops the bound map and the detection's reason and missing capabilities.
  void clear();
  void record_detection(DetectionAnswer answer, const std::vector<std::string>& missing,
                        const std::vector<std::string>& tables = {});

 private:
  AnnotatedRecursiveMutex& owner_;
  std::optional<providers::SemanticCapabilityMap> map_ KVARO_GUARDED_BY(owner_);
  std::optional<DetectionAnswer> detection_reason_ KVARO_GUARDED_BY(owner_);
  std::vector<std::string> missing_capabilities_ KVARO_GUARDED_BY(owner_);
  std::vector<std::string> tables_ KVARO_GUARDED_BY(owner_);
};

}  // namespace kvaro::session
