// The verified download: what the server sends against what the signed
// record says, the progress it reports, and nothing left after a failure.
#include "update_fixture.hpp"

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;

const std::string kSuffix = update::platform_row().installer_suffix;
const std::string kPath = "/releases/Kvaro-Setup-4.9.9" + kSuffix;

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path());
  return out;
}

struct Progress {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  update::ProgressCallback callback() {
    return [this](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); };
  }
};

TEST_F(UpdateTest, ExactBodyIsVerifiedNamedAndRememberedWithWholeChunkProgress) {
  const Json release = service_.publish("4.9.9", installer_bytes(200000));
  TempDir save;
  Progress progress;
  const auto [ok, path] = client()->download_update(save.path, progress.callback());
  ASSERT_TRUE(ok) << path;
  const fs::path installer(path);
  EXPECT_TRUE(installer.is_absolute());
  EXPECT_EQ(installer.filename(), "Kvaro-Setup-4.9.9" + kSuffix);
  EXPECT_EQ(installer.parent_path().parent_path(), save.path);
  EXPECT_EQ(installer.parent_path().filename().string().rfind("kvaro-update-", 0), 0u);
  EXPECT_EQ(entries(save.path), (std::vector<fs::path>{installer.parent_path(), installer}));
  EXPECT_EQ(read_file(installer), *installer_bytes(200000));
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(progress.calls, (std::vector<P>{{65536, 200000}, {131072, 200000}, {196608, 200000}, {200000, 200000}}));
  EXPECT_EQ(client()->verified_downloads(), (std::map<std::string, Json>{{path, release}}));
}

TEST_F(UpdateTest, DigestPublishedInCapitalsMatches) {
  const auto body = installer_bytes(5000);
  Json record = service_.record("4.9.9", *body);
  std::string sha = record["sha256"];
  for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  record["sha256"] = sha;
  service_.set_feed({200, service_.key().sign(record).dump()});
  service_.set_file(kPath, body);
  TempDir save;
  EXPECT_TRUE(client()->download_update(save.path).first);
}

TEST_F(UpdateTest, EveryWrongAnswerFailsAndLeavesNothing) {
  const std::string prefix = "Erro ao baixar atualização: ";
  const std::string integrity = prefix + "Integridade inválida: tamanho ou SHA256 não confere";
  const std::string refused = prefix + "Servidor de download indisponível ou redirecionamento recusado";
  const auto body = installer_bytes(150000);
  auto longer = std::make_shared<std::string>(*body + "x");
  auto shorter = std::make_shared<std::string>(body->substr(0, body->size() - 1));
  auto changed = std::make_shared<std::string>(*body);
  (*changed)[100000] = static_cast<char>((*changed)[100000] ^ 1);
  struct Case {
    const char* name;
    std::shared_ptr<const std::string> file;  // served, or
    std::optional<Answer> answer;             // answered in its place
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"one byte more", longer, std::nullopt, prefix + "Tamanho do arquivo inválido"},
      {"one byte short", shorter, std::nullopt, integrity},
      {"one byte changed", changed, std::nullopt, integrity},
      {"301", nullptr, Answer{301, "", "text/plain", {{"Location", "https://localhost" + kPath}}}, refused},
      {"302", nullptr, Answer{302, "", "text/plain", {{"Location", "https://localhost" + kPath}}}, refused},
      {"204", nullptr, Answer{204, ""}, refused},
      {"206", nullptr, Answer{206, *body, "application/octet-stream"}, refused},
      {"404", nullptr, Answer{404, "não há"}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseService service;
    service.trust();
    update::reset_server_client();
    service.set_feed({200, service.key().sign(service.record("4.9.9", *body)).dump()});
    if (c.file) service.set_file(kPath, c.file);
    if (c.answer) service.set_path_answer(kPath, *c.answer);
    TempDir save;
    Progress progress;
    const auto [ok, message] = client()->download_update(save.path, progress.callback());
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, c.expected);
    EXPECT_TRUE(entries(save.path).empty());
    for (const auto& [d, t] : progress.calls) EXPECT_LE(d, body->size());
    EXPECT_TRUE(client()->verified_downloads().empty());
  }
}

TEST_F(UpdateTest, BodyCutMidwayFailsAndLeavesNothing) {
  const auto body = installer_bytes(300000);
  service_.set_feed({200, service_.key().sign(service_.record("4.9.9", *body)).dump()});
  // The installer host announces the whole body and closes after a third of it.
  TlsServer cut(service_.certs(), [&](Conn& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n" +
            body->substr(0, 100000));
  });
  update::testonly::set_download_port(cut.port());
  TempDir save;
  Progress progress;
  const auto [ok, message] = client()->download_update(save.path, progress.callback());
  EXPECT_FALSE(ok);
  EXPECT_EQ(message.rfind("Erro ao baixar atualização: ", 0), 0u) << message;
  EXPECT_TRUE(entries(save.path).empty());
  EXPECT_EQ(cut.connections(), 1);
}

TEST_F(UpdateTest, ProgressThatRaisesEndsTheDownloadWithItsText) {
  service_.publish("4.9.9", installer_bytes(300000));
  TempDir save;
  int calls = 0;
  const auto [ok, message] = client()->download_update(save.path, [&](std::uint64_t, std::uint64_t) {
    if (++calls == 3) throw std::runtime_error("janela fechada");
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(message, "Erro ao baixar atualização: janela fechada");
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(entries(save.path).empty());
}

TEST_F(UpdateTest, NoFolderNoUpdateOrAFailedCheckSendNoDownloadRequest) {
  service_.publish("4.9.9", installer_bytes(1000));
  TempDir save;
  EXPECT_EQ(client()->download_update(save.path / "não existe"),
            std::make_pair(false, std::string("Não foi possível criar a pasta temporária para atualização.")));
  service_.publish(update::APP_VERSION(), installer_bytes(1000));
  update::reset_server_client();
  EXPECT_EQ(client()->download_update(save.path), std::make_pair(false, std::string("Nenhuma atualização disponível")));
  service_.set_feed({200, "[]"});
  EXPECT_EQ(client()->download_update(save.path), std::make_pair(false, std::string("Resposta inválida do servidor.")));
  EXPECT_TRUE(entries(save.path).empty());
  for (const auto& r : service_.requests()) EXPECT_EQ(r, "GET /app/latest?channel=stable");
}

}  // namespace
}  // namespace kvaro::test
