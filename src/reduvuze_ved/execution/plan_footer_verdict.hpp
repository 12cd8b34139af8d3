#pragma once
// The footer verdict before each click of an authorized plan: whether the
// table footer read in the same evaluation as the click's element allows the
// click (true), refuses it (false) or is undecided (none: take a new
// snapshot). It makes no trip to the page of its own.
//
// - Before the first target click nothing is bet yet: the footer must show a
//   stake of exactly 0 (read, right after a paid round, or an absent stake
//   field the session proved empty); an unreadable footer is read again while
//   the attempt's re-read budget lasts.
// - After it, the footer may lag behind the clicks but never jump out of the
//   clicks' stake sequence nor go back: a divergence drops the plan's footer
//   baseline and the plan goes on without automatic confirmation.
// - Another page or frame always refuses; the Original level-0 strict mode is
//   exact at every click; Evolution and Ezugi footers are judged exactly.
//
// Each rule of a footer is its format's (table/footer_format.hpp), chosen
// from the plan's bound provider; the judge keeps the attempt's progress.
//
// Thread and lifetime contract: page thread only, inside the page task of one
// plan click; the progress record is read and changed only there. Create one
// per page controller with its footer reader, which must outlive it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/table/footer_format.hpp"
#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro::pw {
class Page;
class Frame;
}  // namespace kvaro::pw
namespace kvaro::plan {
struct ExecutionContext;
class PlanExecutionLease;
}  // namespace kvaro::plan
namespace kvaro::table {
class FooterReader;
}

namespace kvaro::execution {

// The footer reading of one attempt (re-read time, highest stake, proofs).
using table::PlanFinancialProgress;

class PlanFooterJudge {
 public:
  explicit PlanFooterJudge(table::FooterReader& reader);
  PlanFooterJudge(const PlanFooterJudge&) = delete;
  PlanFooterJudge& operator=(const PlanFooterJudge&) = delete;

  // The footer the click snapshot reads: "playtech" (a Playtech plan with its
  // Playtech baseline bound), "evolution" (Evolution and Ezugi), or none. The
  // per-click check asks it before every snapshot.
  std::optional<std::string> plan_footer_kind(const plan::ExecutionContext& context) const;

  // The progress record of the context's attempt: a fresh one for an attempt
  // other than the last. Handed out by reference; the click path changes it.
  PlanFinancialProgress& plan_financial_progress(const plan::ExecutionContext& context);

  // The verdict for the click at `index` on the snapshot's footer `raw` (the
  // page's value, null when the footer script failed), read in a page trip of
  // `read_seconds`. An Evolution footer that cannot be read or validated
  // throws the reader's error.
  std::optional<bool> plan_footer_verdict(const plan::ExecutionContext& context, std::int64_t index,
                                          const std::shared_ptr<pw::Page>& page,
                                          const std::shared_ptr<pw::Frame>& frame,
                                          const plan::PlanExecutionLease& execution, const pw::JsValue& raw,
                                          double read_seconds);

  // Tests only (any thread): plan_footer_kind answers `kind` for every context
  // until the plant is cleared.
  void TEST_plant_footer_kind(std::optional<std::string> kind);
  void TEST_clear_footer_kind();

 private:
  table::FooterReader& reader_;
  mutable AnnotatedMutex planted_mutex_;
  std::optional<std::optional<std::string>> planted_kind_ KVARO_GUARDED_BY(planted_mutex_);
  std::optional<std::pair<std::string, PlanFinancialProgress>> budget_;
};

}  // namespace kvaro::execution
