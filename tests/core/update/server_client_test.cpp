// The release server's transport: the failure table, the connection and
// certificate refusals, the time-out, the base address and the process-wide client.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <barrier>

#include <openssl/ssl.h>

#include "update_fixture.hpp"

namespace kvaro::test {
namespace {

using update::ServerClient;

struct StatusCase {
  const char* name;
  Answer answer;
  Json expected;
  int warnings;  // "API GET /app/latest → <status>" lines
};

TEST_F(UpdateTest, RequestClassifiesEveryAnswerAsTheFailureTableSays) {
  const std::vector<StatusCase> cases = {
      {"200 empty object", {200, "{}"}, {{"error", "Resposta inválida do servidor."}, {"status_code", 200}}, 0},
      {"200 array", {200, "[1, 2]"}, {{"error", "Resposta inválida do servidor."}, {"status_code", 200}}, 0},
      {"200 html",
       {200, "<html>oi</html>", "text/html"},
       {{"error", "Resposta inválida do servidor."}, {"status_code", 200}},
       0},
      {"404 detail", {404, R"({"detail": "Não encontrado"})"}, {{"error", "Não encontrado"}, {"status_code", 404}}, 1},
      {"404 detail before error", {404, R"({"detail": "A", "error": "B"})"}, {{"error", "A"}, {"status_code", 404}}, 1},
      {"400 error only", {400, R"({"error": "B"})"}, {{"error", "B"}, {"status_code", 400}}, 1},
      {"422 detail list",
       {422, R"({"detail": [{"loc": ["x"]}]})"},
       {{"error", "Dados inválidos. Verifique os campos informados."}, {"status_code", 422}},
       1},
      {"500 html", {500, "<html>erro</html>", "text/html"}, {{"error", "HTTP 500"}, {"status_code", 500}}, 1},
      {"500 array", {500, "[1]"}, {{"error", "Resposta inválida do servidor."}, {"status_code", 500}}, 0},
      {"429 retry 30",
       {429, R"({"error": "Calma"})", "application/json", {{"Retry-After", "30"}}},
       {{"error", "Calma Tente novamente em 30 segundos."}, {"status_code", 429}, {"retry_after", 30}},
       1},
      {"429 retry negative",
       {429, R"({"error": "Calma"})", "application/json", {{"Retry-After", "-5"}}},
       {{"error", "Calma"}, {"status_code", 429}, {"retry_after", 0}},
       1},
      {"429 retry date",
       {429, R"({"error": "Calma"})", "application/json", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
       {{"error", "Calma"}, {"status_code", 429}, {"retry_after", 0}},
       1},
      {"429 retry fraction",
       {429, R"({"error": "Calma"})", "application/json", {{"Retry-After", "1.5"}}},
       {{"error", "Calma"}, {"status_code", 429}, {"retry_after", 0}},
       1},
      {"429 no header",
       {429, R"({"error": "Calma"})"},
       {{"error", "Calma"}, {"status_code", 429}, {"retry_after", 0}},
       1},
      {"429 empty body",
       {429, "", "text/plain", {{"Retry-After", "7"}}},
       {{"error", "HTTP 429 Tente novamente em 7 segundos."}, {"status_code", 429}, {"retry_after", 7}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = capture("Kvaro.Server");
    service_.set_feed(c.answer);
    const auto [ok, data] = client()->_request("GET", "/app/latest");
    EXPECT_FALSE(ok);
    EXPECT_EQ(data, c.expected);
    const std::string warning = "WARNING|Kvaro.Server|API GET /app/latest → " + std::to_string(c.answer.status);
    EXPECT_EQ(log->count(warning), static_cast<std::size_t>(c.warnings));
  }
  service_.set_feed({200, R"({"a": 1})"});
  const auto [ok, data] =
      client()->_request("GET", "/app/latest", std::nullopt, std::map<std::string, std::string>{{"channel", "stable"}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(data, Json({{"a", 1}}));
  EXPECT_EQ(service_.requests().back(), "GET /app/latest?channel=stable");
}

TEST_F(UpdateTest, BaseAddressLosesItsTrailingSlashesAndAnEmptyOneTakesTheDefault) {
  ServerClient slashes(service_.base_url() + "///");
  EXPECT_EQ(slashes.api_url(), service_.base_url());
  service_.set_feed({200, R"({"a": 1})"});
  EXPECT_TRUE(slashes._request("GET", "/app/latest").first);
  EXPECT_EQ(service_.requests().back(), "GET /app/latest");
  EXPECT_EQ(ServerClient(std::string()).api_url(), update::API_URL());
  EXPECT_EQ(ServerClient().api_url(), update::API_URL());
}

TEST(UpdateBaseAddress, EnvironmentCountsOnlyInADevelopmentRun) {
  struct Case {
    std::map<std::string, std::string> env;
    bool frozen;
    std::string expected;
    bool warned;
  };
  const std::string def = update::DEFAULT_API_URL;
  const std::vector<Case> cases = {
      {{{"ARDELO_API_URL", "https://dev.example"}}, true, def, true},
      {{{"ARDELO_API_URL", "https://dev.example"}}, false, "https://dev.example", false},
      {{{"ARDELO_API_URL", ""}}, true, def, false},
      {{{"ARDELO_API_URL", ""}}, false, def, false},
      {{}, false, def, false},
  };
  for (const auto& c : cases) {
    auto log = capture("Kvaro.Server");
    EXPECT_EQ(update::_resolve_api_url(c.env, c.frozen), c.expected);
    const auto lines = log->lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "WARNING|Kvaro.Server|ARDELO_API_URL ignorado no build instalado."),
        c.warned ? 1 : 0);
  }
  EXPECT_EQ(def, "https://releases.invalid");
}

// A port on which nothing listens.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(UpdateTest, UnreachableServersAndRefusedCertificatesAreNoConnection) {
  struct Case {
    const char* name;
    CertKind kind;
    const char* reason;  // in the log's reason line
  };
  const Json no_connection = {{"error", "Sem conexão com o servidor. Verifique sua internet."}};
  for (const Case& c : {Case{"self-signed", CertKind::self_signed, "self-signed"},
                        Case{"expired", CertKind::expired, "expired"}, Case{"wrong host", CertKind::wrong_host, ""}}) {
    SCOPED_TRACE(c.name);
    ReleaseService bad(c.kind);
    bad.set_feed({200, R"({"a": 1})"});
    auto log = capture("Kvaro.Server");
    update::testonly::set_ca_file(bad.ca_file());  // its own test CA: only the certificate's fault counts
    ServerClient client(bad.base_url());
    const auto [ok, data] = client._request("GET", "/app/latest");
    EXPECT_FALSE(ok);
    EXPECT_EQ(data, no_connection);
    const auto lines = log->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR|Kvaro.Server|Sem conexão: " + bad.base_url()), 1);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) {
                             return l.rfind("WARNING|Kvaro.Server|Motivo: ", 0) == 0 &&
                                    l.find(c.reason) != std::string::npos;
                           }),
              lines.end())
        << ::testing::PrintToString(lines);
  }
  // The same certificates, trusted: the answer goes through.
  update::testonly::set_ca_file(service_.ca_file());
  service_.set_feed({200, R"({"a": 1})"});
  EXPECT_TRUE(ServerClient(service_.base_url())._request("GET", "/app/latest").first);

