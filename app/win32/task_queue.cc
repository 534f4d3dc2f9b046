#include "app/win32/task_queue.h"

namespace orv::app::win32 {

void TaskQueue::set_wake(std::function<void()> wake) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wake_ = std::move(wake);
  }
  nudge();
}

void TaskQueue::post(std::function<void()> task, int delay_ms) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(delay_ms > 0 ? delay_ms : 0);
    tasks_.emplace(Key{due, next_seq_++}, std::move(task));
  }
  // Even a delayed task needs the UI thread to re-arm its timer.
  nudge();
}

void TaskQueue::nudge() {
  if (wake_pending_.exchange(true)) return;  // one wake in flight is enough
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wake = wake_;
  }
  if (wake) {
    wake();
  } else {
    wake_pending_ = false;
  }
}

int TaskQueue::run_due() {
  wake_pending_ = false;
  Clock::time_point now = Clock::now();
  std::uint64_t limit;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    limit = next_seq_;
  }
  // Tasks are taken out one at a time so a task may post, or run a modal
  // loop that calls back in here, without the queue being held.
  std::map<Key, std::function<void()>>::node_type node;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto it = tasks_.begin();
      while (it != tasks_.end() && it->first.first <= now && it->first.second >= limit) ++it;
      if (it == tasks_.end() || it->first.first > now) break;
      node = tasks_.extract(it);
    }
    node.mapped()();
    node = {};
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (tasks_.empty()) return -1;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(tasks_.begin()->first.first - Clock::now());
  return wait.count() > 0 ? static_cast<int>(wait.count()) : 0;
}

}  // namespace orv::app::win32
