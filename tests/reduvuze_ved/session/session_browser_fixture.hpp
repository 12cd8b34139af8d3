#pragma once
// A session owner over Debian's chromium, headed under Xvfb, on the fixture
// casino, with the program's extension relaying into a live number source;
// the table's page reached through the session's own controller.
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/live_source/live_number_source.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "session_fixtures.hpp"
#include "support/browser_test_setup.hpp"
#include "support/fixture_casino.hpp"

namespace kvaro::test {

using namespace std::chrono_literals;

class SessionOnCasino : public ::testing::Test {
 protected:
  FixtureCasino casino;
  std::filesystem::path dir;
  std::shared_ptr<LiveNumberSource> source;
  std::shared_ptr<SingleTableSession> s;

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
    // The folder, and what the browser, its driver or a late write leave, end with the process.
    keep_temp_in_process_folder();
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvaro-session-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir = tmpl;
    LiveNumberSourceOptions o;
    o.port = 0;
    source = std::make_shared<LiveNumberSource>(o);
    ASSERT_TRUE(source->start());
    const ReduvuzeVEDConfig config = browser_test_config(dir, casino.lobby_url(), 1280, 720);
    prepare_extension_runtime((std::filesystem::path(KVARO_SOURCE_DIR) / "extension").string(), *config.extension_dir,
                              source->port(), source->secret());
    session::SessionOptions options;
    options.packaged = false;
    options.live_source = source;
    options.controller_factory = [this](const ReduvuzeVEDConfig& c) { return make_browser(c); };
    s = std::make_shared<SingleTableSession>(config, std::move(options));
  }
  void TearDown() override {
    if (s) reason_of([&] { s->close(); });
    source->stop();
    kill_browsers_of(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The session's browser; a test may wrap the real one.
  virtual std::shared_ptr<session::SessionBrowser> make_browser(const ReduvuzeVEDConfig& c) {
    return session::make_controller_browser(c, browser_test_platform());
  }
  ReduvuzeVEDController& page() { return *s->browser()->controller(); }
  void open_table(const std::string& provider) {
    const std::string url = casino.table_url(provider);
    page().run_on_page<int>(
        [url](const std::shared_ptr<pw::Page>& p) {
          p->navigate(url, pw::LoadState::load, pw::Deadline::in(std::chrono::seconds(15)));
          return 0;
        },
        20.0);
    ASSERT_TRUE(casino.wait_for_table(provider, 10s));
  }
  pw::JsValue in_table(const std::string& script) {
    const std::string origin = casino.frame_origin_url("/");
    return page().run_on_page<pw::JsValue>(
        [&](const std::shared_ptr<pw::Page>& p) {
          for (const auto& f : p->frames())
            if (f->url().starts_with(origin)) return f->evaluate(script, {}, pw::Deadline::in(8s));
          throw std::runtime_error("no table frame");
        },
        10.0);
  }
  // The casino page replaces the table's frame by a new one at the same address.
  void reattach_frame() {
    page().run_on_page<int>(
        [](const std::shared_ptr<pw::Page>& p) {
          p->main_frame()->evaluate(
              "() => new Promise((resolve) => { const old = document.getElementById('mesa');"
              " const f = document.createElement('iframe'); f.addEventListener('load', () => resolve(true),"
              " { once: true }); f.id = 'mesa'; f.src = old.src; f.setAttribute('style', old.getAttribute('style') ||"
              " ''); old.replaceWith(f); })",
              {}, pw::Deadline::in(15s));
          return 0;
        },
        20.0);
    ASSERT_TRUE(casino.wait_for_table("playtech", 10s));
  }
  // Waits until `predicate` (a script expression) holds in the table's frame.
  bool wait_in_table(const std::string& predicate, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const pw::JsValue v = in_table("() => !!(" + predicate + ")");
      if (v.is<bool>() && v.as_bool()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void wait_faults_applied(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const pw::JsValue v = in_table("() => (window.casinoState && window.casinoState.faultsApplied) || 0");
      if (v.is_number() && v.as_number() >= count) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the table did not apply the faults";
  }
};

}  // namespace kvaro::test
