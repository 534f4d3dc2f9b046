// Measures relay paths side by side on loopback: bulk throughput each way and
// the round trip of small HSFZ request/response exchanges.
//
//   relay-bench --backend-port P --path NAME=HOST:PORT [--path ...] [--mib N] [--exchanges N]
//
// The program itself is the remote server on 127.0.0.1:P; each path is a way
// to reach it (directly, or through a relay that forwards to P).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/link_frames.h"
#include "platform/net.h"

namespace {

namespace net = orv::net;
using Clock = std::chrono::steady_clock;

bool send_bytes(net::socket_t s, const void* p, std::size_t n) {
  return net::send_all(s, p, n).status == net::Io::kOk;
}

// One request: 'U' + size (server swallows, answers 'K'), 'D' + size (server
// sends that much), 'L' (HSFZ exchanges until the client closes).
void serve(net::Socket s) {
  net::set_nodelay(s.get(), true);
  char mode;
  std::uint64_t size = 0;
  if (!net::recv_exact(s.get(), &mode, 1)) return;
  if (mode == 'U' || mode == 'D') {
    if (!net::recv_exact(s.get(), &size, sizeof size)) return;
  }
  std::vector<char> buf(1 << 16, 'x');
  if (mode == 'U') {
    for (std::uint64_t got = 0; got < size;) {
      auto r = net::recv_some(s.get(), buf.data(), std::min<std::uint64_t>(buf.size(), size - got));
      if (r.status != net::Io::kOk) return;
      got += r.bytes;
    }
    send_bytes(s.get(), "K", 1);
  } else if (mode == 'D') {
    for (std::uint64_t sent = 0; sent < size;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - sent));
      if (!send_bytes(s.get(), buf.data(), n)) return;
      sent += n;
    }
    net::recv_exact(s.get(), &mode, 1);  // wait for the client's close
  } else if (mode == 'L') {
    const orv::link::Bytes answer = orv::link::from_hex("10 F4 62 F1 90 57 42 41 38 45 39 47 35 31 47 4E 55 31 32 33 34 35");
    std::uint8_t head[6];
    std::vector<std::uint8_t> payload;
    while (net::recv_exact(s.get(), head, 6)) {
      auto h = *orv::link::read_header(head);
      payload.resize(h.length);
      if (!net::recv_exact(s.get(), payload.data(), payload.size())) return;
      auto frame = orv::link::make_frame(0x0001, answer);
      // Header and payload in separate sends, as gateways often do.
      if (!send_bytes(s.get(), frame.data(), 6) || !send_bytes(s.get(), frame.data() + 6, frame.size() - 6)) return;
    }
  }
}

struct Path {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
};

net::Socket open_path(const Path& p) {
  net::Socket s = net::open_tcp();
  if (!net::connect_to(s.get(), *net::ipv4(p.host, p.port), 5000)) return {};
  net::set_nodelay(s.get(), true);
  return s;
}

