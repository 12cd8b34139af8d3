#pragma once
// Fixture pages on two loopback origins: http://127.0.0.1:<main> and
// http://localhost:<frame> (another site, so its iframe runs out of process),
// plus a collector that counts what the test extension posts.
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace kvaro::pw::test {

class FixtureServer {
 public:
  FixtureServer();
  ~FixtureServer();
  int main_port() const { return main_port_; }
  int frame_port() const { return frame_port_; }
  std::string main_url(const std::string& path) const;
  std::string frame_url(const std::string& path) const;
  int extension_posts() const { return extension_posts_.load(); }

 private:
  httplib::Server main_, frame_;
  int main_port_ = 0, frame_port_ = 0;
  std::thread main_thread_, frame_thread_;
  std::atomic<int> extension_posts_{0};
};

// Chromium as the tests run it: Debian's build, headed, a fresh profile folder.
std::vector<std::string> test_browser_args();
std::filesystem::path make_temp_dir(const std::string& prefix);

}  // namespace kvaro::pw::test
