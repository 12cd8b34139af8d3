#pragma once
// Test material for the pinned browser: a complete Windows-row program folder
// (manifest, driver files, archive), on top of the shared download material
// (temporary folders, ZIP writer, test CA, loopback HTTPS server).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/download_fixtures.hpp"

namespace kvaro::pinned::test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The temporary folders, the ZIP writer, the certificates and the loopback
// HTTPS server, under the names these tests have always used.
using kvaro::test::CertKind;
using kvaro::test::Certs;
using kvaro::test::Conn;
using kvaro::test::make_certs;
using kvaro::test::make_zip;
using kvaro::test::ok_response;
using kvaro::test::read_file;
using kvaro::test::TempDir;
using kvaro::test::TlsServer;
using kvaro::test::unix_attr;
using kvaro::test::write_file;
using kvaro::test::ZipEntry;

std::string sha256(const std::string& bytes);

// ---- a complete Windows-row program folder ----
struct BuildFixture {
  std::vector<std::pair<std::string, std::string>> files;  // relative to "chrome-win64/..": path, content
  std::string archive;                                     // the ZIP
  Json manifest;                                           // {"browser": pin}
  Json& pin() { return manifest["browser"]; }
};
// Files of a small browser build, its archive and its pin (revision 1259,
// version 160.0.8195.19).
BuildFixture make_build(bool folder_members = true);
// Writes build_info.json and the driver's two files into `app`.
void write_program_folder(const fs::path& app, const BuildFixture& build);
void write_manifest(const fs::path& app, const Json& manifest);
Json inventory_of(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace kvaro::pinned::test
