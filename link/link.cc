#include "link/link.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "link/server_address.h"
#include "platform/net.h"
#include "platform/text.h"

namespace orv::link {

namespace {
enum Loop { kUdp = 0, kTcp = 1 };
constexpr int kLoopTimeoutMs = 1000;
constexpr std::size_t kDatagramBuffer = 4096;
// TCP is a byte stream: how the relay slices it is invisible to both ends,
// and larger reads mean fewer system calls.
constexpr std::size_t kRelayChunk = 64 * 1024;
// Out of descriptors: wait for connections to end instead of giving up.
constexpr int kResourcePauseMs = 100;
// How often the listener tries again while earlier connections hold its port.
constexpr int kPortRetryMs = 100;
}  // namespace

StartThread system_threads() {
  return [](ThreadRole, std::function<void()> body) { return platform::Thread::start(std::move(body)); };
}

struct Link::Shared {
  LinkState state;
  LogFn log;
  StartThread start_thread;
  // All below are guarded by state.lock_.
  std::array<int, 2> bound{};  // loops of each kind that hold (or are about to take) their port
  std::vector<std::shared_ptr<net::Waker>> wakers;
  int loops = 0;
  int connections = 0;
  std::array<std::uint64_t, 2> listening{};  // run whose loop of each kind is bound, 0 for none
  std::shared_ptr<Tap> tap;                  // the trace's, taken by each loop and connection as it starts
  bool responder = true;                     // whether the current run has a responder (Link::listen's has none)
  std::atomic<std::uint64_t> shortages{0};   // accepts that found no descriptor or memory

  std::shared_ptr<Tap> current_tap() {
    std::lock_guard g(state.lock_);
    return tap;
  }

  void say(const std::string& line) {
    if (log) log(line);
  }

  // Waits until no earlier loop of this kind holds the port, then reserves
  // it. False when a newer run has started meanwhile: that run binds itself.
  // A run that merely ended still binds, so a failing bind is still logged.
  bool acquire_port(Loop kind, std::uint64_t run) {
    std::unique_lock lk(state.lock_);
    state.changed_.wait_for(lk, std::chrono::seconds(3), [&] { return bound[kind] == 0 || state.run_ != run; });
    if (state.run_ != run) return false;
    ++bound[kind];
    return true;
  }

  void release_port(Loop kind) {
    {
      std::lock_guard g(state.lock_);
      --bound[kind];
    }
    state.changed_.notify_all();
  }

  void add_waker(const std::shared_ptr<net::Waker>& w) {
    std::lock_guard g(state.lock_);
    wakers.push_back(w);
  }

  void remove_waker(const std::shared_ptr<net::Waker>& w) {
    std::lock_guard g(state.lock_);
    std::erase(wakers, w);
  }

  void wake_loops() {
    std::vector<std::shared_ptr<net::Waker>> to_wake;
    {
      std::lock_guard g(state.lock_);
      to_wake = wakers;
    }
    for (auto& w : to_wake) w->notify();
  }

  void lower_flag_and_wake() {
    state.set_running(false);
    wake_loops();
  }

  void set_listening(Loop kind, std::uint64_t run) {
    {
      std::lock_guard g(state.lock_);
      listening[kind] = run;
    }
    state.changed_.notify_all();
  }

  int open_connections() {
    std::lock_guard g(state.lock_);
    return connections;
  }

  void count(int& counter, int delta) {
    {
      std::lock_guard g(state.lock_);
      counter += delta;
    }
    state.changed_.notify_all();
  }

  // Runs `body` as a loop on a thread of its own; false when none starts.
  bool start_loop(std::function<void()> body) {
    count(loops, +1);
    auto t = start_thread(ThreadRole::kLoop, std::move(body));
    if (!t) {
      count(loops, -1);
      return false;
    }
    t->detach();
    return true;
  }
};

namespace {

// One relayed connection: the tester's socket and the server's.
struct Connection {
  enum Side { kClient = 0, kRemote = 1 };
  std::array<net::Socket, 2> sock;
  std::atomic<bool> aborted{false};
  std::array<std::atomic<bool>, 2> sending{};  // a pump is inside a send to this side
  // For the trace only: who ended it first, and what each pump moved (each
  // written by its own pump, read after both are joined).
  std::atomic<int> ended_by{-1};
  std::array<std::uint64_t, 2> moved{};
  Tap* tap = nullptr;
  std::uint64_t traced = 0;  // the tap's number for this connection

  void note_end(EndCause cause) {
    int none = -1;
    ended_by.compare_exchange_strong(none, static_cast<int>(cause));
  }

