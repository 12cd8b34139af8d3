#pragma once
// The threads a match shares its work with.
//
// A match hands the numbers of each pass (and the templates of the blurred pass) to a few
// threads; a read runs three passes, so starting threads for each one cost more than some
// of the work they took (and each new thread made again, on first use, the transform
// plans and buffers a thread keeps). The helpers here are started once and kept: a thread
// that has correlated a few regions keeps their plans for the next read.
//
// share_work(helpers, work) runs `work` on the calling thread and on up to `helpers`
// helper threads at once, and returns when every copy that started has finished. `work`
// must be a loop that takes its items from a shared counter (for_each_index): a copy that
// starts late finds none left and returns, and the caller never waits for a helper that
// did not start, so a call ends even when every helper is busy (with another match, or a
// table's limits) and finishes the work alone. The first exception a copy threw is thrown
// again on the calling thread. Each copy runs with OpenCV's loops on its own thread
// (opencv_threads.hpp). Any thread may call it; `work` must outlive the call only.
//
// The helpers are made as calls need them (no more than kMaxHelperThreads in all), wait on
// a condition variable between calls, and are joined when the process ends.
#include <functional>

namespace kvaro::matching {

inline constexpr int kMaxHelperThreads = 32;

void share_work(int helpers, const std::function<void()>& work);

// Helper threads started so far (for tests).
int helper_threads();

}  // namespace kvaro::matching
