// The archive's member map against the inventory, and the extraction.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reduvuze_ved/pinned_browser/archive.hpp"
#include "support.hpp"

namespace kvaro::pinned {
namespace {

using namespace test;

struct ArchiveFile {
  TempDir dir;
  int fd = -1;
  explicit ArchiveFile(const std::string& bytes) {
    write_file(dir.path / "a.zip", bytes);
    fd = ::open((dir.path / "a.zip").c_str(), O_RDWR | O_CLOEXEC);
  }
  ~ArchiveFile() { ::close(fd); }
};

std::string map_refusal(const std::vector<ZipEntry>& entries, const Json& inventory) {
  ArchiveFile f(make_zip(entries));
  try {
    ZipArchive archive(f.fd);
    validated_archive_members(archive, inventory);
  } catch (const BrowserValidationError& e) {
    return e.what();
  } catch (const ZipError& e) {
    return std::string("zip: ") + e.what();
  }
  return "";
}

TEST(ArchiveMap, EveryRefusal) {
  const Json inv = inventory_of({{"d/a.txt", "aaa"}, {"d/e/b.txt", "b"}});
  const ZipEntry a{"d/a.txt", "aaa"}, b{"d/e/b.txt", "b"};
  const auto with = [&](ZipEntry extra) { return std::vector<ZipEntry>{a, b, extra}; };
  const std::string link = "browser: membro ZIP/link inválido";
  const ZipEntry dir_d{"d/", "", 0, 0, unix_attr(040755)};
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"exact", {a, b}, ""},
      {"with folders", {dir_d, a, {"d/e/", "", 0}, b}, ""},
      {"folder after its files", {a, b, dir_d}, ""},
      {"folder case after its files", {a, b, {"D/", "", 0}}, "browser: colisão de caminho/casefold"},
      {"duplicate", with(a), link},
      {"case alias", {a, b, {"d/A.txt", "aaa"}}, link},
      {"backslash", {{"d\\a.txt", "aaa"}, b}, link},
      {"NUL", {{std::string("d/a.txt\0x", 9), "aaa"}, b}, link},
      {"symlink mode", {{"d/a.txt", "aaa", 8, 0, unix_attr(0120777)}, b}, link},
      {"folder mode on file", {{"d/a.txt", "aaa", 8, 0, unix_attr(040755)}, b}, link},
      {"setuid", {{"d/a.txt", "aaa", 8, 0, unix_attr(0104755)}, b}, link},
      {"encrypted", {{"d/a.txt", "aaa", 0, 1}, b}, link},
      {"reparse bit", {{"d/a.txt", "aaa", 8, 0, 0x400}, b}, link},
      {"bzip2", {{"d/a.txt", "aaa", 12}, b}, link},
      {"lzma", {{"d/a.txt", "aaa", 14}, b}, link},
      {"extra folder", with({"x/", "", 0}), "browser: diretório ZIP extra/inválido"},
      {"folder with size", {{"d/", "zz", 0}, a, b}, "browser: diretório ZIP extra/inválido"},
      {"undeclared file", with({"d/c.txt", "c"}), "browser: mapa ZIP divergente"},
      {"size off by one", {{"d/a.txt", "aaaa"}, b}, "browser: mapa ZIP divergente"},
      {"missing file", {a}, "browser: mapa ZIP incompleto"},
      {"file against folder", {a, b, {"d/e", "b"}}, "browser: colisão de caminho/casefold"},
      {"unsafe name", {{"d/../a.txt", "aaa"}, b}, "browser: caminho inválido"},
      {"forbidden name", with({"d/.git/x", "x"}), "browser: entrada proibida"},
  };
  for (const auto& c : cases) EXPECT_EQ(map_refusal(c.entries, inv), c.text) << c.what;
  EXPECT_EQ(map_refusal({}, Json::array()), "");
  EXPECT_EQ(map_refusal({a, b}, Json::object()), "browser: inventário inválido");
}

TEST(ArchiveMap, ReturnsFileMembersInDirectoryOrder) {
  ArchiveFile f(make_zip({{"d/e/b.txt", "b"}, {"d/", "", 0}, {"d/a.txt", "aaa"}}));
  ZipArchive archive(f.fd);
  const auto members = validated_archive_members(archive, inventory_of({{"d/a.txt", "aaa"}, {"d/e/b.txt", "b"}}));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].filename, "d/e/b.txt");
  EXPECT_EQ(members[1].filename, "d/a.txt");
}

TEST(Extraction, WritesExactlyTheInventoryWithModes) {
  const BuildFixture build = make_build();
  ArchiveFile f(build.archive);
  const fs::path staging = f.dir.path / "tree";
  fs::create_directories(staging);
  extract_archive(f.fd, staging, build.manifest["browser"], {});
  for (const auto& [p, data] : build.files) EXPECT_EQ(read_file(staging / p), data) << p;
  struct stat st {};
  ::stat((staging / "chrome-win64/chrome.exe").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ::stat((staging / "chrome-win64/icudtl.dat").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Extraction, RefusalsLeaveNothingOrFailCleanly) {
  BuildFixture build = make_build();
  {  // A refused map writes nothing.
    Json pin = build.manifest["browser"];
    pin["inventory"].push_back(inventory_of({{"chrome-win64/extra", "x"}})[0]);
    ArchiveFile f(build.archive);
    const fs::path staging = f.dir.path / "tree";
    fs::create_directories(staging);
    EXPECT_THROW(extract_archive(f.fd, staging, pin, {}), BrowserValidationError);
    EXPECT_TRUE(fs::is_empty(staging));
  }
  {  // An existing file is never overwritten.
    ArchiveFile f(build.archive);
    const fs::path staging = f.dir.path / "tree";
    write_file(staging / "chrome-win64/icudtl.dat", "mine");
    EXPECT_THROW(extract_archive(f.fd, staging, build.manifest["browser"], {}), fs::filesystem_error);
    EXPECT_EQ(read_file(staging / "chrome-win64/icudtl.dat"), "mine");
  }
  {  // Cancellation in the middle of the large member.
    ArchiveFile f(build.archive);
    const fs::path staging = f.dir.path / "tree";
    fs::create_directories(staging);
    int calls = 0;
    try {
      extract_archive(f.fd, staging, build.manifest["browser"], [&] { return ++calls > 6; });
      FAIL();
    } catch (const BrowserBootstrapError& e) {
      EXPECT_EQ(e.reason_code(), "session_changed");
    }
  }
  {  // Damaged member data: the reader's error, before the tree is accepted.
    std::string broken = build.archive;
    const auto pos = broken.find("chrome-win64/chrome.dll") + 23 + 1000;
    broken[pos] = static_cast<char>(broken[pos] ^ 0xFF);
    ArchiveFile f(broken);
    const fs::path staging = f.dir.path / "tree";
    fs::create_directories(staging);
    EXPECT_THROW(extract_archive(f.fd, staging, build.manifest["browser"], {}), ZipError);
  }
  {  // Names and sizes match but a byte differs from the pinned hash.
    Json pin = build.manifest["browser"];
    for (auto& e : pin["inventory"])
      if (e["path"] == "chrome-win64/icudtl.dat") e["sha256"] = sha256("ICU data");
    ArchiveFile f(build.archive);
    const fs::path staging = f.dir.path / "tree";
    fs::create_directories(staging);
    try {
      extract_archive(f.fd, staging, pin, {});
      FAIL();
    } catch (const BrowserValidationError& e) {
      EXPECT_STREQ(e.what(), "browser: inventário Chromium ausente/extra/hash/tamanho divergente");
    }
  }
}

}  // namespace
}  // namespace kvaro::pinned