  ServerClient refused("https://localhost:" + std::to_string(closed_port()));
  const auto [ok, data] = refused._request("GET", "/app/latest");
  EXPECT_FALSE(ok);
  EXPECT_EQ(data, no_connection);  // no "status_code"
}

TEST_F(UpdateTest, SilentServerIsATimeOutNamingTheRequest) {
  // Accepts, reads the request and answers nothing until the client gives up.
  TlsServer silent(service_.certs(), [](Conn& c) {
    char buf[256];
    while (SSL_read(static_cast<SSL*>(c.ssl), buf, sizeof buf) > 0) {
    }
  });
  const std::string base = "https://localhost:" + std::to_string(silent.port());
  auto log = capture("Kvaro.Server");
  const auto [ok, data] = ServerClient(base)._request("GET", "/app/latest", std::nullopt, std::nullopt, 1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(data, Json({{"error", "Servidor não respondeu a tempo. Tente novamente."}}));
  const auto lines = log->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR|Kvaro.Server|Timeout: " + base + "/app/latest"), 1);
}

TEST_F(UpdateTest, AnInvalidAddressIsAnUnexpectedError) {
  auto log = capture("Kvaro.Server");
  const auto [ok, data] = ServerClient("ftp://x")._request("GET", "/app/latest");
  EXPECT_FALSE(ok);
  EXPECT_EQ(data["error"].get<std::string>().rfind("Erro inesperado: ", 0), 0u);
  EXPECT_EQ(data.size(), 1u);
  EXPECT_EQ(log->lines().back().rfind("ERROR|Kvaro.Server|Erro GET /app/latest: ", 0), 0u);
}

TEST_F(UpdateTest, HealthIsTrueOnlyFor200) {
  service_.set_health(200);
  EXPECT_TRUE(client()->check_server_health());
  service_.set_health(204);
  EXPECT_FALSE(client()->check_server_health());
  EXPECT_FALSE(ServerClient("https://localhost:" + std::to_string(closed_port())).check_server_health());
  EXPECT_EQ(service_.requests().back(), "GET /health");
}

TEST(UpdateScreen, ResolutionIsWidthByHeightOrUnknown) {
  const std::string r = ServerClient::_get_screen_resolution();
  const auto x = r.find('x');
  EXPECT_TRUE(r == "unknown" ||
              (x != std::string::npos && x > 0 && x + 1 < r.size() &&
               (r.substr(0, x) + r.substr(x + 1)).find_first_not_of("0123456789") == std::string::npos))
      << r;
}

}  // namespace
}  // namespace kvaro::test
