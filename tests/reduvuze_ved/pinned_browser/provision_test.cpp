// ensure_pinned and require_verified end to end: a real install from a
// loopback HTTPS server, re-verification before launch, quarantine, a crash in
// the middle of the extraction, a second process holding the install lock, and
// the Linux row over a system tree (a generated one and the real chromium).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "reduvuze_ved/pinned_browser/manifest.hpp"
#include "reduvuze_ved/pinned_browser/provision.hpp"
#include "support.hpp"
#include "util/digest.hpp"
#include "util/files.hpp"

namespace kvaro::pinned {
namespace {

using namespace test;

const std::string kProvisionHost(kCftHost);

template <class F>
std::string code_of(F&& f) {
  try {
    f();
  } catch (const BrowserBootstrapError& e) {
    return e.reason_code();
  }
  return "";
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool has_work_folder(const fs::path& browser_dir) {
  for (const auto& n : entries(browser_dir))
    if (n.starts_with(".bootstrap-")) return true;
  return false;
}

// A program folder and a server that hands out its archive.
struct Site {
  explicit Site(CertKind kind = CertKind::good, BuildFixture b = make_build())
      : build(std::move(b)),
        certs(make_certs(kProvisionHost, kind)),
        server(certs, [this](Conn& c) { c.write(ok_response(build.archive)); }) {
    write_program_folder(app.path, build);
    write_file(ca.path / "ca.pem", certs.ca_pem);
    opener = std::make_unique<HttpsOpener>(
        HttpsOptions{(ca.path / "ca.pem").string(), {{kProvisionHost, "127.0.0.1"}}, server.port()});
  }
  fs::path ensure(CancelCheck cancel = {}) { return ensure_pinned(PinRow::win64, app.path, opener.get(), cancel); }
  fs::path verify(const std::optional<std::string>& exe) { return require_verified(PinRow::win64, app.path, exe); }
  fs::path install_dir() const { return app.path / build.manifest["browser"]["root"].get<std::string>(); }

  TempDir app, ca;
  BuildFixture build;
  Certs certs;
  TlsServer server;
  std::unique_ptr<HttpsOpener> opener;
};

TEST(Provisioning, InstallsVerifiesAndLaunchesOnlyTheVerifiedExecutable) {
  Site site;
  const fs::path exe = site.ensure();
  EXPECT_EQ(exe, site.app.path / site.build.manifest["browser"]["executable_path"].get<std::string>());
  EXPECT_EQ(read_file(exe), "MZ chrome executable");
  EXPECT_EQ(site.server.connections(), 1);
  EXPECT_FALSE(has_work_folder(site.app.path / "browser"));
  EXPECT_EQ(fs::file_size(site.app.path / "browser/.lock"), 0u);
  EXPECT_EQ(site.verify(exe.string()), exe);
  EXPECT_EQ(site.verify(exe.string() + "/").string(), exe.string());

  // Installed and valid: nothing is downloaded again.
  EXPECT_EQ(site.ensure(), exe);
  EXPECT_EQ(site.server.connections(), 1);

  // Paths that are not the recorded one are refused before any file is read.
  const std::string refused = "browser_integrity_failed";
  EXPECT_EQ(code_of([&] { site.verify(std::nullopt); }), refused);
  EXPECT_EQ(code_of([&] { site.verify(fs::relative(exe).string()); }), refused);
  EXPECT_EQ(code_of([&] { site.verify((exe.parent_path() / ".." / "chrome-win64/chrome.exe").string()); }), refused);
  EXPECT_EQ(code_of([&] { site.verify((exe.parent_path() / "chrome.dll").string()); }), refused);
  EXPECT_EQ(code_of([&] { site.verify("/usr/bin/true"); }), refused);
  TempDir other;
  EXPECT_EQ(code_of([&] { require_verified(PinRow::win64, other.path, exe.string()); }), refused);
  EXPECT_EQ(code_of([&] { require_verified(PinRow::win64, site.app.path / "browser/..", exe.string()); }), refused);

  // A file changed, added, or replaced by a link after install.
  const fs::path dll = exe.parent_path() / "icudtl.dat";
  write_file(dll, "icu dat!");
  EXPECT_EQ(code_of([&] { site.verify(exe.string()); }), refused);
  write_file(dll, "icu data");
  EXPECT_EQ(site.verify(exe.string()), exe);
  write_file(exe.parent_path() / "extra.bin", "x");
  EXPECT_EQ(code_of([&] { site.verify(exe.string()); }), refused);
  fs::remove(exe.parent_path() / "extra.bin");
  fs::rename(dll, site.app.path / "moved");
  fs::create_symlink(site.app.path / "moved", dll);
  EXPECT_EQ(code_of([&] { site.verify(exe.string()); }), refused);
  fs::remove(dll);
  fs::rename(site.app.path / "moved", dll);
  EXPECT_EQ(site.verify(exe.string()), exe);

  // A new pin, even a valid one, is not launched before ensure_pinned ran for it.
  Json changed = site.build.manifest;
  changed["browser"]["release_note"] = "x";
  write_manifest(site.app.path, changed);
  EXPECT_EQ(code_of([&] { site.verify(exe.string()); }), refused);
  site.build.manifest = changed;
  EXPECT_EQ(site.ensure(), exe);
  EXPECT_EQ(site.verify(exe.string()), exe);
}

TEST(Provisioning, FailuresHaveTheirCodes) {
  Site site;
  int polls = 0;
  fs::remove(site.app.path / "build_info.json");
  EXPECT_EQ(code_of([&] { site.ensure([&] { return ++polls > 0; }); }), "session_changed");
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(code_of([&] { site.ensure(); }), "browser_integrity_failed");
  EXPECT_FALSE(fs::exists(site.app.path / "browser"));
  write_manifest(site.app.path, site.build.manifest);
  EXPECT_EQ(code_of([&] { ensure_pinned(PinRow::win64, site.app.path / "x/..", site.opener.get()); }),
            "browser_integrity_failed");

  // Cancelled during the transfer: no install, no work folder left.
  polls = 0;
  EXPECT_EQ(code_of([&] { site.ensure([&] { return ++polls > 20; }); }), "session_changed");
  EXPECT_FALSE(fs::exists(site.install_dir()));
  EXPECT_FALSE(has_work_folder(site.app.path / "browser"));

  // The browser folder taken by a file: a local file error.
  TempDir app2;
  write_program_folder(app2.path, site.build);
  write_file(app2.path / "browser", "not a folder");
  EXPECT_EQ(code_of([&] { ensure_pinned(PinRow::win64, app2.path, site.opener.get()); }), "browser_download_failed");
}

TEST(Provisioning, RefusedCertificatesKeepNoByte) {
  for (CertKind kind : {CertKind::wrong_host, CertKind::expired, CertKind::self_signed}) {
    Site site(kind);
    EXPECT_EQ(code_of([&] { site.ensure(); }), "browser_download_failed") << static_cast<int>(kind);
    EXPECT_FALSE(fs::exists(site.install_dir()));
    EXPECT_EQ(entries(site.app.path / "browser"), std::vector<std::string>{".lock"});
  }
}

TEST(Provisioning, WrongTreeIsQuarantinedAndReplaced) {
  Site site;
  const fs::path exe = site.ensure();
  write_file(exe.parent_path() / "resources.pak", "resourcez");
  EXPECT_EQ(site.ensure(), exe);
  EXPECT_EQ(site.server.connections(), 2);
  EXPECT_EQ(read_file(exe.parent_path() / "resources.pak"), "resources");
  const std::regex quarantine("\\.quarantine-" + site.install_dir().filename().string() + "-[0-9a-f]{16}");
  int quarantined = 0;
  for (const auto& n : entries(site.app.path / "browser")) quarantined += std::regex_match(n, quarantine);
  EXPECT_EQ(quarantined, 1);

  // An empty install folder is quarantined too.
  fs::remove_all(site.install_dir());
  fs::create_directory(site.install_dir());
  EXPECT_EQ(site.ensure(), exe);
  quarantined = 0;
  for (const auto& n : entries(site.app.path / "browser")) quarantined += std::regex_match(n, quarantine);
  EXPECT_EQ(quarantined, 2);

  // A link inside the install folder: the quarantine refuses it and leaves the
  // folder where it is, every time.
  fs::create_symlink("/etc/hostname", exe.parent_path() / "planted");
  EXPECT_EQ(code_of([&] { site.ensure(); }), "browser_integrity_failed");
  EXPECT_EQ(code_of([&] { site.ensure(); }), "browser_integrity_failed");
  EXPECT_TRUE(fs::is_symlink(exe.parent_path() / "planted"));
  fs::remove(exe.parent_path() / "planted");
  EXPECT_EQ(site.ensure(), exe);
}

// Things that change on disk while the archive is fetched and extracted; the
// cancel check is polled on the worker throughout, so it plays the other actor.
TEST(Provisioning, ChangesDuringPreparation) {
  {  // The install folder shows up: refused, and left untouched.
    Site site;
    int polls = 0;
    EXPECT_EQ(code_of([&] {
                site.ensure([&] {
                  if (++polls == 30) write_file(site.install_dir() / "theirs", "x");
                  return false;
                });
              }),
              "browser_integrity_failed");
    EXPECT_EQ(read_file(site.install_dir() / "theirs"), "x");
    EXPECT_FALSE(has_work_folder(site.app.path / "browser"));
  }
  {  // The manifest changes: the pin re-check refuses before the rename.
    Site site;
    int polls = 0;
    Json changed = site.build.manifest;
    changed["browser"]["note"] = "new";
    EXPECT_EQ(code_of([&] {
                site.ensure([&] {
                  if (++polls == 30) write_manifest(site.app.path, changed);
                  return false;
                });
              }),
              "browser_integrity_failed");
    EXPECT_FALSE(fs::exists(site.install_dir()));
    EXPECT_FALSE(has_work_folder(site.app.path / "browser"));
  }
  {  // The deadline passes during the extraction: no rename, work folder removed.
    Site site;
    const Json pin = validate_pinned_manifest(site.app.path);
    bool slept = false;
    const auto slow = [&] {
      if (!slept && has_work_folder(site.app.path / "browser")) {
        for (const auto& n : entries(site.app.path / "browser"))
          if (n.starts_with(".bootstrap-") && fs::exists(site.app.path / "browser" / n / "tree/chrome-win64")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1600));
            slept = true;
          }
      }
      return false;
    };
    try {
      prepare_install(site.app.path, pin, site.opener.get(), slow, std::chrono::seconds(1));
      FAIL();
    } catch (const BrowserBootstrapError& e) {
      EXPECT_EQ(e.reason_code(), "browser_download_failed");
    }
    EXPECT_TRUE(slept);
    EXPECT_FALSE(fs::exists(site.install_dir()));
    EXPECT_FALSE(has_work_folder(site.app.path / "browser"));
  }
}

std::pair<pid_t, int> spawn(const std::vector<std::string>& args, bool pipe_stdin) {
  // The argument list is built before the fork: the test's server threads may hold
  // the allocator's lock at that moment, and a child that allocates would wait on it
  // for ever (the parent then waits for its "locked" line).
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (!pipe_stdin) ::close(in[1]);
  char buf[16] = {};
  if (pipe_stdin) (void)!::read(out[0], buf, sizeof buf - 1);
  ::close(out[0]);
  return {pid, pipe_stdin ? in[1] : -1};
}

TEST(Provisioning, CrashDuringExtractionIsSweptAndNeverLaunched) {
  Site site;
  const auto [pid, _] = spawn({PINNED_HELPER, "install-kill", site.app.path.string(),
                               std::to_string(site.server.port()), (site.ca.path / "ca.pem").string()},
                              false);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(has_work_folder(site.app.path / "browser"));
  EXPECT_FALSE(fs::exists(site.install_dir()));
  const fs::path exe = site.app.path / site.build.manifest["browser"]["executable_path"].get<std::string>();
  EXPECT_EQ(code_of([&] { site.verify(exe.string()); }), "browser_integrity_failed");

  EXPECT_EQ(site.ensure(), exe);
  EXPECT_FALSE(has_work_folder(site.app.path / "browser"));
  EXPECT_EQ(site.verify(exe.string()), exe);
}

TEST(Provisioning, SecondPreparationIsBusy) {
  Site site;
  fs::create_directories(site.app.path / "browser");
  const auto [pid, stdin_fd] = spawn({PINNED_HELPER, "hold-lock", (site.app.path / "browser").string()}, true);
  EXPECT_EQ(code_of([&] { site.ensure(); }), "browser_install_busy");
  EXPECT_EQ(site.server.connections(), 0);
  ::close(stdin_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  {
    InstallLock held(site.app.path / "browser");
    EXPECT_EQ(code_of([&] { InstallLock second(site.app.path / "browser"); }), "browser_install_busy");
  }
  EXPECT_NO_THROW(site.ensure());
}

TEST(Provisioning, StaleWorkFoldersAreSweptSafely) {
  Site site;
  const fs::path browser = site.app.path / "browser";
  write_file(browser / ".bootstrap-old/tree/x", "x");
  write_file(browser / ".bootstrap-stray", "x");
  write_file(browser / ".bootstrap-linked/f", "x");
  fs::create_hard_link(browser / ".bootstrap-linked/f", site.app.path / "outside-link");
  fs::create_directories(site.app.path / "victim");
  write_file(site.app.path / "victim/keep", "keep");
  fs::create_directory_symlink(site.app.path / "victim", browser / ".bootstrap-symlink");
  fs::create_directories(browser / ".BOOTSTRAP-upper");
  site.ensure();
  const auto left = entries(browser);
  EXPECT_EQ(std::count(left.begin(), left.end(), ".bootstrap-old"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), ".bootstrap-stray"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), ".bootstrap-linked"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), ".bootstrap-symlink"), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), ".BOOTSTRAP-upper"), 1);
  EXPECT_EQ(read_file(site.app.path / "victim/keep"), "keep");
}

