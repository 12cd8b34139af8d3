#pragma once
// The folder of a bet crash loop: a fresh one under the temporary folder (this process's
// own), named for the test and this process, holding the journal store its parent made
// before any child.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "process_temp_folder.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"

namespace kvaro::test {

struct CrashStore {
  std::filesystem::path root;  // removed by the test at its end
  std::string store;           // the journal's store folder, below root
};

inline CrashStore fresh_crash_store(const std::string& prefix) {
  // The children it starts inherit the folder: what their browsers leave when a child is
  // killed ends with this process.
  keep_temp_in_process_folder();
  const std::filesystem::path root = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const std::string store = (root / "store").string();
  std::filesystem::create_directories(store);
  JournalOpenOptions create;
  create.initialize = true;
  RealBetJournal(store, std::string("parent"), std::string("setup"), create);
  return {root, store};
}

}  // namespace kvaro::test
