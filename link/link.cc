#include "link/link.h"

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace orv::link {

namespace {
enum Loop { kUdp = 0, kTcp = 1 };
constexpr int kLoopTimeoutMs = 1000;
constexpr std::size_t kChunk = 4096;
}  // namespace

struct Link::Shared {
  LinkState state;
  LogFn log;
  // All below are guarded by state.lock_.
  std::array<int, 2> bound{};  // loops of each kind that hold (or are about to take) their port
  std::vector<std::shared_ptr<net::Waker>> wakers;
  int loops = 0;
  int connections = 0;
  std::array<std::uint64_t, 2> listening{};  // run whose loop of each kind is bound, 0 for none

  void say(const std::string& line) {
    if (log) log(line);
  }

  // Waits until no earlier loop of this kind holds the port, then reserves
  // it. False when the run ended meanwhile.
  bool acquire_port(Loop kind, std::uint64_t run) {
    std::unique_lock lk(state.lock_);
    state.changed_.wait_for(lk, std::chrono::seconds(3), [&] {
      return bound[kind] == 0 || !(state.running_ && state.run_ == run);
    });
    if (!(state.running_ && state.run_ == run)) return false;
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

  void lower_flag_and_wake() {
    std::vector<std::shared_ptr<net::Waker>> to_wake;
    {
      std::lock_guard g(state.lock_);
      state.running_ = false;
      to_wake = wakers;
    }
    state.changed_.notify_all();
    for (auto& w : to_wake) w->notify();
  }

  void set_listening(Loop kind, std::uint64_t run) {
    {
      std::lock_guard g(state.lock_);
      listening[kind] = run;
    }
    state.changed_.notify_all();
  }

  void count(int& counter, int delta) {
    {
      std::lock_guard g(state.lock_);
      counter += delta;
    }
    state.changed_.notify_all();
  }
};

namespace {

// One direction of a relayed connection.
void forward(Link::Shared& s, net::socket_t src, net::socket_t dst, bool count_up) {
  std::array<std::uint8_t, kChunk> buf;
  for (;;) {
    net::IoResult r = net::recv_some(src, buf.data(), buf.size());
    if (r.status != net::Io::kOk) break;
    if (net::send_all(dst, buf.data(), r.bytes).status != net::Io::kOk) break;
    if (count_up) {
      s.state.add_up(r.bytes);
    } else {
      s.state.add_down(r.bytes);
    }
  }
  // Ends the other direction's pending receive too.
  net::shutdown_both(src);
  net::shutdown_both(dst);
  net::cancel_pending(src);
  net::cancel_pending(dst);
}

std::optional<net::Address> first_ipv4(const std::string& server, int port) {
  if (port < 0 || port > 65535) return std::nullopt;
  net::Resolved r = net::resolve(server, std::to_string(port), net::Family::kIPv4);
  if (r.addresses.empty()) return std::nullopt;
  return r.addresses.front();
}

// One tester connection, relayed to the server until either side ends it.
void tcp_forward(std::shared_ptr<Link::Shared> s, net::Socket client, std::string server, int port) {
  net::set_nodelay(client.get(), true);
  net::Socket remote = net::open_tcp(4);
  auto addr = first_ipv4(server, port);
  if (remote.valid() && addr && net::connect_to(remote.get(), *addr, -1)) {
    net::set_nodelay(remote.get(), true);
    Link::Shared& sh = *s;
    net::socket_t c = client.get();
    net::socket_t r = remote.get();
    try {
      std::thread up(forward, std::ref(sh), c, r, true);
      try {
        std::thread down(forward, std::ref(sh), r, c, false);
        down.join();
      } catch (...) {
        net::shutdown_both(c);
        net::shutdown_both(r);
      }
      up.join();
    } catch (...) {
    }
  }
  client.close();
  remote.close();
  s->count(s->connections, -1);
}

void udp_loop(const std::shared_ptr<Link::Shared>& sp, std::uint64_t run, const Bytes& fake_response);
void tcp_loop(const std::shared_ptr<Link::Shared>& sp, std::uint64_t run, const std::string& server, int port);

}  // namespace

Link::Link(LogFn log) : s_(std::make_shared<Shared>()) {
  net::startup();
  s_->log = std::move(log);
}

Link::~Link() { s_->lower_flag_and_wake(); }

LinkState& Link::state() { return s_->state; }

void Link::launch(std::uint64_t run, Bytes announcement, std::string server, int port) {
  auto s = s_;
  auto start = [&](auto body) {
    s->count(s->loops, +1);
    try {
      std::thread(body).detach();
    } catch (...) {
      s->count(s->loops, -1);
    }
  };
  // The loops keep the shared state alive, not the Link object.
  start([s, run, announcement = std::move(announcement)] {
    udp_loop(s, run, announcement);
    s->count(s->loops, -1);
  });
  start([s, run, server = std::move(server), port] {
    tcp_loop(s, run, server, port);
    s->count(s->loops, -1);
  });
}

void Link::stop() { s_->lower_flag_and_wake(); }

namespace {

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

// Binds `sock` to local_ip and `port`, or logs why not ("[UDP]"/"[TCP]" tag).
bool bind_local(Link::Shared& s, net::socket_t sock, int port, const char* tag, std::string* ip) {
  *ip = s.state.local_ip().value_or("");
  auto addr = net::ipv4(*ip, static_cast<std::uint16_t>(port));
  if (addr && sock != net::kInvalidSocket && net::bind_to(sock, *addr)) return true;
  s.say(std::string(tag) + " 绑定失败: " + (addr ? net::last_error_text() : "invalid IPv4 address: " + *ip));
  return false;
}

void udp_loop(const std::shared_ptr<Link::Shared>& sp, std::uint64_t run, const Bytes& fake_response) {
  Link::Shared& s = *sp;
  PortClaim claim(s, kUdp, run);
  if (!claim.held()) return;
  net::Socket sock = net::open_udp(4);
  net::set_recv_timeout(sock.get(), kLoopTimeoutMs);
  std::string ip;
  if (!bind_local(s, sock.get(), s.state.local_udp_port, "[UDP]", &ip)) {
    sock.close();
    // The relay listener goes down with the run; the window still shows it running.
    if (s.state.run_is_current(run)) s.lower_flag_and_wake();
    return;
  }
  net::Waker& waker = claim.bound();
  net::BroadcastTap tap = net::open_broadcast_tap(ip, static_cast<std::uint16_t>(s.state.local_udp_port));

  std::vector<net::socket_t> watch{sock.get(), waker.fd()};
  for (auto& t : tap.sockets) watch.push_back(t.get());
  std::array<std::uint8_t, kChunk> buf;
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
    if (r.status == net::Io::kTimeout) continue;
    if (r.status != net::Io::kOk) break;
    s.state.add_down(r.bytes);
    if (!is_identification_request(std::span(buf.data(), r.bytes))) continue;
    // Answer from the unicast socket, so the reply leaves from ip:6811.
    if (net::send_to(sock.get(), fake_response.data(), fake_response.size(), from).status != net::Io::kOk) break;
    s.state.add_up(fake_response.size());
  }
}

void tcp_loop(const std::shared_ptr<Link::Shared>& sp, std::uint64_t run, const std::string& server, int port) {
  Link::Shared& s = *sp;
  PortClaim claim(s, kTcp, run);
  if (!claim.held()) return;
  net::Socket sock = net::open_tcp(4);
  net::set_reuse_addr(sock.get(), true);
  net::set_recv_timeout(sock.get(), kLoopTimeoutMs);
  std::string ip;
  if (!bind_local(s, sock.get(), s.state.local_tcp_port, "[TCP]", &ip)) return;
  if (!net::listen_on(sock.get(), 5)) {
    s.say("[TCP] 绑定失败: " + net::last_error_text());
    return;
  }
  net::Waker& waker = claim.bound();
  net::socket_t watch[2] = {sock.get(), waker.fd()};
  while (s.state.run_is_current(run)) {
    int ready = net::wait_readable(watch, 2, kLoopTimeoutMs);
    if (ready == -1) continue;
    if (ready < 0) break;
    if (ready == 1) {
      waker.drain();
      continue;
    }
    net::Socket client;
    net::Io io = net::accept_one(sock.get(), &client);
    if (io == net::Io::kTimeout) continue;
    if (io != net::Io::kOk) break;
    s.count(s.connections, +1);
    try {
      std::thread(tcp_forward, sp, std::move(client), server, port).detach();
    } catch (...) {
      s.count(s.connections, -1);
      break;
    }
  }
}

}  // namespace

void Link::udp_tunnel(std::uint64_t run, const Bytes& fake_response) { udp_loop(s_, run, fake_response); }

void Link::tcp_tunnel(std::uint64_t run, const std::string& server, int port) { tcp_loop(s_, run, server, port); }

int Link::live_loops() {
  std::lock_guard g(s_->state.lock_);
  return s_->loops;
}

int Link::live_connections() {
  std::lock_guard g(s_->state.lock_);
  return s_->connections;
}

bool Link::wait_listening(double seconds) {
  std::unique_lock lk(s_->state.lock_);
  return s_->state.changed_.wait_for(lk, std::chrono::duration<double>(seconds), [&] {
    return !s_->state.running_ || (s_->listening[kUdp] == s_->state.run_ && s_->listening[kTcp] == s_->state.run_);
  }) && s_->state.running_;
}

bool Link::wait_idle(double seconds, bool connections_too) {
  std::unique_lock lk(s_->state.lock_);
  return s_->state.changed_.wait_for(lk, std::chrono::duration<double>(seconds), [&] {
    return s_->loops == 0 && (!connections_too || s_->connections == 0);
  });
}

}  // namespace orv::link
