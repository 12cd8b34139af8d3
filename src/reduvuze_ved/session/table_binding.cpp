#include "reduvuze_ved/session/table_binding.hpp"

namespace kvaro::session {

bool TableBinding::bound() const {
  AnnotatedRecursiveLock lock(owner_);
  return map_.has_value();
}

std::optional<providers::SemanticCapabilityMap> TableBinding::map() const {
  AnnotatedRecursiveLock lock(owner_);
  return map_;
}

std::string TableBinding::map_hash() const {
  AnnotatedRecursiveLock lock(owner_);
  return map_ ? map_->map_sha256() : std::string();
}

std::optional<providers::Provider> TableBinding::provider() const {
  AnnotatedRecursiveLock lock(owner_);
  return map_ ? providers::provider_from_text(map_->provider()) : std::nullopt;
}

std::optional<DetectionAnswer> TableBinding::detection_reason() const {
  AnnotatedRecursiveLock lock(owner_);
  return detection_reason_;
}

std::vector<std::string> TableBinding::missing_capabilities() const {
  AnnotatedRecursiveLock lock(owner_);
  return missing_capabilities_;
}

std::vector<std::string> TableBinding::detection_tables() const {
  AnnotatedRecursiveLock lock(owner_);
  return tables_;
}

std::string TableBinding::bound_name() const {
  AnnotatedRecursiveLock lock(owner_);
  return map_ && tables_.size() == 1 ? tables_.front() : std::string();
}

void TableBinding::bind(const providers::SemanticCapabilityMap& map) {
  AnnotatedRecursiveLock lock(owner_);
  map_ = map;
}

void TableBinding::unbind() {
  AnnotatedRecursiveLock lock(owner_);
  map_.reset();
}

void TableBinding::clear() {
  AnnotatedRecursiveLock lock(owner_);
  map_.reset();
  detection_reason_.reset();
  missing_capabilities_.clear();
  tables_.clear();
}

void TableBinding::record_detection(DetectionAnswer answer, const std::vector<std::string>& missing,
                                    const std::vector<std::string>& tables) {
  AnnotatedRecursiveLock lock(owner_);
  detection_reason_ = answer;
  missing_capabilities_ = missing;
  tables_ = tables;
}

}  // namespace kvaro::session
