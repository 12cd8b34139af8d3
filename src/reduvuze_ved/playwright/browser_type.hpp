#pragma once
// A browser type (chromium) and the options of a launch on a persistent profile.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/remote_object.hpp"
#include "reduvuze_ved/playwright/types.hpp"

namespace kvaro::pw {

class BrowserContext;

struct LaunchOptions {
  std::filesystem::path user_data_dir;    // required; the persistent profile folder
  std::filesystem::path executable_path;  // empty: the driver's own browser
  std::string channel;                    // empty: none
  std::vector<std::string> args;
  std::vector<std::string> ignore_default_args;  // driver switches to leave out
  bool headless = true;
  std::optional<Size> viewport;
  std::optional<Size> screen;
  std::optional<double> device_scale_factor;
  std::string locale;  // empty: the browser's own
};

// The browser switches that load one unpacked extension and no other.
std::vector<std::string> extension_args(const std::filesystem::path& extension_dir);

class BrowserType : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  std::string name() const;
  // Launches the browser on the profile folder; the context's browser() is the
  // launched browser. Closing the context closes the browser.
  std::shared_ptr<BrowserContext> launch_persistent_context(const LaunchOptions& options, Deadline deadline);
};

}  // namespace kvaro::pw
