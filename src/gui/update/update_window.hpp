#pragma once
// UpdateWindow: the window's side of self-update. It shows the new-version banner above
// the main view, opens the modal download dialog from the banner's button, shows the
// download's progress, asks before installing a verified download, shows a failure with
// a retry and a close button, and offers the two automatic entries (a banner and a
// background download) that nothing in the program calls.
//
// Thread contract: every member runs on the Tk thread. The workers ("UpdateDownload",
// "UpdateRetry", "UpdateApply", "AutoUpdateDownload") only call the release service and
// hand their reports to the Tk thread through the window's UI-call queue; each report
// carries its own copy of what it shows and holds this object only by weak_ptr, so a
// report that arrives after the window is gone reaches nothing. The handlers look the
// dialog record up when they run, so reports of a download whose dialog was closed
// show in the dialog opened since, or nowhere.
//
// Lifetime: the window makes it at its first use (make_update_window) and lets it go
// before its interpreter.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "gui/app/update_part.hpp"
#include "gui/tk/interp.hpp"
#include "gui/update/update_service.hpp"

namespace kvaro::tk {
class Frame;
class Label;
class ProgressBar;
class Window;
}  // namespace kvaro::tk

namespace kvaro::gui {

class KvaroApp;

class UpdateWindow : public UpdatePart, public std::enable_shared_from_this<UpdateWindow> {
 public:
  // The open (or last) download dialog. Nothing clears it: after the dialog is closed it
  // still names the destroyed widgets, and every user asks whether `window` exists.
  struct Dialog {
    std::shared_ptr<tk::Window> window;
    std::shared_ptr<tk::ProgressBar> progress_bar;
    std::shared_ptr<tk::Label> progress_lbl;
    std::shared_ptr<tk::Label> status_lbl;
    std::shared_ptr<tk::Frame> error_btn_frame;  // null: no retry and close buttons
    std::optional<std::string> version;          // none: shown and handed on as "?"
  };

  explicit UpdateWindow(KvaroApp& app);
  ~UpdateWindow() override;
  UpdateWindow(const UpdateWindow&) = delete;
  UpdateWindow& operator=(const UpdateWindow&) = delete;

  // The banner: "Nova versão <v> disponível", the mandatory suffix, and "Baixar".
  void _show_update_banner(const nlohmann::ordered_json& update_data);
  // The download dialog for a release record; refused while a mission runs or is armed.
  void _show_update_dialog(const nlohmann::ordered_json& update_data);
  void _handle_update_progress(std::int64_t downloaded, std::int64_t total);
  void _handle_update_downloaded(const std::string& filepath, const std::string& version);
  void _handle_update_error(const std::string& error_msg);

  // The automatic entries.
  void _show_auto_update_screen(const nlohmann::ordered_json& update_data);
  void _start_auto_download();
  void _auto_update_on_progress(std::int64_t downloaded, std::int64_t total);
  void _auto_update_on_downloaded(const std::string& filepath);
  void _auto_update_on_error(const std::string& error_msg);

  // ---- what the window asks (UpdatePart) ----
  void show_banner(const nlohmann::ordered_json& release) override { _show_update_banner(release); }
  void on_progress(const mission::UpdateProgress& progress) override {
    _handle_update_progress(progress.downloaded, progress.total);
  }
  void on_downloaded(const mission::UpdateDownloaded& downloaded) override {
    _handle_update_downloaded(downloaded.filepath, downloaded.version);
  }
  void on_error(const mission::UpdateError& error) override { _handle_update_error(error.error_msg); }
  bool update_required() const override;
  bool dialog_open() const override;
  // The banner now shown (null before the first).
  const std::shared_ptr<tk::Frame>& release_banner() const { return release_banner_; }
  const std::optional<Dialog>& update_dialog() const { return update_dialog_; }
  void release_widgets() override;

 private:
  bool window_alive(const Dialog& dialog) const;
  // Writes one report into the open dialog; writes the report kept for the end of the
  // event loop's turn, if any.
  void show_progress(std::int64_t downloaded, std::int64_t total);
  void flush_progress();
  bool mission_active() const;
  // Starts a download worker named `thread_name` whose reports reach the handlers.
  void start_download(const std::string& thread_name, const std::string& version);
  void retry(const Dialog& dialog);
  void close_dlg(const Dialog& dialog);
  std::string ask_install(const Dialog& dialog, const std::string& version);

  KvaroApp& app_;
  std::shared_ptr<const UpdateService> service_;
  std::shared_ptr<tk::Frame> release_banner_;
  std::optional<Dialog> update_dialog_;
  // The newest report of this turn of the event loop not yet written, and the timer that
  // writes it when the turn ends (0: none pending).
  std::optional<std::pair<std::int64_t, std::int64_t>> pending_progress_;
  tk::TimerId progress_flush_ = 0;
};

}  // namespace kvaro::gui
