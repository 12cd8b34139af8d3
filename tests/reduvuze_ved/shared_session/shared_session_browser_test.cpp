// The shared session on a real chromium (headed under Xvfb, the shared
// extension copy loaded) over the fixture casino: lifecycle, the opening roads
// and their lobby tiles, source tags, liveness, per-table controllers.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <future>

#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/shared_session/table_page_controller.hpp"
#include "shared_browser.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

using test::SharedBrowser;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(SharedSessionLifecycle, StartStopStartAndNoSecondThreadOnTheProfile) {
  static const auto log = test::capture("reduvuze_ved.shared_session");
  SharedBrowser b;
  ASSERT_TRUE(b.session->is_running);
  // Emitted right after the start is signalled.
  EXPECT_TRUE(
      b.wait_until([&] { return b.saw_status("Chromium compartilhado ativo (1280x720, extensao compartilhada)"); }));
  EXPECT_TRUE(test::logged(*log, "INFO|chromium_shared: stealth init script instalado no contexto"));
  // The login tab: the start address when none is given, the same tab the second time.
  const auto login = b.session->open_login();
  EXPECT_EQ(b.url_of(login), b.casino.lobby_url());
  EXPECT_EQ(b.session->open_login(), login);
  int opened = 0;
  for (const auto& s : b.statuses()) opened += s == "Login aberto na sessao Chromium compartilhada";
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(error_of([&] { b.session->run_on_page<int>("login", [](const auto&) { return 1; }); }),
            "Pagina da mesa nao esta aberta: login");  // the login tab is no table
  EXPECT_EQ(b.session->_run_on_session<pw::JsValue>([&] {
    return login->evaluate("() => navigator.webdriver === undefined", pw::JsUndefined{}, pw::Deadline::in(5s));
  }),
            pw::JsValue(true));
  b.session->start();  // running: only the callback may change
  b.session->stop();
  EXPECT_FALSE(b.session->is_running);
  EXPECT_TRUE(b.saw_status("Chromium compartilhado parado"));
  EXPECT_TRUE(fs::exists(*b.config.storage_state_file));
  EXPECT_EQ((fs::status(*b.config.storage_state_file).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(error_of([&] { b.session->open_login(); }), "Chromium compartilhado nao esta rodando");
  EXPECT_FALSE(b.session->has_page("mesa_1"));
  EXPECT_EQ(b.session->page_count(), 0);

  b.start();
  ASSERT_TRUE(b.session->is_running);
  // A task that holds the thread past the stop's 10 s wait.
  std::promise<void> release, running;
  auto released = release.get_future().share();
  auto holder = std::async(std::launch::async, [&] {
    return error_of([&] {
      b.session->_run_on_session<void>(
          [&running, released] {
            running.set_value();
            released.wait_for(25s);
          },
          30.0);
    });
  });
  ASSERT_EQ(running.get_future().wait_for(10s), std::future_status::ready);
  const auto t0 = std::chrono::steady_clock::now();
  b.session->stop();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 9s);
  EXPECT_FALSE(b.session->is_running);
  EXPECT_TRUE(b.session->thread_alive());
  const std::string refused = error_of([&] { b.start(); });
  EXPECT_EQ(refused.rfind("Falha ao iniciar Chromium compartilhado: ", 0), 0u) << refused;
  release.set_value();
  EXPECT_EQ(holder.get(), "");
  ASSERT_TRUE(b.wait_until([&] { return !b.session->thread_alive(); }, 20s));
  b.start();
  EXPECT_TRUE(b.session->is_running);
}

TEST(SharedSessionQueues, APostedTaskEndsTheIdleWait) {
  SharedBrowser b;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(b.session->_run_on_session<int>([i] { return i; }, 5.0), i);
  // 40 waits of 0.05 s would take 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1600ms);
  // From inside a task a command runs at once instead of queueing behind itself.
  EXPECT_EQ(b.session->_run_on_session<std::int64_t>([&] { return b.session->page_count(); }, 5.0), 0);
}

// ---------------------------------------------------------------- the lobby road

struct TileCase {
  std::string kind;
  std::string mode;    // expected open mode; empty: the opening fails
  std::string url;     // expected table address
  std::string status;  // expected last status
  std::string reason;  // expected diagnostic reason
};

TEST(SharedSessionLobby, EachTileGivesItsRoad) {
  SharedBrowser b([](ReduvuzeVEDConfig& c) {
    c.table_provider_targets = {"playtech", "evolution"};
    c.table_open_wait_seconds = 0.3;  // W = 1 s
  });
  // The browser's first tab, which the login reuses: a new tab asked for before the
  // browser has its first window can be refused ("Failed to open a new tab").
  ASSERT_TRUE(b.wait_until([&] { return b.context_page_count() >= 1; }));
  const std::string abs = b.casino.table_url("playtech") + "?via=salao";
  const std::vector<TileCase> cases = {
      {"popup", "lobby-popup", b.casino.table_url("playtech"), "mesa_1: aberta via lobby (Roleta playtech)", ""},
      {"self", "lobby", b.casino.table_url("playtech"), "mesa_1: aberta via lobby (Roleta playtech)", ""},
      {"link-abs", "lobby-url", abs, "mesa_1: aberta pelo link do lobby (Roleta playtech)", ""},
      {"link-rel", "lobby-url", abs, "mesa_1: aberta pelo link do lobby (Roleta playtech)", ""},
      {"nothing", "", "", "mesa_1: falha ao abrir mesa pelo lobby; diagnostico ", "no_page_associated"},
      {"empty", "", "", "mesa_1: nenhum opener encontrado no lobby; diagnostico ", "no_lobby_opener"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    b.session->close_table("mesa_1");
    // The lobby's own address carries a session token, as casinos do.
    const auto lobby = b.session->open_login(b.casino.salon_url(c.kind) + "?sessao=" + b.casino.session_token());
    b.clear_statuses();
    const auto files_before = b.diagnostics().size();
    const auto t0 = std::chrono::steady_clock::now();
    std::shared_ptr<pw::Page> page;
    const std::string error = error_of([&] { page = b.session->open_table("mesa_1"); });
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(b.tag_of_page(lobby).substr(0, 6), c.kind == "self" ? "mesa_1" : "login|");
    if (c.mode.empty()) {
      EXPECT_EQ(error, "mesa_1: nenhuma aba de mesa aberta para associar");
      EXPECT_EQ(b.session->page_mode("mesa_1"), "aba");
      EXPECT_EQ(b.session->page_association_liveness("mesa_1"), "closed");  // closed by the case before
      const auto files = b.diagnostics();
      ASSERT_EQ(files.size(), files_before + 1);
      const std::string last = b.statuses().back();
      EXPECT_EQ(last.rfind(c.status, 0), 0u) << last;
      const fs::path path = last.substr(c.status.size());
      ASSERT_TRUE(fs::exists(path)) << path;
      EXPECT_EQ(path.filename().string().rfind("lobby_open_mesa_1_", 0), 0u);
      const auto record = nlohmann::ordered_json::parse(read_file(path));
      EXPECT_EQ(record["source_id"], "mesa_1");
      EXPECT_EQ(record["target_provider"], "playtech");
      EXPECT_EQ(record["reason"], c.reason);
      EXPECT_EQ(record["pages_before"].size(), b.context_page_count());
      const std::string text = read_file(path);
      EXPECT_EQ(text.find(b.casino.session_token()), std::string::npos);
      if (c.kind == "nothing") {
        EXPECT_EQ(record["detail"]["text"], "Roleta playtech");
        EXPECT_GE(took, 2s);  // the new-page wait and the fallback search, W each
        EXPECT_LT(took, 12s);
      }
      continue;
    }
    ASSERT_EQ(error, "") << b.statuses().back();
    EXPECT_EQ(b.session->page_mode("mesa_1"), c.mode);
    EXPECT_EQ(b.url_of(page), c.url);
    EXPECT_EQ(b.statuses().back(), c.status);
    EXPECT_EQ(b.detail_of("mesa_1")["text"], "Roleta playtech");
    EXPECT_EQ(b.detail_of("mesa_1")["provider"], "playtech");
    EXPECT_TRUE(b.session->has_page("mesa_1"));
    EXPECT_EQ(b.tag_of_page(page).substr(0, 7), "mesa_1|");
    ASSERT_TRUE(b.wait_until([&] { return b.tag_of_page(page, "ptlive").substr(0, 7) == "mesa_1|"; }));
    if (c.kind == "self") {
      EXPECT_EQ(page, lobby);
      EXPECT_NE(b.session->_run_on_session<std::shared_ptr<pw::Page>>([&] { return b.session->_login_page_now(); }),
                lobby);
    }
    // Already associated: the same page, nothing opened.
    b.clear_statuses();
    EXPECT_EQ(b.session->open_table("mesa_1"), page);
    EXPECT_EQ(b.statuses().back(), "mesa_1: mesa ja associada (" + c.mode + ")");
  }
  for (const auto& s : b.statuses()) EXPECT_EQ(s.find(b.casino.session_token()), std::string::npos) << s;

  // A configured selector finds the opener; its selector is the label.
  b.session->close_table("mesa_1");
  b.session->config.table_open_selectors = {"[data-provider='playtech']"};
  b.session->open_login(b.casino.salon_url("popup"));
  const auto page = b.session->open_table("mesa_1");
  EXPECT_EQ(b.session->page_mode("mesa_1"), "lobby-popup");
  EXPECT_EQ(b.url_of(page), b.casino.table_url("playtech"));
  EXPECT_EQ(b.statuses().back(), "mesa_1: aberta via lobby ([data-provider='playtech'])");
  EXPECT_EQ(b.detail_of("mesa_1").dump(), R"({"selector":"[data-provider='playtech']"})");
}

TEST(SharedSessionLobby, TheClickProxyClicksInsideTheViewport) {
  SharedBrowser b([](ReduvuzeVEDConfig& c) { c.table_open_mode = "direct"; });
  const std::string html =
      "<body style='margin:0;height:3000px'>"
      "<button id='b' style='position:absolute;left:0;top:0;width:20px;height:20px'"
      " onclick='window.__hits = (window.__hits || []).concat(\"canto\")'><span id='s'>x</span></button>"
      "<div onclick='window.__hits = (window.__hits || []).concat(\"baixo\")'"
      " style='position:absolute;left:0;top:2000px;width:400px;height:100px'><i>dentro</i></div></body>";
  b.casino.serve_page("/pagina/proxy", html);
  b.session->open_table("mesa_1", b.casino.main_origin_url("/pagina/proxy"));
  const auto hits = [&](double x, double y) {
    return b.session->run_on_page<std::string>("mesa_1", [&](const std::shared_ptr<pw::Page>& p) {
      LobbyClickProxy(p->main_frame(), x, y).click();
      return p->evaluate("() => (window.__hits || []).join(',')", pw::JsUndefined{}, pw::Deadline::in(5s)).as_string();
    });
  };
  EXPECT_EQ(hits(1, 1), "canto");             // moved 8 px inside, onto the button
  EXPECT_EQ(hits(100, 2050), "canto,baixo");  // scrolled into view; the clicked element's handler runs
}

TEST(SharedSessionLobby, ModeGroupsChooseAdoptionLobbyOrAddress) {
  SharedBrowser b([](ReduvuzeVEDConfig& c) {
    c.table_provider_targets = {"playtech", "evolution", "playtech"};
    c.table_open_wait_seconds = 1.0;
  });
  auto& cfg = b.session->config;  // changed between commands only
  const std::string evo = b.casino.table_url("evolution");
  b.session->open_login(b.casino.salon_url("nothing"));
  // An open, unregistered Evolution tab to adopt.
  const auto stray = b.session->_run_on_session<std::shared_ptr<pw::Page>>([&] {
    auto p = b.session->_context_now()->new_page(pw::Deadline::in(10s));
    p->navigate(evo, pw::LoadState::domcontentloaded, pw::Deadline::in(20s));
    return p;
  });

  // direct / url never adopt: mesa_2 opens by address in a tab of its own.
  for (const char* mode : {"direct", " URL "}) {
    cfg.table_open_mode = mode;
    cfg.table_urls = {"", evo + "?x=1"};
    const auto page = b.session->open_table("mesa_2");
    EXPECT_NE(page, stray);
    EXPECT_EQ(b.session->page_mode("mesa_2"), "url");
    EXPECT_EQ(b.url_of(page), evo + "?x=1");
    EXPECT_TRUE(b.saw_status("mesa_2: carregando mesa por URL"));
    EXPECT_TRUE(b.saw_status("mesa_2 aberta por URL na sessao compartilhada"));
    b.session->close_table("mesa_2");
  }
  // goto adopts the open tab ...
  cfg.table_open_mode = "goto";
  const auto files_before = b.diagnostics().size();
  EXPECT_EQ(b.session->open_table("mesa_2"), stray);
  EXPECT_EQ(b.session->page_mode("mesa_2"), "adotada");
  EXPECT_TRUE(b.saw_status("mesa_2: aba de mesa existente associada"));
  // ... and without one opens by address, never through the lobby.
  const auto direct = b.session->open_table("mesa_1", b.casino.table_url("playtech"));
  EXPECT_EQ(b.session->page_mode("mesa_1"), "url");
  EXPECT_EQ(b.url_of(direct), b.casino.table_url("playtech"));
  EXPECT_EQ(b.diagnostics().size(), files_before);
  b.session->close_table("mesa_1");

  // Assisted modes never fall back to the address, configured or not.
  for (const char* mode : {"assisted", "Manual", "adopt", "assistido"}) {
    cfg.table_open_mode = mode;
    cfg.table_urls = {b.casino.table_url("playtech")};
    const auto pages = b.context_page_count();
    EXPECT_EQ(error_of([&] { b.session->open_table("mesa_1"); }), "mesa_1: nenhuma aba de mesa aberta para associar");
    EXPECT_EQ(b.context_page_count(), pages);
  }
  // The lobby group: a configured address is the fallback; blanks are no address.
  cfg.table_open_mode = "  LOBBY ";
  cfg.table_urls = {"   "};
  EXPECT_EQ(error_of([&] { b.session->open_table("mesa_1", b.casino.table_url("playtech")); }),
            "mesa_1: nenhuma aba de mesa aberta para associar");
  for (const char* mode : {"", "qualquer"}) {
    cfg.table_open_mode = mode;
    cfg.table_urls = {b.casino.table_url("playtech")};
    const auto page = b.session->open_table("mesa_1", "http://127.0.0.1:1/ignorado");
    EXPECT_EQ(b.session->page_mode("mesa_1"), "url");
    EXPECT_EQ(b.url_of(page), b.casino.table_url("playtech"));
    b.session->close_table("mesa_1");
  }
}

// ---------------------------------------------------------------- tags

TEST(SharedSessionTags, TheNewestSourceWinsOnAPageAcrossNavigations) {
  SharedBrowser b([](ReduvuzeVEDConfig& c) { c.table_provider_targets = {"playtech"}; });
  const auto lobby = b.session->open_login(b.casino.salon_url("self"));
  EXPECT_EQ(b.tag_of_page(lobby), "login|1|login|1");
  const auto page = b.session->open_table("mesa_1");
  ASSERT_EQ(page, lobby);
  EXPECT_EQ(b.tag_of_page(page), "mesa_1|2|mesa_1|2");
  ASSERT_TRUE(b.wait_until([&] { return b.tag_of_page(page, "ptlive") == "mesa_1|2|mesa_1|2"; }));
  // Tagging the older source again leaves the newer one in place.
  b.session->_run_on_session<void>([&] { b.session->_tag_page(page, "login"); });
  EXPECT_EQ(b.tag_of_page(page), "mesa_1|2|mesa_1|2");
  const auto versions =
      b.session->_run_on_session<std::map<std::string, std::int64_t>>([&] { return b.session->_tag_versions(page); });
  EXPECT_EQ(versions, (std::map<std::string, std::int64_t>{{"login", 1}, {"mesa_1", 2}}));
  // After navigations both init scripts run again; the higher version wins.
  b.session->run_on_page<void>(
      "mesa_1", [](const auto& p) { p->navigate("about:blank", pw::LoadState::load, pw::Deadline::in(10s)); });
  b.session->run_on_page<void>("mesa_1", [&](const auto& p) {
    p->navigate(b.casino.table_url("playtech"), pw::LoadState::load, pw::Deadline::in(20s));
  });
  EXPECT_EQ(b.tag_of_page(page), "mesa_1|2|mesa_1|2");
  ASSERT_TRUE(b.wait_until([&] { return b.tag_of_page(page, "ptlive") == "mesa_1|2|mesa_1|2"; }));
  b.session->reload_table("mesa_1");
  EXPECT_EQ(b.tag_of_page(page), "mesa_1|2|mesa_1|2");
}

// ---------------------------------------------------------------- liveness

TEST(SharedSessionLiveness, ATabThatClosesItselfReadsClosed) {
  SharedBrowser b([](ReduvuzeVEDConfig& c) { c.table_provider_targets = {"playtech", "evolution", "evolution"}; });
  b.session->open_login(b.casino.salon_url("popup", std::nullopt, true));
  const auto page = b.session->open_table("mesa_3");
  EXPECT_EQ(b.session->page_mode("mesa_3"), "lobby-popup");
  EXPECT_EQ(b.session->page_association_liveness("mesa_3"), "open");
  EXPECT_EQ(b.session->page_count(), 1);
  const auto health = b.session->reload_table("mesa_3");
  EXPECT_EQ(health["open"], true);
  EXPECT_EQ(health["mode"], "lobby-popup");
  EXPECT_EQ(health["required_total"], 13);
  EXPECT_EQ(health["open_detail"]["text"], "Roleta evolution");
  b.casino.close_table_tabs("evolution");
  ASSERT_TRUE(b.wait_until([&] { return b.session->page_association_liveness("mesa_3") == "closed"; }));
  b.casino.close_table_tabs("evolution", false);
  EXPECT_FALSE(b.session->has_page("mesa_3"));
  EXPECT_EQ(b.session->page_count(), 0);
  EXPECT_EQ(error_of([&] { b.session->run_on_page<int>("mesa_3", [](const auto&) { return 1; }); }),
            "Pagina da mesa nao esta aberta: mesa_3");
  EXPECT_EQ(error_of([&] { b.session->reload_table("mesa_3"); }), "Pagina da mesa nao esta aberta: mesa_3");
  EXPECT_EQ(b.session->page_mode("mesa_3"), "lobby-popup");  // the entry stays until close_table
  // A tag that cannot be installed is said in the log: its frames would reach the hub unlabelled.
  static const auto log = test::capture("reduvuze_ved.shared_session");
  b.session->_run_on_session<void>([&] { b.session->_tag_page(page, "mesa_9"); });
  EXPECT_TRUE(test::logged(*log, "WARNING|chromium_shared: tag de origem nao instalado em mesa_9"));

  // A number and its text name one source; close_table twice is harmless.
  b.session->config.table_open_mode = "direct";
  const auto numbered = b.session->open_table(3, b.casino.table_url("playtech"));
  EXPECT_TRUE(b.session->has_page("3"));
  b.session->close_table("3");
  EXPECT_EQ(b.session->page_association_liveness(3), "closed");
  EXPECT_EQ(b.session->page_mode(3), "aba");
  EXPECT_NO_THROW(b.session->close_table(3));
  EXPECT_EQ(b.session->page_association_liveness("nunca"), "unknown");
  b.session->close_table("nunca");
  EXPECT_EQ(b.session->page_association_liveness("nunca"), "unknown");
  (void)numbered;
}

TEST(SharedSessionLiveness, ClosingTheLastTabKeepsTheBrowser) {
  static const auto log = test::capture("reduvuze_ved.shared_session");
  SharedBrowser b([](ReduvuzeVEDConfig& c) { c.table_provider_targets = {"playtech"}; });
  // The lobby tab turns into the table: the browser's only tab.
  b.session->open_login(b.casino.salon_url("self"));
  const auto table = b.session->open_table("mesa_1");
  ASSERT_EQ(b.session->page_mode("mesa_1"), "lobby");
  ASSERT_EQ(b.context_page_count(), 1u);
  b.session->close_table("mesa_1");
  EXPECT_EQ(b.session->page_association_liveness("mesa_1"), "closed");
  // Headed chromium quits with its last window; a blank tab is left, and the login reuses it.
  const auto pages =
      b.session->_run_on_session<std::vector<std::shared_ptr<pw::Page>>>([&] { return b.session->_context_pages(); });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0], table);
  EXPECT_EQ(b.url_of(pages[0]), "about:blank");
  EXPECT_EQ(b.session->open_login(b.casino.salon_url("popup")), pages[0]);
  EXPECT_NE(b.session->open_table("mesa_1"), pages[0]);
  EXPECT_EQ(b.session->page_mode("mesa_1"), "lobby-popup");
  b.session->stop();
  EXPECT_TRUE(b.saw_status("Chromium compartilhado parado"));
  EXPECT_FALSE(test::logged(*log, "WARNING|chromium_shared: salvar o estado da sessao falhou"));
}

