#include "fixture_server.hpp"

#include <cstdlib>
#include <stdexcept>

namespace kvaro::pw::test {

namespace {

const char* kFramesPage = R"(<!doctype html><html><body style="margin:0">
<p>main</p>
<iframe id="f" src="FRAME_URL" style="position:absolute;left:0;top:200px;width:400px;height:150px;border:0"></iframe>
</body></html>)";

const char* kInnerPage = R"(<!doctype html><html><body style="margin:0">
<button id="inner" style="width:120px;height:40px"
  onclick="window.clicks = (window.clicks || 0) + 1">inner</button>
</body></html>)";

const char* kCoordPage = R"(<!doctype html><html><body style="margin:0">
<div id="target" style="position:absolute;left:100px;top:120px;width:50px;height:40px;background:#c00"
  onclick="window.hits = (window.hits || 0) + 1; window.last = [event.clientX, event.clientY]">alvo</div>
</body></html>)";

// The button shows up only after 1500 ms: a click sent earlier must wait for it.
const char* kLatePage = R"(<!doctype html><html><body>
<button id="late" style="display:none" onclick="window.clicks = (window.clicks || 0) + 1">tarde</button>
<script>setTimeout(() => { document.getElementById('late').style.display = 'block'; window.shown = true; }, 1500);</script>
</body></html>)";

const char* kStoragePage = R"(<!doctype html><html><body>
<script>localStorage.setItem('kvaro_key', 'valor-local');</script>storage</body></html>)";

}  // namespace

FixtureServer::FixtureServer() {
  main_.Get("/frames", [this](const httplib::Request&, httplib::Response& res) {
    std::string page = kFramesPage;
    page.replace(page.find("FRAME_URL"), 9, frame_url("/inner"));
    res.set_content(page, "text/html");
  });
  main_.Get("/coord",
            [](const httplib::Request&, httplib::Response& res) { res.set_content(kCoordPage, "text/html"); });
  main_.Get("/late", [](const httplib::Request&, httplib::Response& res) { res.set_content(kLatePage, "text/html"); });
  main_.Get("/storage", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "kvaro_session=abc123; Path=/");
    res.set_content(kStoragePage, "text/html");
  });
  main_.Post("/ext", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("extension_started") != std::string::npos) ++extension_posts_;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content("ok", "text/plain");
  });
  frame_.Get("/inner",
             [](const httplib::Request&, httplib::Response& res) { res.set_content(kInnerPage, "text/html"); });
  main_port_ = main_.bind_to_any_port("127.0.0.1");
  frame_port_ = frame_.bind_to_any_port("127.0.0.1");
  if (main_port_ <= 0 || frame_port_ <= 0) throw std::runtime_error("fixture server: no port");
  main_thread_ = std::thread([this] { main_.listen_after_bind(); });
  frame_thread_ = std::thread([this] { frame_.listen_after_bind(); });
  while (!main_.is_running() || !frame_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

FixtureServer::~FixtureServer() {
  main_.stop();
  frame_.stop();
  main_thread_.join();
  frame_thread_.join();
}

std::string FixtureServer::main_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(main_port_) + path;
}

std::string FixtureServer::frame_url(const std::string& path) const {
  return "http://localhost:" + std::to_string(frame_port_) + path;
}

std::vector<std::string> test_browser_args() {
  return {"--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
          "--disable-sync"};
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace kvaro::pw::test
