#include "support/download_fixtures.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <csignal>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kvaro::test {

TempDir::TempDir() {
  unsigned char r[8];
  RAND_bytes(r, sizeof r);
  std::string name = "kvaro-pin-";
  for (unsigned char c : r) name += "0123456789abcdef"[c >> 4], name += "0123456789abcdef"[c & 15];
  path = fs::temp_directory_path() / name;
  fs::create_directories(path);
}
TempDir::~TempDir() {
  std::error_code ec;
  // Test trees may hold read-only folders; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- ZIP ----
namespace {
void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
std::string deflate_raw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string body, cd;
  for (const auto& e : entries) {
    const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    const std::string data = e.method == 8 ? deflate_raw(e.data) : e.data;
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const std::uint32_t usize = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
    std::string local = "PK\x03\x04";
    put16(local, 20), put16(local, e.flags), put16(local, e.method), put16(local, 0), put16(local, 0x21);
    put32(local, crc), put32(local, static_cast<std::uint32_t>(data.size())), put32(local, usize);
    put16(local, static_cast<unsigned>(e.name.size())), put16(local, 0);
    body += local + e.name + data;
    std::string c = "PK\x01\x02";
    put16(c, 3 << 8 | 20), put16(c, 20), put16(c, e.flags), put16(c, e.method), put16(c, 0), put16(c, 0x21);
    put32(c, crc), put32(c, static_cast<std::uint32_t>(data.size())), put32(c, usize);
    put16(c, static_cast<unsigned>(e.name.size())), put16(c, 0), put16(c, 0), put16(c, 0), put16(c, 0);
    put32(c, e.external), put32(c, offset);
    cd += c + e.name;
  }
  std::string eocd = "PK\x05\x06";
  put16(eocd, 0), put16(eocd, 0), put16(eocd, static_cast<unsigned>(entries.size())),
      put16(eocd, static_cast<unsigned>(entries.size()));
  put32(eocd, static_cast<std::uint32_t>(cd.size())), put32(eocd, static_cast<std::uint32_t>(body.size())),
      put16(eocd, 0);
  return body + cd + eocd;
}

// ---- certificates ----
namespace {
using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using Cert = std::unique_ptr<X509, void (*)(X509*)>;

Key new_key() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("extensão X509");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, const std::string& san,
              long not_before, long not_after, bool ca) {
  Cert c(X509_new(), X509_free);
  X509_set_version(c.get(), 2);
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), ++serial + static_cast<long>(time(nullptr) % 100000) * 100);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), not_before);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), not_after);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : c.get();
  if (ca) {
    add_ext(c.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c.get(), iss, NID_basic_constraints, "CA:FALSE");
    add_ext(c.get(), iss, NID_subject_alt_name, san);
    add_ext(c.get(), iss, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return c;
}

std::string pem_cert(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data;
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}
std::string pem_key(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data;
  const long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}
}  // namespace

namespace {
// The test CA and one leaf named `leaf_host` whose alternative names are `san`.
Certs issue_certs(const std::string& leaf_host, const std::string& san, CertKind kind) {
  const long day = 86400;
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Kvaro Test CA", nullptr, nullptr, "", -day, 30 * day, true);
  Key leaf_key = new_key();
  Certs out;
  out.ca_pem = pem_cert(ca.get());
  out.key_pem = pem_key(leaf_key.get());
  if (kind == CertKind::self_signed) {
    Cert self = new_cert(leaf_key.get(), leaf_host, nullptr, nullptr, san, -day, 30 * day, false);
    out.cert_pem = pem_cert(self.get());
  } else {
    const long nb = kind == CertKind::expired ? -10 * day : -day;
    const long na = kind == CertKind::expired ? -day : 30 * day;
    Cert leaf = new_cert(leaf_key.get(), leaf_host, ca.get(), ca_key.get(), san, nb, na, false);
    out.cert_pem = pem_cert(leaf.get());
  }
  return out;
}
}  // namespace

Certs make_certs(const std::string& host, CertKind kind) {
  const std::string leaf_host = kind == CertKind::wrong_host ? "wrong.example" : host;
  return issue_certs(leaf_host, "DNS:" + leaf_host, kind);
}

Certs make_certs(const std::vector<std::string>& hosts) {
  if (hosts.empty()) throw std::invalid_argument("make_certs: no host");
  std::string san;
  for (const auto& h : hosts) san += (san.empty() ? "DNS:" : ",DNS:") + h;
  return issue_certs(hosts.front(), san, CertKind::good);
}

// ---- TLS server ----
bool Conn::write(const std::string& bytes) {
  return SSL_write(static_cast<SSL*>(ssl), bytes.data(), static_cast<int>(bytes.size())) > 0;
}

TlsServer::TlsServer(const Certs& certs, std::function<void(Conn&)> handler, int port) : handler_(std::move(handler)) {
  // A client that refuses the answer closes its end; writing on must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  BIO* cb = BIO_new_mem_buf(certs.cert_pem.data(), static_cast<int>(certs.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(certs.key_pem.data(), static_cast<int>(certs.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A fixed port is taken again by the next server of the same test.
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

TlsServer::~TlsServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsServer::run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      Conn c;
      c.ssl = ssl;
      char buf[4096];
      while (c.request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        c.request.append(buf, static_cast<std::size_t>(n));
      }
      if (c.request.find("\r\n\r\n") != std::string::npos) handler_(c);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }
}

std::string ok_response(const std::string& body, const std::string& extra_headers) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
         "Connection: close\r\n\r\n" + body;
}

}  // namespace kvaro::test
