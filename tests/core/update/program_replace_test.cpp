// The installer helper's replacement of the program files, killed at every
// write, fsync and rename it makes (the file helpers' fault seam), and its
// recovery killed at each of its own steps in turn: after the next run the
// program folder is exactly the old program or exactly the new one, with the
// user's files as they were. And release archives that must not be written:
// a member that inflates a thousandfold, members whose central directory lies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "util/digest.hpp"

#include "core/update/program_replace.hpp"
#include "support/crash_loop.hpp"
#include "support/download_fixtures.hpp"
#include "util/zip_archive.hpp"

namespace kvaro::test {
namespace {

using update::recover_program_replacement;
using update::replace_program;

// Every entry below `root`: a folder as "<dir>", a file as its mode and bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    if (S_ISDIR(st.st_mode))
      s[rel] = "<dir>";
    else
      s[rel] = std::to_string(st.st_mode & 07777) + ":" + read_file(e.path());
  }
  return s;
}

ZipEntry package_member(std::string name, std::string data, std::uint32_t mode = 0100644) {
  return ZipEntry{std::move(name), std::move(data), 8, 0, unix_attr(mode), std::nullopt};
}

const std::vector<ZipEntry> kRelease = {
    package_member("kvaro", "#!/bin/sh\necho 5.0.0\n", 0100755),
    package_member("core/install_update", "new helper", 0100755),
    package_member("core/lib/new.so", "new lib"),
    package_member("assets/new.png", "new"),
    package_member("extension/manifest.json", "new ext"),
    package_member("config/user_settings.json", "padrão"),  // the user's own stays
    package_member("config/extra.json", "{}"),
    package_member("config/themes/dark.json", "{\"dark\": true}"),
};

// An installed program with the user's files beside it, and a release.
struct Program {
  Program() {
    write_file(zip, make_zip(kRelease));
    install_old();
  }
  void install_old() {
    fs::remove_all(app);
    const std::map<std::string, std::string> files = {
        {"kvaro", "old program"},
        {"core/install_update", "old helper"},
        {"core/lib/old.so", "old lib"},
        {"assets/old.png", "old"},
        {"extension/manifest.json", "old ext"},
        {"config/user_settings.json", "minhas configurações"},
        {"data/ledger.db", "dados"},
        {"logs/kvaro.log", "log"},
        {"browser/state.json", "sessão"},
    };
    for (const auto& [rel, text] : files) {
      fs::create_directories((app / rel).parent_path());
      write_file(app / rel, text);
    }
    fs::permissions(app / "kvaro", fs::perms(0755));
  }
  void replace() const {
    const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    ZipArchive archive(fd);
    ::close(fd);
    std::vector<ZipMember> files;
    for (const auto& m : archive.members())
      if (m.filename.back() != '/') files.push_back(m);
    replace_program(app, archive, files);
  }

  TempDir root;
  fs::path app = root.path / "Kvaro";
  fs::path zip = root.path / "release.zip";
};

