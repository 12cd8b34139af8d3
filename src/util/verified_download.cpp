#include "util/verified_download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <regex>
#include <system_error>

#include <httplib.h>

#include "util/close_on_exec.hpp"
#include "util/deadline_watch.hpp"
#include "util/digest.hpp"
#include "util/files.hpp"

namespace kvaro {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct UrlParts {
  std::string host;
  int port = 443;
  std::string target;
};

UrlParts split_https(const std::string& url) {
  static const std::string scheme = "https://";
  if (url.compare(0, scheme.size(), scheme) != 0) throw TransportError("endereço não HTTPS");
  const std::string rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  UrlParts u;
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (authority.empty() || authority.find('@') != std::string::npos) throw TransportError("endereço inválido");
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos) {
    try {
      u.port = std::stoi(authority.substr(colon + 1));
    } catch (const std::exception&) {
      throw TransportError("porta inválida");
    }
    authority = authority.substr(0, colon);
  }
  u.host = authority;
  return u;
}

void write_block(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write download");
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

[[noreturn]] void refused(DownloadRefused::Kind kind, const std::string& text) { throw DownloadRefused(kind, text); }

// The head must announce exactly the expected body, plainly.
void check_head(const HttpHead& head, const ExpectedFile& expected) {
  using Kind = DownloadRefused::Kind;
  if (head.status != 200 || head.final_url != expected.url) refused(Kind::bad_answer, "resposta não é 200 do endereço");
  static const std::regex digits("[0-9]+");
  const auto lengths = head.get_all("Content-Length");
  if (lengths.size() != 1 || !std::regex_match(lengths[0], digits))
    refused(Kind::bad_head, "Content-Length ausente/inválido");
  const std::string& cl = lengths[0];
  const auto first = cl.find_first_not_of('0');
  const std::string trimmed = first == std::string::npos ? "0" : cl.substr(first);
  if (trimmed != std::to_string(expected.size)) refused(Kind::bad_head, "Content-Length divergente");
  const auto coding = head.get_all("Content-Encoding");
  if (coding.size() > 1 || (coding.size() == 1 && lower_ascii(coding[0]) != "identity"))
    refused(Kind::bad_head, "Content-Encoding não permitido");
  if (!head.get_all("Transfer-Encoding").empty()) refused(Kind::bad_head, "Transfer-Encoding não permitido");
}

}  // namespace

std::vector<std::string> HttpHead::get_all(std::string_view name) const {
  std::vector<std::string> out;
  const std::string want = lower_ascii(name);
  for (const auto& [k, v] : headers)
    if (lower_ascii(k) == want) out.push_back(v);
  return out;
}

void HttpsOpener::fetch(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                        std::chrono::seconds timeout, const std::function<bool(const HttpHead&)>& on_head,
                        const std::function<bool(const char*, std::size_t)>& on_block) {
  const UrlParts u = split_https(url);
  httplib::SSLClient client(u.host, options_.port.value_or(u.port));
  // Certificate chain and host name, against the CA store named here only.
  client.enable_server_certificate_verification(true);
  client.set_ca_cert_path(options_.ca_file.c_str());
  if (!options_.resolve.empty()) client.set_hostname_addr_map(options_.resolve);
  client.set_follow_location(false);
  client.set_decompress(false);
  client.set_keep_alive(false);
  // The library opens its socket without close-on-exec.
  client.set_socket_options([](socket_t sock) { set_close_on_exec(sock); });
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  bool head_delivered = false;
  const auto deliver_head = [&](const httplib::Response& res) {
    head_delivered = true;
    HttpHead head;
    head.status = res.status;
    head.final_url = url;  // redirects are never followed
    for (const auto& [k, v] : res.headers) head.headers.emplace_back(k, v);
    return on_head(head);
  };
  bool deadline_passed = false;
  const auto result = [&] {
    std::optional<DeadlineWatch> watch;
    if (options_.deadline) watch.emplace(*options_.deadline, [&client] { client.stop(); });
    auto r = client.Get(u.target, h, deliver_head, [&](const char* data, std::size_t n) {
      // Blocks still buffered when the deadline passed are not taken either.
      return !(watch && watch->fired()) && on_block(data, n);
    });
    deadline_passed = watch && watch->fired();
    return r;
  }();
  if (deadline_passed) throw TransportError("download falhou: tempo total esgotado");
  if (!result && result.error() != httplib::Error::Canceled)
    throw TransportError("download falhou: " + httplib::to_string(result.error()));
  // The library skips the head callback for an answer without a body (204):
  // the caller still judges its status.
  if (result && !head_delivered) deliver_head(*result);
}

void verified_download(const ExpectedFile& expected, Opener& opener, const DownloadCheckpoint& checkpoint,
                       int target_fd) {
  using Kind = DownloadRefused::Kind;
  const auto check = [&] {
    if (checkpoint) checkpoint();
  };
  check();

  // The callbacks answer false to stop the transfer; what stopped it is
  // thrown once the transport has returned.
  std::exception_ptr failure;
  bool head_seen = false;
  std::uint64_t received = 0;
  Sha256 md;

  const auto on_head = [&](const HttpHead& head) -> bool {
    try {
      head_seen = true;
      check();
      check_head(head, expected);
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  };
  const auto on_block = [&](const char* data, std::size_t n) -> bool {
    try {
      check();
      if (n > kDownloadBlock) refused(Kind::oversize_block, "bloco maior que o limite");
      if (n == 0) return true;
      received += n;
      if (received > expected.size) refused(Kind::exceeds_size, "mais bytes que o esperado");
      md.update(data, n);
      write_block(target_fd, data, n);
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  };
  opener.fetch(expected.url, {{"Accept-Encoding", "identity"}}, kReceiveTimeout, on_head, on_block);
  if (failure) std::rethrow_exception(failure);
  if (!head_seen) throw TransportError("resposta sem cabeçalho");
  check();

  const std::string got = md.hex_digest();
  if (received != expected.size || got != expected.sha256) refused(Kind::mismatch, "tamanho/hash divergente");
  try {
    sync_fd(target_fd, "download");
  } catch (const FileError& e) {
    throw std::system_error(e.error_number(), std::generic_category(), "fsync download");
  }
  struct stat st {};
  if (::fstat(target_fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "fstat download");
  if (static_cast<std::uint64_t>(st.st_size) != expected.size) refused(Kind::short_file, "arquivo incompleto");
  check();
}

}  // namespace kvaro
