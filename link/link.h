// The virtual vehicle's two services: the discovery responder on UDP and the
// diagnostic relay on TCP, run by Start and ended by Stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "link/link_frames.h"
#include "link/link_state.h"

namespace orv::link {

using LogFn = std::function<void(const std::string&)>;

// Every thread the link starts goes through one of these; absent when the
// system refuses a thread. Tests pass one that refuses on purpose.
enum class ThreadRole { kLoop, kConnection, kPumpUp, kPumpDown };
using StartThread = std::function<std::optional<std::thread>(ThreadRole, std::function<void()>)>;
StartThread system_threads();

class Link {
 public:
  // `log` may be called from any of the link's threads.
  explicit Link(LogFn log, StartThread start_thread = system_threads());
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  LinkState& state();

  // Starts the responder and the relay listener of `run` (from
  // LinkState::begin_run) on threads of their own, which end once the run
  // is no longer current.
  void launch(std::uint64_t run, Bytes announcement, std::string server, int port);

  // Lowers the run flag and wakes the run's loops at once, so their ports are
  // free for the next Start without waiting out the 1-second time-outs.
  void stop();

  // Relayed connections open.
  int live_connections();
  // Waits up to `seconds` until the current run's responder and listener
  // are both bound. False on time-out or when a bind failed.
  bool wait_listening(double seconds);
  // Waits up to `seconds` for no loop (and, if asked, no connection) to be alive.
  bool wait_idle(double seconds, bool connections_too = false);

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace orv::link
