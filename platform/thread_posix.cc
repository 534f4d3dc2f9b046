#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace orv::platform {

struct Thread::Impl {
  std::thread thread;
};

std::optional<Thread> Thread::start(std::function<void()> body) {
  try {
    return Thread(std::make_unique<Impl>(Impl{std::thread(std::move(body))}));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    detach();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Thread::~Thread() { detach(); }

void Thread::join() {
  if (impl_ && impl_->thread.joinable()) impl_->thread.join();
}

void Thread::detach() {
  if (impl_ && impl_->thread.joinable()) impl_->thread.detach();
}

}  // namespace orv::platform
