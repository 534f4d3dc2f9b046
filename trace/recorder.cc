#include "trace/recorder.h"

#include <chrono>

namespace orv::trace {
namespace {
// How often the tap is emptied: well within what its buffer holds at the
// relay's full speed, and often enough for rows to seem live.
constexpr auto kDrainPeriod = std::chrono::milliseconds(50);
}  // namespace

Recorder::Recorder(std::size_t max_rows, std::size_t capture_bytes, AfterBatch after)
    : tap_(std::make_shared<link::Tap>()), after_(std::move(after)), session_(max_rows, capture_bytes) {}

Recorder::~Recorder() { stop(); }

bool Recorder::start() {
  std::lock_guard g(run_mu_);
  if (thread_) return true;
  stopping_ = false;
  thread_ = platform::Thread::start([this] {
    std::unique_lock lock(run_mu_);
    while (!stopping_) {
      lock.unlock();
      drain();
      lock.lock();
      wake_.wait_for(lock, kDrainPeriod, [this] { return stopping_; });
    }
  });
  return thread_.has_value();
}

void Recorder::stop() {
  std::optional<platform::Thread> t;
  {
    std::lock_guard g(run_mu_);
    stopping_ = true;
    t.swap(thread_);
  }
  wake_.notify_all();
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
