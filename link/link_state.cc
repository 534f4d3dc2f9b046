#include "link/link_state.h"

#include <chrono>

namespace orv::link {

double wall_clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool LinkState::is_running() {
  std::lock_guard g(lock_);
  return running_;
}

void LinkState::set_running(bool value) {
  {
    std::lock_guard g(lock_);
    running_ = value;
  }
  changed_.notify_all();
}

std::optional<std::uint64_t> LinkState::begin_run(double now) {
  std::lock_guard g(lock_);
  if (running_) return std::nullopt;
  running_ = true;
  total_down_ = total_up_ = prev_down_ = prev_up_ = 0;
  last_tick_ = now;
  return ++run_;
}

bool LinkState::run_is_current(std::uint64_t run) {
  std::lock_guard g(lock_);
  return running_ && run_ == run;
}

bool LinkState::end_run(std::uint64_t run) {
  {
    std::lock_guard g(lock_);
    if (!running_ || run_ != run) return false;
    running_ = false;
  }
  changed_.notify_all();
  return true;
}

void LinkState::add_down(std::uint64_t n) {
  std::lock_guard g(lock_);
  total_down_ += n;
}

void LinkState::add_up(std::uint64_t n) {
  std::lock_guard g(lock_);
  total_up_ += n;
}

void LinkState::add_both(std::uint64_t down, std::uint64_t up) {
  std::lock_guard g(lock_);
  total_down_ += down;
  total_up_ += up;
}

TrafficSample LinkState::sample_traffic(double now) {
  std::lock_guard g(lock_);
  double dt = now - last_tick_;
  if (dt < 0.000001) dt = 0.000001;
  TrafficSample s;
  s.rate_down = static_cast<double>(total_down_ - prev_down_) / dt;
  s.rate_up = static_cast<double>(total_up_ - prev_up_) / dt;
  s.total_down = total_down_;
  s.total_up = total_up_;
  prev_down_ = total_down_;
  prev_up_ = total_up_;
  last_tick_ = now;
  return s;
}

TrafficSample LinkState::totals() {
  std::lock_guard g(lock_);
  TrafficSample s;
  s.total_down = total_down_;
  s.total_up = total_up_;
  return s;
}

}  // namespace orv::link
