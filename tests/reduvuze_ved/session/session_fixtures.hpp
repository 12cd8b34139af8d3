#pragma once
// Shared material of the session owner's browserless tests: a session over a
// real journal and arm pointer in a temporary storage folder, and a scripted
// browser for the page answers a real page cannot be made to give on demand
// (a detection that fails in a chosen way, a stop that fails).
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../journal/journal_fixtures.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::test {

using session::SessionError;
using session::SessionStatus;
using session::SingleTableSession;

inline Decimal dec(const char* text) { return Decimal::from_text(text); }

inline providers::SemanticCapabilityMap table_map(std::string table_id = "T1", std::string provider = "playtech") {
  return providers::SemanticCapabilityMap::create(std::move(provider), std::move(table_id), "P1", "F1",
                                                  std::string(64, 'b'), providers::Viewport(1280, 720, 1), {}, {},
                                                  123456789);
}

inline table::TableDetectionResult detected(std::string table_id = "T1") {
  return table::TableDetectionResult(true, table_map(std::move(table_id)), "ok", {});
}
inline table::TableDetectionResult missing(std::vector<std::string> names, std::string code = "capabilities_missing") {
  return table::TableDetectionResult::failure(std::move(code), std::move(names));
}

// Answers in the order scripted; the last detection answer repeats.
class ScriptedBrowser final : public session::SessionBrowser {
 public:
  std::function<void()> on_start;
  std::function<bool()> on_stop = [] { return true; };
  std::deque<std::function<table::TableDetectionResult()>> detections;
  std::function<table::TableIdentityRevalidation()> revalidation = [] {
    return table::TableIdentityRevalidation(true, "ok", 0);
  };
  std::function<std::optional<Decimal>()> balance = [] { return std::nullopt; };
  std::atomic<int> detect_calls{0};
  std::atomic<int> stop_calls{0};
  std::atomic<bool> strict{false};
  std::function<std::optional<Decimal>()> zero_balance = [] { return std::nullopt; };
  std::optional<table::AbsentStakeGrant> grant;

  void attach_live_source(std::shared_ptr<LiveNumberSource>, bool) override {}
  void start() override {
    if (on_start) on_start();
  }
  bool stop() override {
    ++stop_calls;
    return on_stop();
  }
  table::TableDetectionResult detect() override {
    ++detect_calls;
    auto next = detections.front();
    if (detections.size() > 1) detections.pop_front();
    return next();
  }
  table::TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap&) override {
    return revalidation();
  }
  std::optional<RoundState> read_round_state(const providers::SemanticCapabilityMap&) override { return round_state(); }
  // The dealer's phase each read gives.
  std::function<std::optional<RoundState>()> round_state = [] { return std::optional<RoundState>(RoundState::open); };
  // The browser went away by itself.
  std::atomic<bool> gone{false};
  bool lost() const override { return gone.load(); }
  // Whether the table's tab is in front; none: it cannot be told.
  std::function<std::optional<bool>()> front = [] { return std::optional<bool>(true); };
  std::optional<bool> table_tab_in_front() override { return front(); }
  // What showing the live source's marker in the browser's tab does; none: it has no tab.
  std::function<bool(const std::string&)> mark_table;
  bool mark_table_page(const std::string& marker) override { return mark_table ? mark_table(marker) : false; }
  std::optional<Decimal> read_table_balance(const providers::SemanticCapabilityMap&) override { return balance(); }
  void set_original_zero_financial_required(bool required) override { strict = required; }
  std::optional<Decimal> read_original_zero_balance(const providers::SemanticCapabilityMap&) override {
    return zero_balance();
  }
  void set_absent_stake_grant(std::optional<table::AbsentStakeGrant> g) override { grant = std::move(g); }
  // The footer's Original-zero preflight marker, taken once: (map hash, signal).
  std::optional<std::pair<std::string, std::string>> preflight_drift;
  bool take_original_zero_preflight_drift(const providers::SemanticCapabilityMap& map,
                                          const std::string& signal_id) override {
    const bool match =
        preflight_drift && preflight_drift->first == map.map_sha256() && preflight_drift->second == signal_id;
    preflight_drift.reset();
    return match;
  }
  // The footer's balance-refusal detail (the balance-proof prompt's content).
  std::function<std::optional<table::BalanceRefusalView>()> refusal_detail = [] {
    return std::optional<table::BalanceRefusalView>();
  };
  std::optional<table::BalanceRefusalView> balance_refusal_detail() override { return refusal_detail(); }
};