  net::socket_t get(Side side) const { return sock[side].get(); }

  // A failure on `failed` (reset, error) ends the whole connection at once,
  // and the peer on the other side learns of it as a reset, not as an
  // orderly end: its socket closes with a zero linger.
  void abort(Side failed) {
    note_end(EndCause::kReset);
    if (aborted.exchange(true)) return;
    const Side other = failed == kClient ? kRemote : kClient;
    net::set_linger_reset(get(other));
    net::shutdown_both(get(failed));
    // Wakes the other pump's receive without sending a FIN. A send blocked
    // there has data queued ahead of any FIN, which the reset discards.
    net::stop_receiving(get(other));
    if (sending[other]) net::shutdown_send(get(other));
    net::cancel_pending(get(failed));
    net::cancel_pending(get(other));
  }

  // Ends a connection that cannot be relayed at all.
  void end_both() {
    aborted = true;
    for (auto& s : sock) {
      net::shutdown_both(s.get());
      net::cancel_pending(s.get());
    }
  }
};

// One direction of a relayed connection. An orderly end is passed on as a
// half-close and the other direction runs on until it ends too.
void forward(Link::Shared& s, Connection& c, Connection::Side from, Connection::Side to) {
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kRelayChunk);
  const bool count_up = to == Connection::kRemote;
  TapWriter traced(c.tap, c.traced, count_up ? Direction::kUp : Direction::kDown);
  for (;;) {
    net::IoResult r = net::recv_some(c.get(from), buf.get(), kRelayChunk);
    if (r.status == net::Io::kClosed) {
      c.note_end(from == Connection::kClient ? EndCause::kTester : EndCause::kServer);
      if (!c.aborted) net::shutdown_send(c.get(to));
      return;
    }
    if (r.status != net::Io::kOk) return c.abort(from);
    // The trace copies the chunk as it goes, before the send: an answer can
    // then never be traced ahead of what it answers. With no room, it only
    // counts it.
    traced.write(std::span(buf.get(), r.bytes));
    c.sending[to] = true;
    bool sent = net::send_all(c.get(to), buf.get(), r.bytes).status == net::Io::kOk;
    c.sending[to] = false;
    if (!sent) return c.abort(to);
    c.moved[to] += r.bytes;
    if (count_up) {
      s.state.add_up(r.bytes);
    } else {
      s.state.add_down(r.bytes);
    }
  }
}

std::optional<Endpoint> endpoint_of(const std::optional<net::Address>& a) {
  Endpoint e;
  if (!a || a->family() != 4 || !parse_ipv4(a->ip(), e.ip)) return std::nullopt;
  e.port = a->port();
  return e;
}

std::uint64_t steady_us() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Relays one tester connection to `remote` (absent: its connect fails)
// until both directions end.
RelayEnd relay_to(Link::Shared& s, net::Socket client, const net::Address& tester,
                  const std::optional<net::Address>& remote, const std::optional<net::Address>& local,
                  int connect_timeout_ms) {
  const std::shared_ptr<Tap> tap = s.current_tap();
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t began = tap ? steady_us() : 0;
  Connection c;
  c.sock[Connection::kClient] = std::move(client);
  c.sock[Connection::kRemote] = net::open_tcp(4);
  const bool connected = c.sock[Connection::kRemote].valid() && remote &&
                         (!local || net::bind_to(c.get(Connection::kRemote), *local)) &&
                         net::connect_to(c.get(Connection::kRemote), *remote, connect_timeout_ms);
  RelayEnd end;
  if (!connected && remote) end.error = net::last_error_text();  // before anything else can change it
  if (tap) {
    c.traced = tap->opened(
        endpoint_of(tester).value_or(Endpoint{}),
        endpoint_of(net::local_address(c.get(Connection::kClient))).value_or(Endpoint{}),
        connected ? endpoint_of(net::local_address(c.get(Connection::kRemote))).value_or(Endpoint{}) : Endpoint{},
        endpoint_of(remote).value_or(Endpoint{}), steady_us() - began);
    c.tap = tap.get();
  }
  if (connected) {
    net::set_nodelay(c.get(Connection::kClient), true);
    net::set_nodelay(c.get(Connection::kRemote), true);
    auto up =
        s.start_thread(ThreadRole::kPumpUp, [&s, &c] { forward(s, c, Connection::kClient, Connection::kRemote); });
    if (up) {
      auto down =
          s.start_thread(ThreadRole::kPumpDown, [&s, &c] { forward(s, c, Connection::kRemote, Connection::kClient); });
      if (down) {
        down->join();
      } else {
        c.end_both();
      }
      up->join();
    }
  } else {
    c.note_end(EndCause::kConnectFailed);
  }
  const int by = c.ended_by.load();
  end.connected = connected;
  end.cause = by < 0 ? EndCause::kReset : static_cast<EndCause>(by);
  end.up = c.moved[Connection::kRemote];
  end.down = c.moved[Connection::kClient];
  end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (tap) tap->ended(c.traced, end.cause, end.up, end.down);
  for (auto& sock : c.sock) sock.close();
  return end;
}

// Relays one tester connection to the server until both directions end.
void tcp_forward(Link::Shared& s, net::Socket client, const net::Address& tester, const std::string& server, int port) {
  // Only the first IPv4 address is tried, as for any outgoing connection.
  net::Resolved r = resolve_server(server, port, net::Family::kIPv4);
  relay_to(s, std::move(client), tester, r.addresses.empty() ? std::nullopt : std::optional(r.addresses.front()),
           std::nullopt, -1);
}

// Relays one connection of Link::listen where its route says.
void routed_forward(Link::Shared& s, Route& route, net::Socket client, const net::Address& tester) {
  std::optional<RouteTarget> to = route.target(tester);
  if (!to) return;  // the client's socket closes here
  RelayEnd end = relay_to(s, std::move(client), tester, to->remote, to->local, to->connect_timeout_ms);
  route.ended(tester, *to, end);
}

// A loop's claim on its port: taken before the bind, given back only after
// the loop's socket is closed (declare the socket after the claim), so the
// next run's bind cannot collide with this one.
class PortClaim {
 public:
  PortClaim(Link::Shared& s, Loop kind, std::uint64_t run) : s_(s), kind_(kind), run_(run) {
    held_ = s_.acquire_port(kind, run);
  }
  ~PortClaim() {
    if (waker_) {
      s_.remove_waker(waker_);
      s_.set_listening(kind_, 0);
    }
    if (held_) s_.release_port(kind_);
  }
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;

