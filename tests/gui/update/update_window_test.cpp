// The window's update flow under Xvfb: the release checks and their banner, the
// download dialog with its progress, the install question, the failure view with its
// retry, the mission's refusals and the automatic entries.
#include <atomic>
#include <stdexcept>

#include "gui/main_screen/main_screen.hpp"
#include "update_fixture.hpp"
#include "util/pytext.hpp"

namespace kvaro::testing {
namespace {

namespace theme = gui::theme;

// The root window's children that pack manages, in packing order.
std::vector<std::string> packed_at_root(gui::KvaroApp& app) {
  std::vector<std::string> out;
  for (const tk::Obj& o : app.interp().call({"pack", "slaves", "."}).elements()) out.push_back(o.str());
  return out;
}

TEST_F(UpdateTest, BannerShowsTheReleaseAboveTheMainViewAndIsReplacedByTheNext) {
  open();
  gui::UpdateWindow& updates = app->updates();
  EXPECT_EQ(updates.release_banner(), nullptr);  // no release service: no banner
  updates._show_update_banner(release("5.0.1", true));
  const auto first = updates.release_banner();
  ASSERT_NE(first, nullptr);
  const auto label = std::dynamic_pointer_cast<tk::Label>(first->children().at(0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(text(label), "Nova versão 5.0.1 disponível · Atualização obrigatória para iniciar missão");
  EXPECT_EQ(color(label, "text_color"), theme::C["warning"]);
  EXPECT_EQ(color(first, "fg_color"), theme::C["bg_card"]);
  // Directly above the main view.
  std::vector<std::string> order = packed_at_root(*app);
  const auto at = std::find(order.begin(), order.end(), first->path());
  ASSERT_NE(at, order.end());
  ASSERT_NE(at + 1, order.end());
  EXPECT_EQ(*(at + 1), app->main_screen().views()->path());

  // The automatic entry shows the same banner, and each banner replaces the one before.
  updates._show_auto_update_screen(release("5.0.2", false));
  const auto second = updates.release_banner();
  EXPECT_TRUE(first->destroyed());
  EXPECT_EQ(text(std::dynamic_pointer_cast<tk::Label>(second->children().at(0))), "Nova versão 5.0.2 disponível");
  order = packed_at_root(*app);
  EXPECT_EQ(std::count_if(order.begin(), order.end(),
                          [&](const std::string& p) { return p == second->path() || p == first->path(); }),
            1);
  // Its button opens the dialog for its own record.
  const auto button = std::dynamic_pointer_cast<tk::Button>(second->children().at(1));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(text(button), "Baixar");
  button->invoke();
  ASSERT_TRUE(updates.dialog_open());
  EXPECT_EQ(dialog().version, "5.0.2");
}

TEST_F(UpdateTest, ABannerBeforeTheMainScreenGoesAfterTheWindowsOtherParts) {
  make_profile("ana");
  gui::KvaroAppOptions options;
  options.data_dir = data;
  options.update_service = releases->service();
  app = std::make_unique<UpdateApp>(std::move(options));
  app->updates()._show_update_banner(release("5.0.1", false));
  const std::vector<std::string> order = packed_at_root(*app);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), app->updates().release_banner()->path());
}

// The check before the main screen finds a release: the main screen is built and the
// banner sits above it. The periodic chain starts once, and a failing check keeps it.
TEST_F(UpdateTest, ReleaseChecksShowTheBannerAndKeepTheirChainThroughFailures) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  open([calls]() -> std::optional<nlohmann::ordered_json> {
    if (++*calls == 1) return release("5.0.1", false);
    throw std::runtime_error("Sem conexão com o servidor. Verifique sua internet.");
  });
  ASSERT_TRUE(run_until([&] { return app->updates().release_banner() != nullptr; }));
  EXPECT_EQ(text(std::dynamic_pointer_cast<tk::Label>(app->updates().release_banner()->children().at(0))),
            "Nova versão 5.0.1 disponível");
  // The first periodic check (700 ms after the window was made) fails; the next one is
  // already scheduled, and the second start of the checks added no chain of its own.
  ASSERT_TRUE(run_until([&] { return calls->load() >= 2; }, 3000));
  const tk::TimerId next = KvaroAppTestAccess::next_update_check(*app);
  EXPECT_NE(next, 0u);
  EXPECT_TRUE(app->interp().after_pending(next));
  KvaroAppTestAccess::start_update_checks(*app);
  app->interp().run_for(1200);
  EXPECT_EQ(calls->load(), 2);
  EXPECT_EQ(KvaroAppTestAccess::next_update_check(*app), next);
  // A failing check leaves the banner that is shown.
  EXPECT_FALSE(app->updates().release_banner()->destroyed());
}

TEST_F(UpdateTest, DialogShowsTheReleaseAndEachProgressReport) {
  open();
  open_dialog({{"mandatory", false}});  // a record without "version"
  const auto& d = dialog();
  EXPECT_EQ(d.window->title(), "Atualização Disponível");
  EXPECT_EQ(text(d.progress_lbl), "Iniciando download…");
  EXPECT_EQ(text(d.status_lbl), "");
  EXPECT_DOUBLE_EQ(d.progress_bar->get(), 0.0);
  bool found_version = false;
  for (const auto& c : d.window->children()) {
    if (auto l = std::dynamic_pointer_cast<tk::Label>(c)) {
      found_version |= text(l) == "v" + theme::theme().APP_VERSION + "  →  v?";
    }
  }
  EXPECT_TRUE(found_version);
  EXPECT_EQ(releases->thread_names().at(0), "UpdateDownload");

  struct Row {
    std::int64_t downloaded, total;
    std::optional<double> bar;  // none: unchanged
    std::string progress, status;
  };
  const std::vector<Row> rows = {
      {524288, 1048576, 0.5, "Baixando… 50%", "0.5 / 1.0 MB"},
      {12897485, 47815475, 12897485.0 / 47815475.0, "Baixando… 27%", "12.3 / 45.6 MB"},
      {3145728, 0, std::nullopt, "Baixando atualização…", "3.0 MB baixados"},
      {1100000, 1048576, 1.0, "Baixando… 100%", "1.0 / 1.0 MB"},
  };
  for (const Row& row : rows) {
    const double before = d.progress_bar->get();
    app->updates()._handle_update_progress(row.downloaded, row.total);
    app->interp().update();  // a report that follows another in one turn is written when the turn ends
    EXPECT_DOUBLE_EQ(d.progress_bar->get(), row.bar.value_or(before)) << row.downloaded;
    EXPECT_EQ(text(d.progress_lbl), row.progress);
    EXPECT_EQ(text(d.status_lbl), row.status);
  }
  // Opening it again while it is open does nothing: no second download, no warning.
  app->updates()._show_update_dialog(release("5.0.1", false));
  app->interp().run_for(200);
  EXPECT_EQ(releases->downloads(), 1u);
  EXPECT_TRUE(app->boxes.empty());
}

// The worker's reports arrive in order; the finished download asks before installing,
// and "Não" closes the dialog without installing.
TEST_F(UpdateTest, FinishedDownloadAsksAndNoClosesTheDialog) {
  open();
  open_dialog(release("5.0.1", false));
  releases->script(0, {ScriptedReleases::Progress{65536, 131072}, ScriptedReleases::Progress{131072, 131072},
                       ScriptedReleases::Finish{true, "/tmp/kvaro-update-x/Kvaro-Setup-5.0.1.zip"}});
  ASSERT_TRUE(run_until([&] { return !app->boxes.empty(); }));
  EXPECT_EQ(text(dialog().progress_lbl), "Download verificado: SHA256 e tamanho conferem.");
  EXPECT_EQ(text(dialog().status_lbl), "0.1 / 0.1 MB");  // the last report stays
  const Box& q = app->boxes.at(0);
  EXPECT_EQ(q.icon + "|" + q.title + "|" + q.type, "question|Instalar atualização|yesno");
  EXPECT_EQ(q.text, "Instalar a versão 5.0.1 e reiniciar o aplicativo?");
  EXPECT_FALSE(app->updates().dialog_open());
  app->interp().run_for(200);
  EXPECT_TRUE(releases->installs().empty());
}

TEST_F(UpdateTest, YesInstallsAndAFailedHandOverShowsInTheDialog) {
  open();
  app->answer = "yes";
  releases->install_answer = {false, "Nao foi possivel iniciar o instalador: a verificação prévia recusou"};
  open_dialog(release("5.0.1", false));
  app->updates()._handle_update_downloaded("/tmp/kvaro-update-x/Kvaro-Setup-5.0.1.zip", "5.0.1");
  // The installing state is shown before the hand-over's answer comes back.
  EXPECT_DOUBLE_EQ(dialog().progress_bar->get(), 1.0);
  EXPECT_EQ(text(dialog().progress_lbl), "Instalando atualização…");
  EXPECT_EQ(color(dialog().progress_lbl, "text_color"), theme::C["success"]);
  EXPECT_EQ(text(dialog().status_lbl), "O aplicativo será reiniciado automaticamente.");
  EXPECT_EQ(color(dialog().status_lbl, "text_color"), theme::C["warning"]);
  ASSERT_TRUE(run_until([&] { return text(dialog().progress_lbl) == "Erro na atualização"; }));
  EXPECT_EQ(releases->installs(), std::vector<std::string>{"/tmp/kvaro-update-x/Kvaro-Setup-5.0.1.zip"});
  EXPECT_EQ(releases->thread_names().back(), "UpdateApply");
  EXPECT_EQ(text(dialog().status_lbl), "Nao foi possivel iniciar o instalador: a verificação prévia recusou");
}

// A dialog closed during its download drops that download's reports and its result; a
// dialog opened since shows them instead.
TEST_F(UpdateTest, ClosingTheDialogMidDownloadDropsItsReportsUntilANewDialogOpens) {
  open();
  open_dialog(release("5.0.1", false));
  releases->script(0, {ScriptedReleases::Progress{524288, 1048576}});
  ASSERT_TRUE(run_until([&] { return text(dialog().progress_lbl) == "Baixando… 50%"; }));
  app->interp().call({"eval", app->interp().call({"wm", "protocol", dialog().window->path(), "WM_DELETE_WINDOW"})});
  ASSERT_FALSE(app->updates().dialog_open());
  releases->script(0, {ScriptedReleases::Progress{1048576, 1048576}, ScriptedReleases::Finish{true, "/tmp/a.zip"}});
  app->interp().run_for(300);
  EXPECT_TRUE(app->boxes.empty());  // no question for a closed dialog
  // Closed again, then a new dialog while the first download still runs.
  open_dialog(release("5.0.2", false));
  EXPECT_EQ(releases->thread_names().at(1), "UpdateDownload");
  releases->script(1, {ScriptedReleases::Progress{262144, 1048576}});
  ASSERT_TRUE(run_until([&] { return text(dialog().progress_lbl) == "Baixando… 25%"; }));
  releases->script(1, {ScriptedReleases::Finish{false, "Download interrompido."}});
  ASSERT_TRUE(run_until([&] { return text(dialog().status_lbl) == "Download interrompido."; }));
}

TEST_F(UpdateTest, AMissionRefusesTheDialogAndTheInstall) {
  open();
  app->shared()->is_armed.store(true);
  app->updates()._show_update_dialog(release("5.0.1", false));
  EXPECT_FALSE(app->updates().dialog_open());
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].icon + "|" + app->boxes[0].title + "|" + app->boxes[0].text,
            "warning|Atualização|Pare a missão antes de baixar e instalar a atualização.");
  app->interp().run_for(200);
  EXPECT_EQ(releases->downloads(), 0u);

  app->shared()->is_armed.store(false);
  open_dialog(release("5.0.1", false));
  // With the dialog open, a second opening does nothing, warning included.
  app->shared()->is_running.store(true);
  app->updates()._show_update_dialog(release("5.0.1", false));
  EXPECT_EQ(app->boxes.size(), 1u);
  app->shared()->is_running.store(false);
  // Armed but not running: the finished download is not offered.
  app->shared()->is_armed.store(true);
  app->updates()._handle_update_downloaded("/tmp/a.zip", "5.0.1");
  EXPECT_EQ(text(dialog().progress_lbl), "Pare a missão antes de instalar a atualização.");
  EXPECT_EQ(app->boxes.size(), 1u);
  EXPECT_TRUE(app->updates().dialog_open());
  app->shared()->is_armed.store(false);
}

