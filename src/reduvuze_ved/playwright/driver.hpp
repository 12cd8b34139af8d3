#pragma once
// The Playwright driver: starts `node <cli.js> run-driver` from the pinned
// playwright-core package, performs the handshake and hands out the chromium
// browser type. One Driver owns one driver process and its connection.
//
// Lifetime: the Driver must outlive the calls made through its objects; objects
// kept after stop() stay valid and their calls fail with DriverClosedError.
// stop() and the destructor may be called from any thread but an event listener.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "reduvuze_ved/playwright/deadline.hpp"
#include "reduvuze_ved/playwright/objects.hpp"

namespace kvaro::pw {

class Connection;
class DriverProcess;

struct DriverOptions {
  std::filesystem::path cli_js;  // node_modules/playwright-core/cli.js
  std::string node = "node";     // looked up in PATH
};

// <root>/node_modules/playwright-core/cli.js
std::filesystem::path driver_cli_path(const std::filesystem::path& root);

class Driver {
 public:
  // Starts the process and completes the handshake before the deadline; throws
  // DriverClosedError or TimeoutError (the process is stopped again then).
  static std::unique_ptr<Driver> start(const DriverOptions& options, Deadline deadline);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::shared_ptr<Playwright> playwright() const { return playwright_; }
  std::shared_ptr<BrowserType> chromium() const;
  pid_t pid() const;
  // False once the driver has gone or the connection has closed.
  bool is_connected() const;

  // Asks the driver to end (it closes the browsers it launched), waits up to
  // `grace`, then kills its process group (whether or not the driver ended by
  // itself) and waits at most kStopJoinLimit more for the connection to wind
  // down. Every call still pending fails. Idempotent.
  void stop(Millis grace = Millis(5000));
  static constexpr Millis kStopJoinLimit{2000};

 private:
  Driver() = default;
  std::unique_ptr<DriverProcess> process_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Playwright> playwright_;
  bool stopped_ = false;
};

}  // namespace kvaro::pw
