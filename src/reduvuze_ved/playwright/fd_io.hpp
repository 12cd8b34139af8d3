#pragma once
// Whole-buffer reads and writes on a file descriptor, retried on EINTR.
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

}  // namespace kvaro::pw
