// A folder of the temporary folder that belongs to this test process.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "process_temp_folder.hpp"

namespace kvaro::testing {

// "<prefix>-<pid>" in the temporary folder, emptied for this process and removed when
// it exits. Pids come round again once the system's run out (32768 of them by default,
// fewer than one suite run starts), and a folder an earlier process of the same pid
// left behind (one ended at its time-out, say) would hand this one its real-bet
// journal, its ledger, its settings and its browser profile with chromium's locks.
// A forked child that exits normally leaves its parent's folders alone.
inline std::filesystem::path fresh_process_folder(const std::string& prefix) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  test::remove_when_process_ends(path);
  return path;
}

}  // namespace kvaro::testing
