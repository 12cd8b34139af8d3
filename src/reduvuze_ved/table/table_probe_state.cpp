#include "reduvuze_ved/table/table_probe_state.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "util/digest.hpp"
#include "util/pyjson.hpp"

namespace kvaro::table {

std::optional<std::string> table_identity_digest(const std::string& page_url, const std::string& frame_url) {
  try {
    // Python's default separators and ASCII escapes, not the canonical text:
    // the digest must equal the one of json.dumps([page, frame]).
    return sha256_hex(json_dumps(nlohmann::json::array({page_url, frame_url})));
  } catch (const std::invalid_argument&) {
    // Only an address that is not valid UTF-8 fails here: it counts as
    // unreadable, and an unknown identity never matches.
    return std::nullopt;
  }
}

bool same_table_identity(const std::optional<std::string>& bound, const std::optional<std::string>& current) {
  return bound && current && *bound == *current;
}

void TableIdentityMemory::remember(const std::string& frame_token, std::int64_t observed,
                                   const std::optional<std::string>& identity) {
  if (!identity) return;
  AnnotatedLock lock(mutex_);
  Key key{frame_token, observed};
  if (!identities_.emplace(key, *identity).second) return;
  order_.push_back(std::move(key));
  while (order_.size() > TABLE_IDENTITY_MEMORY) {
    identities_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<std::string> TableIdentityMemory::bound(const std::string& frame_token, std::int64_t observed) const {
  AnnotatedLock lock(mutex_);
  const auto it = identities_.find(Key{frame_token, observed});
  if (it == identities_.end()) return std::nullopt;
  return it->second;
}

void TableIdentityMemory::clear() {
  AnnotatedLock lock(mutex_);
  identities_.clear();
  order_.clear();
}

std::size_t TableIdentityMemory::size() const {
  AnnotatedLock lock(mutex_);
  return order_.size();
}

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

std::string TableProbeState::fresh_frame_token(const std::shared_ptr<pw::Frame>& frame, const std::string& generation) {
  AnnotatedLock lock(mutex_);
  enter_generation(generation);
  return tokens_.fresh_frame_token(frame);
}

std::shared_ptr<pw::Page> TableProbeState::page_owner(const std::string& token,
                                                      const std::vector<std::shared_ptr<pw::Page>>& open) const {
  AnnotatedLock lock(mutex_);
  return tokens_.page_owner(token, open);
}

std::shared_ptr<pw::Frame> TableProbeState::frame_owner(const std::string& token,
                                                        const std::vector<std::shared_ptr<pw::Frame>>& open) const {
  AnnotatedLock lock(mutex_);
  return tokens_.frame_owner(token, open);
}

void TableProbeState::enter_generation(const std::string& generation) {
  if (!tokens_.enter(generation)) return;
  memory_.clear();
}

}  // namespace kvaro::table
