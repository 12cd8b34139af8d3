#pragma once
// The template collector: a modal window in which the user stores number templates
// from the live result region, sees once a second what the screen reader recognises
// there, and sees which numbers still have no template.
//
// Thread contract: Tk thread only. The object lives while its window does: the
// window's own callbacks hold it, and Tk destroying the window releases them. The
// preview timer holds it only weakly and stops when the window is gone.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro {
class ScreenCapture;
}

namespace kvaro::gui {

class TemplateCollectorWindow : public std::enable_shared_from_this<TemplateCollectorWindow> {
 public:
  // Builds and shows the window over `parent`, modal, with the preview running.
  static std::shared_ptr<TemplateCollectorWindow> open(tk::Widget& parent, ScreenCapture& screen_capture);
  TemplateCollectorWindow(const TemplateCollectorWindow&) = delete;
  TemplateCollectorWindow& operator=(const TemplateCollectorWindow&) = delete;

  void _create_ui();
  void _update_status_display();
  void _close();
  void _start_preview_update();
  void _update_preview();
  // The preview's reading of the region: the reader's answer, no template stored.
  std::pair<std::optional<int>, double> _read_without_learning();
  // Stores the current region as a template of the number typed. Only a stored
  // template empties the field; a refused number stays there, selected.
  void _capture_template();
  // Selects the whole number in the field, so that the next key replaces it.
  void _select_number();
  // True when the image has enough contrast to serve as a template.
  static bool _validate_image(const cv::Mat& img);
  void _quick_capture(int number);
  void _create_quick_buttons();
  // Digits and Enter typed anywhere in the window go to the number field.
  void _route_keys_to_number();

  bool exists() const { return window && !window->destroyed() && window->winfo_exists(); }

  ScreenCapture& screen_capture;
  bool preview_updating = false;
  std::shared_ptr<tk::Window> window;
  std::shared_ptr<tk::Label> roi_label, preview_label, confidence_label, status_label, missing_label, capture_status;
  std::shared_ptr<tk::Entry> number_entry;
  std::shared_ptr<tk::Button> close_button, capture_button;
  std::shared_ptr<tk::Frame> quick_buttons_frame;
  // The quick-capture buttons by number, in the order shown.
  std::vector<std::pair<int, std::shared_ptr<tk::Button>>> quick_buttons;
  std::shared_ptr<tk::Label> quick_more_label, quick_done_label;
  int preview_updates = 0;  // preview updates that read the screen
  // The field holds a refused number, selected, that the next digit replaces.
  bool number_selected = false;

 private:
  TemplateCollectorWindow(tk::Widget& parent, ScreenCapture& sc);
  // The parts of the window, top to bottom, in the order _create_ui builds them.
  void _create_header();
  void _create_roi_card(tk::Widget& content);
  void _create_preview_card(tk::Widget& content);
  void _create_status_card(tk::Widget& content);
  void _create_capture_card(tk::Widget& content);
  void _create_quick_card(tk::Widget& content);
  void _create_tips(tk::Widget& content);
  tk::Widget& parent_;
};

}  // namespace kvaro::gui
