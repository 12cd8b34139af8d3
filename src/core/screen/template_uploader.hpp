#pragma once
// The template store's upload path, switched off in this program
// (ENABLE_CLOUD_TEMPLATE_SYNC): a queue of at most 200 saved templates and one worker
// thread, "TemplateUploader", that hands each to the server client's upload_template.
//
// Thread contract: enqueue() may be called from any thread and never waits; the
// worker is the only thread that sends. The destructor stops the worker and joins
// it, after the upload under way, if any.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "util/annotated_mutex.hpp"

namespace kvaro {

struct TemplateUploadItem {
  int number = 0;
  std::string png;  // the template as saved, PNG-encoded
  double confidence = 0.0;
  std::string method;
};

class TemplateUploader {
 public:
  static constexpr std::size_t kCapacity = 200;
  // How long the worker waits for an item before it looks at its stop flag again.
  static constexpr int kWaitMs = 2000;
  using Send = std::function<void(const TemplateUploadItem&)>;

  // `send` runs on the worker for each item; what it throws is logged at debug.
  explicit TemplateUploader(Send send);
  ~TemplateUploader();
  TemplateUploader(const TemplateUploader&) = delete;
  TemplateUploader& operator=(const TemplateUploader&) = delete;

  // Starts the worker unless it runs already.
  void start();
  // Queues `item` without waiting: false, the item dropped, when 200 items wait.
  bool enqueue(TemplateUploadItem item) KVARO_EXCLUDES(mutex_);
  std::size_t waiting() const KVARO_EXCLUDES(mutex_);

 private:
  void run() KVARO_EXCLUDES(mutex_);

  Send send_;
  mutable AnnotatedMutex mutex_;
  std::condition_variable_any wake_;
  std::deque<TemplateUploadItem> queue_ KVARO_GUARDED_BY(mutex_);
  bool stop_ KVARO_GUARDED_BY(mutex_) = false;
  std::thread worker_;
};

// The server's side of an item: the process-wide server client's upload_template,
// its answer unused (core/screen/template_upload_send.cpp).
void send_template_to_server(const TemplateUploadItem& item);

}  // namespace kvaro
