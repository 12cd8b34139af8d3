// The template collector window: layout, status display, live preview, capture and
// the quick-capture buttons.
#include "gui/calibration_tools/collector_window.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "core/screen/hybrid_reader.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/screen_capture.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"
#include "gui/app/theme.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

namespace {

std::string collector_percent(double fraction) { return fmt::format("{:.1f}%", fraction * 100.0); }

std::string collector_strip(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

tk::Pad collector_pad(int a, int b) { return tk::Pad{a, b}; }

// Two captures of one shown number differ only by the screen's noise: hardly a pixel
// moves by more than kInkStep grey levels. Two numbers differ by their digits' strokes:
// on the fixture table's 25-pixel pocket (where the share below was set) the closest two
// numbers differ on 1.6 % of the pixels, most on 5 % to 13 %; on its 21- and 48-pixel
// pockets the closest differ on 1.6 % and 1.9 %.
constexpr int kInkStep = 48;
constexpr double kSamePictureShare = 0.005;

// Whether `a` and `b` are the same picture: their greys, at a's size, differ by more
// than kInkStep on less than kSamePictureShare of the pixels.
bool collector_same_picture(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty()) return false;
  cv::Mat ga = pil_grey(a), gb = pil_grey(b);
  if (ga.size() != gb.size()) cv::resize(gb, gb, ga.size(), 0, 0, cv::INTER_AREA);
  cv::Mat diff;
  cv::absdiff(ga, gb, diff);
  const double moved = cv::countNonZero(diff > kInkStep);
  return moved < kSamePictureShare * static_cast<double>(diff.total());
}

// A card of the scrolling content, stacked below the previous one.
std::shared_ptr<tk::Frame> collector_card(tk::Widget& content) {
  auto f = tk::make<tk::Frame>(content, {{"fg_color", theme::C["bg_card"]}, {"corner_radius", 10}});
  f->pack({{"fill", "x"}, {"pady", collector_pad(0, 15)}});
  return f;
}

}  // namespace

std::shared_ptr<TemplateCollectorWindow> TemplateCollectorWindow::open(tk::Widget& parent,
                                                                       ScreenCapture& screen_capture) {
  std::shared_ptr<TemplateCollectorWindow> self(new TemplateCollectorWindow(parent, screen_capture));
  self->window->transient(parent);
  self->window->grab_set();
  self->_create_ui();
  self->_route_keys_to_number();
  self->_start_preview_update();
  // The window's close request holds the collector; Tk releases it with the window.
  self->window->protocol("WM_DELETE_WINDOW", [self] {
    // Closing frees this callback and the self it holds; the copy keeps the
    // window alive until _close() returns.
    auto keep = self;  // NOLINT(performance-unnecessary-copy-initialization): see above
    keep->_close();
  });
  return self;
}

TemplateCollectorWindow::TemplateCollectorWindow(tk::Widget& parent, ScreenCapture& sc)
    : screen_capture(sc), parent_(parent) {
  window = tk::make<tk::Window>(parent);
  window->title("Coletor de Templates");
  window->geometry("650x750");
  window->configure("fg_color", theme::C["bg_dark"]);
}

void TemplateCollectorWindow::_create_ui() {
  _create_header();
  auto content = tk::make<tk::ScrollableFrame>(*window, {{"fg_color", theme::C["bg_dark"]}});
  content->pack({{"fill", "both"}, {"expand", true}, {"padx", 20}, {"pady", 20}});
  _create_roi_card(*content);
  _create_preview_card(*content);
  _create_status_card(*content);
  _create_capture_card(*content);
  _create_quick_card(*content);
  _create_tips(*content);
}

