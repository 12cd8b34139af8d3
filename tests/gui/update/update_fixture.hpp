#pragma once
// A real main window under Xvfb whose release service is scripted by the test: each
// download the window starts waits for the test to hand it progress reports and its
// end, so the test decides when each report reaches the window and sees the order the
// window shows them in. Message boxes are answered and recorded.
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../../support/window_fixture_base.hpp"
#include "../app_test_access.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "gui/update/update_service.hpp"
#include "gui/update/update_window.hpp"

namespace kvaro::testing {

// The release service the window talks to in these tests.
class ScriptedReleases : public std::enable_shared_from_this<ScriptedReleases> {
 public:
  struct Progress {
    std::int64_t downloaded, total;
  };
  struct Finish {
    bool ok;
    std::string result;
  };
  using Step = std::variant<Progress, Finish>;

  std::shared_ptr<const gui::UpdateService> service() {
    auto s = std::make_shared<gui::UpdateService>();
    std::weak_ptr<ScriptedReleases> weak = weak_from_this();
    s->download_update = [weak](const gui::UpdateService::Progress& on_progress) -> std::pair<bool, std::string> {
      auto self = weak.lock();
      if (!self) return {false, "sem serviço"};
      return self->run_download(on_progress);
    };
    s->install_downloaded_update = [weak](const std::string& path) -> std::pair<bool, std::string> {
      auto self = weak.lock();
      if (!self) return {false, "sem serviço"};
      std::lock_guard lock(self->m_);
      self->installs_.push_back(path);
      self->thread_names_.push_back(current_thread_name());
      return self->install_answer;
    };
    s->update_required = [weak] {
      auto self = weak.lock();
      return self && self->required.load();
    };
    s->latest_release = [weak]() -> std::optional<nlohmann::ordered_json> {
      auto self = weak.lock();
      if (!self) return std::nullopt;
      std::lock_guard lock(self->m_);
      return self->latest;
    };
    return s;
  }

  // The downloads started so far.
  std::size_t downloads() {
    std::lock_guard lock(m_);
    return steps_.size();
  }
  // Hands download `i` (0 first) its next steps.
  void script(std::size_t i, std::vector<Step> steps) {
    {
      std::lock_guard lock(m_);
      for (Step& s : steps) steps_.at(i).push_back(std::move(s));
    }
    cv_.notify_all();
  }
  // Ends every download still waiting (a test's end).
  void finish_all() {
    {
      std::lock_guard lock(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::string> installs() {
    std::lock_guard lock(m_);
    return installs_;
  }
  std::vector<std::string> thread_names() {
    std::lock_guard lock(m_);
    return thread_names_;
  }

  std::pair<bool, std::string> install_answer{true, ""};
  std::atomic<bool> required{false};
  std::optional<nlohmann::ordered_json> latest;

 private:
  static std::string current_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  }
  std::pair<bool, std::string> run_download(const gui::UpdateService::Progress& on_progress) {
    std::unique_lock lock(m_);
    const std::size_t me = steps_.size();
    steps_.emplace_back();
    thread_names_.push_back(current_thread_name());
    for (;;) {
      cv_.wait(lock, [&] { return closed_ || !steps_[me].empty(); });
      if (steps_[me].empty()) return {false, "fim do teste"};
      Step step = std::move(steps_[me].front());
      steps_[me].pop_front();
      if (auto* f = std::get_if<Finish>(&step)) return {f->ok, f->result};
      const Progress p = std::get<Progress>(step);
      lock.unlock();
      on_progress(p.downloaded, p.total);
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::deque<Step>> steps_;
  std::vector<std::string> installs_, thread_names_;
  bool closed_ = false;
};

struct Box {
  std::string icon, title, text, type;
};

class UpdateApp : public gui::KvaroApp {
 public:
  explicit UpdateApp(gui::KvaroAppOptions options) : gui::KvaroApp(std::move(options)) {
    KvaroAppTestAccess::answer_message_boxes(*this, [this](const std::string& icon, const std::string& title,
                                                           const std::string& text, const std::string& type) {
      boxes.push_back({icon, title, text, type});
      return answer;
    });
  }
  gui::UpdateWindow& updates() { return KvaroAppTestAccess::update_window(*this); }
  std::vector<Box> boxes;
  std::string answer = "no";
};

class UpdateTest : public WindowFixtureBase<UpdateApp> {
 protected:
  UpdateTest() : WindowFixtureBase("kvaro-update", /*reduced_motion=*/true) {}
  static void SetUpTestSuite() { use_staged_program("kvaro-update"); }
  void TearDown() override {
    releases->finish_all();
    WindowFixtureBase::TearDown();
  }

  // The window up to its main screen, with the scripted service and `check` as its
  // release check (default: no release service reachable).
  void open(gui::ReleaseCheck check = gui::unreachable_release_service()) {
    make_profile("ana");
    gui::KvaroAppOptions options;
    options.data_dir = data;
    options.release_check = std::move(check);
    options.update_service = releases->service();
    app = std::make_unique<UpdateApp>(std::move(options));
    ASSERT_TRUE(run_until([this] { return app->main_built(); }, 10000));
  }

  static nlohmann::ordered_json release(const std::string& version, bool mandatory) {
    return {{"version", version}, {"mandatory", mandatory}};
  }
  const gui::UpdateWindow::Dialog& dialog() { return *app->updates().update_dialog(); }
  static std::string text(const std::shared_ptr<tk::Label>& label) {
    const tk::Value v = label->cget("text");
    return v.is_text() ? v.text() : v.repr();
  }
  static std::string color(const std::shared_ptr<tk::Widget>& w, const std::string& option) {
    const tk::Value v = w->cget(option);
    return v.is_text() ? v.text() : v.repr();
  }
  // The buttons in the dialog's error frame, by text.
  std::vector<std::string> error_buttons() {
    std::vector<std::string> out;
    for (const auto& c : dialog().error_btn_frame->children()) {
      if (c->destroyed()) continue;
      if (auto b = std::dynamic_pointer_cast<tk::Button>(c)) out.push_back(text(b));
    }
    return out;
  }
  void press_error_button(const std::string& label) {
    for (const auto& c : dialog().error_btn_frame->children()) {
      if (auto b = std::dynamic_pointer_cast<tk::Button>(c); b && !b->destroyed() && text(b) == label) {
        b->invoke();
        return;
      }
    }
    FAIL() << "no button " << label;
  }
  // Opens the dialog for `record` and waits until its download has started.
  void open_dialog(const nlohmann::ordered_json& record) {
    const std::size_t before = releases->downloads();
    app->updates()._show_update_dialog(record);
    ASSERT_TRUE(app->updates().dialog_open());
    ASSERT_TRUE(run_until([&] { return releases->downloads() == before + 1; }));
  }

  std::shared_ptr<ScriptedReleases> releases = std::make_shared<ScriptedReleases>();
};

}  // namespace kvaro::testing