// ---- the Linux row ----

struct SystemSite {
  SystemSite(const std::string& version = "156.0.8078.149") {
    root = t.path / "lib/chromium";
    for (const auto& [p, d] : std::vector<std::pair<std::string, std::string>>{{"chromium", "ELF chromium"},
                                                                               {"icudtl.dat", "icu"},
                                                                               {"resources.pak", "res"},
                                                                               {"v8_context_snapshot.bin", "v8"},
                                                                               {"locales/pt-BR.pak", "pt"},
                                                                               {"chrome_crashpad_handler", "crash"}})
      write_file(root / p, d);
    driver = t.path / "node_modules/playwright-core";
    write_file(driver / "browsers.json",
               R"({"browsers":[{"name":"chromium","revision":"1259","browserVersion":"160.0.8195.19"}]})");
    write_file(driver / "package.json", R"({"name":"playwright-core","version":"1.66.0"})");
    app = t.path / "kvaro";
    write_manifest(app, make_system_pin(root, driver, version));
  }
  TempDir t;
  fs::path root, driver, app;
};

TEST(SystemRow, VerifiesInPlaceAndNeverWrites) {
  SystemSite s;
  const fs::path exe = ensure_pinned(PinRow::linux_system, s.app);
  EXPECT_EQ(exe, s.root / "chromium");
  EXPECT_FALSE(fs::exists(s.app / "browser"));
  EXPECT_EQ(require_verified(PinRow::linux_system, s.app, exe.string()), exe);

  // A system update (or anything else) changed the tree: fail closed, touch nothing.
  const auto before = entries(s.root.parent_path());
  write_file(s.root / "resources.pak", "res2");
  EXPECT_EQ(code_of([&] { require_verified(PinRow::linux_system, s.app, exe.string()); }), "browser_integrity_failed");
  EXPECT_EQ(code_of([&] { ensure_pinned(PinRow::linux_system, s.app); }), "browser_integrity_failed");
  EXPECT_EQ(entries(s.root.parent_path()), before);
  EXPECT_EQ(read_file(s.root / "resources.pak"), "res2");
  EXPECT_NE(bootstrap_error_text("browser_integrity_failed").find("./run.sh"), std::string::npos);

  // Rebuilding the pin (what ./run.sh does) makes it launchable again.
  write_manifest(s.app, make_system_pin(s.root, s.driver, "156.0.8078.149"));
  EXPECT_EQ(code_of([&] { require_verified(PinRow::linux_system, s.app, exe.string()); }), "browser_integrity_failed");
  EXPECT_EQ(ensure_pinned(PinRow::linux_system, s.app), exe);
  EXPECT_EQ(require_verified(PinRow::linux_system, s.app, exe.string()), exe);

  // The driver's files are bound by hash.
  write_file(s.driver / "package.json", R"({"name":"playwright-core","version":"1.67.0"})");
  EXPECT_EQ(code_of([&] { require_verified(PinRow::linux_system, s.app, exe.string()); }), "browser_integrity_failed");
}

