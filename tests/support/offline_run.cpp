// The offline runner: runs one command with no way off the machine, for the
// browser window tests.
//
//   kvaro_offline_run [--] <command> [args...]
//
// The command runs inside util-linux `unshare --net --mount` (with
// `--map-root-user` when not root): a network namespace with only the loopback
// device up, and a mount namespace whose own /etc/hosts maps the fixture
// casino's public-form names (offline_site.hpp) to 127.0.0.1 and whose own
// /tmp/.X11-unix keeps X servers started inside apart from those outside (see
// private_x11_sockets). HOME is a fresh
// folder whose NSS database (sql:$HOME/.pki/nssdb, which chromium reads for
// trust) trusts a new test CA; that CA's certificate for both names lies in the
// folder named by KVARO_OFFLINE_TLS. The rest of the environment (DISPLAY,
// XAUTHORITY, ...) passes through. Exits with the command's status (128 + the
// signal when a signal ended it); the folder goes away afterwards.
#include <errno.h>
#include <net/if.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/download_fixtures.hpp"
#include "support/forwarded_child.hpp"
#include "support/offline_site.hpp"

namespace fs = std::filesystem;
using namespace kvaro::test;

namespace {

constexpr char kInside[] = "--inside";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "kvaro_offline_run: %s: %s\n", what.c_str(), strerror(errno));
  std::exit(125);
}

// Runs argv to its end; true when it exited with 0.
bool run(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void exec(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  die("exec " + args[0]);
}

// The command's own /tmp/.X11-unix. An X server started in here (a test's own
// Xvfb) cannot see the abstract sockets of the servers outside from this network
// namespace, takes a display number one of them holds, and would replace that
// server's socket file (and remove it on exit), cutting every other offline test
// off that display. The display DISPLAY names outside stays reachable through its
// socket, mounted in; a server in here skips that number.
void private_x11_sockets(const fs::path& work) {
  const fs::path dir = work / "x11", shared = "/tmp/.X11-unix";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
  std::error_code ec;
  fs::create_directories(shared, ec);
  const char* display = getenv("DISPLAY");
  if (display && display[0] == ':') {
    const std::string number(display + 1, strcspn(display + 1, "."));
    const fs::path outer = shared / ("X" + number);
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos && fs::is_socket(outer, ec)) {
      const fs::path inner = dir / ("X" + number);
      write_file(inner, "");
      if (mount(outer.c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) < 0) die("bind " + outer.string());
    }
  }
  // Recursive: the folder carries the socket mounted into it.
  if (mount(dir.c_str(), shared.c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0) die("bind " + shared.string());
}

// Inside the namespaces: loopback up, our hosts file over /etc/hosts, the X
// sockets' own folder, then the command.
[[noreturn]] void inside(const fs::path& work, const std::vector<std::string>& command) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) die("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) die("SIOCGIFFLAGS lo");
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(fd, SIOCSIFFLAGS, &ifr) < 0) die("SIOCSIFFLAGS lo");
  close(fd);
  if (mount((work / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) < 0) die("bind /etc/hosts");
  private_x11_sockets(work);
  setenv("HOME", (work / "home").c_str(), 1);
  setenv(OFFLINE_TLS_ENV, (work / "tls").c_str(), 1);
  exec(command);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == kInside) {
    if (args.size() < 4 || args[2] != "--") return 125;
    inside(args[1], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (!args.empty() && args[0] == "--") args.erase(args.begin());
  if (args.empty()) {
    std::fprintf(stderr, "usage: kvaro_offline_run [--] <command> [args...]\n");
    return 125;
  }

  std::string tmpl = (fs::temp_directory_path() / "kvaro-offline-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) die("mkdtemp");
  const fs::path work = tmpl;
  const fs::path tls = work / "tls", nssdb = work / "home" / ".pki" / "nssdb";
  fs::create_directories(tls);
  fs::create_directories(nssdb);
  const Certs certs = make_certs({OFFLINE_SHELL_HOST, OFFLINE_TABLE_HOST});
  write_file(tls / "ca.pem", certs.ca_pem);
  write_file(tls / "cert.pem", certs.cert_pem);
  write_file(tls / "key.pem", certs.key_pem);
  write_file(work / "hosts", std::string("127.0.0.1\tlocalhost ") + OFFLINE_SHELL_HOST + " " + OFFLINE_TABLE_HOST +
                                 "\n::1\tlocalhost ip6-localhost ip6-loopback\n");
  const std::string db = "sql:" + nssdb.string();
  if (!run({"certutil", "-N", "-d", db, "--empty-password"}) ||
      !run({"certutil", "-A", "-d", db, "-n", "Kvaro Test CA", "-t", "C,,", "-i", (tls / "ca.pem").string()})) {
    std::fprintf(stderr, "kvaro_offline_run: certutil failed (Debian libnss3-tools)\n");
    fs::remove_all(work);
    return 125;
  }

  // The second stage is this program again, by its path (/proc/self/exe would name unshare).
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> unshare = {"unshare", "--net", "--mount", "--propagation", "private"};
  if (geteuid() != 0) unshare.push_back("--map-root-user");
  unshare.insert(unshare.end(), {"--", self, kInside, work.string(), "--"});
  unshare.insert(unshare.end(), args.begin(), args.end());

  const int status = run_forwarding_signals(unshare, exec);
  std::error_code ec;
  if (status < 0) {
    fs::remove_all(work, ec);
    die("fork");
  }
  fs::remove_all(work, ec);
  return shell_exit_code(status);
}
