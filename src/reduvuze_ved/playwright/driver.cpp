#include "reduvuze_ved/playwright/driver.hpp"

#include <cstdio>

#include "reduvuze_ved/playwright/connection.hpp"
#include "reduvuze_ved/playwright/driver_process.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/protocol.hpp"

namespace kvaro::pw {

using nlohmann::json;

std::filesystem::path driver_cli_path(const std::filesystem::path& root) {
  return root / "node_modules" / "playwright-core" / "cli.js";
}

std::unique_ptr<Driver> Driver::start(const DriverOptions& options, Deadline deadline) {
  if (!std::filesystem::is_regular_file(options.cli_js))
    throw DriverClosedError("driver do Playwright não encontrado: " + options.cli_js.string());
  std::unique_ptr<Driver> d(new Driver());
  d->process_ = std::make_unique<DriverProcess>(options.node, options.cli_js);
  d->conn_ = std::make_shared<Connection>(d->process_->to_driver_fd(), d->process_->from_driver_fd());
  d->conn_->start();
  try {
    using Initialize = protocol::RootInitialize;
    const auto r = protocol::read_result<Initialize>(
        d->conn_->call("", std::string(Initialize::method), Initialize::Params{}.to_json(), deadline));
    d->playwright_ = d->conn_->find_as<Playwright>(r.playwright.guid);
    if (!d->playwright_) throw ProtocolError("o driver não anunciou o objeto Playwright");
  } catch (...) {
    d->stop(Millis(0));
    throw;
  }
  return d;
}

Driver::~Driver() {
  try {
    stop();
  } catch (const std::exception& e) {
    // A destructor cannot pass it on: said on stderr, like the reader and writer threads' failures.
    std::fprintf(stderr, "kvaro.playwright: falha ao parar o driver: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kvaro.playwright: falha desconhecida ao parar o driver\n");
  }
}

std::shared_ptr<BrowserType> Driver::chromium() const { return playwright_->chromium(); }

pid_t Driver::pid() const { return process_->pid(); }

bool Driver::is_connected() const { return !conn_->closed(); }

void Driver::stop(Millis grace) {
  if (stopped_) return;
  stopped_ = true;
  if (conn_) conn_->close_input();
  // Kills the driver's whole process group even when the driver ended by itself,
  // so nothing it left behind keeps its output open.
  if (process_) process_->wait_or_kill(grace);
  // A process outside the group may still hold the pipes: the wait is bounded.
  if (conn_) conn_->join_within(kStopJoinLimit);
}

}  // namespace kvaro::pw
