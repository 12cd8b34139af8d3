#pragma once
// Every folder and file location of the program, fixed once per process relative to
// the program folder (never to the working directory), and the first-run seeding of
// the writable configuration from the packaged defaults.
//
// Thread contract: paths() may be called from any thread; the first call does the
// set-up (folder creation, seeding) while later callers wait for it. After that the
// returned object never changes.
#include <filesystem>
#include <string>

namespace kvaro {

// The two process-wide facts that the launcher fixes before anything else runs.
struct LaunchFacts {
  // True when running as the staged/installed program; false from the source tree.
  bool packaged = false;
  // Where the read-only packaged resources are; empty: below the program folder.
  std::filesystem::path resource_dir;
  // The program folder; empty: the running executable's folder when packaged, the
  // project root otherwise. Tests set it to a temporary folder.
  std::filesystem::path app_dir;
};

// Fixes the facts for the process. Must come before the first paths(); throws
// std::logic_error afterwards.
void set_launch_facts(LaunchFacts facts);

class Paths {
 public:
  // Computes every location (reading KVARO_LOG_DIR now); touches nothing on disk.
  explicit Paths(const LaunchFacts& facts);

  // Creates the configuration, template, log and data folders, in that order, then
  // seeds the configuration. Throws std::filesystem::filesystem_error when a folder
  // cannot be created.
  void prepare() const;

  // Copies the packaged default configuration files missing from config_dir, never
  // overwriting. Nothing happens from the source tree or when the defaults already are
  // config_dir. Idempotent.
  void ensure_user_data_seeded() const;

  // Makes sure extension_dir holds the extension (copied from the packaged resources
  // when it is missing or empty) and returns extension_dir. Never throws: a caller that
  // needs the extension checks for its files.
  std::filesystem::path ensure_extension_extracted() const;

  // The packaged, read-only resource `name` ("assets", "config", "extension").
  std::filesystem::path bundled_path(const std::string& name) const;

  bool frozen;                          // packaged mode, read once
  std::filesystem::path resource_dir;   // may be empty
  std::filesystem::path app_dir;        // absolute
  std::filesystem::path user_data_dir;  // the same as app_dir
  std::filesystem::path config_dir;
  std::filesystem::path templates_dir;
  std::filesystem::path log_dir;   // KVARO_LOG_DIR (trimmed) or user_data_dir/logs
  std::filesystem::path logs_dir;  // always the same as log_dir
  std::filesystem::path data_dir;
  std::filesystem::path assets_dir;
  std::filesystem::path calibration_file;
  std::filesystem::path users_file;
  std::filesystem::path extension_dir;
};

// The process-wide locations; the first call prepares the folders. A failed first call
// throws and the next call tries again from the start.
const Paths& paths();

// Full path of the running executable (the file a self-update replaces).
std::filesystem::path installed_executable();

// Copies, recursively, the files of src_dir that are missing under dst_dir, with their
// times and permission bits. An existing entry (file or folder) is never overwritten; a
// file that cannot be copied and a folder that cannot be listed are skipped. A copy
// never leaves a partial file under its final name. Throws only when a target folder
// cannot be created.
void copy_missing(const std::filesystem::path& src_dir, const std::filesystem::path& dst_dir);

}  // namespace kvaro
