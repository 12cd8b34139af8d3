#pragma once
// One page controller on Debian's chromium, headed under Xvfb, with the runtime
// copy of the program's extension relaying into a live number source, opened
// on the fixture casino's lobby. Header-only so that each browser test binary
// builds it against its own libraries.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/live_source/live_number_source.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "support/browser_test_setup.hpp"
#include "support/fixture_casino.hpp"

namespace kvaro::test {

class CasinoBrowser {
 public:
  // `CasinoBrowser{CasinoBrowser::OfflineSite{}}`: the casino on its public-form
  // names (FixtureCasino::serve_offline) from the first page on.
  struct OfflineSite {
    bool on = true;
  };
  using PrepareExtension = std::function<void(const std::filesystem::path&, const LiveNumberSource&)>;
  // The program's extension copied for the browser's own source.
  static PrepareExtension own_extension() {
    return [](const std::filesystem::path& target, const LiveNumberSource& source) {
      prepare_extension_runtime((std::filesystem::path(KVARO_SOURCE_DIR) / "extension").string(), target.string(),
                                source.port(), source.secret());
    };
  }
  CasinoBrowser() : CasinoBrowser(own_extension(), 1280, 720) {}
  explicit CasinoBrowser(OfflineSite offline) : CasinoBrowser(own_extension(), 1280, 720, offline) {}
  // `CasinoBrowser{CasinoBrowser::StartOnTable{"playtech"}}`: the browser opens
  // straight on that provider's table page, not on the lobby.
  struct StartOnTable {
    std::string provider;
  };
  explicit CasinoBrowser(const StartOnTable& table)
      : CasinoBrowser(own_extension(), 1280, 720, OfflineSite{false}, table.provider) {}
  // A browser of `width` x `height` whose extension copy `prepare` puts into the folder
  // it is given, for the browser's own source or, in a test whose program makes the
  // copy, for another collector.
  CasinoBrowser(const PrepareExtension& prepare, int width, int height, OfflineSite offline = OfflineSite{false},
                const std::string& start_provider = {}) {
    if (offline.on) casino.serve_offline();
    // The folder, and what the browser, its driver or a late write leave, end with the process.
    keep_temp_in_process_folder();
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvaro-casino-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    try {
      LiveNumberSourceOptions o;
      o.port = 0;
      source = std::make_shared<LiveNumberSource>(o);
      if (!source->start()) throw std::runtime_error("collector did not start");
      ReduvuzeVEDConfig c = browser_test_config(
          dir, start_provider.empty() ? casino.lobby_url() : casino.table_url(start_provider), width, height);
      prepare(*c.extension_dir, *source);
      controller = std::make_shared<ReduvuzeVEDController>(c, browser_test_platform());
      controller->attach_live_source(source);
      controller->start();
    } catch (...) {
      end();  // a browser that did not start leaves nothing either
      throw;
    }
  }
  ~CasinoBrowser() { end(); }
  CasinoBrowser(const CasinoBrowser&) = delete;
  CasinoBrowser& operator=(const CasinoBrowser&) = delete;

  // Opens `url` in the controller's page and waits for its load.
  void open(const std::string& url) {
    controller->run_on_page<int>(
        [url](const std::shared_ptr<pw::Page>& page) {
          page->navigate(url, pw::LoadState::load, pw::Deadline::in(std::chrono::seconds(15)));
          return 0;
        },
        20.0);
  }
  // Opens a casino table and waits until its socket is open.
  void open_table(const std::string& provider) {
    open(casino.table_url(provider));
    if (!casino.wait_for_table(provider, std::chrono::seconds(10)))
      throw std::runtime_error("table socket did not open: " + provider);
  }
  // Reloads the table's frame (the casino page's "mesa"): navigated to another
  // address of the same table, or replaced by a new frame at the same address;
  // returns once the new table is ready.
  void reload_table_frame(bool replace) {
    const std::string how = replace ? "document.createElement('iframe')" : "old";
    eval_in("",
            "() => new Promise((resolve) => { const old = document.getElementById('mesa');"
            " const f = " +
                how +
                "; f.addEventListener('load', () => resolve(true), { once: true });"
                " if (f === old) f.src = old.src + '&outra=1'; else { f.id = 'mesa'; f.src = old.src;"
                " f.setAttribute('style', old.getAttribute('style') || ''); old.replaceWith(f); } })");
    if (!wait_in_table("window.casinoReady === true")) throw std::runtime_error("the reloaded table is not ready");
  }
  // Evaluates `script` (a function of one argument) in the first frame whose
  // address begins with `url_prefix` (the main frame for an empty prefix).
  pw::JsValue eval_in(const std::string& url_prefix, const std::string& script, const pw::JsValue& arg = {}) {
    return controller->run_on_page<pw::JsValue>(
        [&](const std::shared_ptr<pw::Page>& page) {
          for (const auto& f : page->frames()) {
            if (url_prefix.empty() || f->url().rfind(url_prefix, 0) == 0)
              return f->evaluate(script, arg, pw::Deadline::in(std::chrono::seconds(8)));
          }
          throw std::runtime_error("no frame at " + url_prefix);
        },
        10.0);
  }
  // The user's own tab: `url` opened in a new tab of the controller's window (as a
  // link to another window does), in front of the controller's page; returns once it
  // has loaded.
  std::shared_ptr<pw::Page> open_tab_in_front(const std::string& url) {
    return controller->run_on_page<std::shared_ptr<pw::Page>>(
        [url](const std::shared_ptr<pw::Page>& page) {
          pw::PageWaiter waiter = page->context()->expect_page();
          page->evaluate("(u) => { window.open(u, '_blank'); return true; }", pw::JsValue(url),
                         pw::Deadline::in(std::chrono::seconds(5)));
          const auto tab = waiter.wait(pw::Deadline::in(std::chrono::seconds(10)));
          tab->wait_for_load_state(pw::LoadState::load, pw::Deadline::in(std::chrono::seconds(15)));
          tab->bring_to_front(pw::Deadline::in(std::chrono::seconds(5)));
          return tab;
        },
        30.0);
  }
  // The user puts `tab` in front again.
  void show_tab(const std::shared_ptr<pw::Page>& tab) {
    controller->run_on_page<int>(
        [tab](const std::shared_ptr<pw::Page>&) {
          tab->bring_to_front(pw::Deadline::in(std::chrono::seconds(5)));
          return 0;
        },
        10.0);
  }
  // The table frame's origin, the prefix of every table frame's address.
  std::string table_origin() const { return casino.frame_origin_url("/"); }
  // Waits inside the table frame until `predicate` (a page expression) holds;
  // the page re-checks it on each of its animation frames.
  bool wait_in_table(const std::string& predicate, int limit_ms = 5000) {
    const std::string script =
        "(limit) => new Promise((resolve) => { const t0 = performance.now();"
        " const check = () => { if (" +
        predicate +
        ") return resolve(true); if (performance.now() - t0 > limit) return resolve(false);"
        " requestAnimationFrame(check); }; check(); })";
    return eval_in(table_origin(), script, pw::JsValue(limit_ms)) == pw::JsValue(true);
  }

  std::filesystem::path dir;

  FixtureCasino casino;
  std::shared_ptr<LiveNumberSource> source;
  std::shared_ptr<ReduvuzeVEDController> controller;

 private:
  void end() {
    if (controller) controller->stop();
    if (source) source->stop();
    kill_browsers_of(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace kvaro::test
