// The archive download over real HTTPS on 127.0.0.1: header rules, size and
// hash, deadline and cancel, and the server's certificate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reduvuze_ved/pinned_browser/download.hpp"
#include "reduvuze_ved/pinned_browser/manifest.hpp"
#include "support.hpp"

namespace kvaro::pinned {
namespace {

using namespace test;
using namespace std::chrono_literals;

const std::string kHost(kCftHost);

struct Target {
  TempDir dir;
  int fd;
  Target() { fd = ::open((dir.path / "archive.zip").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }
  ~Target() { ::close(fd); }
  off_t size() const {
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_size;
  }
};

// The download's result: "" for success, the reason code, or the check's text.
struct Outcome {
  std::string result;
  off_t kept = 0;
};

Outcome run_download(const Certs& certs, std::function<void(Conn&)> handler, const Json& pin, CancelCheck cancel = {},
                     std::chrono::seconds budget = kDownloadTimeout) {
  TlsServer server(certs, std::move(handler));
  TempDir ca;
  write_file(ca.path / "ca.pem", certs.ca_pem);
  HttpsOpener opener(HttpsOptions{(ca.path / "ca.pem").string(), {{kHost, "127.0.0.1"}}, server.port()});
  Target target;
  Outcome out;
  try {
    download_archive(pin, &opener, cancel, target.fd, budget);
  } catch (const BrowserBootstrapError& e) {
    out.result = e.reason_code();
  } catch (const BrowserValidationError& e) {
    out.result = e.what();
  } catch (const TransportError&) {
    out.result = "browser_download_failed";  // how ensure_pinned reports a transport failure
  }
  out.kept = target.size();
  return out;
}

Json pin_for(const std::string& body) {
  Json pin;
  pin["source"] = Json{{"url", std::string(kArchivePrefix) + "160.0.8195.19" + std::string(kArchiveSuffix)},
                       {"archive_sha256", sha256(body)},
                       {"archive_size_bytes", body.size()}};
  return pin;
}

const std::string kBody(200000, 'z');

TEST(Download, HeaderRulesStatusAndBody) {
  const Certs certs = make_certs(kHost, CertKind::good);
  const Json pin = pin_for(kBody);
  const std::string n = std::to_string(kBody.size());
  const std::string integrity = "browser_integrity_failed", failed = "browser_download_failed";
  struct Case {
    const char* what;
    std::string response;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"good", ok_response(kBody), ""},
      {"leading zeros", "HTTP/1.1 200 OK\r\nContent-Length: 000" + n + "\r\n\r\n" + kBody, ""},
      {"identity in capitals", ok_response(kBody, "Content-Encoding: IDENTITY\r\n"), ""},
      {"206", "HTTP/1.1 206 Partial Content\r\nContent-Length: " + n + "\r\n\r\n" + kBody, failed},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", failed},
      {"302", "HTTP/1.1 302 Found\r\nLocation: https://elsewhere.example/x\r\nContent-Length: 0\r\n\r\n", failed},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", failed},
      {"no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody, integrity},
      {"length twice", "HTTP/1.1 200 OK\r\nContent-Length: " + n + "\r\nContent-Length: " + n + "\r\n\r\n" + kBody,
       integrity},
      {"signed", "HTTP/1.1 200 OK\r\nContent-Length: +" + n + "\r\n\r\n" + kBody, integrity},
      {"letter", "HTTP/1.1 200 OK\r\nContent-Length: " + n + "a\r\n\r\n" + kBody, integrity},
      {"one more", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size() + 1) + "\r\n\r\n" + kBody + "z",
       integrity},
      {"gzip", ok_response(kBody, "Content-Encoding: gzip\r\n"), integrity},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", integrity},
      {"identity transfer", ok_response(kBody, "Transfer-Encoding: identity\r\n"), integrity},
      {"byte changed", ok_response(std::string(kBody.size() - 1, 'z') + "y"),
       "browser: tamanho/hash do ZIP divergente"},
      {"truncated", "HTTP/1.1 200 OK\r\nContent-Length: " + n + "\r\n\r\n" + kBody.substr(10), failed},
  };
  for (const auto& c : cases) {
    std::string request;
    const auto outcome = run_download(
        certs, [&](Conn& conn) { request = conn.request, conn.write(c.response); }, pin);
    EXPECT_EQ(outcome.result, c.result) << c.what;
    if (c.result.empty()) {
      EXPECT_EQ(outcome.kept, static_cast<off_t>(kBody.size())) << c.what;
      EXPECT_NE(request.find("Accept-Encoding: identity\r\n"), std::string::npos);
      EXPECT_EQ(request.rfind("GET /chrome-for-testing-public/160.0.8195.19/win64/chrome-win64.zip HTTP/1.1", 0), 0u);
    } else if (c.result != "browser: tamanho/hash do ZIP divergente" && std::string(c.what) != "truncated") {
      EXPECT_EQ(outcome.kept, 0) << c.what;
    }
  }
}

TEST(Download, ProxySettingsAreIgnored) {
  const Certs certs = make_certs(kHost, CertKind::good);
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::setenv(var, "http://127.0.0.1:9", 1);
  std::string request;
  const auto outcome = run_download(
      certs, [&](Conn& c) { request = c.request, c.write(ok_response(kBody)); }, pin_for(kBody));
  for (const char* var : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(var);
  EXPECT_EQ(outcome.result, "");
  // One coding asked for, and only identity.
  std::size_t count = 0;
  for (auto pos = request.find("Accept-Encoding"); pos != std::string::npos;
       pos = request.find("Accept-Encoding", pos + 1))
    ++count;
  EXPECT_EQ(count, 1u) << request;
}

TEST(Download, CertificatesAreChecked) {
  const Json pin = pin_for(kBody);
  for (CertKind kind : {CertKind::wrong_host, CertKind::expired, CertKind::self_signed}) {
    const auto outcome = run_download(
        make_certs(kHost, kind), [&](Conn& c) { c.write(ok_response(kBody)); }, pin);
    EXPECT_EQ(outcome.result, "browser_download_failed") << static_cast<int>(kind);
    EXPECT_EQ(outcome.kept, 0);
  }
  // The system CA store does not know the test CA either.
  const Certs good = make_certs(kHost, CertKind::good);
  TlsServer server(good, [&](Conn& c) { c.write(ok_response(kBody)); });
  HttpsOpener system_store(HttpsOptions{.resolve = {{kHost, "127.0.0.1"}}, .port = server.port()});
  Target target;
  EXPECT_THROW(download_archive(pin, &system_store, {}, target.fd), TransportError);
  EXPECT_EQ(target.size(), 0);
}

TEST(Download, DeadlineAndCancel) {
  const Certs certs = make_certs(kHost, CertKind::good);
  const Json pin = pin_for(kBody);
  const auto drip = [&](Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n");
    for (int i = 0; i < 40 && c.write(std::string(10, 'z')); ++i) std::this_thread::sleep_for(50ms);
  };
  const auto start = MonoClock::now();
  EXPECT_EQ(run_download(certs, drip, pin, {}, 1s).result, "browser_download_failed");
  EXPECT_LT(MonoClock::now() - start, 3s);

  std::atomic<int> polls{0};
  const auto outcome = run_download(certs, drip, pin, [&] { return ++polls > 8; });
  EXPECT_EQ(outcome.result, "session_changed");
  EXPECT_LT(outcome.kept, static_cast<off_t>(kBody.size()));
}

// A transport that hands over blocks of its own making.
class BlockOpener : public Opener {
 public:
  BlockOpener(std::string head_url, std::vector<std::string> blocks)
      : url_(std::move(head_url)), blocks_(std::move(blocks)) {}
  void fetch(const std::string&, const std::vector<std::pair<std::string, std::string>>&, std::chrono::seconds,
             const std::function<bool(const HttpHead&)>& on_head,
             const std::function<bool(const char*, std::size_t)>& on_block) override {
    HttpHead head{200, url_, {{"Content-Length", std::to_string(size_)}}};
    if (!on_head(head)) return;
    for (const auto& b : blocks_)
      if (!on_block(b.data(), b.size())) return;
  }
  std::size_t size_ = 0;

 private:
  std::string url_;
  std::vector<std::string> blocks_;
};

TEST(Download, StreamBoundsAndFinalAddress) {
  const std::string body(70000, 'q');
  const Json pin = pin_for(body);
  const std::string url = pin["source"]["url"];
  const auto run = [&](BlockOpener opener) {
    opener.size_ = body.size();
    Target target;
    try {
      download_archive(pin, &opener, {}, target.fd);
    } catch (const BrowserValidationError& e) {
      return std::string(e.what());
    } catch (const BrowserBootstrapError& e) {
      return e.reason_code();
    }
    return std::string();
  };
  EXPECT_EQ(run(BlockOpener(url, {body.substr(0, 65536), body.substr(65536)})), "");
  EXPECT_EQ(run(BlockOpener(url, {body.substr(0, 65537), body.substr(65537)})), "browser: stream inválido");
  EXPECT_EQ(run(BlockOpener(url, {body.substr(0, 65536), body.substr(65536), "x"})), "browser: stream excede o pin");
  EXPECT_EQ(run(BlockOpener(url, {body.substr(0, 100)})), "browser: tamanho/hash do ZIP divergente");
  EXPECT_EQ(run(BlockOpener("https://elsewhere.example/x.zip", {})), "browser_download_failed");
}

}  // namespace
}  // namespace kvaro::pinned