// The number is typed the moment the field is clicked. The window manager holds a click
// on a window until it has dealt with it and only then passes it on, while the keys typed
// meanwhile go straight to the program: those keys reach the widget that had the focus
// before the click (or the field before its placeholder is cleared), and the field got
// only the digits typed after it ("0" for a typed 10). So digits and Enter typed anywhere
// in this window go to the field, in the order typed, and a click on the field keeps
// its cursor after what is already there, or a refused number selected.
void TemplateCollectorWindow::_route_keys_to_number() {
  std::weak_ptr<TemplateCollectorWindow> weak = weak_from_this();
  window->bind("<KeyPress>", [weak](const tk::Event& e) {
    auto self = weak.lock();
    if (!self || !self->exists() || !self->number_entry) return;
    const bool enter = e.keysym == "Return" || e.keysym == "KP_Enter";
    if (e.widget == self->number_entry->event_path()) {
      // The field's own key: Tk's entry replaced the selection with it.
      if (!enter && !e.character.empty()) self->number_selected = false;
      return;
    }
    if (enter) {
      self->_capture_template();
    } else if (e.character.size() == 1 && e.character[0] >= '0' && e.character[0] <= '9') {
      if (self->number_selected) self->number_entry->set("");
      self->number_selected = false;
      self->number_entry->insert(-1, e.character);
      self->number_entry->focus_set();
    }
  });
  window->bind("<ButtonPress-1>", [weak](const tk::Event& e) {
    auto self = weak.lock();
    if (!self || !self->exists() || !self->number_entry || e.widget != self->number_entry->event_path()) return;
    // Tk's click cleared the selection: a refused number is selected again.
    if (self->number_selected) {
      self->_select_number();
    } else {
      self->window->interp().call({self->number_entry->event_path(), "icursor", "end"});
    }
  });
  number_entry->focus_set();
}

void TemplateCollectorWindow::_create_header() {
  std::weak_ptr<TemplateCollectorWindow> weak = weak_from_this();
  auto header =
      tk::make<tk::Frame>(*window, {{"fg_color", theme::C["bg_medium"]}, {"height", 60}, {"corner_radius", 0}});
  header->pack({{"fill", "x"}});
  header->pack_propagate(false);
  tk::make<tk::Label>(
      *header, {{"text", "Coletor de Templates"}, {"font", theme::font(18, true)}, {"text_color", theme::C["accent"]}})
      ->pack({{"side", "left"}, {"padx", 20}, {"pady", 15}});
  close_button = tk::make<tk::Button>(*header, {{"text", "✓ Fechar"},
                                                {"width", 100},
                                                {"height", 35},
                                                {"fg_color", theme::C["success"]},
                                                {"hover_color", theme::C["success_hover"]},
                                                {"command", std::function<void()>([weak] {
                                                   if (auto self = weak.lock()) self->_close();
                                                 })}});
  close_button->pack({{"side", "right"}, {"padx", 20}, {"pady", 12}});
}

// The result region the templates are cut from.
void TemplateCollectorWindow::_create_roi_card(tk::Widget& content) {
  auto roi_frame = collector_card(content);
  const Region roi = screen_capture.config()->roi_result;
  if (roi.is_valid()) {
    roi_label = tk::make<tk::Label>(
        *roi_frame, {{"text", fmt::format("● ROI Configurado: ({}, {}) - {}x{}", roi.x, roi.y, roi.width, roi.height)},
                     {"font", theme::font(11)},
                     {"text_color", theme::C["success"]}});
  } else {
    roi_label =
        tk::make<tk::Label>(*roi_frame, {{"text", "● ROI não configurado! Configure primeiro na tela de calibração."},
                                         {"font", theme::font(11)},
                                         {"text_color", theme::C["danger"]}});
  }
  roi_label->pack({{"pady", 15}});
}

// What the screen reads right now.
void TemplateCollectorWindow::_create_preview_card(tk::Widget& content) {
  const theme::Theme& t = theme::theme();
  auto preview_frame = collector_card(content);
  tk::make<tk::Label>(
      *preview_frame,
      {{"text", "Detecção em Tempo Real"}, {"font", t.FONT_SECTION}, {"text_color", theme::C["accent"]}})
      ->pack({{"pady", collector_pad(15, 5)}});
  tk::make<tk::Label>(*preview_frame, {{"text", "(Atualiza automaticamente a cada segundo)"},
                                       {"font", t.FONT_SMALL},
                                       {"text_color", theme::C["text3"]}})
      ->pack();
  preview_label = tk::make<tk::Label>(
      *preview_frame, {{"text", "Aguardando..."}, {"font", t.FONT_HEADER}, {"text_color", theme::C["text"]}});
  preview_label->pack({{"pady", 15}});
  confidence_label = tk::make<tk::Label>(
      *preview_frame, {{"text", "Confiança: --"}, {"font", t.FONT_LABEL}, {"text_color", theme::C["text3"]}});
  confidence_label->pack({{"pady", collector_pad(0, 15)}});
}

