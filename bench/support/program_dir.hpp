#pragma once
// A benchmark's own program folder. A process whose paths are not fixed puts its
// configuration, logs and data below the source tree; a benchmark fixes them to a folder
// of its own in the temporary folder before anything reads them.
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/runtime/paths.hpp"

namespace kvaro::bench {

// "<name>-<pid>" in the temporary folder: one benchmark's program folder.
inline std::filesystem::path bench_dir(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

// Fixes the program folder to bench_dir(name), created, with no packaged resources. A
// benchmark of the same binary that fixed the paths first keeps them. Call before the
// first paths().
inline void use_own_program_dir(const std::string& name) {
  const std::filesystem::path dir = bench_dir(name);
  std::filesystem::create_directories(dir);
  try {
    set_launch_facts({.packaged = false, .resource_dir = {}, .app_dir = dir});
  } catch (const std::logic_error&) {
    // Already fixed in this process.
  }
}

}  // namespace kvaro::bench
