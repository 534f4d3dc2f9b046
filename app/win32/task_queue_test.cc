/*
 * These tests drive the queue without any window: the test's own thread plays the UI thread by
 * calling run_due(), and a lambda that counts or does nothing stands in for the wake. They cover
 * when a wake is sent, what run_due() returns, and the order in which tasks run.
 */
#include "app/win32/task_queue.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orv::app::win32 {
namespace {

TEST(TaskQueue, TasksPostedBeforeTheWakeRunOnceWoken) {
  TaskQueue q;
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) q.post([&ran, i] { ran.push_back(i); }, 0);
  int wakes = 0;
  q.set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(q.run_due(), -1);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(TaskQueue, OneWakeUntilTheQueueIsDrained) {
  TaskQueue q;
  int wakes = 0;
  q.set_wake([&] { ++wakes; });
  for (int i = 0; i < 5; ++i) q.post([] {}, 0);
  // set_wake() itself nudges, even with nothing queued, so the count is 1 before the first post.
  // The flag stays set through all five posts and is cleared only by run_due(), so the sixth post
  // brings the second wake.
  EXPECT_EQ(wakes, 1);
  q.run_due();
  q.post([] {}, 0);
  EXPECT_EQ(wakes, 2);
}

TEST(TaskQueue, DelayedTaskWaitsForItsTime) {
  TaskQueue q;
  q.set_wake([] {});
  bool ran = false;
  q.post([&] { ran = true; }, 200);
  int wait = q.run_due();
  EXPECT_FALSE(ran);
  // The lower bound leaves 100 ms of slack for a slow machine. The wait is rounded up, but cannot
  // pass the full 200.
  EXPECT_GT(wait, 100);
  EXPECT_LE(wait, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  EXPECT_EQ(q.run_due(), -1);
  EXPECT_TRUE(ran);
}

TEST(TaskQueue, RepostsWithoutDelayWaitForTheNextPass) {
  TaskQueue q;
  q.set_wake([] {});
  int runs = 0;
  // Captured by reference, so the body can post a copy of the function it belongs to.
  std::function<void()> again = [&] {
    ++runs;
    q.post(again, 0);
  };
  q.post(again, 0);
  EXPECT_EQ(q.run_due(), 0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(q.run_due(), 0);
  EXPECT_EQ(runs, 2);
}

TEST(TaskQueue, EachThreadKeepsItsOrder) {
  TaskQueue q;
  std::atomic<int> wakes{0};
  q.set_wake([&] { ++wakes; });
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> seen(kThreads);  // touched only by run_due's thread
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) q.post([&seen, t, i] { seen[t].push_back(i); }, 0);
    });
  }
  for (auto& th : threads) th.join();
  while (q.run_due() >= 0) {
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

}  // namespace
}  // namespace orv::app::win32
