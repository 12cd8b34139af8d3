#pragma once
// The real program killed at one of its file replacements (a finished temporary file
// renamed over the file), with nothing of the program changed: a thread of this test
// traces every thread of the program (ptrace, syscall stops), looks at each rename onto
// `target`, reads what the renamed file holds, and at the first whose content `holds`
// sends the program SIGKILL, just before the rename (the file keeps what it held) or just
// after it (the new content in place, and nothing the program would write next). That
// lands a kill between two writes that follow each other too fast to be seen on disk.
//
// The program must be a child of this process (the tracer is then allowed under any
// ptrace scope). While it is traced, no other thread of the test may wait for it
// (waitpid): that would take the tracer's stops. Tracing ends with the kill, or when the
// object goes (every thread let go as it was). x86-64 and arm64 only, Linux 5.3 or later.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace kvaro::test {

class KillAtReplace {
 public:
  enum class When { before, after };
  using Holds = std::function<bool(const std::string& content)>;

  KillAtReplace(pid_t pid, const std::filesystem::path& target, Holds holds, When when)
      : pid_(pid),
        name_(target.filename()),
        folder_(std::filesystem::weakly_canonical(target.parent_path())),
        holds_(std::move(holds)),
        when_(when) {
    std::unique_lock lock(mutex_);
    if (pid_ <= 0) {
      // kill(0) or kill(-1) would reach other processes than the program.
      done_ = true;
      error_ = "nenhum programa a seguir";
      return;
    }
    thread_ = std::thread([this] { trace(); });
    // Every thread of the program is traced before the test goes on.
    cv_.wait(lock, [this] { return attached_ || done_; });
  }
  KillAtReplace(const KillAtReplace&) = delete;
  KillAtReplace& operator=(const KillAtReplace&) = delete;
  ~KillAtReplace() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Waits up to `limit` for the kill: whether it landed. Once it has, the tracing thread
  // has ended and let the program's threads go, so the program can be waited for.
  bool wait_killed(std::chrono::milliseconds limit) {
    bool ended = false;
    {
      std::unique_lock lock(mutex_);
      ended = cv_.wait_for(lock, limit, [this] { return done_; });
    }
    if (ended && thread_.joinable()) thread_.join();
    return ended && killed_;
  }
  // Why tracing ended without the kill ("" while it runs, or once it landed).
  std::string error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  // The system refuses this process the tracing of its own child (a sandbox that forbids
  // ptrace): the kill cannot be aimed here.
  bool not_permitted() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  struct Rename {
    long dir_from, dir_to;
    unsigned long from, to;
  };

  void finish(bool killed, const std::string& error) {
    std::lock_guard lock(mutex_);
    killed_ = killed;
    error_ = error;
    done_ = true;
    attached_ = true;
    cv_.notify_all();
  }

  // The rename a syscall entry makes, if it is one.
  static std::optional<Rename> rename_of(const __ptrace_syscall_info& info) {
    const auto* a = info.entry.args;
#ifdef SYS_rename
    if (info.entry.nr == SYS_rename) return Rename{AT_FDCWD, AT_FDCWD, a[0], a[1]};
#endif
    if (info.entry.nr == SYS_renameat || info.entry.nr == SYS_renameat2)
      return Rename{static_cast<int>(a[0]), static_cast<int>(a[2]), a[1], a[3]};
    return std::nullopt;
  }

  // A path the thread passed, read from its memory, made absolute from its folder.
  std::filesystem::path path_of(pid_t tid, long dir, unsigned long at) const {
    std::string text;
    char chunk[256];
    while (text.size() < 4096) {
      iovec local{chunk, sizeof chunk};
      iovec remote{reinterpret_cast<void*>(at + text.size()), sizeof chunk};
      const ssize_t n = ::process_vm_readv(tid, &local, 1, &remote, 1, 0);
      if (n <= 0) return {};
      const char* end = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<std::size_t>(n)));
      text.append(chunk, end ? static_cast<std::size_t>(end - chunk) : static_cast<std::size_t>(n));
      if (end) break;
    }
    const std::filesystem::path path(text);
    if (path.is_absolute()) return path;
    const std::string proc = "/proc/" + std::to_string(tid);
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::read_symlink(dir == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(dir), ec);
    return ec ? std::filesystem::path() : base / path;
  }

  bool onto_target(const std::filesystem::path& to) const {
    std::error_code ec;
    return to.filename() == name_ && std::filesystem::weakly_canonical(to.parent_path(), ec) == folder_ && !ec;
  }

  static std::string content_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Seizes every thread of the program, also those started meanwhile.
  bool attach(std::set<pid_t>& traced) {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (bool added = true; added;) {
      added = false;
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(tasks, ec)) {
        const pid_t tid = std::stoi(e.path().filename().string());
        if (traced.contains(tid)) continue;
        if (::ptrace(PTRACE_SEIZE, tid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE) != 0) {
          if (errno == ESRCH) continue;  // ended meanwhile
          if (errno != EPERM || traced.empty()) return false;
          // EPERM: a thread a traced one started is traced already.
        } else {
          ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
        }
        traced.insert(tid);
        added = true;
      }
      if (ec) return false;
    }
    return true;
  }

  void trace() {
    std::set<pid_t> traced;
    if (!attach(traced)) {
      const int error = errno;
      {
        std::lock_guard lock(mutex_);
        refused_ = traced.empty() && (error == EPERM || error == ENOSYS);
      }
      finish(false, std::string("ptrace: ") + std::strerror(error));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      attached_ = true;
      cv_.notify_all();
    }
    std::set<pid_t> renaming;  // the threads inside a rename onto the target that holds
    std::set<pid_t> letting_go;
    while (!traced.empty()) {
      int status = 0;
      const pid_t tid = ::waitpid(-1, &status, __WALL | __WNOTHREAD);
      if (tid < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        traced.erase(tid);
        continue;
      }
      if (!WIFSTOPPED(status)) continue;
      traced.insert(tid);
      const int sig = WSTOPSIG(status);
      const int event = status >> 16;
      // A signal for the program (not a stop of the tracing) is delivered as it came.
      const int deliver = sig != (SIGTRAP | 0x80) && event == 0 ? sig : 0;
      if (stop_) {
        // Let every thread go at its next stop.
        if (letting_go.empty())
          for (pid_t t : traced) ::ptrace(PTRACE_INTERRUPT, t, nullptr, nullptr);
        letting_go.insert(tid);
        ::ptrace(PTRACE_DETACH, tid, nullptr, deliver);
        traced.erase(tid);
        continue;
      }
      if (sig == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0) {
          if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            renaming.erase(tid);
            if (const std::optional<Rename> r = rename_of(info);
                r && onto_target(path_of(tid, r->dir_to, r->to)) &&
                holds_(content_of(path_of(tid, r->dir_from, r->from)))) {
              if (when_ == When::before) {
                ::kill(pid_, SIGKILL);  // the rename is never made
                finish(true, "");
                return;
              }
              renaming.insert(tid);
            }
          } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && renaming.erase(tid) && info.exit.rval == 0) {
            ::kill(pid_, SIGKILL);
            finish(true, "");
            return;
          }
        }
      }
      ::ptrace(PTRACE_SYSCALL, tid, nullptr, deliver);
    }
    finish(false, stop_ ? "" : "o programa terminou sem a gravação esperada");
  }

  const pid_t pid_;
  const std::filesystem::path name_, folder_;
  const Holds holds_;
  const When when_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool attached_ = false, done_ = false, killed_ = false, refused_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace kvaro::test
