// Answers a hostile server gives, against a TLS server of the test's own on
// 127.0.0.1: documents nested to overflow a stack, bodies without end, and
// bytes trickled so that no single wait runs out. Each ends with the failure
// table's texts, within the request's limit.
#include <openssl/ssl.h>

#include "core/update/server_answer.hpp"
#include "update_fixture.hpp"
#include "util/json_input.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::test {
namespace {

using update::ServerClient;

std::string nested_arrays(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A route of the client and the call that reaches it.
struct Route {
  const char* name;
  std::string method, path;
  std::function<update::RequestResult(ServerClient&)> call;
};

std::vector<Route> get_routes() {
  return {
      {"release feed", "GET", "/app/latest", [](ServerClient& c) { return c._request("GET", "/app/latest"); }},
      {"help desk list", "GET", "/support/tickets", [](ServerClient& c) { return c.support_list_tickets(); }},
      {"stored settings", "GET", "/settings", [](ServerClient& c) { return c.load_cloud_settings(); }},
  };
}

const Json kInvalid200 = {{"error", "Resposta inválida do servidor."}, {"status_code", 200}};
const Json kTimeout = {{"error", "Servidor não respondeu a tempo. Tente novamente."}};

TEST_F(UpdateTest, DeeplyNestedAnswersAreRefusedOnEveryRoute) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"100,000 nested arrays", 200, nested_arrays(100000), false},
      {"deep inside an object", 200, R"({"tickets": )" + nested_arrays(100000) + "}", false},
      {"deep error detail", 500, R"({"detail": )" + nested_arrays(100000) + "}", false},
      {"one level past the bound", 200, R"({"a": )" + nested_arrays(kMaxInputJsonDepth) + "}", false},
      {"at the bound", 200, R"({"a": )" + nested_arrays(kMaxInputJsonDepth - 1) + "}", true},
  };
  for (const auto& route : get_routes()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route.name) + ": " + c.name);
      const Answer answer{c.status, c.body};
      if (route.path == "/app/latest")
        service_.set_feed(answer);
      else
        service_.set_route(route.method, route.path, answer);
      const auto [ok, data] = route.call(*client());
      EXPECT_EQ(ok, c.accepted);
      if (!c.accepted) {
        EXPECT_EQ(data, (Json{{"error", "Resposta inválida do servidor."}, {"status_code", c.status}}));
      }
    }
  }
  // The start-up check takes the same road and reports the feed's failure.
  service_.set_feed({200, nested_arrays(100000)});
  EXPECT_EQ(client()->check_update(), (update::RequestResult{false, kInvalid200}));
}

// A server that answers 200 with `head_extra` and then streams zeros in
// blocks until the client hangs up, counting what it wrote.
struct EndlessServer {
  explicit EndlessServer(const Certs& certs, std::string head_extra = "")
      : server(certs, [this, head = std::move(head_extra)](Conn& c) {
          if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + head + "Connection: close\r\n\r\n["))
            return;
          const std::string block(65536, '0');
          const auto end = steady_now() + std::chrono::seconds(20);
          while (steady_now() < end && c.write(block)) written += block.size();
        }) {}
  std::atomic<std::size_t> written{0};
  TlsServer server;
};

TEST_F(UpdateTest, AnswersBeyondTheirRoutesSizeAreRefusedUnread) {
  struct Case {
    const char* name;
    std::string head;
  };
  for (const Case& c : {Case{"no length", ""}, Case{"a length of 512 MB", "Content-Length: 536870912\r\n"}}) {
    for (const auto& route : get_routes()) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.name);
      EndlessServer endless(service_.certs(), c.head);
      ServerClient direct("https://localhost:" + std::to_string(endless.server.port()));
      const auto started = steady_now();
      const auto [ok, data] = route.call(direct);
      EXPECT_FALSE(ok);
      EXPECT_EQ(data, kInvalid200);
      EXPECT_LT(steady_now() - started, std::chrono::seconds(5));
      const std::size_t cap = update::answer_size_cap(route.method, route.path);
      // The socket's buffers aside, no more than the cap went over the wire.
      EXPECT_LT(endless.written.load(), cap + 8 * 1024 * 1024);
    }
  }
  // A help-desk list of 3 MB is a list the client takes.
  Json tickets = Json::array();
  for (int i = 0; i < 3000; ++i) tickets.push_back({{"id", i}, {"message", std::string(1000, 'x')}});
  service_.set_route("GET", "/support/tickets", Answer{200, Json{{"tickets", tickets}}.dump()});
  EXPECT_TRUE(client()->support_list_tickets().first);
}

TEST_F(UpdateTest, TrickledAnswersEndAtTheWholeRequestsTimeOut) {
  // One byte every 300 ms: each wait is short, the whole never ends.
  const auto trickle = [](Conn& c, const std::string& bytes) {
    for (char b : bytes) {
      if (!c.write(std::string(1, b))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  };
  struct Case {
    const char* name;
    std::string head, body;  // sent at once, then trickled
  };
  const std::string body = R"({"tickets": [)" + std::string(200, ' ') + "]}";
  const std::vector<Case> cases = {
      {"trickled body", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body},
      {"trickled head", "", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Pad: " + std::string(200, 'a') + "\r\n\r\n{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer slow(service_.certs(), [&](Conn& conn) {
      if (c.head.empty() || conn.write(c.head)) trickle(conn, c.body);
    });
    auto log = capture("Kvaro.Server");
    const std::string base = "https://localhost:" + std::to_string(slow.port());
    const auto started = steady_now();
    const auto [ok, data] = ServerClient(base)._request("GET", "/support/tickets", std::nullopt, std::nullopt, 2);
    const auto took = steady_now() - started;
    EXPECT_FALSE(ok);
    EXPECT_EQ(data, kTimeout);
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_EQ(log->count("ERROR|Kvaro.Server|Timeout: " + base + "/support/tickets"), 1u);
  }
}

}  // namespace
}  // namespace kvaro::test
