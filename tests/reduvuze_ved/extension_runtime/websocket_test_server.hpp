#pragma once
// A minimal WebSocket server (RFC 6455) on 127.0.0.1 for the end-to-end test:
// it accepts connections, completes the opening handshake and sends each client
// the frames it was given, then keeps the connection open until it stops.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvaro::test {

class WebSocketTestServer {
 public:
  struct Message {
    bool binary = true;
    std::string payload;
  };
  explicit WebSocketTestServer(std::vector<Message> messages);
  ~WebSocketTestServer();
  int port() const { return port_; }
  int handshakes() const { return handshakes_.load(); }

 private:
  void serve();
  void handle(int fd);

  std::vector<Message> messages_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::mutex clients_mutex_;
  std::vector<int> client_fds_;
  std::vector<std::thread> client_threads_;
  std::thread thread_;
};

// The Sec-WebSocket-Accept value of a client key.
std::string websocket_accept(const std::string& key);

}  // namespace kvaro::test
