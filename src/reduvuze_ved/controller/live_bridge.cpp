#include "reduvuze_ved/controller/live_bridge.hpp"

#include "core/runtime/logging.hpp"

namespace kvaro {

ChromiumLiveBridge::ChromiumLiveBridge(std::shared_ptr<LiveNumberSource> source) : source_(std::move(source)) {}

std::pair<std::shared_ptr<LiveNumberSource>, bool> ChromiumLiveBridge::held() const {
  AnnotatedLock lock(mutex_);
  return {source_, owns_source_};
}

std::shared_ptr<LiveNumberSource> ChromiumLiveBridge::source() const { return held().first; }
bool ChromiumLiveBridge::owns_source() const { return held().second; }

std::shared_ptr<LiveNumberSource> ChromiumLiveBridge::ensure_source() {
  AnnotatedLock lock(mutex_);
  if (!source_) {
    source_ = std::make_shared<LiveNumberSource>();
    owns_source_ = true;
  }
  return source_;
}

void ChromiumLiveBridge::attach(std::shared_ptr<LiveNumberSource> source, bool owns_source) {
  AnnotatedLock lock(mutex_);
  source_ = std::move(source);
  owns_source_ = owns_source;
}

bool ChromiumLiveBridge::start() {
  const auto source = ensure_source();
  if (source->is_running()) return true;
  return source->start();
}

void ChromiumLiveBridge::stop(bool force) {
  const auto [source, owned] = held();
  if (!source || (!owned && !force)) return;
  try {
    source->stop();
  } catch (...) {
    get_logger("reduvuze_ved.controller")
        ->log(Level::Warning, "Coletor ao vivo: falha ao parar", std::current_exception());
  }
}

nlohmann::ordered_json ChromiumLiveBridge::status() const {
  const auto [source, owned] = held();
  if (!source) return nlohmann::ordered_json{{"running", false}, {"attached", false}};
  nlohmann::ordered_json record;
  try {
    record = source->status();
    if (!record.is_object()) throw std::runtime_error("status");
  } catch (...) {
    record = nlohmann::ordered_json{{"running", source->is_running()}};
  }
  record["attached"] = true;
  record["owned_by_chromium"] = owned;
  return record;
}

std::string ChromiumLiveBridge::status_text() const {
  const auto source = held().first;
  if (!source) return "Coletor ao vivo nao inicializado.";
  try {
    return source->status_text();
  } catch (...) {
    // The source cannot describe itself: the plain running state below does.
  }
  return source->is_running() ? "Coletor ao vivo ativo." : "Coletor ao vivo parado.";
}

std::optional<nlohmann::ordered_json> ChromiumLiveBridge::get_live_dom(double max_age) const {
  const auto source = held().first;
  if (!source) return std::nullopt;
  try {
    return source->get_live_dom(max_age);
  } catch (...) {
    return std::nullopt;
  }
}

std::pair<std::optional<int>, double> ChromiumLiveBridge::wait_for_number(double timeout) const {
  const auto source = held().first;
  if (!source) return {std::nullopt, 0.0};
  return source->wait_for_new_result(timeout);
}

}  // namespace kvaro