  bool held() const { return held_; }
  // Called once bound: from now on Stop wakes the loop through this waker.
  net::Waker& bound() {
    waker_ = std::make_shared<net::Waker>();
    s_.add_waker(waker_);
    s_.set_listening(kind_, run_);
    return *waker_;
  }

 private:
  Link::Shared& s_;
  Loop kind_;
  std::uint64_t run_;
  bool held_ = false;
  std::shared_ptr<net::Waker> waker_;
};

// A service's socket, ready for its bind.
net::Socket service_socket(net::Socket sock, net::BindRole role) {
  // A socket that cannot take its options still serves.
  net::prepare_bind(sock.get(), role);
  net::set_recv_timeout(sock.get(), kLoopTimeoutMs);
  return sock;
}

bool bind_quietly(net::socket_t sock, const std::string& ip, int port) {
  auto addr = net::ipv4(ip, static_cast<std::uint16_t>(port));
  return addr && sock != net::kInvalidSocket && net::bind_to(sock, *addr);
}

void say_bind_failed(Link::Shared& s, const std::string& ip, const char* tag) {
  std::string why = net::last_error_text();  // before anything else can change it
  if (!net::ipv4(ip, 0)) why = "invalid IPv4 address: " + ip;
  s.say(std::string(tag) + " 绑定失败: " + why);
}

// Binds `sock` to `ip` and `port`, or logs why not ("[UDP]"/"[TCP]" tag).
bool bind_local(Link::Shared& s, net::socket_t sock, const std::string& ip, int port, const char* tag) {
  if (bind_quietly(sock, ip, port)) return true;
  say_bind_failed(s, ip, tag);
  return false;
}

// The relay listener, bound. On Windows the port is held exclusively, so
// that no other program can take the tester's connections, and connections
// an earlier listener accepted hold it so until they end: Windows refuses
// any bind beside them, shared or not. While some of ours are open the
// listener therefore binds as soon as the port comes free, instead of
// failing. Empty (and logged) when it cannot bind, or the run ended first.
net::Socket bind_listener(Link::Shared& s, std::uint64_t run, const std::string& ip, int port) {
  bool said = false;
  for (;;) {
    net::Socket sock = service_socket(net::open_tcp(4), net::BindRole::kListener);
    if (bind_quietly(sock.get(), ip, port)) return sock;
    if (!sock.valid() || !net::last_error_address_in_use() || s.open_connections() == 0) break;
    if (!s.state.run_is_current(run)) return {};
    if (!said) {
      s.say("⚠️ [TCP] 端口仍被之前的诊断连接占用，连接结束后开始监听");
      said = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPortRetryMs));
  }
  say_bind_failed(s, ip, "[TCP]");
  return {};
}

