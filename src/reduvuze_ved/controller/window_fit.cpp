#include "reduvuze_ved/controller/window_fit.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/cdp_session.hpp"
#include "reduvuze_ved/playwright/page.hpp"

namespace kvaro {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

Logger* window_fit_logger() {
  static Logger* const logger = get_logger("reduvuze_ved.window_fit");
  return logger;
}

int int_member(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) throw std::runtime_error(std::string("janela sem ") + key);
  return it->get<int>();
}

}  // namespace

std::optional<WindowBounds> fitted_window_bounds(const WindowBounds& window, const WindowBounds& area) {
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  WindowBounds fit = window;
  fit.width = std::min(window.width, area.width);
  fit.height = std::min(window.height, area.height);
  fit.left = std::clamp(window.left, area.left, area.left + area.width - fit.width);
  fit.top = std::clamp(window.top, area.top, area.top + area.height - fit.height);
  if (fit == window) return std::nullopt;
  return fit;
}

bool fit_page_window(pw::BrowserContext& context, const std::shared_ptr<pw::Page>& page, const WindowBounds& area) {
  const auto session = context.new_cdp_session(page, pw::Deadline::in(5s));
  struct Detach {
    const std::shared_ptr<pw::CDPSession>& s;
    ~Detach() {
      try {
        s->detach(pw::Deadline::in(2s));
      } catch (...) {
        // The session ends with its page anyway.
      }
    }
  } detach{session};
  const json window = session->send("Browser.getWindowForTarget", json::object(), pw::Deadline::in(5s));
  const json& bounds = window.at("bounds");
  if (bounds.value("windowState", std::string("normal")) != "normal") return false;
  const WindowBounds now{int_member(bounds, "left"), int_member(bounds, "top"), int_member(bounds, "width"),
                         int_member(bounds, "height")};
  const auto fit = fitted_window_bounds(now, area);
  if (!fit) return false;
  session->send("Browser.setWindowBounds",
                {{"windowId", window.at("windowId")},
                 {"bounds", {{"left", fit->left}, {"top", fit->top}, {"width", fit->width}, {"height", fit->height}}}},
                pw::Deadline::in(5s));
  window_fit_logger()->info("janela do Chromium ajustada a area de trabalho: {}x{}+{}+{} -> {}x{}+{}+{}", now.width,
                            now.height, now.left, now.top, fit->width, fit->height, fit->left, fit->top);
  return true;
}

struct BrowserWindowKeeper::Due {
  std::atomic<bool> flag{false};
};

BrowserWindowKeeper::BrowserWindowKeeper(WorkArea work_area, std::function<void()> wake)
    : work_area_(std::move(work_area)), wake_(std::move(wake)), due_(std::make_shared<Due>()) {}

BrowserWindowKeeper::~BrowserWindowKeeper() {
  if (const auto context = context_.lock(); context && listener_) context->remove_listener(listener_);
}

void BrowserWindowKeeper::watch(const std::shared_ptr<pw::BrowserContext>& context) {
  if (const auto old = context_.lock(); old && listener_) old->remove_listener(listener_);
  context_ = context;
  listener_ = 0;
  if (!work_area_ || !context) return;
  // The listener holds the flag, not the keeper: it may outlive neither.
  listener_ = context->on_page([due = due_, wake = wake_](const std::shared_ptr<pw::Page>&) {
    due->flag = true;
    if (wake) wake();
  });
  due_->flag = true;
}

void BrowserWindowKeeper::fit_if_due() {
  if (due_->flag.exchange(false)) fit_now();
}

void BrowserWindowKeeper::fit_now() {
  const auto context = context_.lock();
  if (!work_area_ || !context) return;
  std::optional<WindowBounds> area;
  try {
    area = work_area_();
  } catch (...) {
    window_fit_logger()->log(Level::Warning, "area de trabalho ilegivel", std::current_exception());
  }
  if (!area) return;
  for (const auto& page : context->pages()) {
    if (page->is_closed()) continue;
    try {
      fit_page_window(*context, page, *area);
    } catch (...) {
      // The window keeps the driver's size: the page works the same, only larger than the screen.
      window_fit_logger()->log(Level::Warning, "janela do Chromium nao ajustada a tela", std::current_exception());
    }
  }
}

}  // namespace kvaro