TEST(SharedSessionLiveness, AFailingReloadStillGivesTheHealthRecord) {
  httplib::Server gone;
  gone.Get("/mesa", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>Mesa efemera</title><p>ptlive</p>", "text/html");
  });
  const int port = gone.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { gone.listen_after_bind(); });
  // stop() only ends a loop that is already running.
  while (!gone.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  static const auto log = test::capture("reduvuze_ved.shared_session");
  SharedBrowser b([](ReduvuzeVEDConfig& c) { c.table_open_mode = "url"; });
  b.session->open_table("mesa_1", "http://127.0.0.1:" + std::to_string(port) + "/mesa");
  gone.stop();
  serve.join();
  const auto health = b.session->reload_table("mesa_1");
  EXPECT_TRUE(b.saw_status("mesa_1: reload pelo watchdog"));
  EXPECT_TRUE(test::logged(*log, "WARNING|chromium_shared: reload falhou"));
  EXPECT_EQ(health["source_id"], "mesa_1");
  EXPECT_EQ(health["ready"], false);
  std::vector<std::string> keys;
  for (const auto& [k, v] : health.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"source_id", "open", "ready", "mode", "url", "title", "frame_count", "frame_urls",
                                      "locator_count", "bet_locator_count", "required_count", "required_total",
                                      "required_seen", "open_detail", "ready_reason", "error"}));
  const auto none =
      b.session->_run_on_session<nlohmann::ordered_json>([&] { return b.session->_table_health_in_thread("mesa_9"); });
  EXPECT_EQ(none["ready_reason"], "no_page");
  EXPECT_EQ(none["error"], "pagina fechada ou inexistente");
  EXPECT_EQ(none["mode"], "aba");
}