TEST(SystemRow, ChromiumMajorMustBeOneTheDriverSupports) {
  for (const auto& [version, ok] : std::vector<std::pair<std::string, bool>>{{"156.0.8078.149", true},
                                                                             {"160.0.1.1", true},
                                                                             {"155.9.9.9", false},
                                                                             {"161.0.0.0", false},
                                                                             {"156.0.1", false}}) {
    SystemSite s(version);
    EXPECT_EQ(code_of([&] { ensure_pinned(PinRow::linux_system, s.app); }), ok ? "" : "browser_integrity_failed")
        << version;
  }
}

TEST(SystemRow, RealSystemChromium) {
  const fs::path root = "/usr/lib/chromium";
  const fs::path driver = fs::path(KVARO_SOURCE_DIR) / "node_modules/playwright-core";
  if (!fs::exists(root / "chromium") || !fs::exists(driver / "browsers.json"))
    GTEST_SKIP() << "system chromium or node_modules/playwright-core missing";
  std::string version;
  if (FILE* p = ::popen("dpkg-query -W -f='${Version}' chromium 2>/dev/null", "r")) {
    char buf[128] = {};
    version.assign(buf, std::fread(buf, 1, sizeof buf - 1, p));
    ::pclose(p);
  }
  version = version.substr(version.find(':') == std::string::npos ? 0 : version.find(':') + 1);
  version = version.substr(0, version.find_first_of("-+~"));
  TempDir t;
  write_manifest(t.path, make_system_pin(root, driver, version));
  const fs::path exe = ensure_pinned(PinRow::linux_system, t.path);
  EXPECT_EQ(exe, root / "chromium");
  EXPECT_EQ(require_verified(PinRow::linux_system, t.path, exe.string()), exe);
}

