#pragma once
// Binding a plan to its live frame. A plan names its table only by the opaque
// page and frame tokens of the table probe; before the page thread reads the
// footer of that table or clicks one of the plan's targets, it must find the
// live page and frame behind those tokens and prove that they still show the
// same table, in the same viewport, with the same structure, in the same run
// of the browser. Every refusal is a reason code; nothing here clicks,
// authorizes or retries.
//
// Thread and lifetime contract: a PlanFrameBinder belongs to one page
// controller and its table probe, which must outlive it. Every function runs
// on the page thread inside a page task, with the page the task was handed;
// its two fields (the last rejection and the accepted structural baseline)
// are touched there only. Errors of the browser calls (a frame that detached
// meanwhile, a closed page) are not caught: they reach the page task.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/table/bound_page_frame.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "reduvuze_ved/table/table_probe_evidence.hpp"

namespace kvaro::pw {
class Page;
class Frame;
}  // namespace kvaro::pw

namespace kvaro::table {

// The seven reason codes of a refused binding.
inline constexpr std::string_view PLAN_FRAME_LIFECYCLE = "click_rejected_frame_lifecycle";
inline constexpr std::string_view PLAN_FRAME_PAGE_GONE = "click_rejected_frame_page_gone";
inline constexpr std::string_view PLAN_FRAME_GONE = "click_rejected_frame_gone";
inline constexpr std::string_view PLAN_TABLE_IDENTITY_UNKNOWN = "click_rejected_table_identity_unknown";
inline constexpr std::string_view PLAN_TABLE_CHANGED = "click_rejected_table_changed";
inline constexpr std::string_view PLAN_FRAME_VIEWPORT = "click_rejected_frame_viewport";
inline constexpr std::string_view PLAN_FRAME_FINGERPRINT = "click_rejected_frame_fingerprint";

// The live page and frame behind a plan's tokens with the table identity the
// probe remembered for that frame at the map's observation time, or the
// reason code that refused them.
using PlanFrameLookup = std::variant<BoundPageFrame, std::string>;

class PlanFrameBinder {
 public:
  explicit PlanFrameBinder(TableProbe& probe);
  PlanFrameBinder(const PlanFrameBinder&) = delete;
  PlanFrameBinder& operator=(const PlanFrameBinder&) = delete;

  // bound_page_frame for the plan's tokens and observation time, behind the
  // lifecycle gate: another generation than the plan's, a state other than
  // "running" or a stop requested gives "click_rejected_frame_lifecycle"
  // without touching the browser.
  PlanFrameLookup plan_page_frame(const std::shared_ptr<pw::Page>& active_page,
                                  const plan::ExecutionContext& context) const;

  // The full check of a plan's frame: lifecycle, page and frame, viewport,
  // structural fingerprint (recording the accepted baseline), table identity,
  // lifecycle and liveness again. The very page and frame objects, or nothing
  // with the code in plan_frame_rejection(). With a snapshot (the click
  // snapshot's data, read in this very frame) its "scale" and "evidence" are
  // used and no script runs; without one, two scripts run (the page's scale,
  // the frame's evidence). `placed_targets` are the locators of targets this
  // plan already clicked: their hit test does not count.
  std::optional<std::pair<std::shared_ptr<pw::Page>, std::shared_ptr<pw::Frame>>> bound_plan_frame(
      const std::shared_ptr<pw::Page>& active_page, const plan::ExecutionContext& context,
      const PlacedTargets& placed_targets = {}, const pw::JsValue* snapshot = nullptr);

  // True only when the remembered and the current table identity of the
  // plan's frame are both known and equal. No script, lifecycle or liveness test.
  bool plan_table_is_current(const plan::ExecutionContext& context, const pw::Page& page, const pw::Frame& frame) const;

  // Warns which target and chip entries changed since the accepted baseline
  // of the plan's fingerprint (or that there is none). Never an address.
  void log_plan_structural_drift(const plan::ExecutionContext& context, const std::vector<StructuralEntry>& current,
                                 const PlacedTargets& placed_targets) const;

  // The code of the last refused bound_plan_frame; empty after a success.
  // Diagnostics only: it authorizes nothing.
  const std::string& plan_frame_rejection() const { return plan_frame_rejection_; }

  // The last accepted structural read: the bound fingerprint and its entries.
  // Kept across stops and restarts of the browser.
  using StructuralBaseline = std::pair<std::string, std::vector<StructuralEntry>>;
  const std::optional<StructuralBaseline>& plan_last_structural() const { return plan_last_structural_; }

  // Tests only: `hook` runs on the page thread inside bound_plan_frame, right
  // after a matching fingerprint became the baseline and before the identity,
  // lifecycle and liveness checks that follow it (the seam where the frame can
  // leave the page after its last read). Set it while no check runs.
  void TEST_set_after_fingerprint(std::function<void()> hook) { after_fingerprint_ = std::move(hook); }

 private:
  bool lifecycle_is_plans(const plan::ExecutionContext& context) const;

  TableProbe& probe_;
  std::string plan_frame_rejection_;
  std::optional<StructuralBaseline> plan_last_structural_;
  std::function<void()> after_fingerprint_;
};

}  // namespace kvaro::table
