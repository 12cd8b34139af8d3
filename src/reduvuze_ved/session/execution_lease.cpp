#include "reduvuze_ved/session/execution_lease.hpp"

#include "core/ledger/instance_lock.hpp"
#include "reduvuze_ved/session/session_error.hpp"
#include "reduvuze_ved/session/session_tables.hpp"

namespace kvaro::session {

ExecutionLease::ExecutionLease(const std::string& storage_dir) {
  const std::string path = storage_dir + "/" + std::string(EXECUTION_LEASE_FILENAME);
  lock_ = std::make_unique<InstanceLock>(path);
  bool acquired = false;
  try {
    acquired = lock_->acquire();
  } catch (const std::exception&) {
    throw SessionError(RefusalCode::journal_unavailable);
  }
  if (!acquired) throw SessionError(RefusalCode::exposure_in_progress);
}

ExecutionLease::~ExecutionLease() {
  try {
    lock_->release();
  } catch (const std::exception&) {
    // Closing the descriptor frees the lock even when the close reports an error.
  }
}

}  // namespace kvaro::session
