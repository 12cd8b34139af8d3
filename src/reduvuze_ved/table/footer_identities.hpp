#pragma once
// FooterIdentities: the page and frame tokens of the footer reader. A footer
// snapshot (balance and stake) names the page and the frame it was read from
// by these tokens, so that a later reading can prove it comes from the same
// page and frame, and a reading from a new frame or from an earlier run of the
// browser matches nothing.
//
// Thread and lifetime contract: any thread may call it (in practice the page
// thread, inside the footer reader's page tasks); each call takes the object's
// own lock and nothing else, and calls out of nothing, so it may be called
// under any lock of the browser lock order. The footer reader owns it and
// keeps it as long as its page controller; it keeps the pages and frames it
// names alive until the next generation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/table/identity_tokens.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::table {

class FooterIdentities {
 public:
  FooterIdentities() = default;
  FooterIdentities(const FooterIdentities&) = delete;
  FooterIdentities& operator=(const FooterIdentities&) = delete;

  // The token of `page` ("page:<n>") or `frame` ("frame:<n>") in the run named
  // by `generation` (the controller's lifecycle generation when the reading
  // ran). A generation other than the last one seen, newer or older, first
  // empties both lists; the counters go on, so a token of an earlier run never
  // names anything again.
  std::string page_token(const std::shared_ptr<pw::Page>& page, const std::string& generation) KVARO_EXCLUDES(mutex_);
  std::string frame_token(const std::shared_ptr<pw::Frame>& frame, const std::string& generation)
      KVARO_EXCLUDES(mutex_);

 private:
  AnnotatedMutex mutex_;
  GenerationTokens tokens_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro::table
