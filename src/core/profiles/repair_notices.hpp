#pragma once
// The notices of the repairs a start makes to the books (a reservation put back in the
// ledger, a stake booked lost, a difference booked again), kept in a file of the data
// folder until the window has shown them. A repair removes what made it needed, so the
// next start would not make it again: a notice kept only in memory is lost for good when
// the run is killed between the repair's write and the window's dialog. The repair adds
// its notice here before its own write; the window marks it shown once its dialog is up.
// A notice added again under the same key (a repair made anew after a kill before its
// write) replaces the one kept.
//
// The file holds a JSON array of {"key", "text"} objects, oldest first, replaced
// atomically; it is removed once nothing is left in it.
//
// Thread contract: none of its own; the profile store calls it under its lock.
#include <filesystem>
#include <string>
#include <vector>

namespace kvaro {

class RepairNotices {
 public:
  struct Notice {
    std::string key;
    std::string text;
    bool operator==(const Notice&) const = default;
  };

  explicit RepairNotices(std::filesystem::path file);

  // Keeps `text` under `key`, on disk before it returns. Throws what the write throws
  // (FileError), the file as it was.
  void add(const std::string& key, const std::string& text);
  // The notices kept, oldest first. A file that cannot be read or is not of this form
  // holds none (logged), and the next add or shown writes it anew.
  std::vector<Notice> pending() const;
  // The notice of `key` was shown: no longer kept (nothing when none is). Throws what the
  // write throws.
  void shown(const std::string& key);

  const std::filesystem::path& file() const { return file_; }

 private:
  void write(const std::vector<Notice>& notices) const;

  std::filesystem::path file_;
};

}  // namespace kvaro
