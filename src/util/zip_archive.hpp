#pragma once
// Reading a ZIP archive and extracting its members one by one into a folder,
// each kept inside that folder. The pinned browser's install checks the member
// map against its inventory and then extracts through these; any other part
// that unpacks a verified archive can do the same.
//
// Member data is read with libzip (deflate, CRC-32). The member names are taken
// as stored in the central directory, byte for byte, by our own reader of that
// directory: libzip hands names out as C strings, which would hide a NUL.
// Each extracted file gets the permission bits of its member's Unix mode
// (masked to 0755; 0644 when the member has none) and is synced.
// A refusal of a member is an ArchiveRefused with its kind, so that each caller
// words it in its own terms. A ZipArchive belongs to one thread at a time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace kvaro {

// A damaged or unreadable archive, a CRC-32 or decompression error.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ArchiveRefused : public std::runtime_error {
 public:
  enum class Kind {
    escapes_folder,  // the name is empty, absolute, ends in "/", or has an empty, "." or ".." component
    too_long,        // the member holds more bytes than the central directory says
    too_short,       // the member holds fewer bytes than the central directory says
  };
  ArchiveRefused(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// One central-directory entry.
struct ZipMember {
  std::uint64_t index = 0;      // position in the central directory
  std::string stored_name;      // the name bytes as stored
  std::uint16_t flags = 0;      // general-purpose flags
  std::uint16_t method = 0;     // compression method
  std::uint64_t file_size = 0;  // uncompressed size
  std::uint64_t compressed_size = 0;
  std::uint32_t external = 0;  // external attributes
  std::string filename;        // normalised: cut at NUL, "\" -> "/"

  // The Unix file type bits (S_IFMT) and permission bits of the external
  // attributes; 0 when the member carries none.
  unsigned unix_kind() const { return (external >> 16) & 0xF000; }
  unsigned unix_mode() const { return (external >> 16) & 07777; }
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

// Largest block read from a member at a time.
inline constexpr std::size_t kExtractBlock = 262144;

// Where member `m` lands below `folder`: ArchiveRefused(escapes_folder) unless
// its normalised name is a relative path that stays inside the folder.
std::filesystem::path member_target(const std::filesystem::path& folder, const ZipMember& m);

// Called before and after every block read; whatever it throws ends the
// extraction and reaches the caller unchanged.
using ExtractCheckpoint = std::function<void()>;

// Receives the member's bytes block by block.
using MemberSink = std::function<void(std::string_view)>;

// Decompresses member `m` into `sink`, with the checks extract_member makes:
// what it passes on is exactly what extract_member would write. Throws
// ArchiveRefused(too_long/too_short), ZipError or what `sink` or `checkpoint`
// throws.
void read_member(const ZipArchive& archive, const ZipMember& m, const MemberSink& sink,
                 const ExtractCheckpoint& checkpoint);

// Writes file member `m` to `target`, which must not exist yet (its folder
// must), never through a link at `target`; sets its mode and syncs it. Throws
// ArchiveRefused(too_long/too_short), ZipError, std::filesystem::filesystem_error
// or what `checkpoint` throws.
void extract_member(const ZipArchive& archive, const ZipMember& m, const std::filesystem::path& target,
                    const ExtractCheckpoint& checkpoint);

}  // namespace kvaro