// ---------------------------------------------------------------- controllers

TEST(SharedSessionControllers, EachClickLandsOnItsOwnTable) {
  SharedBrowser b([](ReduvuzeVEDConfig& c) { c.table_open_mode = "direct"; });
  b.session->open_table("mesa_1", b.casino.table_url("playtech"));
  b.session->open_table("mesa_2", b.casino.table_url("evolution"));
  const std::string listen =
      "() => { window.__clicks = []; document.addEventListener('mousedown', (e) =>"
      " window.__clicks.push(Math.round(e.clientX) + ',' + Math.round(e.clientY))); return true; }";
  for (const char* s : {"mesa_1", "mesa_2"})
    b.session->run_on_page<void>(s,
                                 [&](const auto& p) { p->evaluate(listen, pw::JsUndefined{}, pw::Deadline::in(5s)); });
  ChromiumTablePageController one(b.session, "mesa_1"), two(b.session, "mesa_2");
  one.click_viewport(300, 20);
  two.click_viewport(500, 30);
  two.click_viewport(501, 31);
  const auto clicks = [&](const char* s) {
    return b.session->run_on_page<std::string>(s, [](const auto& p) {
      return p->evaluate("() => window.__clicks.join(' ')", pw::JsUndefined{}, pw::Deadline::in(5s)).as_string();
    });
  };
  EXPECT_EQ(clicks("mesa_1"), "300,20");
  EXPECT_EQ(clicks("mesa_2"), "500,30 501,31");
  EXPECT_EQ(error_of([&] { ChromiumTablePageController(b.session, "mesa_7").click_viewport(1, 1); }),
            "Pagina da mesa nao esta aberta: mesa_7");
  EXPECT_EQ(error_of([&] { one.pragmatic_dry_click_map_probe(b.dir / "probe"); }),
            "pragmatic_click_map_probe indisponivel");
}

