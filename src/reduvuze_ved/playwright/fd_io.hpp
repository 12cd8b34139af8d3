#pragma once
// Whole-buffer reads and writes on a file descriptor, retried on EINTR.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kvaro::pw {

// Repeats `op(done)` (a read or write of the rest) until `n` bytes have moved;
// false on an error or at end of file.
template <class Op>
bool move_all(Op op, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = op(done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

inline bool read_all(int fd, char* buf, std::size_t n) {
  return move_all([&](std::size_t done) { return ::read(fd, buf + done, n - done); }, n);
}

inline bool write_all(int fd, const char* buf, std::size_t n) {
  return move_all([&](std::size_t done) { return ::write(fd, buf + done, n - done); }, n);
}

// Waits until `fd` is ready for `events` or `wake_fd` is readable; false when
// woken (or on a poll failure), so a blocked transfer can be cut off from outside.
inline bool wait_ready(int fd, short events, int wake_fd) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int r = ::poll(p, wake_fd >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (wake_fd >= 0 && p[1].revents) return false;
    if (p[0].revents) return true;
  }
}

// Transfers on a non-blocking descriptor that wait for readiness in between and
// give up as soon as `wake_fd` becomes readable (or on an error or end of file).
template <class Op>
bool move_all_until_woken(int fd, short events, int wake_fd, Op op, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = op(done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, events, wake_fd)) {
        errno = ECANCELED;
        return false;
      }
      continue;
    }
    return false;
  }
  return true;
}

inline bool read_all_until_woken(int fd, char* buf, std::size_t n, int wake_fd) {
  return move_all_until_woken(
      fd, POLLIN, wake_fd, [&](std::size_t done) { return ::read(fd, buf + done, n - done); }, n);
}

inline bool write_all_until_woken(int fd, const char* buf, std::size_t n, int wake_fd) {
  return move_all_until_woken(
      fd, POLLOUT, wake_fd, [&](std::size_t done) { return ::write(fd, buf + done, n - done); }, n);
}

}  // namespace kvaro::pw
