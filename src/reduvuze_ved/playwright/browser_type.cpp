#include "reduvuze_ved/playwright/browser_type.hpp"

#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/errors.hpp"

namespace kvaro::pw {

using nlohmann::json;

std::vector<std::string> extension_args(const std::filesystem::path& extension_dir) {
  const std::string p = std::filesystem::absolute(extension_dir).lexically_normal().string();
  return {"--disable-extensions-except=" + p, "--load-extension=" + p};
}

std::string BrowserType::name() const {
  return protocol::read_initializer<protocol::BrowserTypeInitializer>(type_, initializer_).name;
}

std::shared_ptr<BrowserContext> BrowserType::launch_persistent_context(const LaunchOptions& o, Deadline deadline) {
  if (o.user_data_dir.empty()) throw UsageError("launch_persistent_context sem pasta de perfil");
  protocol::BrowserTypeLaunchPersistentContext::Params p;
  p.user_data_dir = std::filesystem::absolute(o.user_data_dir).string();
  p.args = o.args;
  p.headless = o.headless;
  if (!o.executable_path.empty()) p.executable_path = o.executable_path.string();
  if (!o.channel.empty()) p.channel = o.channel;
  p.ignore_default_args = o.ignore_default_args;
  p.viewport = o.viewport;
  p.screen = o.screen;
  p.device_scale_factor = o.device_scale_factor;
  if (!o.locale.empty()) p.locale = o.locale;
  return result_object<BrowserContext>(send<protocol::BrowserTypeLaunchPersistentContext>(p, deadline).context);
}

}  // namespace kvaro::pw