// dpkg's records ("<package>.md5sums", paths from "/") of every file below `root`.
void write_package_records(const fs::path& info, const fs::path& root) {
  fs::create_directories(info);
  std::string text;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      text += *md5_hex(read_file(e.path())) + "  " + e.path().lexically_normal().relative_path().string() + "\n";
  write_file(info / "chromium.md5sums", text);
  write_file(info / "other.md5sums", "00000000000000000000000000000000  usr/share/doc/other/README\n");
}

// A tree of two files below <temporary>/usr/lib/chromium, and dpkg's records of it.
struct PackagedTree {
  PackagedTree() {
    write_file(root / "chromium", "binario");
    write_file(root / "locales" / "pt-BR.pak", "pak");
    write_package_records(info, root);
  }
  TempDir t;
  const fs::path root = t.path / "usr" / "lib" / "chromium";
  const fs::path info = t.path / "info";
};

// The pin is made only of a tree that is the packages' own: an empty folder
// is no problem, an added, changed or missing file is, and each is named.
TEST(SystemRow, PackageRecordsVouchForEveryFileOfTheTree) {
  const PackagedTree tree;
  const fs::path& root = tree.root;
  const fs::path& info = tree.info;
  EXPECT_EQ(package_record_problems(root, info), std::vector<std::string>{});
  fs::create_directories(root / "extensions");
  EXPECT_EQ(package_record_problems(root, info), std::vector<std::string>{});
  write_file(root / "extensions" / "planted.json", "{}");
  EXPECT_EQ(package_record_problems(root, info), std::vector<std::string>{"arquivo que nenhum pacote instalou: " +
                                                                          (root / "extensions/planted.json").string()});
  fs::remove(root / "extensions" / "planted.json");
  write_file(root / "chromium", "binariO");
  EXPECT_EQ(package_record_problems(root, info),
            std::vector<std::string>{"arquivo diferente do pacote: " + (root / "chromium").string()});
  write_file(root / "chromium", "binario");
  fs::remove(root / "locales" / "pt-BR.pak");
  EXPECT_EQ(package_record_problems(root, info),
            std::vector<std::string>{"arquivo do pacote ausente: " + (root / "locales/pt-BR.pak").string()});
  // No records to read: nothing vouches for the tree.
  const std::vector<std::string> none = package_record_problems(root, tree.t.path / "no-info");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].rfind("registros de pacotes ilegíveis em ", 0), 0u) << none[0];
}

