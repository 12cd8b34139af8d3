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
// The marker is not trusted: it may be left from another time (the user has
// made files since) or written by hand. It records the size and SHA-256 of
// every file the replacement installed (and of the executable it saved), and
// the recovery checks the whole plan before its first step: every name a
// plain relative path in the program folder with no link on the way, the work
// folder a real folder there, each file it would move away or put back still
// the one recorded, the executable never removed without a whole one in its
// place. A plan that fails is renamed aside with its reason beside it (its work
// folder, where it is one, too), nothing else is touched and the caller tells
// the user.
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

enum class Recovery { nothing, rolled_back, rolled_forward, busy, set_aside };

// The outcome of one recovery. With `set_aside`: `reason` is why the plan was
// not followed (the user's words) and `aside` where the marker went.
struct RecoveryResult {
  Recovery outcome = Recovery::nothing;
  std::string reason;
  std::filesystem::path aside;
};

// The largest marker the recovery reads.
inline constexpr std::uintmax_t kMaxPlanBytes = 64u << 20;

// Brings an interrupted replacement in `app` to an end (see above); `busy`
// when a replacement holds the folder's lock (it is not interrupted);
// `set_aside` when the marker was unreadable or its plan did not hold. Throws
// std::runtime_error when a step fails; the marker then stays for the next
// try.
RecoveryResult recover_program_replacement(const std::filesystem::path& app);

// The window's notice for a recovery that set its plan aside.
std::string set_aside_notice(const RecoveryResult& result);

}  // namespace kvaro::update
