#include <csignal>
#include <pthread.h>

#include "platform/signals.h"

namespace orv::sig {
namespace {
sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

// Blocked in every thread, so sigwait() below is the only receiver.
void prepare_for_termination() {
  // A shell starts background jobs with SIGINT ignored; an ignored signal
  // would never reach sigwait().
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void wait_for_termination() {
  sigset_t set = termination_set();
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace orv::sig
