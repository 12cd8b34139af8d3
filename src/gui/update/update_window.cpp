#include "gui/update/update_window.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "mission/background_thread.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

namespace {

constexpr const char* MANDATORY_SUFFIX = " · Atualização obrigatória para iniciar missão";
constexpr std::size_t ERROR_TEXT_MAX = 120;  // code points of the failure shown
constexpr double MIB = 1048576.0;

// Without a release service nothing can be downloaded or installed, and no release is
// ever remembered, so none is required.
std::shared_ptr<const UpdateService> no_release_service() {
  auto service = std::make_shared<UpdateService>();
  service->download_update = [](const UpdateService::Progress&) -> std::pair<bool, std::string> {
    throw std::runtime_error("serviço de versões inacessível");
  };
  service->install_downloaded_update = [](const std::string&) -> std::pair<bool, std::string> {
    throw std::runtime_error("serviço de versões inacessível");
  };
  service->update_required = [] { return false; };
  service->latest_release = []() -> std::optional<nlohmann::ordered_json> { return std::nullopt; };
  return service;
}

std::optional<std::string> version_of(const nlohmann::ordered_json& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("version");
  if (it == record.end()) return std::nullopt;
  return json_text(*it);
}

bool truthy(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get<std::string>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

}  // namespace

UpdateWindow::UpdateWindow(KvaroApp& app)
    : app_(app), service_(app.options_.update_service ? app.options_.update_service : no_release_service()) {}

UpdateWindow::~UpdateWindow() = default;

std::shared_ptr<UpdatePart> make_update_window(KvaroApp& app) { return std::make_shared<UpdateWindow>(app); }

void UpdateWindow::release_widgets() {
  if (progress_flush_ != 0) app_.interp().after_cancel(progress_flush_);
  progress_flush_ = 0;
  pending_progress_.reset();
  release_banner_.reset();
  update_dialog_.reset();
}

bool UpdateWindow::window_alive(const Dialog& dialog) const {
  try {
    return dialog.window && !dialog.window->destroyed() && dialog.window->winfo_exists();
  } catch (const std::exception&) {
    return false;  // a window Tk cannot answer for counts as gone
  }
}

bool UpdateWindow::dialog_open() const { return update_dialog_ && window_alive(*update_dialog_); }

bool UpdateWindow::mission_active() const { return app_.shared()->is_running.load() || app_.shared()->is_armed.load(); }

bool UpdateWindow::update_required() const { return service_->update_required && service_->update_required(); }

// ---------------------------------------------------------------- banner

void UpdateWindow::_show_update_banner(const nlohmann::ordered_json& update_data) {
  if (app_.seams_.update_banner) return app_.seams_.update_banner(update_data);
  if (release_banner_) release_banner_->destroy();
  const theme::Theme& t = theme::theme();
  release_banner_ = tk::make<tk::Frame>(app_.root(), {{"fg_color", theme::C["bg_card"]}});
  // Directly above the main view once it shows; before it, after the window's other parts.
  // (The main screen makes its body inside the main view, so the main view is the anchor.
  // It is built out of sight before it shows, and only a packed view can be an anchor.)
  tk::Widget* anchor = app_.main_built() && app_.main_screen_ ? app_.main_screen_->views().get() : nullptr;
  tk::Options pack = {{"fill", "x"}, {"padx", 6}, {"pady", 4}};
  if (anchor) pack.emplace_back("before", tk::Value(anchor));
  release_banner_->pack(pack);
  const std::string version = version_of(update_data).value_or("");
  const bool mandatory =
      update_data.is_object() && update_data.contains("mandatory") && truthy(update_data["mandatory"]);
  tk::make<tk::Label>(*release_banner_,
                      {{"text", "Nova versão " + version + " disponível" + (mandatory ? MANDATORY_SUFFIX : "")},
                       {"font", t.FONT_LABEL},
                       {"text_color", theme::C["warning"]}})
      ->pack({{"side", "left"}, {"padx", 12}, {"pady", 6}});
  std::weak_ptr<UpdateWindow> weak = weak_from_this();
  tk::make<tk::Button>(*release_banner_,
                       {{"text", "Baixar"}, {"width", 90}, {"command", std::function<void()>([weak, update_data] {
                                                              if (auto self = weak.lock())
                                                                self->_show_update_dialog(update_data);
                                                            })}})
      ->pack({{"side", "right"}, {"padx", 12}, {"pady", 6}});
}

void UpdateWindow::_show_auto_update_screen(const nlohmann::ordered_json& update_data) {
  _show_update_banner(update_data);
}

// ---------------------------------------------------------------- download dialog

void UpdateWindow::_show_update_dialog(const nlohmann::ordered_json& update_data) {
  if (dialog_open()) return;
  if (mission_active()) {
    app_._message_box("warning", "Atualização", "Pare a missão antes de baixar e instalar a atualização.");
    return;
  }
  const std::optional<std::string> version = version_of(update_data);
  const std::string version_text = version.value_or("?");
  const theme::Theme& t = theme::theme();
  Dialog dlg;
  dlg.version = version_text;
  dlg.window = tk::make<tk::Window>(app_.root());
  tk::Window& win = *dlg.window;
  win.title("Atualização Disponível");
  win.geometry("460x320");
  win.configure("fg_color", theme::C["bg_dark"]);
  win.transient(app_.root());
  win.resizable(false, false);
  std::weak_ptr<tk::Window> weak_win = dlg.window;
  win.protocol("WM_DELETE_WINDOW", [weak_win] {
    if (auto w = weak_win.lock(); w && !w->destroyed()) w->destroy();
  });
  tk::make<tk::Label>(win, {{"text", "🔄"}, {"font", theme::font(36)}})->pack({{"pady", tk::Pad{18, 2}}});
  tk::make<tk::Label>(
      win, {{"text", "Atualizando Kvaro…"}, {"font", theme::font(18, true)}, {"text_color", theme::C["accent"]}})
      ->pack();
  tk::make<tk::Label>(win, {{"text", "v" + t.APP_VERSION + "  →  v" + version_text},
                            {"font", theme::font(13, true)},
                            {"text_color", theme::C["success"]}})
      ->pack({{"pady", tk::Pad{2, 8}}});
  dlg.progress_bar = tk::make<tk::ProgressBar>(win, {{"height", 14},
                                                     {"width", 380},
                                                     {"corner_radius", 6},
                                                     {"fg_color", theme::C["bg_light"]},
                                                     {"progress_color", theme::C["brand"]}});
  dlg.progress_bar->set(0.0);
  dlg.progress_bar->pack({{"padx", 30}, {"pady", tk::Pad{4, 2}}});
  dlg.progress_lbl = tk::make<tk::Label>(
      win, {{"text", "Iniciando download…"}, {"font", t.FONT_LABEL}, {"text_color", theme::C["text2"]}});
  dlg.progress_lbl->pack();
  dlg.status_lbl = tk::make<tk::Label>(win, {{"text", ""}, {"font", t.FONT_SMALL}, {"text_color", theme::C["text3"]}});
  dlg.status_lbl->pack({{"pady", tk::Pad{2, 4}}});
  // Placed only when a failure shows its retry and close buttons.
  dlg.error_btn_frame = tk::make<tk::Frame>(win, {{"fg_color", "transparent"}});
  update_dialog_ = dlg;
  try {
    win.grab_set();
  } catch (const std::exception&) {
    // Another window holds the grab: the dialog still works, only not modal.
  }
  start_download("UpdateDownload", version_text);
}

void UpdateWindow::start_download(const std::string& thread_name, const std::string& version) {
  std::shared_ptr<mission::AppShared> shared = app_.shared();
  std::shared_ptr<const UpdateService> service = service_;
  std::weak_ptr<UpdateWindow> weak = weak_from_this();
  mission::BackgroundThread::start(thread_name, [shared, service, weak, version] {
    // Each report carries its own two numbers, so a later chunk never changes one queued.
    const UpdateService::Progress on_progress = [shared, weak](std::int64_t downloaded, std::int64_t total) {
      shared->call_on_ui([weak, downloaded, total] {
        if (auto self = weak.lock()) self->_handle_update_progress(downloaded, total);
      });
    };
    // A download that throws instead of answering ends this worker; the thread's entry
    // logs it and the dialog keeps its last texts.
    const std::pair<bool, std::string> answer = service->download_update(on_progress);
    if (answer.first) {
      shared->call_on_ui([weak, path = answer.second, version] {
        if (auto self = weak.lock()) self->_handle_update_downloaded(path, version);
      });
    } else {
      shared->call_on_ui([weak, message = answer.second] {
        if (auto self = weak.lock()) self->_handle_update_error(message);
      });
    }
  });
}

void UpdateWindow::_handle_update_progress(std::int64_t downloaded, std::int64_t total) {
  if (!dialog_open()) return;
  // A fast download queues hundreds of reports for one drain of the UI-call queue, and
  // Tk paints only between turns of its event loop: of the reports that follow the first
  // one of a turn only the newest could ever be seen, so it alone is written, when the
  // turn ends. Every report is still taken, in order, and the newest stays on screen.
  if (progress_flush_ != 0) {
    pending_progress_ = std::make_pair(downloaded, total);
    return;
  }
  show_progress(downloaded, total);
  std::weak_ptr<UpdateWindow> weak = weak_from_this();
  progress_flush_ = app_.interp().after(0, [weak] {
    if (auto self = weak.lock()) self->flush_progress();
  });
}

void UpdateWindow::flush_progress() {
  if (progress_flush_ != 0) app_.interp().after_cancel(progress_flush_);
  progress_flush_ = 0;
  const std::optional<std::pair<std::int64_t, std::int64_t>> pending = std::exchange(pending_progress_, std::nullopt);
  if (pending && dialog_open()) show_progress(pending->first, pending->second);
}

void UpdateWindow::show_progress(std::int64_t downloaded, std::int64_t total) {
  const Dialog& dlg = *update_dialog_;
  if (total > 0) {
    const double fraction = std::min(static_cast<double>(downloaded) / static_cast<double>(total), 1.0);
    dlg.progress_bar->set(fraction);
    dlg.progress_lbl->configure("text", "Baixando… " + py_format_fixed(fraction * 100.0, 0) + "%");
    dlg.status_lbl->configure("text", py_format_fixed(static_cast<double>(downloaded) / MIB, 1) + " / " +
                                          py_format_fixed(static_cast<double>(total) / MIB, 1) + " MB");
  } else {
    dlg.progress_lbl->configure("text", "Baixando atualização…");
    dlg.status_lbl->configure("text", py_format_fixed(static_cast<double>(downloaded) / MIB, 1) + " MB baixados");
  }
}

// ---------------------------------------------------------------- install confirmation

std::string UpdateWindow::ask_install(const Dialog& dialog, const std::string& version) {
  const std::string title = "Instalar atualização";
  const std::string text = "Instalar a versão " + version + " e reiniciar o aplicativo?";
  if (app_.seams_.message_box) return app_.seams_.message_box("question", title, text, "yesno");
  return tk::message_box(
      app_.interp(),
      {.title = title, .message = text, .icon = "question", .type = "yesno", .parent = dialog.window.get()});
}

void UpdateWindow::_handle_update_downloaded(const std::string& filepath, const std::string& version) {
  flush_progress();  // the reports came first
  if (!dialog_open()) return;
  const Dialog dlg = *update_dialog_;
  if (mission_active()) {
    dlg.progress_lbl->configure("text", "Pare a missão antes de instalar a atualização.");
    return;
  }
  dlg.progress_lbl->configure("text", "Download verificado: SHA256 e tamanho conferem.");
  const std::string answer = ask_install(dlg, version);
  // The question waits in a nested event loop: the dialog may have been closed meanwhile.
  if (!window_alive(dlg)) return;
  if (answer != "yes") {
    dlg.window->destroy();
    return;
  }
  dlg.progress_bar->set(1.0);
  dlg.progress_lbl->configure({{"text", "Instalando atualização…"}, {"text_color", theme::C["success"]}});
  dlg.status_lbl->configure(
      {{"text", "O aplicativo será reiniciado automaticamente."}, {"text_color", theme::C["warning"]}});
  std::shared_ptr<mission::AppShared> shared = app_.shared();
  std::shared_ptr<const UpdateService> service = service_;
  std::weak_ptr<UpdateWindow> weak = weak_from_this();
  mission::BackgroundThread::start("UpdateApply", [shared, service, weak, filepath] {
    // A successful hand-over ends the process here; only a failure comes back.
    const std::pair<bool, std::string> handed_over = service->install_downloaded_update(filepath);
    if (handed_over.first) return;
    shared->call_on_ui([weak, message = handed_over.second] {
      if (auto self = weak.lock()) self->_handle_update_error(message);
    });
  });
}

// ---------------------------------------------------------------- error and retry

void UpdateWindow::_handle_update_error(const std::string& error_msg) {
  flush_progress();  // the reports came first
  if (!dialog_open()) return;
  const Dialog dlg = *update_dialog_;
  const theme::Theme& t = theme::theme();
  dlg.progress_bar->configure("progress_color", theme::C["danger"]);
  dlg.progress_lbl->configure({{"text", "Erro na atualização"}, {"text_color", theme::C["danger"]}});
  dlg.status_lbl->configure(
      {{"text", py_slice(error_msg, 0, static_cast<std::int64_t>(ERROR_TEXT_MAX))}, {"text_color", theme::C["text3"]}});
  if (!dlg.error_btn_frame) return;
  // A repeated failure never doubles the buttons.
  const std::vector<std::shared_ptr<tk::Widget>> old = dlg.error_btn_frame->children();
  for (const auto& child : old) {
    if (!child->destroyed()) child->destroy();
  }
  dlg.error_btn_frame->pack({{"fill", "x"}, {"padx", 30}, {"pady", tk::Pad{6, 15}}});
  std::weak_ptr<UpdateWindow> weak = weak_from_this();
  tk::make<tk::Button>(*dlg.error_btn_frame, {{"text", "🔄  Tentar Novamente"},
                                              {"height", 36},
                                              {"font", t.FONT_BUTTON},
                                              {"fg_color", theme::C["brand_btn"]},
                                              {"hover_color", theme::C["brand_hover"]},
                                              {"text_color", theme::C["on_brand"]},
                                              {"corner_radius", theme::RADIUS_PILL},
                                              {"command", std::function<void()>([weak, dlg] {
                                                 if (auto self = weak.lock()) self->retry(dlg);
                                               })}})
      ->pack({{"fill", "x"}, {"pady", tk::Pad{0, 4}}});
  tk::make<tk::Button>(*dlg.error_btn_frame, {{"text", "Fechar"},
                                              {"height", 28},
                                              {"font", t.FONT_SMALL},
                                              {"fg_color", theme::C["bg_light"]},
                                              {"hover_color", theme::C["bg_medium"]},
                                              {"command", std::function<void()>([weak, dlg] {
                                                 if (auto self = weak.lock()) self->close_dlg(dlg);
                                               })}})
      ->pack({{"fill", "x"}});
}

void UpdateWindow::retry(const Dialog& dialog) {
  dialog.error_btn_frame->pack_forget();
  dialog.progress_bar->configure("progress_color", theme::C["brand"]);
  dialog.progress_bar->set(0.0);
  dialog.progress_lbl->configure({{"text", "Tentando novamente…"}, {"text_color", theme::C["text2"]}});
  dialog.status_lbl->configure({{"text", ""}, {"text_color", theme::C["text3"]}});
  start_download("UpdateRetry", dialog.version.value_or("?"));
}

void UpdateWindow::close_dlg(const Dialog& dialog) {
  try {
    if (dialog.window && !dialog.window->destroyed()) dialog.window->destroy();
  } catch (const std::exception&) {
    // The window is already gone: there is nothing left to close.
  }
}

// ---------------------------------------------------------------- automatic entries

void UpdateWindow::_start_auto_download() {
  std::shared_ptr<mission::AppShared> shared = app_.shared();
  std::shared_ptr<const UpdateService> service = service_;
  std::weak_ptr<UpdateWindow> weak = weak_from_this();
  mission::BackgroundThread::start("AutoUpdateDownload", [shared, service, weak] {
    const UpdateService::Progress on_progress = [shared, weak](std::int64_t downloaded, std::int64_t total) {
      shared->call_on_ui([weak, downloaded, total] {
        if (auto self = weak.lock()) self->_auto_update_on_progress(downloaded, total);
      });
    };
    const std::pair<bool, std::string> answer = service->download_update(on_progress);
    if (answer.first) {
      shared->call_on_ui([weak, path = answer.second] {
        if (auto self = weak.lock()) self->_auto_update_on_downloaded(path);
      });
    } else {
      shared->call_on_ui([weak, message = answer.second] {
        if (auto self = weak.lock()) self->_auto_update_on_error(message);
      });
    }
  });
}

void UpdateWindow::_auto_update_on_progress(std::int64_t downloaded, std::int64_t total) {
  _handle_update_progress(downloaded, total);
}

void UpdateWindow::_auto_update_on_downloaded(const std::string& filepath) {
  const std::optional<nlohmann::ordered_json> latest =
      service_->latest_release ? service_->latest_release() : std::nullopt;
  _handle_update_downloaded(filepath, latest ? version_of(*latest).value_or("?") : "?");
}

void UpdateWindow::_auto_update_on_error(const std::string& error_msg) { _handle_update_error(error_msg); }

}  // namespace kvaro::gui