TEST_F(UpdateTest, ErrorRetryErrorLeavesOneRetryAndOneCloseButton) {
  open();
  app->answer = "yes";
  open_dialog(release("5.0.1", false));
  // A long message: its first 120 characters (not bytes), nothing appended.
  std::string message;
  for (int i = 0; i < 40; ++i) message += "ção";
  for (int i = 0; i < 80; ++i) message += "x";
  releases->script(0, {ScriptedReleases::Finish{false, message}});
  ASSERT_TRUE(run_until([&] { return text(dialog().progress_lbl) == "Erro na atualização"; }));
  EXPECT_EQ(text(dialog().status_lbl), py_slice(message, 0, 120));
  EXPECT_EQ(py_len(text(dialog().status_lbl)), 120u);
  EXPECT_EQ(color(dialog().progress_bar, "progress_color"), theme::C["danger"]);
  EXPECT_EQ(color(dialog().progress_lbl, "text_color"), theme::C["danger"]);
  EXPECT_EQ(error_buttons(), (std::vector<std::string>{"🔄  Tentar Novamente", "Fechar"}));

  press_error_button("🔄  Tentar Novamente");
  EXPECT_EQ(dialog().error_btn_frame->winfo_manager(), "");
  EXPECT_DOUBLE_EQ(dialog().progress_bar->get(), 0.0);
  EXPECT_EQ(color(dialog().progress_bar, "progress_color"), theme::C["brand"]);
  EXPECT_EQ(text(dialog().progress_lbl), "Tentando novamente…");
  EXPECT_EQ(color(dialog().progress_lbl, "text_color"), theme::C["text2"]);
  EXPECT_EQ(text(dialog().status_lbl), "");
  ASSERT_TRUE(run_until([&] { return releases->downloads() == 2; }));
  EXPECT_EQ(releases->thread_names().at(1), "UpdateRetry");
  releases->script(1, {ScriptedReleases::Finish{false, "Servidor não respondeu."}});
  ASSERT_TRUE(run_until([&] { return text(dialog().status_lbl) == "Servidor não respondeu."; }));
  EXPECT_EQ(error_buttons(), (std::vector<std::string>{"🔄  Tentar Novamente", "Fechar"}));

  // The retry's finished download goes to the question with the dialog's version.
  press_error_button("🔄  Tentar Novamente");
  ASSERT_TRUE(run_until([&] { return releases->downloads() == 3; }));
  releases->install_answer = {false, "Atualização não verificada. Baixe novamente pelo aplicativo."};
  releases->script(2, {ScriptedReleases::Finish{true, "/tmp/b.zip"}});
  ASSERT_TRUE(run_until([&] { return !app->boxes.empty(); }));
  EXPECT_EQ(app->boxes[0].text, "Instalar a versão 5.0.1 e reiniciar o aplicativo?");
  ASSERT_TRUE(run_until([&] { return text(dialog().progress_lbl) == "Erro na atualização"; }));
  EXPECT_EQ(error_buttons(), (std::vector<std::string>{"🔄  Tentar Novamente", "Fechar"}));

  // "Fechar" closes the dialog; pressing it again, or an error now, changes nothing.
  const gui::UpdateWindow::Dialog kept = dialog();
  press_error_button("Fechar");
  EXPECT_FALSE(app->updates().dialog_open());
  app->updates()._handle_update_error("depois de fechar");
  EXPECT_EQ(text(kept.status_lbl), "Atualização não verificada. Baixe novamente pelo aplicativo.");
}

