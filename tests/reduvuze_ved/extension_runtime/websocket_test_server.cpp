#include "websocket_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kvaro::test {
namespace {

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One unmasked, final server frame.
std::string frame(bool binary, const std::string& payload) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | (binary ? 0x2 : 0x1)));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(126);
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  return out + payload;
}

}  // namespace

std::string websocket_accept(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

WebSocketTestServer::WebSocketTestServer(std::vector<Message> messages) : messages_(std::move(messages)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("websocket test server: no port");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

WebSocketTestServer::~WebSocketTestServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  {
    std::lock_guard lock(clients_mutex_);
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : client_threads_) t.join();
  for (int fd : client_fds_) ::close(fd);
  ::close(listen_fd_);
}

void WebSocketTestServer::serve() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(clients_mutex_);
    client_fds_.push_back(fd);
    client_threads_.emplace_back([this, fd] { handle(fd); });
  }
}

void WebSocketTestServer::handle(int fd) {
  std::string request;
  char buf[2048];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  const std::string field = "Sec-WebSocket-Key:";
  std::size_t at = request.find(field);
  if (at == std::string::npos) return;
  at += field.size();
  while (request[at] == ' ') ++at;
  const std::string key = request.substr(at, request.find("\r\n", at) - at);
  const std::size_t path_at = request.find(' ') + 1;
  const std::string path = request.substr(path_at, request.find(' ', path_at) - path_at);
  const std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      websocket_accept(key) + "\r\n\r\n";
  {
    std::lock_guard lock(clients_mutex_);
    if (!write_all(fd, answer)) return;
    ++handshakes_;
    for (const Message& m : messages_) {
      if (!write_all(fd, frame(m.binary, m.payload))) return;
    }
    open_clients_.emplace_back(fd, path);
  }
  clients_changed_.notify_all();
  // Keep the socket open; whatever the client sends is read and dropped.
  while (!stopping_ && ::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  std::lock_guard lock(clients_mutex_);
  std::erase_if(open_clients_, [fd](const auto& c) { return c.first == fd; });
}

int WebSocketTestServer::clients_on(const std::string& path_prefix) const {
  std::lock_guard lock(clients_mutex_);
  int n = 0;
  for (const auto& [fd, path] : open_clients_) n += path.rfind(path_prefix, 0) == 0 ? 1 : 0;
  return n;
}

bool WebSocketTestServer::wait_for_client(const std::string& path_prefix, std::chrono::milliseconds limit) const {
  std::unique_lock lock(clients_mutex_);
  return clients_changed_.wait_for(lock, limit, [&] {
    for (const auto& [fd, path] : open_clients_)
      if (path.rfind(path_prefix, 0) == 0) return true;
    return false;
  });
}

int WebSocketTestServer::send_to(const std::string& path_prefix, const Message& message) {
  std::lock_guard lock(clients_mutex_);
  int n = 0;
  for (const auto& [fd, path] : open_clients_) {
    if (path.rfind(path_prefix, 0) == 0 && write_all(fd, frame(message.binary, message.payload))) ++n;
  }
  return n;
}

int WebSocketTestServer::drop_clients(const std::string& path_prefix) {
  std::lock_guard lock(clients_mutex_);
  int n = 0;
  for (const auto& [fd, path] : open_clients_) {
    if (path.rfind(path_prefix, 0) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);  // its thread ends and closes nothing else
    ++n;
  }
  std::erase_if(open_clients_, [&](const auto& c) { return c.second.rfind(path_prefix, 0) == 0; });
  return n;
}

}  // namespace kvaro::test
