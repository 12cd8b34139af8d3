#pragma once
// The installer helper's replacement of the program's own files, made so that
// a kill or a power cut at any moment leaves a program that the next run of
// the helper, or the next start, brings back whole: the old one or the new one,
// never a mix, and "data", "logs", "browser" and the user's configuration
// untouched.
//
// The release is extracted (and synced) into a fresh work folder
// ".kvaro-update-XXXXXX/new" inside the program folder. Before the first
// rename the plan is written, synced and renamed into place as the marker
// ".kvaro-update.json" (state "replacing"). Each replaced folder then moves
// aside into ".../old" and the new one takes its name; the executable keeps a
// second name in ".../old" and the new one is renamed over it, so that a
// program file is always there. Missing configuration defaults are moved in.
// Once all of it is synced the marker turns "committed"; then the old
// executable becomes "kvaro.old" and the work folder and the marker go.
//
// recover_program_replacement reads the marker: "replacing" is undone step by
// step (each step tells from the files whether it happened), "committed" is
// finished. Both can be interrupted and run again. Work folders without a
// marker, left by a helper killed while extracting, are removed.
//
// One process at a time per program folder: both take a lock on the folder
// itself, so that a program started while the helper is at work leaves the
// replacement alone.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/zip_archive.hpp"

namespace kvaro::update {

inline constexpr const char* kReplacementMarker = ".kvaro-update.json";
inline constexpr const char* kReplacementWorkPrefix = ".kvaro-update-";

// What a release member may hold: at most kMaxReleaseMemberBytes, and, beyond
// kRatioCheckedBytes, at most kMaxReleaseMemberRatio times its compressed
// size (deflate reaches about 1,000 on zeros; programs and images stay far
// below 20); all members together at most kMaxReleaseBytes.
inline constexpr std::uint64_t kMaxReleaseMemberBytes = 512ull << 20;
inline constexpr std::uint64_t kMaxReleaseBytes = 2ull << 30;
inline constexpr std::uint64_t kMaxReleaseMemberRatio = 100;
inline constexpr std::uint64_t kRatioCheckedBytes = 1ull << 20;

// A release archive the helper must not install; the text is the reason, in
// the user's words after "Pacote de atualização inválido: ".
class ReleaseRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Refuses (ReleaseRefused) a member beyond the bounds above, from the central
// directory's sizes alone.
void check_release_bounds(const std::vector<ZipMember>& files);

// Reads every member through the extraction's own checks without writing it:
// the preflight sees exactly the bytes the replacement would write. A member
// that decompresses to another size than it declares, or fails its CRC, is a
// ReleaseRefused.
void read_release(const ZipArchive& archive, const std::vector<ZipMember>& files);

// Replaces the program in `app` with the file members `files` of `archive`
// (already checked): "kvaro", "core", "extension" and "assets" whole, and
// configuration files below "config" only where none exists. On a failure
// the old program is put back before the error reaches the caller.
void replace_program(const std::filesystem::path& app, const ZipArchive& archive, const std::vector<ZipMember>& files);

enum class Recovery { nothing, rolled_back, rolled_forward, busy };

// Brings an interrupted replacement in `app` to an end (see above); `busy`
// when a replacement holds the folder's lock (it is not interrupted). Throws
// std::runtime_error when the marker cannot be read or a step fails; the
// marker then stays for the next try.
Recovery recover_program_replacement(const std::filesystem::path& app);

}  // namespace kvaro::update
