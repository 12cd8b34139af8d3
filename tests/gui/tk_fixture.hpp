#pragma once
// A real Tk interpreter and main window for window tests (run under Xvfb).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gui/gui_log.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::tk {
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.repr(); }
}  // namespace kvaro::tk

namespace kvaro::testing {

class TkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::set_log_sink([this](gui::LogLevel level, const std::string& logger, const std::string& message) {
      logs.push_back({level, logger, message});
    });
    tk::set_widget_scaling(1.0);
    tk::set_appearance_mode("dark");
    interp = std::make_unique<tk::Interp>();
    root = tk::Window::root(*interp);
    root->geometry("600x400+0+0");
    interp->update();
  }
  void TearDown() override {
    root.reset();
    interp.reset();
    gui::set_log_sink(nullptr);
  }

  // Runs the event loop until pred holds or ms pass; answers pred().
  bool wait_until(const std::function<bool()>& pred, int ms = 2000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) interp->run_for(5);
    return pred();
  }
  bool logged(const std::string& text) const {
    for (const auto& l : logs) {
      if (l.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  struct Line {
    gui::LogLevel level;
    std::string logger, message;
  };
  std::vector<Line> logs;
  std::unique_ptr<tk::Interp> interp;
  std::shared_ptr<tk::Window> root;
};

}  // namespace kvaro::testing
