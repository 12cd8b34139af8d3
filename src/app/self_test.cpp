#include "app/self_test.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/mouse_automation.hpp"
#include "core/platform/platform_utils.hpp"
#include "core/runtime/paths.hpp"
#include "util/pyjson.hpp"

namespace kvaro::app {
namespace {

using J = nlohmann::ordered_json;

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void write_report(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "relatório " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "relatório " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "relatório " + path.string());
}

}  // namespace

void run_packaging_self_test(const std::filesystem::path& report) {
  // 1. The components, in order. Everything is linked into the program; what loading
  // them still does is the console switch, the mouse automation's display and the paths'
  // first use (folders created, configuration seeded).
  setup_console_encoding();
  MouseAutomation mouse;
  const Paths& p = paths();
  p.prepare();
  const bool screen_mouse_ok = mouse_automation_available();
  const bool calibration_mouse_ok = mouse_automation_available();

  // 2.
  const auto [sw, sh] = mouse.size();
  const auto [cx, cy] = mouse.position();
  // 3-7. Every back-end call is recorded and nothing reaches X.
  J intercepted = J::array();
  std::map<std::string, MouseOp> saved;
  for (const std::string& name : MOUSE_BACKEND_OPS) saved[name] = mouse.get_op(name);
  std::exception_ptr failure;
  try {
    for (const std::string& name : MOUSE_BACKEND_OPS) {
      mouse.set_op(name, [&intercepted, name](const std::vector<J>& args) {
        intercepted.push_back(J::array({name, J(args)}));
        return J();
      });
    }
    mouse.set_op("_position", [](const std::vector<J>&) { return J::array({100, 100}); });
    mouse.click(20, 20);
  } catch (...) {
    failure = std::current_exception();
  }
  for (const auto& [name, op] : saved) mouse.set_op(name, op);
  if (failure) std::rethrow_exception(failure);
  // 8-9.
  if (MouseAutomation::mouse_info_loaded()) throw std::runtime_error("MouseInfo inesperadamente importado");
  bool mouseinfo_absent = false;
  try {
    mouse.mouse_info();
  } catch (const MouseAutomationError&) {
    mouseinfo_absent = true;
  }
  if (!mouseinfo_absent) throw std::runtime_error("MouseInfo inesperadamente disponivel");
  // 10.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  J r;
  r["sys_path"] = J::array({p.app_dir.string()});
  r["app_dir"] = p.app_dir.string();
  r["main_compiled"] = true;
  r["live_compiled"] = true;
  r["requests_file"] = exe.string();  // the HTTP client is linked into the program
  r["screen_size"] = J::array({sw, sh});
  r["cursor_position"] = J::array({cx, cy});
  r["intercepted_clicks"] = intercepted;
  r["mouseinfo_absent"] = mouseinfo_absent;
  r["product_pyautogui_ok"] = screen_mouse_ok && calibration_mouse_ok;
  // 11.
  bool clicked = false;
  for (const J& e : intercepted) clicked = clicked || e.at(0) == "_click";
  if (!r["product_pyautogui_ok"].get<bool>() || !clicked) throw std::runtime_error("Probe PyAutoGUI incompleto");
  // 12.
  JsonDumpOptions opts;
  opts.indent = 2;
  opts.ensure_ascii = true;
  write_report(report, crlf(json_dumps(r, opts)));
}

}  // namespace kvaro::app
