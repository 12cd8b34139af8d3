#pragma once
// Read-only checks of the pinned browser's files: the safe-name rule, the
// case-folded path registry, inventories, link checks, bounded reads, the tree
// walk and the tree comparison, and the strict JSON reader. They never write,
// download or start anything. Every refusal is a BrowserValidationError with a
// fixed "browser: " text; operating-system errors pass through as
// std::filesystem::filesystem_error (or std::system_error).
//
// Names are accepted in ASCII only (every file of a browser build is named in
// ASCII); a name with any byte above 0x7F is refused as "browser: caminho
// inválido". Case folding is therefore ASCII lower-casing, and the rule is
// stricter than full Unicode folding, never looser.
//
// Plain functions without shared state: safe on any thread, concurrently.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reduvuze_ved/pinned_browser/errors.hpp"
#include "util/digest.hpp"

namespace kvaro::pinned {

namespace fs = std::filesystem;

// Relative to the program folder: the automation driver's package folder and
// its browser descriptor.
inline constexpr std::string_view kPackage = "playwright/driver/package";
inline constexpr std::string_view kDescriptor = "playwright/driver/package/browsers.json";
// Largest file _read_regular accepts.
inline constexpr std::uint64_t kReadLimit = 8388608;

// Path name -> (size, SHA-256 hex).
using InventoryMap = std::map<std::string, std::pair<std::uint64_t, std::string>>;
// Case-folded spelling -> (exact spelling, is folder).
using PathRegistry = std::map<std::string, std::pair<std::string, bool>>;

struct FileRecord {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  bool operator==(const FileRecord&) const = default;
};

// The name unchanged when it passes the rule, else "browser: caminho inválido"
// (form: not text, empty, forbidden character, non-ASCII, absolute, not
// canonical, "."/".." component, component ending in space or dot, control
// character, reserved device name) or "browser: entrada proibida" (forbidden
// component, ".env*", credential-looking last component, forbidden suffix).
std::string safe_name(const Json& name);
std::string safe_name(std::string_view name);

// Enters `name` and each folder prefix; "browser: colisão de caminho/casefold"
// on a second spelling, a file/folder conflict or a file entered twice.
void register_path(std::string_view name, bool directory, PathRegistry& seen);

// Validates a whole inventory (a JSON array of {"path","size_bytes","sha256"}).
InventoryMap inventory_map(const Json& entries);

// Refuses a symbolic link ("browser: link/reparse point não permitido") at the
// path or any ancestor, and a regular file with more than one link ("browser:
// hardlink não permitido"). Missing components are passed over.
void no_links(const fs::path& path);

// Size and SHA-256 of one regular file, both from one open handle. A file with
// the set-user-id or set-group-id bit is refused.
FileRecord file_record(const fs::path& path, std::string name);

// The whole content of a small regular file (at most kReadLimit bytes).
std::string read_regular(const fs::path& path);

// Records of every regular file below `root`, sorted by path (byte order).
std::vector<FileRecord> tree_inventory(const fs::path& root);

// Refuses unless the regular files below `root` are exactly `expected`; folders
// that hold no file (empty ones) are no difference.
void validate_tree(const fs::path& root, const Json& expected);
void validate_tree(const fs::path& root, const InventoryMap& declared);

// ---- strict JSON ----------------------------------------------------------

// Bytes that are not a JSON document (bad encoding, bad syntax, NaN words):
// the callers turn it into their own "ausente/inválido" text.
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// JSON from bytes in UTF-8 (with or without a byte-order mark), UTF-16 or
// UTF-32 (told apart by a byte-order mark or by the zero bytes at the start).
// A member name repeated in one object (after unescaping) refuses the whole
// read with "browser: chave JSON duplicada".
Json json_bytes(std::string_view data);

// A JSON integer (never a boolean or a number with fraction/exponent).
bool is_json_integer(const Json& v);

}  // namespace kvaro::pinned
