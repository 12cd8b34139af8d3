#pragma once
// Keeping OpenCV's parallel loops on the reading thread.
//
// OpenCV hands the loops of even a small image (CLAHE's tiles and rows, say) to its
// TBB workers, in an arena of its own: a tbb::task_arena around the call does not hold
// them back. The reading thread then waits for the slowest of those pieces, and on a
// busy machine a worker may not run for tens of milliseconds; the woken workers also
// spin for a while after each loop. While an OpenCvOnThisThread scope lives on a
// thread, every OpenCV loop that thread starts runs on it alone, all its pieces in one
// call: the same work and the same results. Other threads keep OpenCV's workers.
//
// The scopes work through a parallel backend installed once per process
// (install_opencv_thread_backend: OpenCV's own TBB backend with that one exception).
// Install it before other threads use OpenCV: main() does, and so do the matcher's and
// the text reader's constructors (a no-op once installed). A scope on a thread where
// the backend is not installed changes nothing.
namespace kvaro {

void install_opencv_thread_backend();

class OpenCvOnThisThread {
 public:
  OpenCvOnThisThread();
  ~OpenCvOnThisThread();
  OpenCvOnThisThread(const OpenCvOnThisThread&) = delete;
  OpenCvOnThisThread& operator=(const OpenCvOnThisThread&) = delete;

 private:
  bool previous_;
};

// Whether OpenCV's loops started on this thread now stay on it (for tests).
bool opencv_on_this_thread();

}  // namespace kvaro
