#include "reduvuze_ved/playwright/playwright.hpp"

#include "reduvuze_ved/playwright/browser_type.hpp"

namespace kvaro::pw {

using nlohmann::json;

std::shared_ptr<BrowserType> Playwright::chromium() const {
  return result_object<BrowserType>(
      protocol::read_initializer<protocol::PlaywrightInitializer>(type_, initializer_).chromium);
}

}  // namespace kvaro::pw
