#include "core/ledger/instance_lock.hpp"

#include <system_error>
#include <utility>

namespace kvaro {

InstanceLock::InstanceLock(std::filesystem::path path)
    : lock_(std::move(path), LockFile::Options{.mode = 0644, .create_folders = true}) {}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::acquire() {
  try {
    return lock_.try_lock();
  } catch (const FileError& e) {
    // The message reads "<path>: <reason>".
    throw std::system_error(e.error_number(), std::generic_category(), lock_.path().string());
  }
}

void InstanceLock::release() {
  try {
    lock_.unlock();
  } catch (const FileError& e) {
    throw std::system_error(e.error_number(), std::generic_category(), "close " + lock_.path().string());
  }
}

}  // namespace kvaro
