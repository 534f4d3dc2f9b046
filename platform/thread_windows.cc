#include <windows.h>
#include <process.h>

#include "platform/thread.h"

namespace orv::platform {
namespace {

unsigned __stdcall run_body(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

}  // namespace

// The thread's handle; closing it lets the thread go.
struct Thread::Impl {
  HANDLE handle = nullptr;
};

std::optional<Thread> Thread::start(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  // _beginthreadex rather than CreateThread: the C runtime sets itself up
  // for the thread.
  auto h = ::_beginthreadex(nullptr, 0, run_body, owned.get(), 0, nullptr);
  if (h == 0) return std::nullopt;
  owned.release();  // the thread owns it now
  return Thread(new Impl{reinterpret_cast<HANDLE>(h)});
}

void Thread::join() {
  if (!impl_ || !impl_->handle) return;
  ::WaitForSingleObject(impl_->handle, INFINITE);
  ::CloseHandle(impl_->handle);
  impl_->handle = nullptr;
}

void Thread::let_go(Impl* impl) {
  if (impl->handle) ::CloseHandle(impl->handle);
  delete impl;
}

}  // namespace orv::platform
