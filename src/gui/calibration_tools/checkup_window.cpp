// The checkup window: layout, the worker and its hand-over, the results view.
#include "gui/calibration_tools/checkup_window.hpp"

#include <thread>

#include <fmt/format.h>

#include "core/platform/platform.hpp"
#include "gui/app/theme.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

namespace {

long long checkup_count(const nlohmann::ordered_json& summary, const char* key) {
  auto it = summary.find(key);
  return it != summary.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

bool checkup_default_open(const std::filesystem::path& p) {
  try {
    platform().open_path(p);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::pair<std::string, std::string> checkup_status_mark(const std::string& status) {
  if (status == "OK") return {"[OK]", "success"};
  if (status == "AVISO") return {"[!!]", "warning"};
  if (status == "FALHA") return {"[XX]", "danger"};
  if (status == "SKIP") return {"[--]", "text3"};
  return {"[??]", "text"};
}

std::pair<std::string, std::string> checkup_verdict(const nlohmann::ordered_json& s) {
  const long long fail = checkup_count(s, "FALHA"), warn = checkup_count(s, "AVISO"), ok = checkup_count(s, "OK");
  if (fail > 0) return {fmt::format("CHECKUP COMPLETO: {} FALHA(S) encontrada(s)", fail), "danger"};
  if (warn > 0) return {fmt::format("CHECKUP COMPLETO: {} aviso(s), {} OK", warn, ok), "warning"};
  return {fmt::format("CHECKUP COMPLETO: Tudo OK! ({} verificacoes)", ok), "success"};
}

std::shared_ptr<CheckupWindow> CheckupWindow::open(tk::Widget& parent, ScreenCapture* screen_capture,
                                                   RunnerFactory factory, FileOpener opener) {
  std::shared_ptr<CheckupWindow> self(new CheckupWindow(parent, screen_capture, std::move(factory), std::move(opener)));
  self->window->transient(parent);
  self->window->grab_set();
  self->window->focus_force();
  self->_create_ui();
  // The window's close request holds the object; Tk releases it with the window.
  self->window->protocol("WM_DELETE_WINDOW", [self] {
    // Closing frees this callback and the self it holds; the copy keeps the
    // window alive until _close() returns.
    auto keep = self;  // NOLINT(performance-unnecessary-copy-initialization): see above
    keep->_close();
  });
  std::weak_ptr<CheckupWindow> weak = self;
  self->window->interp().after(300, [weak] {
    if (auto s = weak.lock()) s->_run_checkup();
  });
  return self;
}

CheckupWindow::CheckupWindow(tk::Widget& parent, ScreenCapture* sc, RunnerFactory factory, FileOpener opener)
    : screen_capture(sc), factory_(std::move(factory)), opener_(std::move(opener)) {
  if (!factory_) {
    factory_ = [](ScreenCapture* s, CheckupRunner::ProgressFn p) {
      return std::make_unique<CheckupRunner>(s, std::move(p));
    };
  }
  if (!opener_) opener_ = checkup_default_open;
  window = tk::make<tk::Window>(parent);
  window->title("Checkup do Sistema");
  window->geometry("750x650");
  window->configure("fg_color", theme::C["bg_dark"]);
  queue_ = tk::UiQueue::create(window->interp(), 50);
  queue_->start();
}

CheckupWindow::~CheckupWindow() {
  if (queue_) queue_->stop();
}

void CheckupWindow::_create_ui() {
  std::weak_ptr<CheckupWindow> weak = weak_from_this();
  auto header =
      tk::make<tk::Frame>(*window, {{"fg_color", theme::C["bg_medium"]}, {"height", 55}, {"corner_radius", 0}});
  header->pack({{"fill", "x"}});
  header->pack_propagate(false);
  tk::make<tk::Label>(
      *header, {{"text", "Checkup do Sistema"}, {"font", theme::font(18, true)}, {"text_color", theme::C["accent"]}})
      ->pack({{"side", "left"}, {"padx", 20}, {"pady", 12}});
  close_btn = tk::make<tk::Button>(*header, {{"text", "Fechar"},
                                             {"width", 100},
                                             {"height", 32},
                                             {"fg_color", theme::C["bg_light"]},
                                             {"hover_color", theme::C["bg_card"]},
                                             {"command", std::function<void()>([weak] {
                                                if (auto s = weak.lock()) s->_close();
                                              })}});
  close_btn->pack({{"side", "right"}, {"padx", 10}, {"pady", 12}});
  save_btn = tk::make<tk::Button>(*header, {{"text", "Abrir Relatorio"},
                                            {"width", 130},
                                            {"height", 32},
                                            {"fg_color", theme::C["accent"]},
                                            {"text_color", theme::C["bg_dark"]},
                                            {"hover_color", theme::C["brand_hover"]},
                                            {"state", "disabled"},
                                            {"command", std::function<void()>([weak] {
                                               if (auto s = weak.lock()) s->_open_report();
                                             })}});
  save_btn->pack({{"side", "right"}, {"padx", 5}, {"pady", 12}});
  status_frame = tk::make<tk::Frame>(*window, {{"fg_color", theme::C["bg_card"]}, {"height", 50}});
  status_frame->pack({{"fill", "x"}, {"padx", 15}, {"pady", tk::Pad{10, 5}}});
  status_frame->pack_propagate(false);
  progress_label = tk::make<tk::Label>(
      *status_frame,
      {{"text", "Iniciando checkup..."}, {"font", theme::font(13, true)}, {"text_color", theme::C["accent"]}});
  progress_label->pack({{"pady", 12}});
  results_scroll = tk::make<tk::ScrollableFrame>(*window, {{"fg_color", theme::C["bg_dark"]}});
  results_scroll->pack({{"fill", "both"}, {"expand", true}, {"padx", 15}, {"pady", tk::Pad{5, 15}}});
  summary_frame = tk::make<tk::Frame>(*window, {{"fg_color", theme::C["bg_card"]}});
}

void CheckupWindow::_run_checkup() {
  if (started_) return;
  started_ = true;
  std::weak_ptr<CheckupWindow> weak = weak_from_this();
  auto queue = queue_;
  auto done = worker_done_;
  auto factory = factory_;
  ScreenCapture* sc = screen_capture;
  std::thread([weak, queue, done, factory, sc] {
    try {
      auto progress = [weak, queue](const std::string& category, int step, int total) {
        queue->post([weak, category, step, total] {
          auto s = weak.lock();
          if (!s || !s->exists() || s->_report) return;
          const std::string text = category == "Concluido"
                                       ? std::string("Gravando relatorio...")
                                       : fmt::format("Verificando: {} ({}/{})", category, step + 1, total);
          s->progress_label->configure("text", text);
        });
      };
      auto runner = factory(sc, progress);
      auto report = runner->run_all();
      auto path = runner->save_report(report);
      queue->post([weak, report = std::move(report), path] {
        auto s = weak.lock();
        if (!s) return;
        s->_report = report;
        s->_report_path = path;
        s->_show_results();
      });
    } catch (const std::exception& e) {
      const std::string message = e.what();
      queue->post([weak, message] {
        if (auto s = weak.lock()) s->_show_error(message);
      });
    } catch (...) {
      queue->post([weak] {
        if (auto s = weak.lock()) s->_show_error("erro desconhecido");
      });
    }
    done->store(true);
  }).detach();
}

void CheckupWindow::_show_error(const std::string& message) {
  if (!exists()) return;
  progress_label->configure({{"text", "Checkup falhou: " + message}, {"text_color", theme::C["danger"]}});
}

void CheckupWindow::_show_results() {
  if (!exists() || !_report) return;
  const theme::Theme& t = theme::theme();
  const auto& report = *_report;
  const auto& s = report.at("summary");
  const auto [verdict, verdict_colour] = checkup_verdict(s);
  progress_label->configure({{"text", verdict}, {"text_color", theme::C[verdict_colour]}});

  summary_frame->pack(
      {{"side", "bottom"}, {"fill", "x"}, {"padx", 15}, {"pady", tk::Pad{0, 5}}, {"before", results_scroll->path()}});
  auto inner = tk::make<tk::Frame>(*summary_frame, {{"fg_color", "transparent"}});
  inner->pack({{"fill", "x"}, {"padx", 15}, {"pady", 10}});
  const std::array<std::array<const char*, 3>, 4> columns{{{"OK", "OK", "success"},
                                                           {"AVISOS", "AVISO", "warning"},
                                                           {"FALHAS", "FALHA", "danger"},
                                                           {"SKIP", "SKIP", "text3"}}};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& [caption, key, colour] = columns[i];
    auto col = tk::make<tk::Frame>(*inner, {{"fg_color", "transparent"}});
    col->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
    summary_counts[i] = tk::make<tk::Label>(*col, {{"text", std::to_string(checkup_count(s, key))},
                                                   {"font", theme::font(22, true)},
                                                   {"text_color", theme::C[colour]}});
    summary_counts[i]->pack();
    tk::make<tk::Label>(*col, {{"text", caption}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}})->pack();
  }

  blocks.clear();
  for (const auto& [title, checks] : report.at("categories").items()) {
    int ok = 0, warn = 0, fail = 0;
    for (const auto& c : checks) {
      const std::string st = c.value("status", "");
      ok += st == "OK";
      warn += st == "AVISO";
      fail += st == "FALHA";
    }
    const char* cat_colour = fail > 0 ? "danger" : warn > 0 ? "warning" : "success";
    std::string count_text = std::to_string(ok) + " OK";
    if (warn > 0) count_text += ", " + std::to_string(warn) + " avisos";
    if (fail > 0) count_text += ", " + std::to_string(fail) + " falhas";
    auto block = tk::make<tk::Frame>(*results_scroll, {{"fg_color", theme::C["bg_card"]}, {"corner_radius", 8}});
    block->pack({{"fill", "x"}, {"pady", tk::Pad{0, 6}}});
    auto cat_header = tk::make<tk::Frame>(*block, {{"fg_color", "transparent"}});
    cat_header->pack({{"fill", "x"}, {"padx", 12}, {"pady", tk::Pad{8, 4}}});
    CategoryBlock b;
    b.title = tk::make<tk::Label>(
        *cat_header, {{"text", title}, {"font", theme::font(12, true)}, {"text_color", theme::C[cat_colour]}});
    b.title->pack({{"side", "left"}});
    b.counts = tk::make<tk::Label>(*cat_header,
                                   {{"text", count_text}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}});
    b.counts->pack({{"side", "right"}});
    for (const auto& c : checks) {
      const auto [mark, colour] = checkup_status_mark(c.value("status", ""));
      std::string detail = c.contains("detail") && c["detail"].is_string() ? c["detail"].get<std::string>() : "";
      if (py_len(detail) > 60) detail = py_slice(detail, 0, 57) + "...";
      auto row = tk::make<tk::Frame>(*block, {{"fg_color", "transparent"}});
      row->pack({{"fill", "x"}, {"padx", 16}, {"pady", 1}});
      CheckRow r;
      r.mark = tk::make<tk::Label>(*row, {{"text", mark + " " + c.value("name", "")},
                                          {"font", t.FONT_SMALL},
                                          {"text_color", theme::C[colour]},
                                          {"width", 220},
                                          {"anchor", "w"}});
      r.mark->pack({{"side", "left"}});
      r.detail = tk::make<tk::Label>(
          *row, {{"text", detail}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}, {"anchor", "w"}});
      r.detail->pack({{"side", "left"}, {"padx", tk::Pad{5, 0}}});
      b.rows.push_back(r);
    }
    tk::make<tk::Frame>(*block, {{"fg_color", "transparent"}, {"height", 4}})->pack();
    blocks.push_back(std::move(b));
  }

