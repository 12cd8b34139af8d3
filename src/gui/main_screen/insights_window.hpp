#pragma once
// The insights window "Padrões & Aprendizado": a modal top-level window over the main
// window whose report is built on the background thread "InsightsBuild" and drawn from
// the view that report_rows gives, so the window thread only ever builds widgets.
//
// Thread contract: constructed, used and destroyed on the Tk thread. The worker touches
// no widget: it hands (view, error) to the window thread through the window's UI-call
// queue, holding the window object only by weak_ptr, so a window closed meanwhile is
// never reached.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::mission {
struct AppShared;
}  // namespace kvaro::mission

namespace kvaro::gui {

class KvaroApp;
using mission::AppShared;

// Status word -> text colour, and -> (fill, text colour) of a pill.
const std::map<std::string, std::string>& STATUS_COLORS();
const std::map<std::string, std::pair<std::string, std::string>>& PILL_COLORS();

// The window's size and place on a screen of sw x sh: (w, h, x, y, min_w, min_h).
struct InsightsPlacement {
  int w, h, x, y, min_w, min_h;
};
InsightsPlacement insights_placement(int sw, int sh);

class InsightsWindow : public std::enable_shared_from_this<InsightsWindow> {
 public:
  // Builds the report view from the history; runs on the worker. Default: the spin
  // history brought up to date, the full report with the optimizer, report_rows.
  using ViewBuilder = std::function<nlohmann::ordered_json()>;

  // Creates, places and shows the window over `parent`, makes it modal and starts the
  // first load.
  static std::shared_ptr<InsightsWindow> open(KvaroApp& parent, ViewBuilder builder = {});
  InsightsWindow(const InsightsWindow&) = delete;
  InsightsWindow& operator=(const InsightsWindow&) = delete;

  void _load_async();
  void _render(const std::optional<nlohmann::ordered_json>& view, const std::optional<std::string>& err);
  void _clear_body();
  void _eyebrow(const std::string& text);
  std::shared_ptr<tk::Label> _pill(tk::Widget& parent, const std::string& text, const std::string& status);

  bool exists() const { return window && !window->destroyed() && window->winfo_exists(); }
  bool loading() const { return loading_; }

  std::shared_ptr<tk::Window> window;
  std::shared_ptr<tk::Button> refresh_btn, close_btn;
  std::shared_ptr<tk::ScrollableFrame> body;
  std::shared_ptr<tk::Label> status_lbl;

 private:
  InsightsWindow(KvaroApp& parent, ViewBuilder builder);
  void _build_chrome();
  // The report's sections, top to bottom.
  void render_view(const nlohmann::ordered_json& view);
  void _render_hero(const nlohmann::ordered_json& view);
  void _render_bias(const nlohmann::ordered_json& view);
  void _render_figures(const nlohmann::ordered_json& view, const char* caption, const char* key);
  void _render_sector(const nlohmann::ordered_json& view);
  void _render_recommendation(const nlohmann::ordered_json& view);
  void _render_kelly(const nlohmann::ordered_json& view);
  void _render_disclaimer(const nlohmann::ordered_json& view);

  KvaroApp& parent_;
  std::shared_ptr<AppShared> shared_;
  ViewBuilder builder_;
  bool loading_ = false;
};

}  // namespace kvaro::gui
