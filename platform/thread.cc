#include "platform/thread.h"

namespace orv::platform {

bool start_detached(std::function<void()> body) {
  auto t = Thread::start(std::move(body));
  if (!t) return false;
  t->detach();
  return true;
}

}  // namespace orv::platform
