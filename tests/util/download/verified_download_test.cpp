// The verified download over real HTTPS on 127.0.0.1, seen by a caller other
// than the pinned browser: each refusal arrives as its kind, and whatever the
// checkpoint throws arrives unchanged. The header rules, certificates and
// stream bounds are proven through the pinned browser's own tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/download_fixtures.hpp"
#include "util/digest.hpp"
#include "util/verified_download.hpp"

namespace kvaro {
namespace {

using test::CertKind;
using test::Certs;
using test::Conn;
using test::make_certs;
using test::ok_response;
using test::TempDir;
using test::TlsServer;

const std::string kHost = "files.example.test";
const std::string kUrl = "https://" + kHost + "/release/app.zip";
const std::string kBody(150000, 'u');

struct Outcome {
  std::string result;  // "" for a good download, else the refusal's kind or the error's name
  std::string kept;    // the target file's bytes afterwards
};

Outcome run(const std::string& response, const ExpectedFile& expected, const DownloadCheckpoint& checkpoint = {}) {
  const Certs certs = make_certs(kHost, CertKind::good);
  TlsServer server(certs, [&](Conn& c) { c.write(response); });
  TempDir dir;
  test::write_file(dir.path / "ca.pem", certs.ca_pem);
  HttpsOpener opener(HttpsOptions{(dir.path / "ca.pem").string(), {{kHost, "127.0.0.1"}}, server.port()});
  const auto target = dir.path / "download";
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  Outcome out;
  try {
    verified_download(expected, opener, checkpoint, fd);
  } catch (const DownloadRefused& e) {
    out.result = "refused " + std::to_string(static_cast<int>(e.kind()));
  } catch (const TransportError&) {
    out.result = "transport";
  } catch (const std::logic_error& e) {
    out.result = std::string("checkpoint ") + e.what();
  }
  ::close(fd);
  out.kept = test::read_file(target);
  return out;
}

std::string refused(DownloadRefused::Kind kind) { return "refused " + std::to_string(static_cast<int>(kind)); }

TEST(VerifiedDownload, GoodFileSizeAndHashRefusals) {
  using Kind = DownloadRefused::Kind;
  const ExpectedFile good{kUrl, kBody.size(), sha256_hex(kBody)};
  struct Case {
    const char* what;
    std::string response;
    ExpectedFile expected;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"good", ok_response(kBody), good, ""},
      {"announced size is not the expected one", ok_response(kBody + "u"), good, refused(Kind::bad_head)},
      {"one byte changed", ok_response(std::string(kBody.size() - 1, 'u') + "v"), good, refused(Kind::mismatch)},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", good, refused(Kind::bad_answer)},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.response, c.expected);
    EXPECT_EQ(out.result, c.result) << c.what;
    if (c.result.empty()) {
      EXPECT_EQ(out.kept, kBody) << c.what;
    } else if (c.result != refused(Kind::mismatch)) {
      EXPECT_EQ(out.kept, "") << c.what;  // refused on the head: nothing written
    }
  }
}

TEST(VerifiedDownload, CheckpointErrorsReachTheCallerUnchanged) {
  const ExpectedFile good{kUrl, kBody.size(), sha256_hex(kBody)};
  // Thrown before the request, on the head, and on a block of the body.
  for (int stop_at : {1, 2, 3}) {
    int calls = 0;
    const Outcome out = run(ok_response(kBody), good, [&] {
      if (++calls == stop_at) throw std::invalid_argument("stop");
    });
    EXPECT_EQ(out.result, "checkpoint stop") << stop_at;
    EXPECT_LT(out.kept.size(), kBody.size()) << stop_at;
  }
}

}  // namespace
}  // namespace kvaro