void TemplateCollectorWindow::_create_status_card(tk::Widget& content) {
  const theme::Theme& t = theme::theme();
  auto status_frame = collector_card(content);
  tk::make<tk::Label>(*status_frame,
                      {{"text", "Status dos Templates"}, {"font", t.FONT_SECTION}, {"text_color", theme::C["accent"]}})
      ->pack({{"pady", collector_pad(15, 10)}});
  status_label =
      tk::make<tk::Label>(*status_frame, {{"text", ""}, {"font", theme::font(11)}, {"text_color", theme::C["text2"]}});
  status_label->pack({{"pady", 5}});
  missing_label = tk::make<tk::Label>(
      *status_frame, {{"text", ""}, {"font", t.FONT_SMALL}, {"text_color", theme::C["warning"]}, {"wraplength", 550}});
  missing_label->pack({{"pady", collector_pad(0, 15)}});
  _update_status_display();
}

void TemplateCollectorWindow::_create_capture_card(tk::Widget& content) {
  const theme::Theme& t = theme::theme();
  std::weak_ptr<TemplateCollectorWindow> weak = weak_from_this();
  auto capture_frame = collector_card(content);
  tk::make<tk::Label>(
      *capture_frame,
      {{"text", "Captura Manual de Template"}, {"font", t.FONT_SECTION}, {"text_color", theme::C["ardelo"]}})
      ->pack({{"pady", collector_pad(15, 10)}});
  tk::make<tk::Label>(*capture_frame, {{"text",
                                        "1. Aguarde o número aparecer na tela do cassino\n"
                                        "2. Digite o número abaixo (0-36)\n"
                                        "3. Clique em 'Capturar e Salvar'"},
                                       {"font", t.FONT_LABEL},
                                       {"text_color", theme::C["text3"]}})
      ->pack({{"pady", 5}});
  auto input_frame = tk::make<tk::Frame>(*capture_frame, {{"fg_color", "transparent"}});
  input_frame->pack({{"pady", 15}});
  tk::make<tk::Label>(*input_frame, {{"text", "Número:"}, {"font", theme::font(11)}})
      ->pack({{"side", "left"}, {"padx", 5}});
  number_entry = tk::make<tk::Entry>(
      *input_frame, {{"width", 80}, {"height", 40}, {"placeholder_text", "0-36"}, {"font", theme::font(16)}});
  number_entry->pack({{"side", "left"}, {"padx", 10}});
  number_entry->bind("<Return>", [weak](const tk::Event&) {
    if (auto self = weak.lock()) self->_capture_template();
  });
  capture_button = tk::make<tk::Button>(*input_frame, {{"text", "Capturar e Salvar"},
                                                       {"width", 160},
                                                       {"height", 40},
                                                       {"font", t.FONT_SECTION},
                                                       {"fg_color", theme::C["brand_btn"]},
                                                       {"hover_color", theme::C["brand_hover"]},
                                                       {"command", std::function<void()>([weak] {
                                                          if (auto self = weak.lock()) self->_capture_template();
                                                        })}});
  capture_button->pack({{"side", "left"}, {"padx", 5}});
  capture_status = tk::make<tk::Label>(*capture_frame, {{"text", ""}, {"font", theme::font(11)}});
  capture_status->pack({{"pady", collector_pad(0, 15)}});
}

// One button per number still missing a template.
void TemplateCollectorWindow::_create_quick_card(tk::Widget& content) {
  const theme::Theme& t = theme::theme();
  auto quick_frame = collector_card(content);
  tk::make<tk::Label>(
      *quick_frame,
      {{"text", "Captura Rápida (números faltantes)"}, {"font", t.FONT_SECTION}, {"text_color", theme::C["accent"]}})
      ->pack({{"pady", collector_pad(15, 10)}});
  quick_buttons_frame = tk::make<tk::Frame>(*quick_frame, {{"fg_color", "transparent"}});
  quick_buttons_frame->pack({{"fill", "x"}, {"padx", 15}, {"pady", collector_pad(0, 15)}});
  _create_quick_buttons();
}

