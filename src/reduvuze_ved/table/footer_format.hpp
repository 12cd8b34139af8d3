#pragma once
// FooterFormat: one provider's footer behind one interface. Each footer this
// program reads (the Evolution-style footer of Evolution and Ezugi tables, the
// Playtech footer) has one format, which knows its own reading, validates it
// and turns it into the neutral FooterProof; the bet path above asks the
// format chosen from the plan's bound provider and never a provider's record.
//
// - preflight: the footer part of a plan's preflight (one read before the
//   journal admission), which binds the reading to the lease as the baseline
//   of every click and of the final confirmation.
// - the click snapshot: which footer script the snapshot of each click reads,
//   and the verdict on that reading before the click.
// - confirm_effect: after the last click, the proof that the footer shows the
//   plan's stake, or none (left to manual reconciliation).
//
// Thread and lifetime contract: the formats are stateless singletons that
// live as long as the program. preflight and click_verdict run on the page
// thread inside the page task of the caller; confirm_effect and every other
// function on any thread other than the page thread (it waits for its own
// page task).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/table/footer_proof.hpp"
#include "util/decimal.hpp"

namespace kvaro {
class ReduvuzeVEDController;
namespace plan {
struct ExecutionContext;
class PlanExecutionLease;
}  // namespace plan
namespace providers {
struct PlaytechFinancialSnapshot;
}
namespace pw {
class Page;
class Frame;
}  // namespace pw
}  // namespace kvaro

namespace kvaro::table {

class FooterReader;

// The footer's answer to a plan's preflight.
enum class FooterPreflight { passed, insufficient_balance, footer_not_ready, refused };

// The footer reading of one attempt: the re-read time left before the first
// target click, the highest stake seen, and whether a start after a paid round
// (or with an inferred zero stake) has been proven by the balance.
struct PlanFinancialProgress {
  double left = 2.0;
  Decimal last{0};
  bool proven = false;
  std::optional<bool> inferred;  // none until the zero stake was inferred
};

// One click's footer check: the click's place in the plan, the stake its
// earlier clicks added (`spent`, and each sum of the first k effects in
// `prefixes`, 0 first), whether a target was clicked yet, the snapshot's
// footer reading (null when the footer script failed) and the page trip's time.
struct FooterClickStep {
  const plan::ExecutionContext& context;
  std::int64_t index = 0;
  const std::shared_ptr<pw::Page>& page;
  const std::shared_ptr<pw::Frame>& frame;
  const plan::PlanExecutionLease& execution;
  const pw::JsValue& raw;
  double read_seconds = 0;
  Decimal spent{0};
  bool targeted = false;
  std::vector<Decimal> prefixes;
};

class FooterFormat {
 public:
  virtual ~FooterFormat() = default;

  // The name of the footer in the plan click snapshot's request ("playtech",
  // "evolution") and its page script (one self-invoking expression).
  virtual std::string_view footer_kind() const = 0;
  virtual const char* page_script() const = 0;
  // The footer the plan click snapshot reads (footer_kind()), or none when the
  // context gives it no footer to read.
  virtual std::optional<std::string> click_footer(const plan::ExecutionContext& context) const = 0;
  // Whether an unreadable footer at a click is read again while the attempt's
  // re-read budget lasts (otherwise the reader's error ends the click).
  virtual bool rereads_unreadable() const = 0;

  // Page thread only, inside the preflight's page task. Errors of the page
  // pass unchanged.
  virtual FooterPreflight preflight(FooterReader& reader, ReduvuzeVEDController& controller,
                                    const plan::PlanExecutionLease& execution, const plan::ExecutionContext& context,
                                    const std::shared_ptr<pw::Page>& page,
                                    const std::shared_ptr<pw::Frame>& frame) const = 0;

  // The verdict on the click at `step`: true allows it, false refuses it, none
  // asks for a new snapshot. Page thread only.
  virtual std::optional<bool> click_verdict(FooterReader& reader, PlanFinancialProgress& progress,
                                            const FooterClickStep& step) const = 0;

  // After a plan's last click: the footer's proof of the plan's stake, or none.
  // Never throws.
  virtual std::optional<FooterProof> confirm_effect(FooterReader& reader,
                                                    const plan::PlanExecutionLease& execution) const = 0;
};

// The format of the footer a provider's table shows (the provider of a plan's
// binding, which names the bound capability map's provider); null for a table
// without a footer this program reads (and for a name it does not know).
const FooterFormat* footer_format_for(std::string_view provider);
// Every format, in the order the plan click snapshot tries their requests.
std::span<const FooterFormat* const> footer_formats();
// The format whose footer_kind() is `kind`; null for any other name.
const FooterFormat* footer_format_of_kind(std::string_view kind);

// The neutral proof of a Playtech reading (the Playtech format's own record).
FooterProof footer_proof_of(const providers::PlaytechFinancialSnapshot& reading);

}  // namespace kvaro::table
