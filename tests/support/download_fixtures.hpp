#pragma once
// Test material for code that downloads and unpacks files: temporary folders,
// a ZIP writer with full control of the central directory, a test CA with leaf
// certificates, and a loopback HTTPS server that answers with scripted raw bytes.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvaro::test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed at the end.
struct TempDir {
  TempDir();
  ~TempDir();
  fs::path path;
};

void write_file(const fs::path& p, const std::string& bytes);
std::string read_file(const fs::path& p);

// One member of a ZIP made by the tests. `method` 0 stores, 8 deflates; any
// other value is written as stored bytes under that method number.
struct ZipEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint32_t external = 0;
  std::optional<std::uint32_t> declared_size;  // central directory's size, when not the data's
};
std::string make_zip(const std::vector<ZipEntry>& entries);
// Unix mode bits in external attributes.
inline std::uint32_t unix_attr(std::uint32_t mode) { return mode << 16; }

// ---- TLS ----
struct Certs {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};
enum class CertKind { good, wrong_host, expired, self_signed };
// A test CA and a server certificate for `host` (and 127.0.0.1) of the kind.
Certs make_certs(const std::string& host, CertKind kind);
// A test CA and one good server certificate for every name of `hosts`.
Certs make_certs(const std::vector<std::string>& hosts);

// One accepted connection: the request head as read, and raw writes.
struct Conn {
  std::string request;
  void* ssl = nullptr;
  bool write(const std::string& bytes);
};

// An HTTPS server on 127.0.0.1 (random port), serving connections one at a
// time with `handler`.
class TlsServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a free one).
  TlsServer(const Certs& certs, std::function<void(Conn&)> handler, int port = 0);
  ~TlsServer();
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void run();
  void* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::function<void(Conn&)> handler_;
  std::thread thread_;
};

// "HTTP/1.1 200 OK" with Content-Length and the body.
std::string ok_response(const std::string& body, const std::string& extra_headers = "");

}  // namespace kvaro::test
