#pragma once
// The pinned archive: its member map validated against the pin's inventory
// before anything is written, then the verified extraction into a staging tree.
//
// The archive itself is read and its members written by util/zip_archive; on
// Linux setuid, setgid and sticky bits refuse the member.
// Plain functions; the caller owns the open archive file and the staging folder.
#include <vector>

#include "reduvuze_ved/pinned_browser/integrity.hpp"
#include "util/zip_archive.hpp"

namespace kvaro::pinned {

using kvaro::kExtractBlock;
using kvaro::ZipArchive;
// A damaged or unreadable archive, a CRC-32 or decompression error.
using kvaro::ZipError;
using kvaro::ZipMember;

// The file members to extract, in central-directory order, after the whole
// map has been checked against `expected` (the pin's inventory).
std::vector<ZipMember> validated_archive_members(const ZipArchive& archive, const Json& expected);

// Extracts the verified archive open on `archive_fd` into the empty folder
// `staging`, then compares the tree with the inventory.
void extract_archive(int archive_fd, const fs::path& staging, const Json& browser, const CancelCheck& cancel);

}  // namespace kvaro::pinned
