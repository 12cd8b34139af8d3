#pragma once
// The pinned archive: its member map validated against the pin's inventory
// before anything is written, then the verified extraction into a staging tree.
//
// Member data is read with libzip (deflate, CRC-32). The member names are taken
// as stored in the central directory, byte for byte, by our own reader of that
// directory: libzip hands names out as C strings, which would hide a NUL.
// On Linux each extracted file gets the permission bits of its member's Unix
// mode (masked to 0755; 0644 when the member has none); setuid, setgid and
// sticky bits refuse the member.
// Plain functions; the caller owns the open archive file and the staging folder.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reduvuze_ved/pinned_browser/integrity.hpp"

struct zip;

namespace kvaro::pinned {

// A damaged or unreadable archive, a CRC-32 or decompression error.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One central-directory entry.
struct ZipMember {
  std::uint64_t index = 0;      // position in the central directory
  std::string stored_name;      // the name bytes as stored
  std::uint16_t flags = 0;      // general-purpose flags
  std::uint16_t method = 0;     // compression method
  std::uint64_t file_size = 0;  // uncompressed size
  std::uint32_t external = 0;   // external attributes
  std::string filename;         // normalised: cut at NUL, "\" -> "/"
};

// An archive opened for reading (libzip plus the raw central directory).
class ZipArchive {
 public:
  // Reads the archive from the start of `fd` (the descriptor is duplicated;
  // the caller keeps its own).
  explicit ZipArchive(int fd);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::vector<ZipMember>& members() const { return members_; }
  ::zip* handle() const { return za_; }

 private:
  ::zip* za_ = nullptr;
  std::vector<ZipMember> members_;
};

// The file members to extract, in central-directory order, after the whole
// map has been checked against `expected` (the pin's inventory).
std::vector<ZipMember> validated_archive_members(const ZipArchive& archive, const Json& expected);

// Largest block read from a member at a time.
inline constexpr std::size_t kExtractBlock = 262144;

// Extracts the verified archive open on `archive_fd` into the empty folder
// `staging`, then compares the tree with the inventory.
void extract_archive(int archive_fd, const fs::path& staging, const Json& browser, const CancelCheck& cancel);

}  // namespace kvaro::pinned
