#pragma once
// PlanController: what the plan authorization needs of a page controller. The
// page controller sits above the plan folder and implements it; the
// authorization binds every token and lease to one such object by identity
// (the object's address, never its contents) and reads its lifecycle
// generation when a token is consumed, so a lease taken before a restart of
// the browser can be told apart from one of the current run.
#include <string>

namespace kvaro::plan {

class PlanController {
 public:
  // The generation of the controller's current run: empty before the first
  // start, then a fresh UUID text at every start. Any thread; takes only the
  // controller's own lifecycle lock and never fails.
  virtual std::string lifecycle_generation() const = 0;

 protected:
  PlanController() = default;
  PlanController(const PlanController&) = default;
  PlanController& operator=(const PlanController&) = default;
  ~PlanController() = default;
};

}  // namespace kvaro::plan
