#pragma once
// TableProbeState: what the table probe remembers between probes. The page
// and frame tokens it hands out, and the table identity (a digest of the page
// and frame addresses) seen in each probed frame at each probe time, so that a
// later check before a click can tell whether the frame still shows the same
// table that detection saw.
//
// Everything belongs to one generation (one run of the browser): the first
// token asked for under another generation empties the token lists and the
// identity memory, and the counters go on, so a token or a remembered identity
// of an earlier run never matches again.
//
// Thread and lifetime contract: the tokens are asked for on the page thread;
// the identity memory is written there too but read by revalidation on its
// calling thread, so it has a lock of its own, taken after the token lock when
// a new generation empties it. Neither lock is held while calling out, so any
// thread may call it under any lock of the browser lock order. The table probe
// owns it and keeps it as long as its page controller; it keeps the pages and
// frames it names alive until the next generation.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reduvuze_ved/table/identity_tokens.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::table {

// At most this many remembered table identities; the oldest leaves first.
inline constexpr std::size_t TABLE_IDENTITY_MEMORY = 4096;

// The table identity of a frame: the SHA-256 (64 lower-case hex digits) of the
// text ["<page url>", "<frame url>"] as Python's json.dumps writes it (a comma
// and a blank between, every character from U+007F up and every control as a
// \u escape). None when a text is not valid UTF-8, as for an unreadable address.
std::optional<std::string> table_identity_digest(const std::string& page_url, const std::string& frame_url);

// True only when both identities are known and equal.
bool same_table_identity(const std::optional<std::string>& bound, const std::optional<std::string>& current);

// The identities remembered per (frame token, probe time in monotonic
// nanoseconds), at most TABLE_IDENTITY_MEMORY of them, the first inserted
// leaving first. Each call is atomic under the memory's own lock.
class TableIdentityMemory {
 public:
  // Nothing for an unknown identity; the first identity under one key stays,
  // in its place of the order.
  void remember(const std::string& frame_token, std::int64_t observed, const std::optional<std::string>& identity)
      KVARO_EXCLUDES(mutex_);
  std::optional<std::string> bound(const std::string& frame_token, std::int64_t observed) const KVARO_EXCLUDES(mutex_);
  void clear() KVARO_EXCLUDES(mutex_);
  std::size_t size() const KVARO_EXCLUDES(mutex_);

 private:
  using Key = std::pair<std::string, std::int64_t>;
  mutable AnnotatedMutex mutex_;
  std::deque<Key> order_ KVARO_GUARDED_BY(mutex_);
  std::map<Key, std::string> identities_ KVARO_GUARDED_BY(mutex_);
};

class TableProbeState {
 public:
  TableProbeState() = default;
  TableProbeState(const TableProbeState&) = delete;
  TableProbeState& operator=(const TableProbeState&) = delete;

  // The token of `page` ("page:<n>") or `frame` ("frame:<n>") under
  // `generation`, the controller's lifecycle generation when the probe ran.
  std::string page_token(const std::shared_ptr<pw::Page>& page, const std::string& generation) KVARO_EXCLUDES(mutex_);
  std::string frame_token(const std::shared_ptr<pw::Frame>& frame, const std::string& generation)
      KVARO_EXCLUDES(mutex_);
  // A new frame number for `frame`: the probe gives one to a frame whose table
  // changed under the same token within one probe time.
  std::string fresh_frame_token(const std::shared_ptr<pw::Frame>& frame, const std::string& generation)
      KVARO_EXCLUDES(mutex_);

  // The page or frame that the last probe named `token`, when it is one of
  // `open` (by object identity); nullptr otherwise. An open page the probe
  // never named is never found.
  std::shared_ptr<pw::Page> page_owner(const std::string& token,
                                       const std::vector<std::shared_ptr<pw::Page>>& open) const KVARO_EXCLUDES(mutex_);
  std::shared_ptr<pw::Frame> frame_owner(const std::string& token,
                                         const std::vector<std::shared_ptr<pw::Frame>>& open) const
      KVARO_EXCLUDES(mutex_);

  // Remembers `identity` as the table seen in the frame `frame_token` by the
  // probe of time `observed` (monotonic nanoseconds). Nothing for an unknown
  // identity; the first identity remembered under one key stays.
  void remember_table_identity(const std::string& frame_token, std::int64_t observed,
                               const std::optional<std::string>& identity) {
    memory_.remember(frame_token, observed, identity);
  }
  // The identity remembered under (frame_token, observed), or none when it was
  // never remembered or has been forgotten since.
  std::optional<std::string> bound_table_identity(const std::string& frame_token, std::int64_t observed) const {
    return memory_.bound(frame_token, observed);
  }

 private:
  void enter_generation(const std::string& generation) KVARO_REQUIRES(mutex_);

  mutable AnnotatedMutex mutex_;
  GenerationTokens tokens_ KVARO_GUARDED_BY(mutex_);
  TableIdentityMemory memory_;
};

}  // namespace kvaro::table
