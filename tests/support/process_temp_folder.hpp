// Folders of the temporary folder that end with this test process, and the temporary
// folder itself moved below a test's own folder or into one that ends with the process.
// Apart from process_folder.hpp, whose namespace would hide gtest's `testing` from code
// in namespace kvaro.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kvaro::test {

namespace detail {
struct ProcessFolders {
  std::mutex mutex;
  std::vector<std::pair<pid_t, std::filesystem::path>> folders;
  void remove_all() {
    std::lock_guard lock(mutex);
    std::error_code ignored;
    for (const auto& [pid, path] : folders)
      if (pid == ::getpid()) std::filesystem::remove_all(path, ignored);
    folders.clear();
  }
  // Function-local statics end after main returns, once every test has ended. A
  // file still open in a folder (a log's) only loses its name: its handle writes on.
  ~ProcessFolders() { remove_all(); }
};
inline ProcessFolders& process_folders() {
  static ProcessFolders made;
  return made;
}
}  // namespace detail

// Removes `path` with everything in it when this process ends normally, after every
// test has ended (a folder a test removes itself meanwhile is no matter). Whoever
// makes a folder for a whole process (a program folder a fixture fixes once, a log
// folder) hands it here. A forked child that exits normally leaves its parent's
// folders alone.
inline void remove_when_process_ends(const std::filesystem::path& path) {
  detail::ProcessFolders& made = detail::process_folders();
  std::lock_guard lock(made.mutex);
  made.folders.emplace_back(::getpid(), path);
}

// Removes them now: for a main that ends its process without the statics' ends
// (std::_Exit, when a library must not touch what it holds again).
inline void remove_process_folders_now() { detail::process_folders().remove_all(); }

// A new empty folder "<prefix>" and six random characters in the temporary folder,
// removed when this process ends.
inline std::filesystem::path temp_folder_of_process(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
  remove_when_process_ends(pattern);
  return pattern;
}

// While this lives, the system's temporary folder is "tmp" below `dir`, for this
// process and for every process it starts meanwhile (a driver and the browsers it
// launches, an installer helper): what they leave there when they are killed, or
// keep on purpose, goes with the test's own folder, and the test sees what is left.
// Made and ended while no other thread of the test starts a process.
class TempFolderBelow {
 public:
  explicit TempFolderBelow(const std::filesystem::path& dir) : path(dir / "tmp") {
    std::filesystem::create_directories(path);
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~TempFolderBelow() { old_ ? ::setenv("TMPDIR", old_->c_str(), 1) : ::unsetenv("TMPDIR"); }
  TempFolderBelow(const TempFolderBelow&) = delete;
  TempFolderBelow& operator=(const TempFolderBelow&) = delete;
  const std::filesystem::path path;

 private:
  std::optional<std::string> old_;
};

// Once per process: the system's temporary folder of this process, and of every
// process it starts from then on (the drivers and browsers of its tests, a program),
// becomes a fresh folder of the temporary folder that ends with this process. What a
// browser or driver killed on its way out leaves there (chromium's single-instance
// folder, the driver's "playwright-artifacts-" folder) goes with it. Left as it is
// where chromium could not bind its single-instance socket in there
// ("<folder>/org.chromium.Chromium.XXXXXX/SingletonSocket", 107 bytes at most). Never
// put back, so tests on several threads may each ask for it.
inline void keep_temp_in_process_folder() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::filesystem::path folder = temp_folder_of_process("kvaro-tmp-");
    if (folder.string().size() + std::string("/org.chromium.Chromium.XXXXXX/SingletonSocket").size() <= 107)
      ::setenv("TMPDIR", folder.c_str(), 1);
  });
}

}  // namespace kvaro::test
