// The virtual vehicle's two services: the discovery responder on UDP and the
// diagnostic relay on TCP, run by Start and ended by Stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/link_frames.h"
#include "link/link_state.h"

namespace orv::link {

using LogFn = std::function<void(const std::string&)>;

class Link {
 public:
  // `log` may be called from any of the link's threads.
  explicit Link(LogFn log);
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

  // The loops themselves; each returns when its run ends. launch() runs them.
  void udp_tunnel(std::uint64_t run, const Bytes& fake_response);
  void tcp_tunnel(std::uint64_t run, const std::string& server, int port);

  // Responder and listener threads still alive, and relayed connections open.
  int live_loops();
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
