#include "trace/recorder.h"

#include <chrono>

namespace orv::trace {
namespace {
// How often the tap is emptied: well within what its buffer holds at the
// relay's full speed, and often enough for rows to seem live.
constexpr auto kDrainPeriod = std::chrono::milliseconds(50);
}  // namespace

Recorder::Recorder(std::size_t max_rows, std::size_t capture_bytes, AfterBatch after)
    : tap_(std::make_shared<link::Tap>(link::pool_bytes_for(capture_bytes))),
      after_(std::move(after)),
      session_(max_rows, capture_bytes) {
  // The tap runs low when bytes come faster than a period's drain lets old
  // ones go: drain at once then, before any must be dropped.
  tap_->on_low([wake = wake_] {
    {
      std::lock_guard g(wake->mu);
      wake->hurry = true;
    }
    wake->cv.notify_all();
  });
}

Recorder::~Recorder() {
  stop();
  tap_->on_low(nullptr);
}

bool Recorder::start() {
  std::lock_guard g(run_mu_);
  if (thread_) return true;
  {
    std::lock_guard w(wake_->mu);
    wake_->stopping = false;
  }
  thread_ = platform::Thread::start([this, wake = wake_] {
    std::unique_lock lock(wake->mu);
    while (!wake->stopping) {
      wake->hurry = false;
      lock.unlock();
      drain();
      lock.lock();
      wake->cv.wait_for(lock, kDrainPeriod, [&] { return wake->stopping || wake->hurry; });
    }
  });
  return thread_.has_value();
}

void Recorder::stop() {
  std::optional<platform::Thread> t;
  {
    std::lock_guard g(run_mu_);
    t.swap(thread_);
  }
  {
    std::lock_guard w(wake_->mu);
    wake_->stopping = true;
  }
  wake_->cv.notify_all();
  if (t) t->join();
  drain();
}

void Recorder::drain() {
  std::lock_guard g(mu_);
  tap_->take(batch_);
  session_.consume(batch_);
  if (after_) after_(session_);
}

void Recorder::clear_rows() {
  std::lock_guard g(mu_);
  session_.clear_rows();
}

bool Recorder::write_capture(PcapngWriter& w, const std::string& comment) {
  std::lock_guard g(mu_);
  return session_.write_capture(w, comment);
}

void Recorder::stream_to(CaptureStream* live) {
  std::lock_guard g(mu_);
  session_.stream_to(live);
}

}  // namespace orv::trace
