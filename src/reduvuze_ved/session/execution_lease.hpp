#pragma once
// The single-execution file lease: at most one bet submission at a time per
// browser storage folder, across session objects and processes. An exclusive
// lock on "single_table_execution.lock", taken without waiting and released
// by the operating system when the holder dies; the file's content is never
// read or written and the file stays on disk.
#include <filesystem>
#include <memory>
#include <string>

namespace kvaro {
class InstanceLock;
}

namespace kvaro::session {

class ExecutionLease {
 public:
  // Holds the lease or throws SessionError: "exposure_in_progress" while
  // another holder has it, "journal_unavailable" when the folder or the file
  // cannot be created or opened.
  explicit ExecutionLease(const std::string& storage_dir);
  ~ExecutionLease();
  ExecutionLease(const ExecutionLease&) = delete;
  ExecutionLease& operator=(const ExecutionLease&) = delete;

 private:
  std::unique_ptr<InstanceLock> lock_;
};

}  // namespace kvaro::session
