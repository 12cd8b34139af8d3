#include "reduvuze_ved/config/pinned_browser.hpp"

#include "reduvuze_ved/pinned_browser/provision.hpp"

namespace kvaro {
namespace {

// The provisioning's own gates for this platform's row of the pin table. Their
// refusals (pinned::BrowserBootstrapError with its reason code) pass through.
class ProvisionedPinnedBrowser final : public PinnedBrowser {
 public:
  std::filesystem::path ensure_pinned(const std::filesystem::path& app_root,
                                      const std::function<bool()>& cancel) override {
    return pinned::ensure_pinned(app_root, nullptr, cancel);
  }
  std::filesystem::path require_verified(const std::filesystem::path& app_root,
                                         const std::optional<std::string>& executable_path) override {
    return pinned::require_verified(app_root, executable_path);
  }
};

}  // namespace

std::shared_ptr<PinnedBrowser> program_pinned_browser() {
  static const std::shared_ptr<PinnedBrowser> gate = std::make_shared<ProvisionedPinnedBrowser>();
  return gate;
}

}  // namespace kvaro
