// The one place POSIX calls are retried when a signal cuts them short.
#pragma once

#include <cerrno>

namespace orv::posix {

// Calls `call` again while it fails with -1 and EINTR; returns its last result.
template <typename Call>
auto retry_eintr(Call&& call) {
  for (;;) {
    auto rc = call();
    if (!(rc == -1 && errno == EINTR)) return rc;
  }
}

}  // namespace orv::posix
