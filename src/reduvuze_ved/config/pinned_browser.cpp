#include "reduvuze_ved/config/pinned_browser.hpp"

namespace kvaro {
namespace {

class UnavailablePinnedBrowser final : public PinnedBrowser {
 public:
  std::filesystem::path ensure_pinned(const std::filesystem::path&, const std::function<bool()>&) override {
    throw PinnedBrowserUnavailable();
  }
  std::filesystem::path require_verified(const std::filesystem::path&, const std::optional<std::string>&) override {
    throw PinnedBrowserUnavailable();
  }
};

}  // namespace

std::shared_ptr<PinnedBrowser> program_pinned_browser() {
  // The pinned-browser provisioning replaces this line with its own gates.
  static const std::shared_ptr<PinnedBrowser> gate = std::make_shared<UnavailablePinnedBrowser>();
  return gate;
}

}  // namespace kvaro
