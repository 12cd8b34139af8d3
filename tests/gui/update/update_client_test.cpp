// The window on the real release client, pointed at the release service fixture over
// TLS on 127.0.0.1:443 (in the offline runner: installer addresses carry no port)
// through the client's test seams: a mandatory release found before
// the main screen refuses the mission start, and the banner's download runs the real
// verified download up to the install question.
#include <filesystem>

#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "support/offline_site.hpp"
#include "support/release_service.hpp"
#include "update_fixture.hpp"

namespace kvaro::testing {
namespace {

class RealReleaseTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    service_.trust();
    update::reset_server_client();
  }
  void TearDown() override {
    UpdateTest::TearDown();
    update::testonly::reset();
    update::reset_server_client();
  }
  // The window with the program's own release check and service.
  void open_on_client() {
    make_profile("ana");
    gui::KvaroAppOptions options;
    options.data_dir = data;
    options.release_check = gui::server_release_check();
    options.update_service = gui::server_update_service();
    app = std::make_unique<UpdateApp>(std::move(options));
    ASSERT_TRUE(run_until([this] { return app->main_built(); }, 10000));
  }
  std::string banner_text() {
    const auto& banner = app->updates().release_banner();
    return banner ? text(std::dynamic_pointer_cast<tk::Label>(banner->children().at(0))) : std::string();
  }

  test::ReleaseService service_{test::CertKind::good, test::OFFLINE_HTTPS_PORT};
};

std::shared_ptr<const std::string> body_of(std::size_t n) {
  auto s = std::make_shared<std::string>(n, '\0');
  for (std::size_t i = 0; i < n; ++i) (*s)[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

TEST_F(RealReleaseTest, AMandatoryReleaseShowsItsBannerAndRefusesTheStart) {
  service_.publish("99.0.0", body_of(1000), /*mandatory=*/true);
  open_on_client();
  ASSERT_TRUE(run_until([&] { return !banner_text().empty(); }));
  EXPECT_EQ(banner_text(), "Nova versão 99.0.0 disponível · Atualização obrigatória para iniciar missão");
  app->main_screen().start_button()->invoke();
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title + "|" + app->boxes[0].text,
            "Atualização obrigatória|Baixe e instale a nova versão antes de iniciar a missão.");
  EXPECT_FALSE(app->shared()->is_running.load());
}

TEST_F(RealReleaseTest, TheBannersDownloadIsVerifiedThenOfferedAndNoKeepsTheFile) {
  service_.publish("99.0.0", body_of(200000));
  open_on_client();
  ASSERT_TRUE(run_until([&] { return !banner_text().empty(); }));
  EXPECT_EQ(banner_text(), "Nova versão 99.0.0 disponível");
  EXPECT_FALSE(app->updates().update_required());
  std::dynamic_pointer_cast<tk::Button>(app->updates().release_banner()->children().at(1))->invoke();
  ASSERT_TRUE(app->updates().dialog_open());
  ASSERT_TRUE(run_until([&] { return !app->boxes.empty(); }, 10000));
  EXPECT_EQ(app->boxes[0].text, "Instalar a versão 99.0.0 e reiniciar o aplicativo?");
  EXPECT_FALSE(app->updates().dialog_open());  // "Não"
  // The last report stayed on screen until the question; the verified file is kept.
  const gui::UpdateWindow::Dialog& d = *app->updates().update_dialog();
  EXPECT_EQ(text(d.status_lbl), "0.2 / 0.2 MB");
  const auto verified = update::get_server_client()->verified_downloads();
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(verified.begin()->first), 200000u);
  std::filesystem::remove_all(std::filesystem::path(verified.begin()->first).parent_path());
}

}  // namespace
}  // namespace kvaro::testing