TEST_F(UpdateTest, AutomaticDownloadReachesOnlyAnOpenDialog) {
  open();
  app->answer = "no";
  // Dialog closed: the finished download asks nothing.
  app->updates()._start_auto_download();
  ASSERT_TRUE(run_until([&] { return releases->downloads() == 1; }));
  EXPECT_EQ(releases->thread_names().at(0), "AutoUpdateDownl");  // the kernel keeps 15 bytes
  releases->script(0, {ScriptedReleases::Progress{1, 2}, ScriptedReleases::Finish{true, "/tmp/a.zip"}});
  app->interp().run_for(300);
  EXPECT_TRUE(app->boxes.empty());
  // Dialog open, no release remembered: the reports show in order and the question
  // names the version "?".
  open_dialog(release("5.0.1", false));
  app->updates()._start_auto_download();
  ASSERT_TRUE(run_until([&] { return releases->downloads() == 3; }));
  releases->script(2, {ScriptedReleases::Progress{262144, 1048576}, ScriptedReleases::Progress{786432, 1048576}});
  ASSERT_TRUE(run_until([&] { return text(dialog().progress_lbl) == "Baixando… 75%"; }));
  releases->script(2, {ScriptedReleases::Finish{true, "/tmp/c.zip"}});
  ASSERT_TRUE(run_until([&] { return !app->boxes.empty(); }));
  EXPECT_EQ(app->boxes[0].text, "Instalar a versão ? e reiniciar o aplicativo?");
}

TEST_F(UpdateTest, StartIsRefusedWhileAMandatoryReleaseIsRemembered) {
  open();
  releases->required = true;
  app->main_screen().start_button()->invoke();
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].icon + "|" + app->boxes[0].title + "|" + app->boxes[0].text,
            "warning|Atualização obrigatória|Baixe e instale a nova versão antes de iniciar a missão.");
  EXPECT_FALSE(app->shared()->is_running.load());
  EXPECT_FALSE(app->shared()->is_armed.load());
}

}  // namespace
}  // namespace kvaro::testing
