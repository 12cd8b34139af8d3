#pragma once
// A minimal WebSocket server (RFC 6455) on 127.0.0.1 for the end-to-end test:
// it accepts connections, completes the opening handshake and sends each client
// the frames it was given, then keeps the connection open until it stops. A
// test may send more frames later to the clients whose request path begins
// with a given text (the fixture casino's dealer does so per table).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
  // Clients whose request path (with its query) begins with `path_prefix`.
  int clients_on(const std::string& path_prefix) const;
  // Waits until at least one such client has completed its handshake.
  bool wait_for_client(const std::string& path_prefix, std::chrono::milliseconds limit) const;
  // Sends `message` to every open client whose request path begins with
  // `path_prefix`; the number of clients it reached.
  int send_to(const std::string& path_prefix, const Message& message);
  // Cuts every open client whose request path begins with `path_prefix`, as a server
  // that went down: nothing sent to that path reaches anyone until a client connects
  // again. The number of clients cut.
  int drop_clients(const std::string& path_prefix);

 private:
  void serve();
  void handle(int fd);

  std::vector<Message> messages_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  mutable std::mutex clients_mutex_;  // also serialises every write to a client
  std::vector<int> client_fds_;
  std::vector<std::pair<int, std::string>> open_clients_;  // after the handshake: fd and request path
  mutable std::condition_variable clients_changed_;
  std::vector<std::thread> client_threads_;
  std::thread thread_;
};

// The Sec-WebSocket-Accept value of a client key.
std::string websocket_accept(const std::string& key);

}  // namespace kvaro::test
