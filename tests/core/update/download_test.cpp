// The verified download: what the server sends against what the signed
// record says, the progress it reports, and nothing left after a failure.
// Installer addresses carry no port, so these cases run in the offline runner
// with the installer host on 127.0.0.1:443.
#include <barrier>

#include "core/runtime/paths.hpp"
#include "support/offline_site.hpp"
#include "update_fixture.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::test {
namespace {

namespace fs = std::filesystem;
using update::ServerClient;

const std::string kSuffix = update::platform_row().installer_suffix;
const std::string kPath = "/releases/Kvaro-Setup-4.9.9" + kSuffix;

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// The release service on 443: the feed and the installer from one host.
class InstallerDownloadTest : public UpdateTest {
 protected:
  InstallerDownloadTest() : UpdateTest(OFFLINE_HTTPS_PORT) {}
};

struct Progress {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  update::ProgressCallback callback() {
    return [this](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); };
  }
};

TEST_F(InstallerDownloadTest, ExactBodyIsVerifiedNamedAndRememberedWithWholeChunkProgress) {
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

TEST_F(InstallerDownloadTest, DigestPublishedInCapitalsMatches) {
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
    ReleaseService service(CertKind::good, OFFLINE_HTTPS_PORT);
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
  TlsServer cut(
      service_.certs(),
      [&](Conn& c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n" +
                body->substr(0, 100000));
      },
      OFFLINE_HTTPS_PORT);
  TempDir save;
  Progress progress;
  const auto [ok, message] = client()->download_update(save.path, progress.callback());
  EXPECT_FALSE(ok);
  EXPECT_EQ(message.rfind("Erro ao baixar atualização: ", 0), 0u) << message;
  EXPECT_TRUE(entries(save.path).empty());
  EXPECT_EQ(cut.connections(), 1);
}

TEST_F(InstallerDownloadTest, ProgressThatRaisesEndsTheDownloadWithItsText) {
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

TEST_F(InstallerDownloadTest, NoFolderNoUpdateOrAFailedCheckSendNoDownloadRequest) {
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

TEST_F(UpdateTest, TrickledInstallerEndsAtTheWholeDownloadsLimit) {
  const auto body = installer_bytes(5000);
  service_.set_feed({200, service_.key().sign(service_.record("4.9.9", *body)).dump()});
  TlsServer slow(
      service_.certs(),
      [&](Conn& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n")) return;
        for (char b : *body) {
          if (!c.write(std::string(1, b))) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      },
      OFFLINE_HTTPS_PORT);
  update::testonly::set_download_limit(std::chrono::milliseconds(1500));
  TempDir save;
  const auto started = steady_now();
  const auto [ok, message] = client()->download_update(save.path);
  const auto took = steady_now() - started;
  EXPECT_FALSE(ok);
  EXPECT_EQ(message, "Erro ao baixar atualização: download falhou: tempo total esgotado");
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_TRUE(fs::is_empty(save.path));
  EXPECT_TRUE(client()->verified_downloads().empty());
}

TEST_F(InstallerDownloadTest, RacingThreadsGetOneClientAndResetStartsAFreshOne) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::shared_ptr<ServerClient>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[static_cast<std::size_t>(i)] = update::get_server_client("https://t" + std::to_string(i) + ".invalid");
    });
  for (auto& t : threads) t.join();
  for (const auto& c : got) EXPECT_EQ(c, got[0]);
  const std::string first = got[0]->api_url();
  EXPECT_EQ(update::get_server_client("https://other.invalid")->api_url(), first);

  // A client with remembered state, then a reset: the holder keeps it, the next one is fresh.
  const auto body = installer_bytes(100);
  service_.publish("99.0.0", body, true);
  update::reset_server_client();
  auto held = update::get_server_client();
  ASSERT_TRUE(held->check_update().first);
  ASSERT_TRUE(held->download_update().first);
  update::reset_server_client();
  auto fresh = update::get_server_client();
  EXPECT_NE(fresh, held);
  EXPECT_FALSE(fresh->latest_release());
  EXPECT_FALSE(fresh->update_required());
  EXPECT_TRUE(fresh->verified_downloads().empty());
  EXPECT_TRUE(held->update_required());
  for (const auto& [path, _] : held->verified_downloads())
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST_F(InstallerDownloadTest, CheckAndPromptReportsEachOutcome) {
  service_.set_feed({500, "[]"});
  const auto failed = client()->check_and_prompt_update();
  EXPECT_EQ(failed.first, "no_update");
  EXPECT_EQ(failed.second, Json({{"error", "Resposta inválida do servidor."}, {"status_code", 500}}));

  const Json release = service_.publish("4.9.9", installer_bytes(1000), true);
  const auto [status, info] = client()->check_and_prompt_update();
  EXPECT_EQ(status, "downloaded");
  EXPECT_EQ(info["latest_version"], "4.9.9");
  EXPECT_EQ(info["mandatory"], true);
  EXPECT_EQ(info["release_notes"], release["notes"]);
  EXPECT_EQ(info["file_size"], 1000);
  const std::filesystem::path path = info["download_path"].get<std::string>();
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  std::filesystem::remove_all(path.parent_path());

  // A broken installer: the download's message under "error".
  service_.set_file("/releases/Kvaro-Setup-4.9.9" + std::string(update::platform_row().installer_suffix),
                    installer_bytes(999));
  const auto [bad_status, bad_info] = client()->check_and_prompt_update();
  EXPECT_EQ(bad_status, "error");
  EXPECT_EQ(bad_info["error"], "Erro ao baixar atualização: Integridade inválida: tamanho ou SHA256 não confere");
}

TEST_F(InstallerDownloadTest, OnlyThisProcesssVerifiedAndUnchangedFileIsInstalled) {
  static TempDir app;  // the process keeps its folders until it ends
  try {
    set_launch_facts({.packaged = false, .resource_dir = {}, .app_dir = app.path});
  } catch (const std::logic_error&) {
    // fixed by an earlier test of this process: a development run as well
  }
  ASSERT_FALSE(paths().frozen);
  const auto body = installer_bytes(70000);
  service_.publish("4.9.9", body);
  TempDir save;
  auto c = client();
  const auto [ok, path] = c->download_update(save.path);
  ASSERT_TRUE(ok);
  // An intact copy that this process did not download.
  const fs::path copy = save.path / ("Kvaro-Setup-4.9.9" + std::string(update::platform_row().installer_suffix));
  fs::copy_file(path, copy);
  EXPECT_EQ(c->install_downloaded_update(copy.string()),
            std::make_pair(false, std::string("Atualização não verificada. Baixe novamente pelo aplicativo.")));
  // The verified one, through a path spelled differently: a development run reports where it lies.
  const fs::path spelled =
      fs::path(path).parent_path() / ".." / fs::path(path).parent_path().filename() / fs::path(path).filename();
  EXPECT_EQ(c->install_downloaded_update(spelled.string()),
            std::make_pair(true, "Atualização baixada em:\n" + spelled.string() +
                                     "\n(Modo dev: aplicação automática desabilitada)"));
  const std::string changed = "Arquivo de atualização alterado. Baixe novamente.";
  std::string altered = *body;
  altered[5] = static_cast<char>(altered[5] ^ 1);
  write_file(path, altered);
  EXPECT_EQ(c->install_downloaded_update(path), std::make_pair(false, changed));
  write_file(path, body->substr(1));
  EXPECT_EQ(c->install_downloaded_update(path), std::make_pair(false, changed));
  fs::remove(path);
  EXPECT_EQ(c->install_downloaded_update(path), std::make_pair(false, changed));
}

}  // namespace
}  // namespace kvaro::test
