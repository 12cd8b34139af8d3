#include "gui/app/shared_templates.hpp"

#include <stdexcept>

#include "core/screen/pil_image.hpp"
#include "core/screen/screen_capture.hpp"
#include "core/screen/template_matcher.hpp"
#include "core/update/server_client.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "mission/screen_runtime.hpp"
#include "util/files.hpp"
#include "util/pynum.hpp"

namespace kvaro::gui {

namespace {

using Json = nlohmann::ordered_json;

// The number an entry's key names; a key that is no whole number ends the pass.
int entry_number(const std::string& key) {
  const auto n = py_int(key);
  if (!n) throw std::invalid_argument("chave de template inválida");
  return *n < 0 || *n > 36 ? -1 : static_cast<int>(*n);
}

}  // namespace

int _fetch(const update::ServerClient& client, MultiScaleTemplateMatcher& matcher,
           const std::function<std::optional<std::string>(const std::string& url)>& download) {
  int downloaded = 0;
  try {
    const auto [ok, data] = client.get_shared_templates();
    if (!ok || !data.is_object()) return 0;
    const auto list = data.find("templates");
    if (list == data.end() || !py_truthy(*list)) return 0;
    if (!list->is_object()) return downloaded;
    for (const auto& [key, record] : list->items()) {
      const int number = entry_number(key);
      if (!record.is_object()) return downloaded;
      const auto u = record.find("url");
      const Json url = u == record.end() ? Json("") : *u;
      if (url.is_string() ? url.get_ref<const std::string&>().empty() : !py_truthy(url)) continue;
      if (!url.is_string()) return downloaded;
      const std::string& address = url.get_ref<const std::string&>();
      if (address.rfind("pending://", 0) == 0) continue;
      if (number < 0 || number > 36) continue;
      if (static_cast<int>(matcher.filed()->raw[number].size()) >= SHARED_TEMPLATES_MAX_HELD) continue;
      try {
        const std::optional<std::string> body =
            download ? download(address) : update::ServerClient::download_shared_template(address);
        if (!body) continue;
        const cv::Mat image = decode_image(*body);
        const auto held = matcher.filed();
        bool present = false;
        for (const cv::Mat& t : held->raw[number]) {
          if (MultiScaleTemplateMatcher::is_similar(image, t, SHARED_TEMPLATES_SIMILARITY)) {
            present = true;
            break;
          }
        }
        if (present) continue;
        const std::size_t index = held->raw[number].size();
        const auto png = encode_png(image);
        atomic_write_file(
            matcher.templates_dir() / ("num_" + std::to_string(number) + "_" + std::to_string(index) + "_cloud.png"),
            std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
        matcher.publish_template(number, image);
        ++downloaded;
      } catch (const std::exception&) {
        // This entry only: the pass goes on with the next one.
      }
    }
  } catch (...) {
    // Anything else ends the pass silently; what was added stays.
    return 0;
  }
  return downloaded;
}

void KvaroApp::_download_shared_templates() {
  if constexpr (!ENABLE_CLOUD_TEMPLATE_SYNC) {
    _log_action("☁️ Sincronização de templates em nuvem desativada");
    return;
  }
  ScreenCapture* capture = mission::screen_capture_of(runner_->screen_reader());
  if (!capture) return;
  auto client = update::get_server_client();
  // The reader outlives the pass: the runner holds it for the window's whole life.
  auto reader = runner_->screen_reader();
  auto shared = shared_;
  std::weak_ptr<bool> alive = alive_;
  BackgroundThread::start("SharedTemplates", [client, reader, capture, shared, alive, this] {
    const int count = _fetch(*client, capture->template_matcher());
    if (count > 0)
      shared->call_on_ui([alive, this, count] {
        if (!alive.expired()) _on_shared_templates_done(count);
      });
  });
}

void KvaroApp::_on_shared_templates_done(int count) {
  _log_action("☁️ " + std::to_string(count) + " templates compartilhados baixados");
  _update_display();
}

}  // namespace kvaro::gui
