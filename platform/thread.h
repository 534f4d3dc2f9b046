// Starting threads: joined ones and ones nobody waits for.
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace orv::platform {

// A started thread. Join it, or detach it to let it run on alone; one that
// is neither when it goes is let go. Every thread of the program that is let
// go starts here: MinGW's thread library can lose a thread that is started
// while a detached one ends, so on Windows this takes the system's own.
class Thread {
 public:
  // Absent when the system refuses a thread.
  static std::optional<Thread> start(std::function<void()> body);

  void join();
  void detach() { impl_.reset(); }

  struct Impl;

 private:
  static void let_go(Impl* impl);
  explicit Thread(Impl* impl) : impl_(impl, &let_go) {}
  std::unique_ptr<Impl, void (*)(Impl*)> impl_;
};

// Starts `body` on a thread of its own that nobody waits for; false when
// the system refuses a thread.
bool start_detached(std::function<void()> body);

}  // namespace orv::platform
