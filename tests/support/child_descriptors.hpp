#pragma once
// What a test needs to prove that a process the program starts inherits none of its
// descriptors: a listening socket opened the way a library opens one (without
// close-on-exec), the processes below a process, and their descriptors compared with
// that process's own. Header-only, Linux's /proc.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kvaro::test {

// A socket listening on 127.0.0.1 (a free port), not close-on-exec; -1 on failure.
inline int plain_listening_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The processes below `root` (its children, theirs, ...), found by their parents.
inline std::vector<pid_t> descendants_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const std::size_t close = stat.rfind(')');
    char state = 0;
    int parent = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> out;
  for (std::vector<pid_t> todo{root}; !todo.empty();) {
    const pid_t next = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(next); it != end; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

// What each descriptor of process `pid` above its standard streams refers to
// ("socket:[inode]", "pipe:[inode]", a path), by number; empty for a process gone.
inline std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const int fd = std::stoi(e.path().filename().string());
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(e.path(), gone).string();
    if (fd > 2 && !gone) out.emplace(fd, target);
  }
  return out;
}

// The descriptors of `root` (its sockets and pipes, and its files below `own_dir`)
// that a process below it also holds, one "<pid> <fd> -> <target>" each: a process
// the program starts must inherit none of them.
inline std::vector<std::string> inherited_descriptors(pid_t root, const std::filesystem::path& own_dir = {}) {
  std::map<std::string, int> ours;
  for (const auto& [fd, target] : descriptors_of(root)) {
    const bool own_file = !own_dir.empty() && target.rfind(own_dir.string() + "/", 0) == 0;
    if (target.rfind("socket:", 0) == 0 || target.rfind("pipe:", 0) == 0 || own_file) ours.emplace(target, fd);
  }
  std::vector<std::string> out;
  for (const pid_t child : descendants_of(root)) {
    for (const auto& [fd, target] : descriptors_of(child))
      if (ours.count(target)) out.push_back(std::to_string(child) + " " + std::to_string(fd) + " -> " + target);
  }
  return out;
}

}  // namespace kvaro::test
