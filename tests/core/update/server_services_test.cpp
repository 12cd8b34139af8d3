// The server client's help-desk, settings and shared-template calls against the
// release service fixture over TLS: the routes, the exact bodies, the id as one path
// segment, the transport's failure texts, and no ticket text in the log.
#include <string>
#include <vector>

#include "update_fixture.hpp"

namespace kvaro::test {
namespace {

class ServerServices : public UpdateTest {};

TEST_F(ServerServices, HelpDeskCallsSendTheirRoutesAndBodies) {
  const auto log = capture("Kvaro.Server");
  service_.set_route("GET", "/support/tickets", Answer{200, R"({"tickets": [{"id": 1}]})"});
  const auto [ok, data] = client()->support_list_tickets();
  ASSERT_TRUE(ok) << data.dump();
  EXPECT_EQ(data, Json::parse(R"({"tickets": [{"id": 1}]})"));

  const std::string subject = "[exec touch pwned] {$y} \\ \xF0\x9F\x8E\xB0";  // with a non-BMP character
  EXPECT_TRUE(client()->support_create_ticket(subject, "linha 1\nlinha 2", "alta").first);
  EXPECT_TRUE(client()->support_add_ticket_message(Json(17), "oi").first);
  EXPECT_TRUE(client()->support_add_ticket_message(Json("a/b ?%.é"), "oi").first);
  EXPECT_TRUE(client()->support_add_ticket_message(Json(".."), "oi").first);

  const auto got = service_.received();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].method + " " + got[0].target, "GET /support/tickets");
  EXPECT_EQ(got[1].method + " " + got[1].target, "POST /support/tickets");
  EXPECT_EQ(Json::parse(got[1].body),
            (Json{{"subject", subject}, {"message", "linha 1\nlinha 2"}, {"priority", "alta"}}));
  EXPECT_EQ(got[2].target, "/support/tickets/17/messages");
  EXPECT_EQ(Json::parse(got[2].body), (Json{{"message", "oi"}}));
  EXPECT_EQ(got[3].target, "/support/tickets/a%2Fb%20%3F%25.%C3%A9/messages");
  EXPECT_EQ(got[4].target, "/support/tickets/%2E%2E/messages");
  for (const std::string& line : log->lines()) EXPECT_EQ(line.find("pwned"), std::string::npos) << line;
}

TEST_F(ServerServices, FailuresComeAsTheTransportsTexts) {
  // (route answer, expected "error")
  const std::vector<std::pair<Answer, std::string>> cases{
      {Answer{404, R"({"detail": "Chamado não encontrado"})"}, "Chamado não encontrado"},
      {Answer{500, "<html>"}, "HTTP 500"},
      {Answer{200, R"([{"id": 1}])"}, "Resposta inválida do servidor."},
      {Answer{200, "{}"}, "Resposta inválida do servidor."},
  };
  for (const auto& [answer, error] : cases) {
    service_.set_route("POST", "/support/tickets/9/messages", answer);
    const auto [ok, data] = client()->support_add_ticket_message(Json(9), "texto");
    EXPECT_FALSE(ok);
    EXPECT_EQ(data.value("error", ""), error) << answer.body;
  }
}

TEST_F(ServerServices, SettingsAndTemplatesRoutes) {
  service_.set_route("GET", "/settings", Answer{200, R"({"strategies": {"stop_loss_pct": "5,00"}})"});
  service_.set_route("GET", "/templates/shared", Answer{200, R"({"templates": {"5": {"url": "pending://x"}}})"});
  EXPECT_EQ(client()->load_cloud_settings().second["strategies"]["stop_loss_pct"], "5,00");
  EXPECT_TRUE(client()->save_cloud_settings(Json{{"delay_after_result", 2.0}}, Json{{"recovery_wait", "3"}}).first);
  EXPECT_TRUE(client()->get_shared_templates().second.contains("templates"));
  const auto got = service_.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].method + " " + got[1].target, "PUT /settings");
  EXPECT_EQ(Json::parse(got[1].body),
            (Json{{"calibration", {{"delay_after_result", 2.0}}}, {"strategies", {{"recovery_wait", "3"}}}}));
  EXPECT_EQ(got[2].target, "/templates/shared");
}

}  // namespace
}  // namespace kvaro::test
