#include "core/screen/template_uploader.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/runtime/logging.hpp"
#include "core/runtime/thread_entry.hpp"

namespace kvaro {
TemplateUploader::TemplateUploader(Send send) : send_(std::move(send)) {}

TemplateUploader::~TemplateUploader() {
  {
    AnnotatedLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TemplateUploader::start() {
  if (worker_.joinable()) return;
  worker_ = start_thread("TemplateUploader", [this] { run(); });
}

bool TemplateUploader::enqueue(TemplateUploadItem item) {
  {
    AnnotatedLock lock(mutex_);
    if (queue_.size() >= kCapacity) return false;
    queue_.push_back(std::move(item));
  }
  wake_.notify_one();
  return true;
}

std::size_t TemplateUploader::waiting() const {
  AnnotatedLock lock(mutex_);
  return queue_.size();
}

void TemplateUploader::run() {
  for (;;) {
    TemplateUploadItem item;
    {
      AnnotatedUniqueLock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                     [this]() KVARO_REQUIRES(mutex_) { return stop_ || !queue_.empty(); });
      if (stop_) return;
      if (queue_.empty()) continue;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      if (!send_) throw std::runtime_error("nenhum destino de envio");
      send_(item);
    } catch (const std::exception& e) {
      get_logger("core.screen_capture")->debug("Upload worker erro: {}", e.what());
    } catch (...) {
      get_logger("core.screen_capture")->debug("Upload worker erro: erro desconhecido");
    }
  }
}

}  // namespace kvaro
