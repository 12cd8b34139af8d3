// A folder of the temporary folder that belongs to this test process.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kvaro::testing {

// "<prefix>-<pid>" in the temporary folder, emptied for this process and removed when
// it exits. Pids come round again once the system's run out (32768 of them by default,
// fewer than one suite run starts), and a folder an earlier process of the same pid
// left behind (one ended at its time-out, say) would hand this one its real-bet
// journal, its ledger, its settings and its browser profile with chromium's locks.
// A forked child that exits normally leaves its parent's folders alone.
inline std::filesystem::path fresh_process_folder(const std::string& prefix) {
  struct Made {
    std::mutex mutex;
    std::vector<std::pair<pid_t, std::filesystem::path>> folders;
    // Function-local statics end after main returns, once every test has ended.
    ~Made() {
      std::error_code ignored;
      for (const auto& [pid, path] : folders)
        if (pid == ::getpid()) std::filesystem::remove_all(path, ignored);
    }
  };
  static Made made;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  std::lock_guard lock(made.mutex);
  made.folders.emplace_back(::getpid(), path);
  return path;
}

}  // namespace kvaro::testing
