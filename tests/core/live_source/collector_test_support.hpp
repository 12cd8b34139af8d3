#pragma once
// Helpers of the collector tests: a log capture, raw HTTP exchanges on loopback
// and a Playtech round-over frame as the extension relays it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../runtime/test_support.hpp"

namespace kvaro::test {

// The records a logger receives from now on, as "LEVEL|message".
class LogCapture {
 public:
  explicit LogCapture(const std::string& logger) : handler_(capture(logger)) {}
  bool has(const std::string& text) const { return count(text) > 0; }
  // The lines that hold `text`.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& line : handler_->lines()) {
      // "LEVEL|name|message" without the name.
      const std::size_t first = line.find('|');
      const std::size_t second = line.find('|', first + 1);
      if ((line.substr(0, first + 1) + line.substr(second + 1)).find(text) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  std::shared_ptr<CapturingHandler> handler_;
};

// A server may answer and close before a test has sent its whole request (a refused
// body): the write then fails with EPIPE instead of ending the test process.
inline const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// A connected loopback socket (-1 when the connection failed).
inline int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes and gives the whole answer (read until the server closes).
inline std::string raw_exchange(int port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "connect failed";
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

inline std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// pt.live.game/gameRoundOver/1.0 with the winning number 26, and the same frame
// as the extension relays it.
inline constexpr unsigned char kPlaytechRoundOver26[] = {
    0x0a, 0x1e, 'p', 't', '.', 'l', 'i', 'v', 'e', '.', 'g', 'a', 'm', 'e',  '/',  'g',  'a',  'm',  'e',
    'R',  'o',  'u', 'n', 'd', 'O', 'v', 'e', 'r', '/', '1', '.', '0', 0x1a, 0x04, 0x0a, 0x02, 0x10, 0x7e};
inline const std::string kPlaytechCapture26 = "[b64]Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBAoCEH4=";

}  // namespace kvaro::test
