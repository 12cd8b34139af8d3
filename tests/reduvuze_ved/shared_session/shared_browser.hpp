#pragma once
// One shared session on Debian's chromium, headed under Xvfb, with the shared
// copy of the program's extension relaying into a routed hub, beside the
// fixture casino. Statuses are kept; helpers read a page's source tag.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../core/runtime/test_support.hpp"
#include "core/live_source/routed_live_hub.hpp"
#include "core/runtime/logging.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/shared_session/shared_session.hpp"
#include "support/browser_test_setup.hpp"
#include "support/fixture_casino.hpp"

namespace kvaro::test {

// Whether the session's log holds a line beginning "LEVEL|reduvuze_ved.shared_session|<prefix>".
inline bool logged(const CapturingHandler& log, const std::string& level_and_prefix) {
  const auto bar = level_and_prefix.find('|');
  const std::string want =
      level_and_prefix.substr(0, bar) + "|reduvuze_ved.shared_session|" + level_and_prefix.substr(bar + 1);
  for (const auto& l : log.lines())
    if (l.rfind(want, 0) == 0) return true;
  return false;
}

class SharedBrowser {
 public:
  explicit SharedBrowser(const std::function<void(ReduvuzeVEDConfig&)>& adjust = {}, bool start_now = true)
      : hub(RoutedLiveHubOptions{.port = 0}) {
    // The folder, and what the browser, its driver or a late write leave, end with the process.
    keep_temp_in_process_folder();
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvaro-shared-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    if (!hub.start()) throw std::runtime_error("routed hub did not start");
    config = browser_test_config(dir, casino.lobby_url(), 1280, 720);
    config.table_open_wait_seconds = 1.0;
    prepare_shared_extension_runtime((std::filesystem::path(KVARO_SOURCE_DIR) / "extension").string(),
                                     *config.extension_dir, hub.port(), hub.secret());
    // Debian's chromium blocks third-party storage in a new profile, and a
    // table's frame (another site than the casino) then cannot read its
    // source tag; a user's browser allows it.
    std::filesystem::create_directories(std::filesystem::path(*config.user_data_dir) / "Default");
    std::ofstream(std::filesystem::path(*config.user_data_dir) / "Default" / "Preferences")
        << R"({"profile":{"cookie_controls_mode":0}})";
    if (adjust) adjust(config);
    session = std::make_shared<SharedChromiumSession>(config, browser_test_platform());
    if (start_now) start();
  }
  ~SharedBrowser() {
    session->stop();
    hub.stop();
    kill_browsers_of(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  SharedBrowser(const SharedBrowser&) = delete;
  SharedBrowser& operator=(const SharedBrowser&) = delete;

  void start() {
    session->start([this](const std::string& s) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(s);
    });
  }
  std::vector<std::string> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  void clear_statuses() {
    std::lock_guard lock(mutex_);
    statuses_.clear();
  }
  bool saw_status(const std::string& text) const {
    for (const auto& s : statuses())
      if (s == text) return true;
    return false;
  }
  // The first status that begins with `prefix`, or "".
  std::string status_starting(const std::string& prefix) const {
    for (const auto& s : statuses())
      if (s.rfind(prefix, 0) == 0) return s;
    return "";
  }

  // The tag of one frame of a page: "<window id>|<window ver>|<storage id>|<storage ver>".
  static constexpr const char* TAG_JS =
      "() => { let st = ['denied', 'denied']; try { st = [sessionStorage.getItem('__kvaro_source_id'),"
      " sessionStorage.getItem('__kvaro_source_ver')]; } catch (e) {}"
      " return [String(window.__kvaro_source_id), String(window.__kvaro_source_ver), String(st[0]), String(st[1])]"
      ".join('|') + (location.href.startsWith('http') ? '' : '|' + location.href); }";
  // The tag of the main frame (frame 0) or of the first frame whose address holds `url_part`.
  std::string tag_of_page(const std::shared_ptr<pw::Page>& page, const std::string& url_part = "") {
    return session->_run_on_session<std::string>(
        [&] {
          for (const auto& f : page->frames()) {
            if (url_part.empty() || f->url().find(url_part) != std::string::npos)
              return f->evaluate(TAG_JS, pw::JsUndefined{}, pw::Deadline::in(std::chrono::seconds(5))).as_string();
          }
          return std::string("no frame");
        },
        10.0);
  }
  std::string url_of(const std::shared_ptr<pw::Page>& page) {
    return session->_run_on_session<std::string>([&] { return page->url(); }, 5.0);
  }
  nlohmann::ordered_json detail_of(const std::string& source) {
    return session->_run_on_session<nlohmann::ordered_json>([&] { return session->_open_detail(source); }, 5.0);
  }
  std::size_t context_page_count() {
    return session->_run_on_session<std::size_t>([&] { return session->_context_pages().size(); }, 5.0);
  }
  // Waits (polling the session) until `ready` holds.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
  }
  // The lobby diagnostic files written so far.
  std::vector<std::filesystem::path> diagnostics() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(config.storage_dir) / "logs", ec))
      if (e.path().filename().string().rfind("lobby_open_", 0) == 0) out.push_back(e.path());
    return out;
  }

  std::filesystem::path dir;
  FixtureCasino casino;
  RoutedLiveNumberHub hub;
  ReduvuzeVEDConfig config;
  std::shared_ptr<SharedChromiumSession> session;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> statuses_;
};

}  // namespace kvaro::test
