#include "reduvuze_ved/playwright/browser_context.hpp"

#include <algorithm>

#include "reduvuze_ved/playwright/browser.hpp"
#include "reduvuze_ved/playwright/cdp_session.hpp"
#include "reduvuze_ved/playwright/connection.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/playwright/storage_state_file.hpp"

namespace kvaro::pw {

using nlohmann::json;

void BrowserContext::on_created_locked() KVARO_REQUIRES(conn_->mutex()) {
  browser_ = std::dynamic_pointer_cast<Browser>(conn_->find_locked(parent_guid_));
}

std::vector<std::shared_ptr<Page>> BrowserContext::pages() const {
  AnnotatedLock lk(conn_->mutex());
  return pages_;
}

std::shared_ptr<Browser> BrowserContext::browser() const {
  AnnotatedLock lk(conn_->mutex());
  return browser_.lock();
}

bool BrowserContext::is_closed() const {
  AnnotatedLock lk(conn_->mutex());
  return closed_ || disposed_;
}

std::shared_ptr<Page> BrowserContext::new_page(Deadline deadline) {
  return result_object<Page>(send<protocol::BrowserContextNewPage>({}, deadline).page);
}

std::shared_ptr<CDPSession> BrowserContext::new_cdp_session(const Page& page, Deadline deadline) {
  return result_object<CDPSession>(send<protocol::BrowserContextNewCDPSession>({{page.guid()}}, deadline).session);
}

void BrowserContext::add_init_script(const std::string& source, Deadline deadline) {
  send<protocol::BrowserContextAddInitScript>({source}, deadline);
}

json BrowserContext::storage_state(Deadline deadline) {
  auto r = send<protocol::BrowserContextStorageState>({}, deadline);
  return {{"cookies", std::move(r.cookies)}, {"origins", std::move(r.origins)}};
}

void BrowserContext::storage_state(const std::filesystem::path& path, Deadline deadline) {
  write_storage_state_file(path, storage_state(deadline));
}

void BrowserContext::close(Deadline deadline) { send<protocol::BrowserContextClose>({}, deadline); }

ListenerId BrowserContext::on_page(std::function<void(const std::shared_ptr<Page>&)> f) {
  AnnotatedLock lk(conn_->mutex());
  return page_listeners_.add([f = std::move(f)](const std::shared_ptr<Page>& p) { f(p); });
}

ListenerId BrowserContext::on_close(std::function<void()> f) {
  AnnotatedLock lk(conn_->mutex());
  return close_listeners_.add(std::move(f));
}

void BrowserContext::remove_listener(ListenerId id) {
  AnnotatedLock lk(conn_->mutex());
  page_listeners_.remove(id);
  close_listeners_.remove(id);
}

void BrowserContext::on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify)
    KVARO_REQUIRES(conn_->mutex()) {
  if (const auto* opened = std::get_if<protocol::event::PageOpened>(&event)) {
    auto page = std::dynamic_pointer_cast<Page>(conn_->find_locked(opened->page.guid));
    if (!page || std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
    if (page->closed_) return;
    pages_.push_back(page);
    page_listeners_.bind(notify, page);
  } else if (std::holds_alternative<protocol::event::Close>(event)) {
    closed_ = true;
    close_listeners_.bind(notify);
  }
}

void BrowserContext::on_disposed_locked() {
  closed_ = true;
  page_listeners_.clear();
  close_listeners_.clear();
}

struct PageWaiter::State {
  std::shared_ptr<Page> page;
};

PageWaiter::PageWaiter(std::shared_ptr<BrowserContext> context)
    : context_(std::move(context)), state_(std::make_shared<State>()) {
  // The listener runs under no lock; the state is guarded by the connection's mutex.
  std::weak_ptr<State> weak = state_;
  Connection* conn = context_->conn_.get();
  id_ = context_->on_page([weak, conn](const std::shared_ptr<Page>& page) {
    if (auto s = weak.lock()) {
      {
        AnnotatedLock lk(conn->mutex());
        if (!s->page) s->page = page;
      }
      conn->state_cv().notify_all();
    }
  });
}

PageWaiter::~PageWaiter() { context_->remove_listener(id_); }

std::shared_ptr<Page> PageWaiter::wait(Deadline deadline) {
  Connection& conn = *context_->conn_;
  AnnotatedUniqueLock lk(conn.mutex());
  const bool got = conn.state_cv().wait_until(lk, deadline.time(), [&]() KVARO_REQUIRES(conn.mutex()) {
    return state_->page || conn.closed_locked() || context_->closed_;
  });
  if (state_->page) return state_->page;
  if (conn.closed_locked()) throw DriverClosedError("espera por nova página: " + conn.close_reason_locked());
  if (got) throw TargetClosedError("espera por nova página: o contexto foi fechado");
  throw TimeoutError("Tempo esgotado esperando nova página", false);
}

PageWaiter BrowserContext::expect_page() {
  return PageWaiter(std::static_pointer_cast<BrowserContext>(shared_from_this()));
}

}  // namespace kvaro::pw