// A changed file that a second record vouches for with the changed MD5: the records
// disagree, so nothing vouches for the file, whatever the second record's name (dpkg
// reads them in no set order); both records are named. Records that agree are no
// problem, and a recorded file that is gone is named once, with the disagreement.
TEST(SystemRow, PackageRecordsThatDisagreeOnAFileVouchForNothing) {
  const PackagedTree tree;
  const fs::path& root = tree.root;
  const fs::path& info = tree.info;
  const std::string packaged = *md5_hex("binario");
  write_file(root / "chromium", "binariO");
  const std::string changed = *md5_hex("binariO");
  const std::string exe = (root / "chromium").relative_path().string();
  for (const char* name : {"aaa", "chromium-common", "chromium-l10n", "chromium-sandbox", "libchromium-extra",
                           "zz-override", "0local", "chromium~backup"}) {
    SCOPED_TRACE(name);
    const fs::path second = info / (std::string(name) + ".md5sums");
    write_file(second, changed + "  " + exe + "\n");
    const std::string packaged_record = "chromium.md5sums", changed_record = second.filename().string();
    const std::string& first_name = std::min(packaged_record, changed_record);
    const std::string& second_name = std::max(packaged_record, changed_record);
    const std::string first_md5 = first_name == "chromium.md5sums" ? packaged : changed;
    const std::string second_md5 = first_name == "chromium.md5sums" ? changed : packaged;
    EXPECT_EQ(package_record_problems(root, info),
              std::vector<std::string>{"registros de pacotes divergentes para " + (root / "chromium").string() + ": " +
                                       first_name + " (" + first_md5 + ") e " + second_name + " (" + second_md5 + ")"});
    fs::remove(second);
  }
  // Two records that agree on the packaged file vouch for it.
  write_file(root / "chromium", "binario");
  write_file(info / "chromium-common.md5sums", packaged + "  " + exe + "\n");
  EXPECT_EQ(package_record_problems(root, info), std::vector<std::string>{});
  // Disagreeing records of a file that is gone: one line, the disagreement.
  write_file(info / "zz-override.md5sums", changed + "  " + exe + "\n");
  fs::remove(root / "chromium");
  const std::vector<std::string> gone = package_record_problems(root, info);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].rfind("registros de pacotes divergentes para " + (root / "chromium").string(), 0), 0u) << gone[0];
}

