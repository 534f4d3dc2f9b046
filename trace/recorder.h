// Follows the relay's tap on a thread of its own and keeps what it sees in
// a Session: the rows to show and the bytes of a capture. Others read the
// session under the recorder's lock; the relay never meets that lock, only
// the tap's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/tap.h"
#include "platform/thread.h"
#include "trace/pcapng.h"
#include "trace/session.h"

namespace orv::trace {

class Recorder {
 public:
  // Called on the recorder's thread, under its lock, after each batch.
  using AfterBatch = std::function<void(const Session&)>;

  explicit Recorder(std::size_t max_rows = 100'000, std::size_t capture_bytes = 64u << 20, AfterBatch after = nullptr);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The tap to give the link.
  const std::shared_ptr<link::Tap>& tap() const { return tap_; }

  // Starts following the tap; true when it follows it. Starting again is
  // harmless.
  bool start();
  // Takes in what the tap still holds and stops following it.
  void stop();

  // `read` with the session, under the lock.
  template <class Read>
  auto read(Read&& read) {
    std::lock_guard g(mu_);
    return read(static_cast<const Session&>(session_));
  }
  void clear_rows();
  // Everything kept, as a capture; see Session::write_capture.
  bool write_capture(PcapngWriter& w, const std::string& comment);
  // Every event from now on is also written to `live` (null: no longer).
  void stream_to(CaptureStream* live);

 private:
  void drain();

  std::shared_ptr<link::Tap> tap_;
  AfterBatch after_;
  std::mutex mu_;
  link::Batch batch_;  // guarded by mu_; handed back to the tap at each take
  Session session_;    // guarded by mu_
  // What wakes the thread: shared with the tap, which may outlive us.
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;  // guarded by mu
    bool hurry = false;     // guarded by mu: the tap runs low
  };
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  std::mutex run_mu_;                       // taken before wake_->mu
  std::optional<platform::Thread> thread_;  // guarded by run_mu_
};

}  // namespace orv::trace