// The discovery responder: answers every identification request on the
// local address's UDP port with the announcement, until the run ends.
void udp_tunnel(const std::shared_ptr<Link::Shared>& sp, std::uint64_t run, const std::string& ip,
                const Bytes& fake_response) {
  Link::Shared& s = *sp;
  PortClaim claim(s, kUdp, run);
  if (!claim.held()) return;
  net::Socket sock = service_socket(net::open_udp(4), net::BindRole::kResponder);
  if (!bind_local(s, sock.get(), ip, s.state.local_udp_port, "[UDP]")) {
    sock.close();
    // The relay listener goes down with the run; the window still shows it running.
    if (s.state.end_run(run)) s.wake_loops();
    return;
  }
  net::Waker& waker = claim.bound();
  net::BroadcastTap tap = net::open_broadcast_tap(ip, static_cast<std::uint16_t>(s.state.local_udp_port));

  std::vector<net::socket_t> watch{sock.get(), waker.fd()};
  for (auto& t : tap.sockets) watch.push_back(t.get());
  std::array<std::uint8_t, kDatagramBuffer> buf;
  const std::shared_ptr<Tap> trace = s.current_tap();
  Endpoint here;
  here.port = static_cast<std::uint16_t>(s.state.local_udp_port);
  parse_ipv4(ip, here.ip);
  while (s.state.run_is_current(run)) {
    int ready = net::wait_readable(watch.data(), watch.size(), kLoopTimeoutMs);
    if (ready == -1) continue;
    if (ready < 0) break;
    if (ready == 1) {
      waker.drain();
      continue;
    }
    net::Address from;
    net::IoResult r = ready == 0 ? net::recv_from(sock.get(), buf.data(), buf.size(), &from)
                                 : net::recv_from_tap(tap, watch[ready], buf.data(), buf.size(), &from);
    // A failure that concerns one datagram only is no reason to stop.
    if (r.status == net::Io::kTimeout || r.status == net::Io::kDropped) continue;
    if (r.status != net::Io::kOk) break;
    s.state.add_down(r.bytes);
    const auto sender = trace ? endpoint_of(from) : std::nullopt;
    if (sender) trace->datagram(*sender, here, std::span(buf.data(), r.bytes));
    if (!is_identification_request(std::span(buf.data(), r.bytes))) continue;
    // Answer from the unicast socket, so the reply leaves from ip:6811. A
    // reply that cannot be sent (to port 0, say) concerns that sender only.
    if (net::send_to(sock.get(), fake_response.data(), fake_response.size(), from).status == net::Io::kOk) {
      s.state.add_up(fake_response.size());
      if (sender) trace->datagram(here, *sender, fake_response);
    }
  }
}

// What a connection's thread does with its tester's socket.
using ConnectionBody = std::function<void(net::Socket, const net::Address&)>;

// The relay listener: hands every tester connection on the local address's
// TCP port to a thread of its own, until the run ends.
void tcp_tunnel(const std::shared_ptr<Link::Shared>& sp, std::uint64_t run, const std::string& ip,
                const ConnectionBody& body) {
  Link::Shared& s = *sp;
  PortClaim claim(s, kTcp, run);
  if (!claim.held()) return;
  net::Socket sock = bind_listener(s, run, ip, s.state.local_tcp_port);
  if (!sock.valid()) return;
  if (!net::listen_on(sock.get(), net::kMaxBacklog)) {
    s.say("[TCP] 绑定失败: " + net::last_error_text());
    return;
  }
  net::Waker& waker = claim.bound();
  net::socket_t watch[2] = {sock.get(), waker.fd()};
  // Waits a little before trying again; Stop still ends the wait at once.
  auto pause = [&] {
    if (net::wait_readable(&watch[1], 1, kResourcePauseMs) == 0) waker.drain();
  };
  while (s.state.run_is_current(run)) {
    int ready = net::wait_readable(watch, 2, kLoopTimeoutMs);
    if (ready == -1) continue;
    if (ready < 0) break;
    if (ready == 1) {
      waker.drain();
      continue;
    }
    net::Socket client;
    net::Address peer;
    net::Io io = net::accept_one(sock.get(), &client, &peer);
    if (io == net::Io::kTimeout) continue;
    if (io == net::Io::kNoResources) {
      ++s.shortages;
      pause();
      continue;
    }
    if (io != net::Io::kOk) break;
    s.count(s.connections, +1);
    auto held = std::make_shared<net::Socket>(std::move(client));
    auto t = s.start_thread(ThreadRole::kConnection, [sp, held, peer, body] {
      body(std::move(*held), peer);
      sp->count(sp->connections, -1);
    });
    if (t) {
      t->detach();
    } else {
      held->close();
      s.count(s.connections, -1);
      pause();
    }
  }
}

}  // namespace

