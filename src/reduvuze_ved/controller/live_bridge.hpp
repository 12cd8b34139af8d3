#pragma once
// The page controller's optional hold on the live number collector. The window
// attaches its own collector (not owned: an unforced stop leaves it running);
// with manage_live_source the page thread makes (on first start), starts and
// stops a collector of its own on 127.0.0.1:8777.
//
// Threads: attach() before the page thread starts; ensure_source/start/stop on
// the page thread; the read operations from any thread. The two fields are
// guarded by a small mutex that is never held while the collector is called.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/live_source/live_number_source.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

class ChromiumLiveBridge {
 public:
  explicit ChromiumLiveBridge(std::shared_ptr<LiveNumberSource> source = nullptr);

  std::shared_ptr<LiveNumberSource> ensure_source() KVARO_EXCLUDES(mutex_);
  void attach(std::shared_ptr<LiveNumberSource> source, bool owns_source = false) KVARO_EXCLUDES(mutex_);
  bool start();
  void stop(bool force = false);
  nlohmann::ordered_json status() const;
  std::string status_text() const;
  std::optional<nlohmann::ordered_json> get_live_dom(double max_age = 15.0) const;
  std::pair<std::optional<int>, double> wait_for_number(double timeout = 120.0) const;

  std::shared_ptr<LiveNumberSource> source() const;
  bool owns_source() const;

 private:
  std::pair<std::shared_ptr<LiveNumberSource>, bool> held() const KVARO_EXCLUDES(mutex_);
  mutable AnnotatedMutex mutex_;
  std::shared_ptr<LiveNumberSource> source_ KVARO_GUARDED_BY(mutex_);
  bool owns_source_ KVARO_GUARDED_BY(mutex_) = false;
};

}  // namespace kvaro
