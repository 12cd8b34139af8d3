// Member extraction below the pinned browser: a name that would leave the
// folder is refused before anything is written, a member is written with its
// bytes and mode, and a member with more data than its declared size is
// refused. The member map rules are proven through the pinned
// browser's own tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/download_fixtures.hpp"
#include "util/zip_archive.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using test::make_zip;
using test::read_file;
using test::TempDir;
using test::unix_attr;
using test::write_file;
using test::ZipEntry;

struct ArchiveFile {
  TempDir dir;
  int fd = -1;
  explicit ArchiveFile(const std::vector<ZipEntry>& entries) {
    write_file(dir.path / "a.zip", make_zip(entries));
    fd = ::open((dir.path / "a.zip").c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~ArchiveFile() { ::close(fd); }
};

TEST(ZipExtraction, NamesThatLeaveTheFolderAreRefused) {
  const std::vector<std::string> escaping = {
      "../up.txt", "a/../../up.txt", "/etc/abs.txt", "..\\up.txt", "a//b.txt", "./a.txt", "a/.", "dir/", ""};
  for (const auto& name : escaping) {
    ArchiveFile f({{name, "x"}});
    ZipArchive archive(f.fd);
    ASSERT_EQ(archive.members().size(), 1u);
    const fs::path folder = f.dir.path / "out";
    try {
      member_target(folder, archive.members()[0]);
      ADD_FAILURE() << name << " was accepted";
    } catch (const ArchiveRefused& e) {
      EXPECT_EQ(e.kind(), ArchiveRefused::Kind::escapes_folder) << name;
    }
  }
}

TEST(ZipExtraction, WritesTheMemberWithItsMode) {
  ArchiveFile f({{"bin/tool", std::string(300000, 't'), 8, 0, unix_attr(0100755)}, {"doc.txt", "doc", 0}});
  ZipArchive archive(f.fd);
  const fs::path folder = f.dir.path / "out";
  int checks = 0;
  for (const auto& m : archive.members()) {
    const fs::path target = member_target(folder, m);
    EXPECT_EQ(target, folder / m.filename);
    fs::create_directories(target.parent_path());
    extract_member(archive, m, target, [&] { ++checks; });
  }
  EXPECT_EQ(read_file(folder / "bin/tool"), std::string(300000, 't'));
  EXPECT_EQ(read_file(folder / "doc.txt"), "doc");
  EXPECT_GT(checks, 4);  // before and after every block read
  struct stat st {};
  ::stat((folder / "bin/tool").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ::stat((folder / "doc.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // An existing file is never overwritten.
  EXPECT_THROW(extract_member(archive, archive.members()[1], folder / "doc.txt", {}), fs::filesystem_error);
}

TEST(ZipExtraction, MoreDataThanDeclaredIsRefused) {
  ZipEntry e{"m.txt", "hello", 0};
  e.declared_size = 2;
  ArchiveFile f({e});
  ZipArchive archive(f.fd);
  try {
    extract_member(archive, archive.members()[0], f.dir.path / "m.txt", {});
    FAIL() << "accepted";
  } catch (const ArchiveRefused& r) {
    EXPECT_EQ(r.kind(), ArchiveRefused::Kind::too_long);
  }
}

}  // namespace
}  // namespace kvaro
