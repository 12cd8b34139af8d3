#include "core/runtime/thread_entry.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>

#include "core/runtime/logging.hpp"

namespace kvaro {

void run_guarded(const std::string& thread_name, const std::function<void()>& fn) {
  ::pthread_setname_np(::pthread_self(), thread_name.substr(0, 15).c_str());
  try {
    fn();
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind
  } catch (...) {
    const std::exception_ptr exc = std::current_exception();
    try {
      std::fprintf(stderr, "Exception in thread %s:\n%s\n", thread_name.c_str(), render_exception(exc).c_str());
      std::fflush(stderr);
      get_logger("Kvaro")->log(Level::Error, "Exceção na thread " + thread_name, exc);
    } catch (...) {
      // Reporting itself failed; a thread entry never lets anything escape.
    }
  }
}

}  // namespace kvaro