  if (_report_path) {
    auto path_frame = tk::make<tk::Frame>(*results_scroll, {{"fg_color", theme::C["bg_medium"]}, {"corner_radius", 8}});
    path_frame->pack({{"fill", "x"}, {"pady", tk::Pad{5, 0}}});
    path_label = tk::make<tk::Label>(*path_frame, {{"text", "Relatorio salvo em: " + _report_path->string()},
                                                   {"font", t.FONT_TINY},
                                                   {"text_color", theme::C["accent"]},
                                                   {"wraplength", 680}});
    path_label->pack({{"padx", 12}, {"pady", 8}});
    save_btn->configure("state", "normal");
  }
}

void CheckupWindow::_open_report() {
  if (!_report_path || !std::filesystem::exists(*_report_path)) return;
  try {
    if (!opener_(*_report_path))
      tk::message_box(window->interp(), {.title = "Erro",
                                         .message = "Nao foi possivel abrir o arquivo",
                                         .detail = {},
                                         .icon = "error",
                                         .type = "ok",
                                         .default_button = {},
                                         .parent = window.get()});
  } catch (const std::exception& e) {
    tk::message_box(window->interp(), {.title = "Erro",
                                       .message = std::string("Nao foi possivel abrir: ") + e.what(),
                                       .detail = {},
                                       .icon = "error",
                                       .type = "ok",
                                       .default_button = {},
                                       .parent = window.get()});
  }
}

void CheckupWindow::_close() {
  if (!exists()) return;
  window->grab_release();
  window->destroy();
}

}  // namespace kvaro::gui