void TemplateCollectorWindow::_create_tips(tk::Widget& content) {
  const theme::Theme& t = theme::theme();
  auto help_frame = tk::make<tk::Frame>(content, {{"fg_color", theme::C["bg_medium"]}, {"corner_radius", 10}});
  help_frame->pack({{"fill", "x"}, {"pady", 0}});
  tk::make<tk::Label>(
      *help_frame,
      {{"text", "Dicas para boa calibração:"}, {"font", t.FONT_SECTION}, {"text_color", theme::C["accent"]}})
      ->pack({{"anchor", "w"}, {"padx", 15}, {"pady", collector_pad(10, 5)}});
  tk::make<tk::Label>(*help_frame,
                      {{"text",
                        "• Capture cada número quando estiver bem visível e estável na tela\n"
                        "• O sistema aceita até 5 templates por número (para diferentes condições de luz)\n"
                        "• Templates muito similares são ignorados automaticamente\n"
                        "• Após coletar ~15-20 templates, o sistema já consegue reconhecer a maioria\n"
                        "• Quanto mais templates, melhor a precisão do reconhecimento"},
                       {"font", t.FONT_SMALL},
                       {"text_color", theme::C["text3"]},
                       {"justify", "left"}})
      ->pack({{"anchor", "w"}, {"padx", 15}, {"pady", collector_pad(0, 10)}});
}

void TemplateCollectorWindow::_update_status_display() {
  auto& matcher = screen_capture.template_matcher();
  const int total = matcher.get_total_templates();
  std::vector<int> missing = matcher.get_missing_numbers();
  std::sort(missing.begin(), missing.end());
  const int collected = 37 - static_cast<int>(missing.size());
  status_label->configure("text", fmt::format("{} templates salvos | {}/37 números cobertos", total, collected));
  if (missing.empty()) {
    missing_label->configure("text", "● Todos os números possuem templates!");
  } else {
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + std::to_string(missing[i]);
    missing_label->configure("text", "Números sem template: " + list);
  }
}

void TemplateCollectorWindow::_close() {
  preview_updating = false;
  if (!exists()) return;
  window->grab_release();
  window->destroy();
}

void TemplateCollectorWindow::_start_preview_update() {
  preview_updating = true;
  _update_preview();
}

void TemplateCollectorWindow::_update_preview() {
  if (!preview_updating || !exists()) return;
  try {
    const Region roi = screen_capture.config()->roi_result;
    if (!roi.is_valid()) {
      preview_label->configure({{"text", "ROI não configurado"}, {"text_color", theme::C["danger"]}});
      confidence_label->configure({{"text", ""}, {"text_color", theme::C["text3"]}});
    } else {
      ++preview_updates;
      const auto [number, confidence] = _read_without_learning();
      if (number) {
        preview_label->configure(
            {{"text", "Detectado: " + std::to_string(*number)}, {"text_color", theme::C["success"]}});
        confidence_label->configure({{"text", "Confiança: " + collector_percent(confidence)},
                                     {"text_color", confidence > 0.85 ? theme::C["success"] : theme::C["warning"]}});
      } else {
        preview_label->configure({{"text", "● Não reconhecido"}, {"text_color", theme::C["warning"]}});
        confidence_label->configure(
            {{"text", "Melhor match: " + collector_percent(confidence)}, {"text_color", theme::C["text3"]}});
      }
    }
  } catch (const std::exception& e) {
    preview_label->configure({{"text", "Erro: " + py_slice(e.what(), 0, 30)}, {"text_color", theme::C["danger"]}});
  }
  if (preview_updating && exists()) {
    std::weak_ptr<TemplateCollectorWindow> weak = weak_from_this();
    window->interp().after(1000, [weak] {
      if (auto self = weak.lock()) self->_update_preview();
    });
  }
}

// What the reader sees in the region, as read_current_number() reads it but storing
// nothing. That call, with the calibration's automatic collection on, files the picture
// under the number it read at 85 % or more: on a table where 10 has no template yet, the
// 0 inside "10" reads as 0 that well, and the preview filed 10's picture as 0 a second
// after the user stored it as 10. Here only the user's capture stores a template.
std::pair<std::optional<int>, double> TemplateCollectorWindow::_read_without_learning() {
  cv::Mat img;
  try {
    img = screen_capture.capture_roi();
  } catch (const ROINotDetectedError&) {
    return {std::nullopt, 0.0};
  }
  if (img.empty()) return {std::nullopt, 0.0};
  const HybridReading r = screen_capture.match_hybrid(img);
  return {r.number, r.confidence};
}

bool TemplateCollectorWindow::_validate_image(const cv::Mat& img) {
  cv::Scalar mean, stddev;
  try {
    const cv::Mat grey = pil_grey(img);
    cv::meanStdDev(grey, mean, stddev);
  } catch (...) {
    return true;  // the store decides
  }
  if (stddev[0] < 15.0) return false;
  if (mean[0] < 20.0 || mean[0] > 235.0) return false;
  return true;
}

