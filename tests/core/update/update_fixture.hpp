#pragma once
// Shared set-up of the self-update tests: a release service the client's test
// seams point at, a fresh process-wide client, and the seams put back after.
#include <gtest/gtest.h>

#include "core/runtime/logging.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "support/process_temp_folder.hpp"
#include "support/release_service.hpp"

namespace kvaro::test {

using update::Json;

// Keeps the records of one logger as "LEVEL|name|message" (the runtime tests'
// helper of the same name shares a header with a TempDir of its own).
class LogLines : public LogHandler {
 public:
  LogLines() { set_formatter(std::make_shared<LogFormatter>("%(levelname)s|%(name)s|%(message)s")); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t count(const std::string& line) const {
    const auto l = lines();
    return static_cast<std::size_t>(std::count(l.begin(), l.end(), line));
  }

 protected:
  void emit(const std::string& text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline std::shared_ptr<LogLines> capture(const std::string& logger) {
  auto h = std::make_shared<LogLines>();
  Logger* l = get_logger(logger);
  l->set_level(Level::Debug);
  l->add_handler(h);
  return h;
}

class UpdateTest : public ::testing::Test {
 protected:
  // `port`: where the release service listens (0: a free one).
  explicit UpdateTest(int port = 0) : service_(CertKind::good, port) {}
  void SetUp() override {
    service_.trust();
    update::reset_server_client();
  }
  void TearDown() override {
    update::testonly::reset();
    update::reset_server_client();
  }
  std::shared_ptr<update::ServerClient> client() { return update::get_server_client(); }

  ReleaseService service_;
};

// The bytes of an installer of `n` bytes (not all equal, so a changed byte shows).
inline std::shared_ptr<const std::string> installer_bytes(std::size_t n) {
  auto s = std::make_shared<std::string>(n, '\0');
  for (std::size_t i = 0; i < n; ++i) (*s)[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

}  // namespace kvaro::test
