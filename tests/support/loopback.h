// Small helpers for tests that use real sockets on 127.0.0.x.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace orv::testing {

// A port on `ip` that nobody holds right now. It comes from 10000-19999,
// below the range the system hands out for port 0 and outgoing connections
// (32768 up on Linux, 49152 up on Windows), so a server a test opens on port 0
// later can never be given the same one; and no port is handed out twice in
// one process, so two picked in a row always differ.
inline std::uint16_t free_port(const std::string& ip = "127.0.0.1", bool udp = false) {
  net::startup();
  static std::mutex mu;
  static std::set<std::pair<bool, std::uint16_t>> given;
  static std::mt19937 pick(std::random_device{}() ^
                           static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard g(mu);
  for (int tries = 0; tries < 1000; ++tries) {
    const auto port = static_cast<std::uint16_t>(10000 + pick() % 10000);
    if (given.count({udp, port})) continue;
    net::Socket s = udp ? net::open_udp() : net::open_tcp();
    if (!net::bind_to(s.get(), *net::ipv4(ip, port))) continue;
    given.insert({udp, port});
    return port;
  }
  return 0;
}

inline net::Socket connect_tcp(const std::string& ip, std::uint16_t port, int timeout_ms = 3000) {
  net::Socket s = net::open_tcp();
  if (!net::connect_to(s.get(), *net::ipv4(ip, port), timeout_ms)) return {};
  return s;
}

// Reads until `n` bytes or the peer closes/fails; returns what came.
inline std::string recv_exact(net::socket_t s, std::size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    auto r = net::recv_some(s, buf, std::min(sizeof buf, n - out.size()));
    if (r.status != net::Io::kOk) break;
    out.append(buf, r.bytes);
  }
  return out;
}

// What the peer's end of a connection does next: data, an orderly close, a
// reset or nothing within the time-out.
inline net::Io wait_end(net::socket_t s, int timeout_ms) {
  net::set_recv_timeout(s, timeout_ms);
  char b[4096];
  for (;;) {
    auto r = net::recv_some(s, b, sizeof b);
    if (r.status != net::Io::kOk) return r.status;
  }
}

// A TCP server on 127.0.0.1 that hands every accepted connection to
// `handler` on a thread of its own.
class TestServer {
 public:
  using Handler = std::function<void(net::Socket)>;
  explicit TestServer(Handler handler, const std::string& ip = "127.0.0.1") : handler_(std::move(handler)) {
    net::startup();
    listener_ = net::open_tcp();
    net::set_reuse_addr(listener_.get(), true);
    net::bind_to(listener_.get(), *net::ipv4(ip, 0));
    net::listen_on(listener_.get(), 512);
    port_ = net::local_address(listener_.get())->port();
    thread_ = std::thread([this] { loop(); });
  }
  ~TestServer() {
    stop_ = true;
    waker_.notify();
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void loop() {
    net::socket_t watch[2] = {listener_.get(), waker_.fd()};
    while (!stop_) {
      int r = net::wait_readable(watch, 2, 200);
      if (r != 0) continue;
      net::Socket c;
      if (net::accept_one(listener_.get(), &c) != net::Io::kOk) continue;
      ++accepted_;
      workers_.emplace_back([this, c = std::move(c)]() mutable { handler_(std::move(c)); });
    }
  }

  Handler handler_;
  net::Socket listener_;
  net::Waker waker_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// Echoes every byte back until the peer ends; tells how it ended (an
// orderly close, or an error such as a reset).
inline net::Io echo_until_end(net::socket_t s) {
  char buf[16384];
  for (;;) {
    auto r = net::recv_some(s, buf, sizeof buf);
    if (r.status != net::Io::kOk) return r.status;
    auto w = net::send_all(s, buf, r.bytes);
    if (w.status != net::Io::kOk) return w.status;
  }
}
inline void echo(net::Socket s) { echo_until_end(s.get()); }

// Sends `payload` to ip:port in a UDP datagram whose source port is 0, which
// no ordinary socket can do. False without raw-socket rights.
inline bool send_udp_from_port_zero(const std::string& ip, std::uint16_t port,
                                    const std::vector<std::uint8_t>& payload) {
  net::Socket raw = net::open_raw_udp();
  if (!raw.valid()) return false;
  std::vector<std::uint8_t> d(8 + payload.size());
  auto len = static_cast<std::uint16_t>(d.size());
  d[2] = static_cast<std::uint8_t>(port >> 8);
  d[3] = static_cast<std::uint8_t>(port);
  d[4] = static_cast<std::uint8_t>(len >> 8);
  d[5] = static_cast<std::uint8_t>(len);  // source port and checksum stay 0 (no checksum)
  std::copy(payload.begin(), payload.end(), d.begin() + 8);
  return net::send_to(raw.get(), d.data(), d.size(), *net::ipv4(ip, 0)).status == net::Io::kOk;
}

// Open descriptors and threads of this process, where /proc tells; -1 elsewhere.
inline int count_entries(const char* dir) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}
inline int open_fds() { return count_entries("/proc/self/fd"); }
inline int live_threads() { return count_entries("/proc/self/task"); }

// Polls `cond` until it holds or `seconds` pass.
inline bool eventually(const std::function<bool()>& cond, double seconds = 3.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

inline std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
  auto p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace orv::testing