void TemplateCollectorWindow::_capture_template() {
  const auto say = [this](const std::string& text, const char* colour) {
    if (exists()) capture_status->configure({{"text", text}, {"text_color", theme::C[colour]}});
  };
  // A refused number stays for another try, selected: the digits typed for the next
  // capture replace it instead of joining it.
  const auto refuse = [this, &say](const std::string& text, const char* colour) {
    say(text, colour);
    _select_number();
  };
  const auto number = py_int(collector_strip(number_entry->get()));
  if (!number || *number < 0 || *number > 36) return refuse("● Digite um número válido (0-36)", "danger");
  if (!screen_capture.config()->roi_result.is_valid()) return refuse("● Configure o ROI primeiro!", "danger");
  try {
    const cv::Mat img = screen_capture.capture_roi();
    if (img.empty()) return refuse("● Falha na captura", "danger");
    if (!_validate_image(img)) return refuse("● Imagem inválida (sem contraste suficiente)", "danger");
    const int n = static_cast<int>(*number);
    // A picture already filed under another number is that number shown: a typing
    // slip, which would make the reader answer the wrong number.
    const auto library = screen_capture.template_matcher().filed();
    for (int other = 0; other < static_cast<int>(library->raw.size()); ++other) {
      if (other == n) continue;
      for (const cv::Mat& filed : library->raw[other])
        if (collector_same_picture(img, filed))
          return refuse("● Não salvo: esta imagem já é o template do número " + std::to_string(other), "danger");
    }
    if (screen_capture.template_matcher().save_template(n, img)) {
      say("● Template do número " + std::to_string(n) + " salvo com sucesso!", "success");
      number_entry->set("");
      number_selected = false;
      _update_status_display();
      _create_quick_buttons();
    } else {
      refuse("● Não salvo (duplicado ou limite de 5 atingido)", "warning");
    }
  } catch (const std::exception& e) {
    refuse("● Erro: " + py_slice(e.what(), 0, 50), "danger");
  }
}

void TemplateCollectorWindow::_select_number() {
  if (!exists() || number_entry->get().empty()) return;
  const std::string entry = number_entry->event_path();
  window->interp().call({entry, "selection", "range", "0", "end"});
  window->interp().call({entry, "icursor", "end"});
  number_selected = true;
}

void TemplateCollectorWindow::_quick_capture(int number) {
  number_entry->set(std::to_string(number));
  _capture_template();
}

void TemplateCollectorWindow::_create_quick_buttons() {
  const theme::Theme& t = theme::theme();
  for (const auto& child : std::vector(quick_buttons_frame->children())) child->destroy();
  quick_buttons.clear();
  quick_more_label.reset();
  quick_done_label.reset();
  std::vector<int> missing = screen_capture.template_matcher().get_missing_numbers();
  if (missing.empty()) {
    quick_done_label = tk::make<tk::Label>(*quick_buttons_frame, {{"text", "● Todos os números têm templates!"},
                                                                  {"font", theme::font(11)},
                                                                  {"text_color", theme::C["success"]}});
    quick_done_label->pack();
    return;
  }
  std::sort(missing.begin(), missing.end());
  std::weak_ptr<TemplateCollectorWindow> weak = weak_from_this();
  std::shared_ptr<tk::Frame> row;
  for (std::size_t i = 0; i < missing.size() && i < 15; ++i) {
    if (i % 5 == 0) {
      row = tk::make<tk::Frame>(*quick_buttons_frame, {{"fg_color", "transparent"}});
      row->pack({{"fill", "x"}, {"pady", 2}});
    }
    const int n = missing[i];
    auto b = tk::make<tk::Button>(*row, {{"text", std::to_string(n)},
                                         {"width", 50},
                                         {"height", 35},
                                         {"font", t.FONT_SECTION},
                                         {"fg_color", theme::C["bg_light"]},
                                         {"hover_color", theme::C["ardelo"]},
                                         {"command", std::function<void()>([weak, n] {
                                            if (auto self = weak.lock()) self->_quick_capture(n);
                                          })}});
    b->pack({{"side", "left"}, {"padx", 3}});
    quick_buttons.emplace_back(n, b);
  }
  if (missing.size() > 15) {
    quick_more_label =
        tk::make<tk::Label>(*quick_buttons_frame, {{"text", fmt::format("... e mais {} números", missing.size() - 15)},
                                                   {"font", t.FONT_SMALL},
                                                   {"text_color", theme::C["text3"]}});
    quick_more_label->pack({{"pady", collector_pad(5, 0)}});
  }
}

}  // namespace kvaro::gui
