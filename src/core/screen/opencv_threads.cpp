#include "core/screen/opencv_threads.hpp"

#include <memory>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/backend/parallel_for.tbb.hpp>

namespace kvaro {

namespace {

thread_local bool t_on_this_thread = false;

class CallerThreadBackend final : public cv::parallel::tbb::ParallelForBackend {
 public:
  void parallel_for(int tasks, cv::parallel::ParallelForAPI::FN_parallel_for_body_cb_t body, void* data) override {
    if (t_on_this_thread) {
      body(0, tasks, data);
      return;
    }
    ParallelForBackend::parallel_for(tasks, body, data);
  }
  const char* getName() const override { return "tbb (kvaro)"; }
};

}  // namespace

void install_opencv_thread_backend() {
  static std::once_flag once;
  std::call_once(once, [] { cv::parallel::setParallelForBackend(std::make_shared<CallerThreadBackend>()); });
}

OpenCvOnThisThread::OpenCvOnThisThread() : previous_(t_on_this_thread) { t_on_this_thread = true; }
OpenCvOnThisThread::~OpenCvOnThisThread() { t_on_this_thread = previous_; }

bool opencv_on_this_thread() { return t_on_this_thread; }

}  // namespace kvaro
