#pragma once
// RunScopedState: state of a folder above the controller that must not outlive
// a run of the browser (the execution ticket is one). The controller sits below
// its users and includes none of them, so it owns this narrow interface: its
// users attach their state, and start() and stop() clear it at every run
// boundary.
//
// Thread contract: clear_at_run_boundary() is called on the thread of start()
// or stop() while the controller holds its lifecycle lock. It may take the
// state's own lock and nothing else, must not call the controller, and must
// not throw.

namespace kvaro {

class RunScopedState {
 public:
  virtual ~RunScopedState() = default;
  virtual void clear_at_run_boundary() noexcept = 0;
};

}  // namespace kvaro
