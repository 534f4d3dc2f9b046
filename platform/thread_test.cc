#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orv::platform {
namespace {

// Threads that end at once, each let go right after it starts: every one
// must run. (MinGW's own detach loses one now and then.)
TEST(Thread, EveryThreadLetGoRuns) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(start_detached([&] { ++ran; }));
    // Spinning keeps this thread busy while the other one ends, which is
    // when a lost thread shows.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran != i + 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "thread " << i << " never ran";
      std::this_thread::yield();
    }
  }
}

TEST(Thread, JoinWaitsForTheBody) {
  std::atomic<bool> done{false};
  auto t = Thread::start([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
  });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_TRUE(done);
  t->join();  // a second join, or a detach, after the first is harmless
  t->detach();
}

}  // namespace
}  // namespace orv::platform