TEST(UpdateProgramReplace, KilledAnywhereTheNextRunFindsTheOldOrTheNewProgramWhole) {
  Program p;
  const Snapshot old_program = snapshot(p.app);
  p.replace();
  const Snapshot new_program = snapshot(p.app);
  EXPECT_EQ(new_program.at("kvaro.old"), old_program.at("kvaro"));
  EXPECT_EQ(new_program.at("config/user_settings.json"), old_program.at("config/user_settings.json"));
  EXPECT_EQ(new_program.count("assets/old.png"), 0u);
  ASSERT_NE(old_program, new_program);

  const fs::path crashed = p.root.path / "crashed";
  std::vector<char> outcomes;  // 'o' old, 'n' new, per crash point of the replacement
  const int points = crash_at_every_file_operation(
      [&] { p.install_old(); }, [&] { p.replace(); },
      [&](int n) {
        SCOPED_TRACE("replacement killed at operation " + std::to_string(n));
        fs::remove_all(crashed);
        fs::copy(p.app, crashed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        std::set<char> seen;
        // The recovery itself killed at each of its steps, then run to its end (the next start).
        crash_at_every_file_operation(
            [&] {
              fs::remove_all(p.app);
              fs::copy(crashed, p.app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            },
            [&] { recover_program_replacement(p.app); },
            [&](int m) {
              SCOPED_TRACE("recovery killed at operation " + std::to_string(m));
              ASSERT_NO_THROW(recover_program_replacement(p.app));
              const Snapshot now = snapshot(p.app);
              ASSERT_TRUE(now == old_program || now == new_program) << ::testing::PrintToString(now);
              seen.insert(now == old_program ? 'o' : 'n');
            });
        ASSERT_EQ(seen.size(), 1u) << "the recovery changed its mind";
        outcomes.push_back(*seen.begin());
      });
  EXPECT_GT(points, 20);
  RecordProperty("crash_points", points);
  // Old until the replacement commits, new from then on.
  const std::string order(outcomes.begin(), outcomes.end());
  EXPECT_EQ(order.find_first_not_of('o'), order.find('n')) << order;
  EXPECT_EQ(order.find('o', order.find('n')), std::string::npos) << order;
  EXPECT_NE(order.find('n'), std::string::npos) << order;
}

TEST(UpdateProgramReplace, FailedStepPutsTheOldProgramBackAtOnce) {
  Program p;
  const Snapshot old_program = snapshot(p.app);
  p.replace();
  const Snapshot new_program = snapshot(p.app);
  int failures = 0;
  for (int n = 1; n < 300; ++n) {
    SCOPED_TRACE("failed at operation " + std::to_string(n));
    p.install_old();
    bool failed = false;
    {
      testonly::FileFaultInjector faults(n, testonly::FileFaultInjector::Action::fail);
      try {
        p.replace();
      } catch (const std::exception&) {
        failed = true;
      }
      if (!faults.fired()) break;
    }
    failures += failed;
    // A failure before the commit has put the old program back already; one
    // after it leaves the new program, finished now or by the next start.
    if (failed) {
      EXPECT_EQ(snapshot(p.app), old_program);
    }
    recover_program_replacement(p.app);
    if (!failed) {
      EXPECT_EQ(snapshot(p.app), new_program);
    }
  }
  EXPECT_GT(failures, 10);
}

TEST(UpdateProgramReplace, StrayWorkIsRemovedAndAReplacementAtWorkIsLeftAlone) {
  Program p;
  const Snapshot old_program = snapshot(p.app);
  fs::create_directories(p.app / ".kvaro-update-Ab12Cd" / "new" / "assets");
  write_file(p.app / ".kvaro-update-Ab12Cd" / "new" / "assets" / "half.png", "ha");
  EXPECT_EQ(recover_program_replacement(p.app).outcome, update::Recovery::nothing);
  EXPECT_EQ(snapshot(p.app), old_program);
  // A replacement at work holds the folder: a start meanwhile leaves it alone, and so does a second helper.
  LockFile at_work(p.app, LockFile::Options{.folder = true});
  ASSERT_TRUE(at_work.try_lock());
  fs::create_directories(p.app / ".kvaro-update-Ef34Gh" / "new");
  EXPECT_EQ(recover_program_replacement(p.app).outcome, update::Recovery::busy);
  EXPECT_TRUE(fs::exists(p.app / ".kvaro-update-Ef34Gh" / "new"));
  EXPECT_THROW(p.replace(), std::runtime_error);
  EXPECT_EQ(read_file(p.app / "kvaro"), "old program");
}

// The program folder without the replacement's own names (marker, work
// folders and what a refused plan leaves beside them).
Snapshot program_files(const fs::path& app) {
  Snapshot s;
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(app).string();
    if (rel.rfind(".kvaro-update", 0) == 0) {
      if (it.depth() == 0 && it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    s[rel] = S_ISDIR(st.st_mode) ? "<dir>" : std::to_string(st.st_mode & 07777) + ":" + read_file(it->path());
  }
  return s;
}

std::string digest_of(const std::string& bytes) {
  return "[" + std::to_string(bytes.size()) + ", \"" + sha256_hex(bytes) + "\"]";
}

// Plans that do not hold, from a stale or planted marker: the recovery sets
// each aside once and changes nothing else, the user's file and the
// executable stay, nothing outside the program folder moves, and the
// caller has the reason for the window.
TEST(UpdateProgramReplace, APlanThatDoesNotHoldIsSetAsideAndNothingMoves) {
  const std::string work = ".kvaro-update-Zz99Yy";
  struct Case {
    const char* name;
    std::string marker;  // empty: the marker is a folder
    std::string reason;  // a part of the reason given
    bool work_link = false;
  };
  const auto plan = [&](const std::string& entries, const std::string& config) {
    return "{\"state\": \"replacing\", \"work\": \"" + work + "\", \"entries\": [" + entries + "], \"config\": {" +
           config + "}, \"config_dirs\": []}";
  };
  std::string deep(10000, '[');
  deep += std::string(10000, ']');
  const std::vector<Case> cases = {
      // Left behind while the user made the file, or written by hand: the user's calibration is not the default.
      {"a user's file named as an added default", plan("", "\"calibration.json\": " + digest_of("{}")),
       "config/calibration.json\" difere"},
      {"an added default without its digest", plan("", "\"calibration.json\": []"), "tamanho e resumo"},
      // The executable named as added, with an empty new folder: it would go and nothing take its place.
      {"the executable as an added entry",
       plan("{\"name\": \"kvaro\", \"had_old\": false, \"file\": false, \"installed\": {\"kvaro\": " +
                digest_of("old program") + "}}",
            ""),
       "executável"},
      {"a folder that is not the one installed",
       plan("{\"name\": \"assets\", \"had_old\": false, \"file\": false, \"installed\": {\"assets/x.png\": " +
                digest_of("x") + "}}",
            ""),
       "\"assets\" difere"},
      // The work folder a link to a folder outside: assets and core would move out and the outside in.
      {"a work folder that is a link",
       plan("{\"name\": \"assets\", \"had_old\": true, \"file\": false, \"installed\": {\"assets/old.png\": " +
                digest_of("old") + "}}, {\"name\": \"core\", \"had_old\": true, \"file\": false, \"installed\": {}}",
            ""),
       "ligação simbólica", true},
      {"not JSON", "{\"state\": \"replacing\",", "não é JSON"},
      {"empty", "", "vazio"},
      {"a folder", "<dir>", "arquivo comum"},
      {"10,000 levels", deep, "níveis"},
      {"a work folder above", "{\"state\": \"replacing\", \"work\": \"../../etc\"}", "pasta de trabalho"},
      {"an absolute configuration path", plan("", "\"/etc/passwd\": " + digest_of("x")), "fora da pasta"},
      {"a configuration path going up", plan("", "\"../../outside.json\": " + digest_of("x")), "fora da pasta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    write_file(p.app / "config" / "calibration.json", "minha calibração");
    const fs::path outside = p.root.path / "outside";
    fs::create_directories(outside / "assets");
    fs::create_directories(outside / "core");
    write_file(outside / "assets" / "theirs.png", "de fora");
    if (c.work_link) {
      fs::create_directory_symlink(outside, p.app / work);
    } else {
      fs::create_directories(p.app / work / "new");
      fs::create_directories(p.app / work / "old");
    }
    if (c.marker == "<dir>")
      fs::create_directories(p.app / update::kReplacementMarker / "x");
    else
      write_file(p.app / update::kReplacementMarker, c.marker);
    const Snapshot before = program_files(p.app), outside_before = snapshot(outside);

    const update::RecoveryResult result = recover_program_replacement(p.app);
    EXPECT_EQ(result.outcome, update::Recovery::set_aside);
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    EXPECT_EQ(program_files(p.app), before);
    EXPECT_EQ(snapshot(outside), outside_before);
    EXPECT_EQ(read_file(p.app / "kvaro"), "old program");
    EXPECT_EQ(read_file(p.app / "config" / "calibration.json"), "minha calibração");
    // Set aside once, with its reason beside it; the user's notice names where it went.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p.app / update::kReplacementMarker)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(result.aside)));
    EXPECT_EQ(read_file(result.aside.string() + ".motivo.txt"), result.reason + "\n");
    const std::string notice = update::set_aside_notice(result);
    EXPECT_NE(notice.find(result.aside.string()), std::string::npos) << notice;
    EXPECT_NE(notice.find(result.reason), std::string::npos) << notice;
    // The next start finds nothing to follow, and still nothing of the program or outside moves.
    EXPECT_EQ(recover_program_replacement(p.app).outcome, update::Recovery::nothing);
    EXPECT_EQ(program_files(p.app), before);
    EXPECT_EQ(snapshot(outside), outside_before);
  }
}

// A plan written by the replacement itself and then overtaken by the user:
// the helper was killed after it moved the defaults in, and the user has
// since changed one of them. The recovery refuses rather than take the
// user's bytes away.
TEST(UpdateProgramReplace, ARealPlanNoLongerMatchingTheUsersFilesIsNotFollowed) {
  Program p;
  const Snapshot old_program = snapshot(p.app);
  const fs::path crashed = p.root.path / "crashed";
  bool found = false;
  crash_at_every_file_operation(
      [&] { p.install_old(); }, [&] { p.replace(); },
      [&](int) {
        if (found || !fs::exists(p.app / "config" / "extra.json") || !fs::exists(p.app / update::kReplacementMarker) ||
            read_file(p.app / update::kReplacementMarker).find("\"committed\"") != std::string::npos)
          return;
        found = true;
        write_file(p.app / "config" / "extra.json", "{\"minha\": 1}");
        const Snapshot before = program_files(p.app);
        const update::RecoveryResult result = recover_program_replacement(p.app);
        EXPECT_EQ(result.outcome, update::Recovery::set_aside);
        EXPECT_NE(result.reason.find("config/extra.json"), std::string::npos) << result.reason;
        EXPECT_EQ(program_files(p.app), before);
        EXPECT_EQ(read_file(p.app / "config" / "extra.json"), "{\"minha\": 1}");
      });
  EXPECT_TRUE(found);
}

TEST(UpdateProgramReplace, BombsAndLyingDirectoriesAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* name;
    ZipEntry extra;
    std::string error;
  };
  ZipEntry longer = package_member("assets/more.png", "0123456789");
  longer.declared_size = 4;
  ZipEntry shorter = package_member("assets/less.png", "0123456789");
  shorter.declared_size = 40;
  const std::vector<Case> cases = {
      {"20 MB of zeros, ratio ~1000", package_member("assets/zeros.bin", std::string(20u << 20, '\0')),
       "membro comprimido além do limite: assets/zeros.bin"},
      {"more bytes than declared", longer, "membro ZIP maior que o declarado: assets/more.png"},
      {"fewer bytes than declared", shorter, "membro ZIP menor que o declarado: assets/less.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    auto members = kRelease;
    members.push_back(c.extra);
    write_file(p.zip, make_zip(members));
    const Snapshot old_program = snapshot(p.app);
    const int fd = ::open(p.zip.c_str(), O_RDONLY | O_CLOEXEC);
    ZipArchive archive(fd);
    ::close(fd);
    std::vector<ZipMember> files;
    for (const auto& m : archive.members()) files.push_back(m);
    // The preflight's reading and the replacement both refuse it; nothing is left behind.
    std::string preflight_error, replace_error;
    try {
      update::check_release_bounds(files);
      update::read_release(archive, files);
    } catch (const update::ReleaseRefused& e) {
      preflight_error = e.what();
    }
    EXPECT_EQ(preflight_error, c.error);
    try {
      replace_program(p.app, archive, files);
    } catch (const std::exception& e) {
      replace_error = e.what();
    }
    EXPECT_FALSE(replace_error.empty());
    EXPECT_EQ(snapshot(p.app), old_program);
  }
}

}  // namespace
}  // namespace kvaro::test
