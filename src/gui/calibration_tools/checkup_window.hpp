#pragma once
// The checkup window: runs the system checkup on a worker thread as soon as it opens,
// shows which category is running, then the verdict, the totals, every check by
// category and where the report file was saved; a button opens that file.
//
// Thread contract: the window lives on the Tk thread. The worker touches no widget
// and no field of the window: it hands progress, the results or its error to the Tk
// thread through the window's UI-call queue, holding the window only weakly, so a
// window closed meanwhile is never reached. Closing the window does not stop the run.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/checkup/checkup.hpp"
#include "gui/tk/ui_queue.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro {
class ScreenCapture;
}

namespace kvaro::gui {

class CheckupWindow : public std::enable_shared_from_this<CheckupWindow> {
 public:
  // Builds the runner on the worker; default: the program's folders.
  using RunnerFactory =
      std::function<std::unique_ptr<CheckupRunner>(ScreenCapture*, CheckupRunner::ProgressFn on_progress)>;
  // Hands a file to the desktop; false when it refused.
  using FileOpener = std::function<bool(const std::filesystem::path&)>;

  static std::shared_ptr<CheckupWindow> open(tk::Widget& parent, ScreenCapture* screen_capture,
                                             RunnerFactory factory = {}, FileOpener opener = {});
  CheckupWindow(const CheckupWindow&) = delete;
  CheckupWindow& operator=(const CheckupWindow&) = delete;
  ~CheckupWindow();

  void _create_ui();
  void _run_checkup();
  void _show_results();
  void _show_error(const std::string& message);
  void _open_report();
  void _close();

  bool exists() const { return window && !window->destroyed() && window->winfo_exists(); }
  // True once the worker has ended (results saved, or failed).
  bool worker_finished() const { return worker_done_->load(); }

  ScreenCapture* screen_capture;
  std::optional<nlohmann::ordered_json> _report;
  std::optional<std::filesystem::path> _report_path;
  std::shared_ptr<tk::Window> window;
  std::shared_ptr<tk::Button> close_btn, save_btn;
  std::shared_ptr<tk::Frame> status_frame, summary_frame;
  std::shared_ptr<tk::Label> progress_label;
  std::shared_ptr<tk::ScrollableFrame> results_scroll;

  // What the results view shows, for the callers that read it back.
  struct CheckRow {
    std::shared_ptr<tk::Label> mark, detail;
  };
  struct CategoryBlock {
    std::shared_ptr<tk::Label> title, counts;
    std::vector<CheckRow> rows;
  };
  std::vector<CategoryBlock> blocks;
  std::array<std::shared_ptr<tk::Label>, 4> summary_counts;  // OK, AVISOS, FALHAS, SKIP
  std::shared_ptr<tk::Label> path_label;

 private:
  CheckupWindow(tk::Widget& parent, ScreenCapture* sc, RunnerFactory factory, FileOpener opener);
  RunnerFactory factory_;
  FileOpener opener_;
  std::shared_ptr<tk::UiQueue> queue_;
  std::shared_ptr<std::atomic<bool>> worker_done_ = std::make_shared<std::atomic<bool>>(false);
  bool started_ = false;
};

// The line of one check's status: its mark and its colour key.
std::pair<std::string, std::string> checkup_status_mark(const std::string& status);
// The verdict line and its colour key for a report's summary.
std::pair<std::string, std::string> checkup_verdict(const nlohmann::ordered_json& summary);

}  // namespace kvaro::gui
