#include "reduvuze_ved/shared_session/table_page_controller.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "reduvuze_ved/playwright/page.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

namespace {

AnnotatedMutex& probe_mutex() {
  static AnnotatedMutex m;
  return m;
}
PragmaticDryProbe& registered_probe() {
  static PragmaticDryProbe probe;
  return probe;
}

double seconds_or(const nlohmann::json& value, double fallback) {
  if (value.is_number() && !value.is_boolean()) {
    const double v = value.get<double>();
    if (v == v) return std::max(0.0, v);
  }
  return fallback;
}

}  // namespace

void register_pragmatic_dry_probe(PragmaticDryProbe probe) {
  AnnotatedLock lock(probe_mutex());
  registered_probe() = std::move(probe);
}

void ChromiumTablePageController::click_viewport(double x, double y) {
  session_->run_on_page<void>(
      source_id_,
      [x, y](const std::shared_ptr<pw::Page>& page) {
        page->mouse_click(x, y, pw::Deadline::in(std::chrono::seconds(10)));
      },
      10.0, "high");
}

nlohmann::ordered_json ChromiumTablePageController::pragmatic_dry_click_map_probe(
    const std::filesystem::path& output_dir, const nlohmann::json& wait_seconds, const nlohmann::json& poll_seconds) {
  const double wait = seconds_or(wait_seconds, 30.0);
  const double poll = seconds_or(poll_seconds, 3.0);
  const auto& c = session_->config;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  args["source_id"] = source_id_;
  args["output_dir"] = output_dir.string();
  args["viewport_width"] = c.viewport_width ? c.viewport_width : 1280;
  args["viewport_height"] = c.viewport_height ? c.viewport_height : 720;
  args["wait_seconds"] = wait;
  args["poll_seconds"] = poll;
  return session_->run_on_page<nlohmann::ordered_json>(
      source_id_,
      [args](const std::shared_ptr<pw::Page>& page) {
        PragmaticDryProbe probe;
        {
          AnnotatedLock lock(probe_mutex());
          probe = registered_probe();
        }
        if (!probe) throw std::runtime_error("pragmatic_click_map_probe indisponivel");
        return probe(page, args);
      },
      std::max(75.0, wait + 30.0), "low");
}

}  // namespace kvaro