Link::Link(LogFn log, StartThread start_thread) : s_(std::make_shared<Shared>()) {
  net::startup();
  s_->log = std::move(log);
  s_->start_thread = std::move(start_thread);
}

Link::~Link() { s_->lower_flag_and_wake(); }

LinkState& Link::state() { return s_->state; }

std::uint64_t Link::accept_shortages() const { return s_->shortages; }

void Link::set_tap(std::shared_ptr<Tap> tap) {
  std::lock_guard g(s_->state.lock_);
  s_->tap = std::move(tap);
}

std::string normalize_vin(std::string_view typed) { return text::to_upper_ascii(text::trim(typed)); }

StartResult Link::begin(const StartRequest& request, double now) {
  auto run = s_->state.begin_run(now);
  if (!run) return StartRefused::kAlreadyRunning;
  StartedRun started;
  started.run = *run;
  started.vin = normalize_vin(request.vin);
  started.server = text::trim(request.server);
  started.local_ip = request.local_ip;
  // A character with no one-byte form cannot go into the announcement.
  auto announcement = build_announcement(started.vin);
  std::optional<StartRefused> refused;
  if (!request.port) {
    refused = StartRefused::kBadPort;
  } else if (text::count_chars(started.vin) != kVinLength || !announcement) {
    refused = StartRefused::kBadVin;
  } else if (started.server.empty()) {
    refused = StartRefused::kNoServer;
  }
  if (refused) {
    s_->state.end_run(*run);
    return *refused;
  }
  started.port = *request.port;
  started.announcement = std::move(*announcement);
  return started;
}

void Link::launch(const StartedRun& started) {
  auto s = s_;
  {
    std::lock_guard g(s->state.lock_);
    s->responder = true;
  }
  // Ports outside 0..65535 are taken as they are: every relayed connect then fails.
  const int port = static_cast<int>(std::clamp<long long>(started.port, -1, 65536));
  // The loops keep the shared state alive, not the Link object.
  s->start_loop([s, run = started.run, ip = started.local_ip, announcement = started.announcement] {
    udp_tunnel(s, run, ip, announcement);
    s->count(s->loops, -1);
  });
  ConnectionBody forward_to_server = [s, server = started.server, port](net::Socket client,
                                                                        const net::Address& tester) {
    tcp_forward(*s, std::move(client), tester, server, port);
  };
  s->start_loop([s, run = started.run, ip = started.local_ip, forward_to_server] {
    tcp_tunnel(s, run, ip, forward_to_server);
    s->count(s->loops, -1);
  });
}

bool Link::listen(const std::string& ip, std::shared_ptr<Route> route) {
  auto run = s_->state.begin_run(wall_clock_now());
  if (!run) return false;
  auto s = s_;
  {
    std::lock_guard g(s->state.lock_);
    s->responder = false;
  }
  ConnectionBody forward_by_route = [s, route](net::Socket client, const net::Address& tester) {
    routed_forward(*s, *route, std::move(client), tester);
  };
  const bool started = s->start_loop([s, run = *run, ip, forward_by_route] {
    tcp_tunnel(s, run, ip, forward_by_route);
    // Nothing else serves this run: it ends with its listener.
    if (s->state.end_run(run)) s->wake_loops();
    s->count(s->loops, -1);
  });
  if (!started) s->state.end_run(*run);
  return started;
}

StartResult Link::start(const StartRequest& request) {
  StartResult result = begin(request);
  if (auto* started = std::get_if<StartedRun>(&result)) launch(*started);
  return result;
}

void Link::stop() { s_->lower_flag_and_wake(); }

int Link::live_connections() {
  std::lock_guard g(s_->state.lock_);
  return s_->connections;
}

bool Link::wait_listening(double seconds) {
  std::unique_lock lk(s_->state.lock_);
  return s_->state.changed_.wait_for(lk, std::chrono::duration<double>(seconds), [&] {
    return !s_->state.running_ ||
           ((!s_->responder || s_->listening[kUdp] == s_->state.run_) && s_->listening[kTcp] == s_->state.run_);
  }) && s_->state.running_;
}

bool Link::wait_idle(double seconds, bool connections_too) {
  std::unique_lock lk(s_->state.lock_);
  return s_->state.changed_.wait_for(lk, std::chrono::duration<double>(seconds),
                                     [&] { return s_->loops == 0 && (!connections_too || s_->connections == 0); });
}

}  // namespace orv::link