inline ReduvuzeVEDConfig storage_config(const std::filesystem::path& dir) {
  ReduvuzeVEDConfig config;
  config.storage_dir = dir.string();
  return config;
}

// A session whose browser is `browser` (made on the first open).
inline std::shared_ptr<SingleTableSession> make_session(const std::filesystem::path& dir,
                                                        std::shared_ptr<ScriptedBrowser> browser,
                                                        session::SessionOptions options = {}) {
  options.controller_factory = [browser](const ReduvuzeVEDConfig&) { return browser; };
  if (!options.packaged) options.packaged = false;
  return std::make_shared<SingleTableSession>(storage_config(dir), std::move(options));
}

// A browser opened and a table bound.
inline std::shared_ptr<SingleTableSession> ready_session(const std::filesystem::path& dir,
                                                         std::shared_ptr<ScriptedBrowser> browser) {
  browser->detections.push_back([] { return detected(); });
  auto s = make_session(dir, browser);
  s->open_browser();
  s->detect_table();
  return s;
}

// Makes `p` impossible to delete for as long as it lives: the immutable flag,
// or, for a user other than root, a folder without write permission.
class Undeletable {
 public:
  explicit Undeletable(const std::filesystem::path& p) : path_(p) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    if (!immutable_ && ::geteuid() != 0) {
      std::filesystem::permissions(p.parent_path(),
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      read_only_dir_ = true;
    }
  }
  ~Undeletable() {
    if (immutable_) {
      const int fd = ::open(path_.c_str(), O_RDONLY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    if (read_only_dir_) std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all);
  }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;
  bool active() const { return immutable_ || read_only_dir_; }

 private:
  std::filesystem::path path_;
  bool immutable_ = false;
  bool read_only_dir_ = false;
};

// A one-shot gate a test opens by hand.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A ready session with a mission of bankroll 100 and its Original attempts of
// 25.00 on five streets, written through the journal's own API.
class MissionSession : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s = ready_session(tmp.path(), browser);
  std::string mission;
  int signals = 0;

  void SetUp() override {
    session::MissionRequest r;
    r.bankroll = std::int64_t{100};
    mission = s->start_mission(r).mission_id;
  }
  // A level-0 attempt driven through its clicks.
  std::string clicked_original() {
    return clicked_attempt(*s->journal(),
                           original_context(0, s->session_id(), mission, "sig-" + std::to_string(++signals)));
  }
  // The same, confirmed by the footer and reserved as exposure.
  std::string confirmed_attempt() {
    const std::string id = clicked_original();
    if (!s->journal()->confirm_attempt(id, std::string("25.00"), std::string("75")).ok)
      throw std::runtime_error("confirm");
    s->reserve_attempt_exposure(id, dec("25.00"));
    return id;
  }
};

// A child that runs `hold` and then waits to be killed; the parent learns
// through the pipe that the child holds.
inline pid_t holding_child(const std::function<void()>& hold) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    try {
      hold();
    } catch (...) {
      ::_exit(2);
    }
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  const bool held = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!held) throw std::runtime_error("the child did not hold");
  return pid;
}

inline void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

inline std::string reason_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const SessionError& e) {
    return e.reason_code();
  }
  return "none";
}

}  // namespace kvaro::test
