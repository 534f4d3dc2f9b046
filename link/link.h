// The virtual vehicle's two services: the discovery responder on UDP and the
// diagnostic relay on TCP, run by Start and ended by Stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "link/link_frames.h"
#include "link/link_state.h"
#include "link/tap.h"
#include "platform/net.h"
#include "platform/thread.h"

namespace orv::link {

using LogFn = std::function<void(const std::string&)>;

// Every thread the link starts goes through one of these; absent when the
// system refuses a thread. Tests pass one that refuses on purpose.
enum class ThreadRole { kLoop, kConnection, kPumpUp, kPumpDown };
using StartThread = std::function<std::optional<platform::Thread>(ThreadRole, std::function<void()>)>;
StartThread system_threads();

// What one Start asks of the link.
struct StartRequest {
  std::string vin;                // as typed; trimmed and upper-cased here
  std::string server;             // as typed; trimmed here
  std::optional<long long> port;  // the port as read; absent when it held no number
  std::string local_ip;           // the address both services bind to
};

// A Start the link has taken: its run, and the request as it is served.
struct StartedRun {
  std::uint64_t run = 0;
  std::string vin;     // trimmed and upper-cased
  std::string server;  // trimmed
  long long port = 0;
  std::string local_ip;
  Bytes announcement;
};

// Why a Start was refused. Input is checked in this order: port, VIN, server.
enum class StartRefused { kAlreadyRunning, kBadPort, kBadVin, kNoServer };

using StartResult = std::variant<StartedRun, StartRefused>;

// How one relayed connection went.
struct RelayEnd {
  bool connected = false;  // the connect to the target succeeded
  EndCause cause = EndCause::kReset;
  std::uint64_t up = 0;    // bytes relayed to the target
  std::uint64_t down = 0;  // bytes relayed back
  std::string error;       // why the connect failed
  double seconds = 0;      // from the connect to the end of both directions
};

// Where a connection of Link::listen is relayed to.
struct RouteTarget {
  net::Address remote;
  std::optional<net::Address> local;  // the address to connect from; absent: the system's choice
  int connect_timeout_ms = -1;        // negative: as long as the system allows
};

// Decides each connection of Link::listen, on that connection's own thread,
// so a decision that waits holds up no other connection.
class Route {
 public:
  virtual ~Route() = default;
  // Where the connection from `client` goes; absent closes it at once,
  // unrelayed and untraced.
  virtual std::optional<RouteTarget> target(const net::Address& client) = 0;
  // Once a connection that target() sent on has ended, both ways.
  virtual void ended(const net::Address& client, const RouteTarget& target, const RelayEnd& end) = 0;
};

// The VIN as Start takes it: trimmed, ASCII letters upper-cased.
std::string normalize_vin(std::string_view typed);

class Link {
 public:
  // `log` may be called from any of the link's threads.
  explicit Link(LogFn log, StartThread start_thread = system_threads());
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  LinkState& state();

  // The trace's tap: every relayed chunk, connection and discovery datagram
  // from the next loop or connection that starts on. Null turns it off.
  void set_tap(std::shared_ptr<Tap> tap);

  // Start's first half: raises the run flag and resets the traffic in one
  // step, then checks the request. A refused request lowers the flag again
  // (the traffic stays reset). Nothing runs yet.
  // `now` starts the traffic panel's next interval.
  StartResult begin(const StartRequest& request, double now = wall_clock_now());
  // Start's second half: the responder and the relay listener of `run`, on
  // threads of their own, bound to its local address; they end once the run
  // is no longer current.
  void launch(const StartedRun& run);
  // Both halves, for callers with nothing to do between them.
  StartResult start(const StartRequest& request);

  // A run of the relay listener alone, on `ip` and the state's TCP port,
  // with no responder: each connection goes where `route` says, with the
  // same relay, counters and tap as Start's. It ends with stop(), or when
  // its listener cannot go on (a failed bind is logged). False while another
  // run is current or when its thread cannot start.
  bool listen(const std::string& ip, std::shared_ptr<Route> route);

  // Lowers the run flag and wakes the run's loops at once, so their ports are
  // free for the next Start without waiting out the 1-second time-outs.
  void stop();

  // Relayed connections open.
  int live_connections();
  // Times the listener found no descriptor or memory for a connection and
  // paused before trying again.
  std::uint64_t accept_shortages() const;
  // Waits up to `seconds` until the current run's responder (when it has
  // one) and listener are both bound. False on time-out or when a bind failed.
  bool wait_listening(double seconds);
  // Waits up to `seconds` for no loop (and, if asked, no connection) to be alive.
  bool wait_idle(double seconds, bool connections_too = false);

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace orv::link
