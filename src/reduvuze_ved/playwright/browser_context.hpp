#pragma once
// A browser context (the persistent profile's): its pages, init scripts, storage
// state, and the wait for a page it opens.
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/remote_object.hpp"

namespace kvaro::pw {

class Browser;
class CDPSession;
class Page;

class PageWaiter;

class BrowserContext : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  // The open pages, in the order they appeared.
  std::vector<std::shared_ptr<Page>> pages() const;
  std::shared_ptr<Browser> browser() const;
  bool is_closed() const;

  std::shared_ptr<Page> new_page(Deadline deadline);
  // A session of the browser's own protocol on `page`, one of this context's.
  std::shared_ptr<CDPSession> new_cdp_session(const Page& page, Deadline deadline);
  void add_init_script(const std::string& source, Deadline deadline);
  // Cookies and per-origin storage as the driver reports them: {"cookies", "origins"}.
  nlohmann::json storage_state(Deadline deadline);
  // The same, written to `path` (mode 0600, through a temporary file in the same
  // folder moved over the old one): it holds session cookies in the clear.
  void storage_state(const std::filesystem::path& path, Deadline deadline);
  void close(Deadline deadline);

  ListenerId on_page(std::function<void(const std::shared_ptr<Page>&)> f);
  ListenerId on_close(std::function<void()> f);
  void remove_listener(ListenerId id);
  // Starts listening for the next new page; call before the action that opens it.
  PageWaiter expect_page();

 protected:
  void on_created_locked() override;
  void on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) override;
  void on_disposed_locked() override;

 private:
  friend class Page;
  friend class PageWaiter;
  std::vector<std::shared_ptr<Page>> pages_;
  std::weak_ptr<Browser> browser_;
  bool closed_ = false;
  Listeners<std::shared_ptr<Page>> page_listeners_;
  Listeners<> close_listeners_;
};

// Waits for the first page a context opens after expect_page().
class PageWaiter {
 public:
  PageWaiter(std::shared_ptr<BrowserContext> context);
  ~PageWaiter();
  PageWaiter(const PageWaiter&) = delete;
  PageWaiter& operator=(const PageWaiter&) = delete;
  // The new page; TimeoutError (nothing sent) when none came before the deadline.
  std::shared_ptr<Page> wait(Deadline deadline);

 private:
  struct State;
  std::shared_ptr<BrowserContext> context_;
  std::shared_ptr<State> state_;
  ListenerId id_ = 0;
};

}  // namespace kvaro::pw
