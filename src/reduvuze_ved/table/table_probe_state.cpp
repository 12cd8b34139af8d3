#include "reduvuze_ved/table/table_probe_state.hpp"

namespace kvaro::table {

std::string TableProbeState::page_token(const std::shared_ptr<pw::Page>& page, const std::string& generation) {
  AnnotatedLock lock(mutex_);
  enter_generation(generation);
  return tokens_.page_token(page);
}

std::string TableProbeState::frame_token(const std::shared_ptr<pw::Frame>& frame, const std::string& generation) {
  AnnotatedLock lock(mutex_);
  enter_generation(generation);
  return tokens_.frame_token(frame);
}

void TableProbeState::remember_table_identity(const std::string& frame_token, double observed,
                                              const std::optional<std::string>& identity) {
  if (!identity) return;
  AnnotatedLock lock(mutex_);
  Key key{frame_token, observed};
  if (!identities_.emplace(key, *identity).second) return;
  identity_order_.push_back(std::move(key));
  while (identity_order_.size() > TABLE_IDENTITY_MEMORY) {
    identities_.erase(identity_order_.front());
    identity_order_.pop_front();
  }
}

std::optional<std::string> TableProbeState::bound_table_identity(const std::string& frame_token,
                                                                 double observed) const {
  AnnotatedLock lock(mutex_);
  const auto it = identities_.find(Key{frame_token, observed});
  if (it == identities_.end()) return std::nullopt;
  return it->second;
}

void TableProbeState::enter_generation(const std::string& generation) {
  if (!tokens_.enter(generation)) return;
  identities_.clear();
  identity_order_.clear();
}

}  // namespace kvaro::table