// "./run.sh" again, on a copy of the system chromium: the pin tool pins the copy
// with chromium's own empty external-extensions folder in it, and refuses (keeping
// the pin it had) once a file is in that folder.
TEST(SystemRow, ThePinToolPinsTheTreeOnlyWhileItIsThePackagesOwn) {
  const fs::path system = "/usr/lib/chromium";
  const fs::path driver = fs::path(KVARO_SOURCE_DIR) / "node_modules/playwright-core";
  if (!fs::exists(system / "chromium") || !fs::exists(driver / "browsers.json"))
    GTEST_SKIP() << "system chromium or node_modules/playwright-core missing";
  TempDir t;
  const fs::path copy = t.path / "chromium";
  fs::copy(system, copy, fs::copy_options::recursive);
  fs::create_directories(copy / "extensions");
  const fs::path info = t.path / "info", out = t.path / "programa";
  write_package_records(info, copy);
  fs::create_directories(out);
  const auto pin = [&] {
    const std::string cmd = std::string(BROWSER_PIN_TOOL) + " --out '" + out.string() + "' --root '" + copy.string() +
                            "' --driver '" + driver.string() + "' --dpkg-info '" + info.string() + "' > '" +
                            (t.path / "pin.txt").string() + "' 2>&1";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  ASSERT_EQ(pin(), 0) << read_file(t.path / "pin.txt");
  const std::string pinned = read_file(out / "build_info.json");
  EXPECT_EQ(ensure_pinned(PinRow::linux_system, out), copy / "chromium");
  write_file(copy / "extensions" / "planted.json", "{\"external_crx\": \"/tmp/x.crx\"}");
  EXPECT_EQ(code_of([&] { ensure_pinned(PinRow::linux_system, out); }), "browser_integrity_failed");
  ASSERT_EQ(pin(), 1);
  const std::string said = read_file(t.path / "pin.txt");
  EXPECT_NE(said.find("arquivo que nenhum pacote instalou: " + (copy / "extensions/planted.json").string()),
            std::string::npos)
      << said;
  EXPECT_EQ(read_file(out / "build_info.json"), pinned);
  EXPECT_EQ(code_of([&] { ensure_pinned(PinRow::linux_system, out); }), "browser_integrity_failed");
}

}  // namespace
}  // namespace kvaro::pinned
