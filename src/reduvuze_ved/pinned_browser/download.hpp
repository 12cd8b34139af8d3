#pragma once
// The pinned archive's download: one verified GET of the pinned address
// (util/verified_download: plain 200 answer from that address, one
// Content-Length equal to the pinned size, no content or transfer coding, and a
// streamed SHA-256 equal to the pin), with the pin's deadline and cancel, and
// its refusals worded as the pinned browser's reason codes and texts.
#include <chrono>

#include "reduvuze_ved/pinned_browser/errors.hpp"
#include "util/verified_download.hpp"

namespace kvaro::pinned {

using kvaro::HttpHead;
using kvaro::HttpsOpener;
using kvaro::HttpsOptions;
using kvaro::kDownloadBlock;
using kvaro::kReceiveTimeout;
using kvaro::Opener;
// The provisioning reports a transport failure as "browser_download_failed".
using kvaro::TransportError;

inline constexpr std::chrono::seconds kDownloadTimeout{1200};

// Streams the pin's archive into `target_fd` (open for reading and writing,
// empty, created by the caller), syncs it and returns the deadline. `opener`
// null: a fresh HttpsOpener. `budget` is the overall deadline's length.
MonoClock::time_point download_archive(const Json& browser, Opener* opener, const CancelCheck& cancel, int target_fd,
                                       std::chrono::seconds budget = kDownloadTimeout);

}  // namespace kvaro::pinned
