// Tasks for the UI thread, posted from any thread with a delay. The window
// drains the queue on its own thread; posters only nudge it awake, so no
// worker ever touches a window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace orv::app::win32 {

class TaskQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // `wake` asks the UI thread to call run_due() soon; it is called from any
  // thread and must not block. Until it is set, tasks just wait.
  void set_wake(std::function<void()> wake);

  // Runs `task` on the UI thread once `delay_ms` have passed (0: as soon as
  // possible). Tasks from one thread with equal delays keep their order.
  void post(std::function<void()> task, int delay_ms);

  // On the UI thread: runs the tasks due now that were posted before the
  // call (a task that re-posts itself with no delay waits for the next call,
  // so input is handled in between). Returns the milliseconds until the next
  // task is due, 0 if one is due already, or -1 when none waits.
  int run_due();

 private:
  using Key = std::pair<Clock::time_point, std::uint64_t>;  // due, then order posted
  void nudge();

  std::mutex mutex_;
  std::map<Key, std::function<void()>> tasks_;
  std::uint64_t next_seq_ = 0;
  std::function<void()> wake_;
  std::atomic<bool> wake_pending_{false};
};

}  // namespace orv::app::win32