// MiB/s moving `size` bytes toward the server (up) or from it (down).
double throughput(const Path& p, bool up, std::uint64_t size) {
  net::Socket s = open_path(p);
  if (!s.valid()) return 0;
  char mode = up ? 'U' : 'D';
  send_bytes(s.get(), &mode, 1);
  send_bytes(s.get(), &size, sizeof size);
  std::vector<char> buf(1 << 16, 'y');
  auto t0 = Clock::now();
  if (up) {
    for (std::uint64_t sent = 0; sent < size;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - sent));
      if (!send_bytes(s.get(), buf.data(), n)) return 0;
      sent += n;
    }
    char k;
    if (!net::recv_exact(s.get(), &k, 1)) return 0;
  } else {
    for (std::uint64_t got = 0; got < size;) {
      auto r = net::recv_some(s.get(), buf.data(), buf.size());
      if (r.status != net::Io::kOk) return 0;
      got += r.bytes;
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(size) / (1024.0 * 1024.0) / secs;
}

struct Latency {
  double p50 = 0, p99 = 0, max = 0;  // microseconds
  int failed = 0;
};

Latency round_trips(const Path& p, int count) {
  Latency out;
  net::Socket s = open_path(p);
  if (!s.valid()) {
    out.failed = count;
    return out;
  }
  send_bytes(s.get(), "L", 1);
  const orv::link::Bytes request = orv::link::vin_read_request();
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  std::uint8_t head[6];
  std::vector<std::uint8_t> payload;
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    bool ok = send_bytes(s.get(), request.data(), 6) && send_bytes(s.get(), request.data() + 6, request.size() - 6) &&
              net::recv_exact(s.get(), head, 6);
    if (ok) {
      payload.resize(orv::link::read_header(head)->length);
      ok = net::recv_exact(s.get(), payload.data(), payload.size());
    }
    if (!ok) {
      out.failed = count - i;
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (us.empty()) return out;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))]; };
  out.p50 = at(0.50);
  out.p99 = at(0.99);
  out.max = us.back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int backend_port = 0;
  std::uint64_t mib = 128;
  int exchanges = 2000;
  std::vector<Path> paths;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--backend-port") {
      backend_port = std::atoi(v.c_str());
    } else if (a == "--mib") {
      mib = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--exchanges") {
      exchanges = std::atoi(v.c_str());
    } else if (a == "--path") {
      auto eq = v.find('='), colon = v.rfind(':');
      if (eq == std::string::npos || colon == std::string::npos || colon < eq) return 2;
      paths.push_back({v.substr(0, eq), v.substr(eq + 1, colon - eq - 1),
                       static_cast<std::uint16_t>(std::atoi(v.c_str() + colon + 1))});
    }
  }
  if (backend_port <= 0 || paths.empty()) {
    std::fprintf(stderr, "usage: relay-bench --backend-port P --path NAME=HOST:PORT ... [--mib N] [--exchanges N]\n");
    return 2;
  }
  net::startup();
  net::Socket listener = net::open_tcp();
  net::set_reuse_addr(listener.get(), true);
  if (!net::bind_to(listener.get(), *net::ipv4("127.0.0.1", static_cast<std::uint16_t>(backend_port))) ||
      !net::listen_on(listener.get(), 64)) {
    std::fprintf(stderr, "relay-bench: cannot listen on %d: %s\n", backend_port, net::last_error_text().c_str());
    return 1;
  }
  std::thread([&] {
    for (;;) {
      net::Socket c;
      if (net::accept_one(listener.get(), &c) == net::Io::kOk) std::thread(serve, std::move(c)).detach();
    }
  }).detach();

  struct Row {
    double up = 0, down = 0;
    Latency lat;
  };
  // Rounds go through every path in turn, so a burst of noise on this machine
  // lands on all paths alike; each figure is the median over the rounds.
  constexpr int kRounds = 5;
  const std::uint64_t size = mib << 20;
  std::vector<std::vector<double>> ups(paths.size()), downs(paths.size());
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      ups[i].push_back(throughput(paths[i], true, size));
      downs[i].push_back(throughput(paths[i], false, size));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<Row> rows(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    rows[i].up = median(ups[i]);
    rows[i].down = median(downs[i]);
    rows[i].lat = round_trips(paths[i], exchanges);
  }
  std::printf("%llu MiB each way (median of %d interleaved rounds), %d HSFZ exchanges, loopback\n\n",
              static_cast<unsigned long long>(mib), kRounds, exchanges);
  std::printf("%-16s %12s %12s %10s %10s %10s %7s\n", "path", "up MiB/s", "down MiB/s", "p50 us", "p99 us", "max us",
              "failed");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Row& r = rows[i];
    std::printf("%-16s %12.0f %12.0f %10.1f %10.1f %10.1f %7d\n", paths[i].name.c_str(), r.up, r.down, r.lat.p50,
                r.lat.p99, r.lat.max, r.lat.failed);
  }
  // Ratios of the last path against the first (direct) and the second (the
  // other relay), when given in that order.
  if (rows.size() >= 3) {
    const Row& direct = rows[0];
    const Row& other = rows[1];
    const Row& ours = rows.back();
    std::printf("\n%s vs %s: up %.2fx, down %.2fx (goal >= 1.5x)\n", paths.back().name.c_str(), paths[1].name.c_str(),
                ours.up / other.up, ours.down / other.down);
    std::printf("%s vs %s: p99 %.2fx (goal <= 1.2x), p50 %.2fx\n", paths.back().name.c_str(), paths[0].name.c_str(),
                ours.lat.p99 / direct.lat.p99, ours.lat.p50 / direct.lat.p50);
    std::printf("%s: slowest exchange %.2f ms (goal <= 5 ms)\n", paths.back().name.c_str(), ours.lat.max / 1000.0);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
