#pragma once
// Every thread of the program starts through this wrapper: an exception that escapes
// the thread's function is printed on stderr and logged, and the program goes on
// (an exception escaping a std::thread would otherwise end the process).
//
//   std::jthread t(kvaro::guarded("LiveNumberSource", [this](std::stop_token st) { serve(st); }));
//   std::thread w = kvaro::start_thread("UpdateCheck", [] { check(); });
#include <concepts>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace kvaro {

// Names the calling thread (first 15 bytes, as the kernel keeps them) and runs fn.
// Whatever fn throws is written to stderr as "Exception in thread <name>:" with its
// description and logged at ERROR on the "Kvaro" logger; it never propagates.
// Thread cancellation is not caught.
void run_guarded(const std::string& thread_name, const std::function<void()>& fn);

// A callable for std::thread / std::jthread that runs fn(args...) through run_guarded.
template <class F>
auto guarded(std::string thread_name, F fn) {
  return [ name = std::move(thread_name),
           fn = std::move(fn) ]<class... A>(A && ... args) mutable -> void requires std::invocable<F&, A...> {
    run_guarded(name, [&] { std::invoke(fn, std::forward<A>(args)...); });
  };
}

template <class F, class... A>
std::thread start_thread(std::string thread_name, F&& fn, A&&... args) {
  return std::thread(guarded(std::move(thread_name), std::forward<F>(fn)), std::forward<A>(args)...);
}

}  // namespace kvaro
