#include <gtest/gtest.h>
#include <pthread.h>

#include "core/runtime/thread_entry.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using namespace kvaro::test;

TEST(ThreadEntry, AnEscapingExceptionIsPrintedAndLoggedAndTheProgramGoesOn) {
  auto log = capture("Kvaro", Level::Debug);
  std::string name;
  testing::internal::CaptureStderr();
  std::thread t = start_thread("UpdateCheck", [&] {
    char buf[16] = {};
    ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
    name = buf;
    throw std::runtime_error("servidor fora do ar");
  });
  t.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(name, "UpdateCheck");
  EXPECT_NE(err.find("Exception in thread UpdateCheck:\nstd::runtime_error: servidor fora do ar\n"), std::string::npos)
      << err;
  EXPECT_EQ(log->lines(), std::vector<std::string>{"ERROR|Kvaro|Exceção na thread UpdateCheck\n"
                                                   "std::runtime_error: servidor fora do ar"});
}

TEST(ThreadEntry, JthreadGetsItsStopTokenAndArguments) {
  std::atomic<int> seen{0};
  {
    std::jthread t(guarded("Collector",
                           [&](std::stop_token st, int base) {
                             while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             seen = base + 1;
                           }),
                   41);
  }
  EXPECT_EQ(seen.load(), 42);
}

}  // namespace
}  // namespace kvaro
