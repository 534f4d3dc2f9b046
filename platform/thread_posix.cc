#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace orv::platform {

struct Thread::Impl {
  std::thread thread;
};

std::optional<Thread> Thread::start(std::function<void()> body) {
  try {
    return Thread(new Impl{std::thread(std::move(body))});
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void Thread::join() {
  if (impl_ && impl_->thread.joinable()) impl_->thread.join();
}

void Thread::let_go(Impl* impl) {
  if (impl->thread.joinable()) impl->thread.detach();
  delete impl;
}

}  // namespace orv::platform