// ---------------------------------------------------------------- end to end

TEST(SharedSessionEndToEnd, TwoTablesFeedTheirOwnSources) {
  SharedBrowser b([](ReduvuzeVEDConfig& c) {
    c.table_provider_targets = {"playtech", "evolution"};
    c.table_open_wait_seconds = 1.0;
  });
  b.session->config.table_urls = {"", b.casino.table_url("evolution")};
  b.session->open_login(b.casino.salon_url("popup", 1));  // a lobby with the Playtech table only
  const auto one = b.session->open_table("mesa_1");
  EXPECT_EQ(b.session->page_mode("mesa_1"), "lobby-popup");
  const auto two = b.session->open_table("mesa_2");
  EXPECT_EQ(b.session->page_mode("mesa_2"), "url");
  EXPECT_NE(b.status_starting("mesa_2: nenhum opener encontrado no lobby; diagnostico "), "");
  ASSERT_TRUE(b.casino.wait_for_table("playtech", 15s));
  ASSERT_TRUE(b.casino.wait_for_table("evolution", 15s));
  ASSERT_TRUE(b.wait_until([&] { return b.tag_of_page(one, "ptlive").rfind("mesa_1|", 0) == 0; }));
  ASSERT_TRUE(b.wait_until([&] { return b.tag_of_page(two, "evo-games").rfind("mesa_2|", 0) == 0; }));

  auto& h1 = b.hub.handle("mesa_1");
  auto& h2 = b.hub.handle("mesa_2");
  const std::vector<std::pair<int, int>> rounds = {{17, 23}, {0, 36}, {5, 8}};
  for (const auto& [n1, n2] : rounds) {
    b.casino.open_bets("playtech");
    b.casino.open_bets("evolution");
    b.casino.close_bets("playtech");
    b.casino.close_bets("evolution");
    b.casino.result("playtech", n1);
    b.casino.result("evolution", n2);
    EXPECT_EQ(h1.wait_for_new_result(15.0).first, n1);
    EXPECT_EQ(h2.wait_for_new_result(15.0).first, n2);
  }
  EXPECT_EQ(h1.wait_for_new_result(0.5).first, std::nullopt);
  EXPECT_EQ(h2.wait_for_new_result(0.5).first, std::nullopt);

  // mesa_2's tab goes away (closed through the browser, as a user would:
  // Chromium refuses window.close() in a tab no script opened): mesa_1 serves on.
  b.session->_run_on_session<void>([&] { two->close(pw::Deadline::in(10s)); });
  ASSERT_TRUE(b.wait_until([&] { return b.session->page_association_liveness("mesa_2") == "closed"; }));
  EXPECT_TRUE(b.session->has_page("mesa_1"));
  EXPECT_EQ(b.session->page_count(), 1);
  b.casino.result("playtech", 31);
  EXPECT_EQ(h1.wait_for_new_result(15.0).first, 31);
  ChromiumTablePageController(b.session, "mesa_1").click_viewport(10, 10);
}

}  // namespace
}  // namespace kvaro
