#pragma once
// Close-on-exec for a descriptor that a library opened without it (Asio's and
// cpp-httplib's sockets): no process the program starts may inherit it.
#include <fcntl.h>

namespace kvaro {

// False, with errno set, when the flag could not be read or set.
inline bool set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace kvaro
