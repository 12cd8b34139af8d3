#pragma once
// TableProbeState: what the table probe remembers between probes. The page
// and frame tokens it hands out, and the table identity (a digest of the page
// and frame addresses) seen in each probed frame at each probe time, so that a
// later check before a click can tell whether the frame still shows the table
// that detection saw.
//
// Everything belongs to one generation (one run of the browser): the first
// token asked for under another generation empties the token lists and the
// identity memory, and the counters go on, so a token or a remembered identity
// of an earlier run never matches again.
//
// Thread and lifetime contract: any thread may call it (the probe on the page
// thread, the click checks on theirs); each call takes the object's own lock
// and nothing else, and calls out of nothing, so it may be called under any
// lock of the browser lock order. The table probe owns it and keeps it as long
// as its page controller; it keeps the pages and frames it names alive until
// the next generation.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "reduvuze_ved/table/identity_tokens.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::table {

// At most this many remembered table identities; the oldest leaves first.
inline constexpr std::size_t TABLE_IDENTITY_MEMORY = 4096;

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

  // Remembers `identity` as the table seen in the frame `frame_token` by the
  // probe of time `observed`. Nothing for an unknown identity; the first
  // identity remembered under one key stays.
  void remember_table_identity(const std::string& frame_token, double observed,
                               const std::optional<std::string>& identity) KVARO_EXCLUDES(mutex_);
  // The identity remembered under (frame_token, observed), or none when it was
  // never remembered or has been forgotten since.
  std::optional<std::string> bound_table_identity(const std::string& frame_token, double observed) const
      KVARO_EXCLUDES(mutex_);

 private:
  using Key = std::pair<std::string, double>;

  void enter_generation(const std::string& generation) KVARO_REQUIRES(mutex_);

  mutable AnnotatedMutex mutex_;
  GenerationTokens tokens_ KVARO_GUARDED_BY(mutex_);
  std::deque<Key> identity_order_ KVARO_GUARDED_BY(mutex_);
  std::map<Key, std::string> identities_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro::table
