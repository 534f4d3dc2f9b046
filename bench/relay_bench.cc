// Measures relay paths side by side on loopback: bulk throughput each way,
// the relay process's CPU time per GiB, the round trip of small HSFZ
// exchanges written in two pieces, and how long a burst of simultaneous
// connections takes to get its first exchange through.
//
//   relay-bench --backend-port P --path NAME=HOST:PORT[@PID] [--path ...]
//               [--mib N] [--exchanges N] [--rounds N] [--burst N] [--clk-tck N]
//
// The program itself is the remote server on 127.0.0.1:P; each path is a way
// to reach it (directly, or through a relay that forwards to P). PID names the
// relay's process, whose CPU time /proc tells. Paths named "orrinvale-link",
// "orrinvale-link-trace", "orrinvale-bridge", "socat" and "direct" also get
// the goal ratios.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/link_frames.h"
#include "link/tap.h"
#include "platform/net.h"
#include "platform/thread.h"

namespace {

namespace net = orv::net;
using Clock = std::chrono::steady_clock;
using orv::link::Bytes;

bool send_bytes(net::socket_t s, const void* p, std::size_t n) { return net::send_all(s, p, n).status == net::Io::kOk; }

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
    const Bytes answer = orv::link::from_hex("10 F4 62 F1 90 57 42 41 38 45 39 47 35 31 47 4E 55 31 32 33 34 35");
    const Bytes frame = orv::link::make_frame(orv::link::kControlDiagnostic, answer);
    std::uint8_t head[6];
    std::vector<std::uint8_t> payload;
    while (net::recv_exact(s.get(), head, 6)) {
      payload.resize(orv::link::read_header(head)->length);
      if (!net::recv_exact(s.get(), payload.data(), payload.size())) return;
      // Header and payload in separate sends, as gateways often do.
      if (!send_bytes(s.get(), frame.data(), 6) || !send_bytes(s.get(), frame.data() + 6, frame.size() - 6)) return;
    }
  }
}

struct Path {
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  int pid = 0;  // the relay's process, 0 for none
};

net::Socket open_path(const Path& p) {
  net::Socket s = net::open_tcp();
  if (!net::connect_to(s.get(), *net::ipv4(p.host, p.port), 5000)) return {};
  net::set_nodelay(s.get(), true);
  return s;
}

// CPU seconds of a process and of its children that have ended (socat forks
// one per connection), from /proc/PID/stat.
double cpu_seconds(int pid, double clk_tck) {
  if (pid <= 0) return 0;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields after the name start at 3 (state); utime..cstime are 14..17.
  for (int i = 3; i <= 17 && in >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / clk_tck;
}

// Peak resident memory of a process in MiB (VmHWM), 0 where /proc cannot tell.
double peak_rss_mib(int pid) {
  if (pid <= 0) return 0;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  double kib = 0;
  while (f >> key) {
    if (key == "VmHWM:") {
      f >> kib;
      return kib / 1024.0;
    }
    f.ignore(1 << 20, '\n');
  }
  return 0;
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

// One HSFZ exchange on an open 'L' connection, the request in two writes.
bool exchange(net::socket_t s) {
  static const Bytes request = orv::link::vin_read_request();
  std::uint8_t head[6];
  if (!send_bytes(s, request.data(), 6) || !send_bytes(s, request.data() + 6, request.size() - 6) ||
      !net::recv_exact(s, head, 6)) {
    return false;
  }
  std::vector<std::uint8_t> payload(orv::link::read_header(head)->length);
  return net::recv_exact(s, payload.data(), payload.size());
}

struct Latency {
  double p50 = 0, p99 = 0, max = 0;  // microseconds
  int failed = 0;
};

Latency round_trips(const Path& p, int count) {
  Latency out;
  net::Socket s = open_path(p);
  if (!s.valid() || !send_bytes(s.get(), "L", 1)) {
    out.failed = count;
    return out;
  }
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    if (!exchange(s.get())) {
      out.failed = count - i;
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  if (us.empty()) return out;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
  };
  out.p50 = at(0.50);
  out.p99 = at(0.99);
  out.max = us.back();
  return out;
}

// Seconds until every one of `n` connections opened at the same instant has
// had one exchange answered; adds those that never got one to `failures`.
double burst(const Path& p, int n, int& failures) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  std::vector<net::Socket> sockets(static_cast<std::size_t>(n));
  for (auto& s : sockets) s = net::open_tcp();
  for (int i = 0; i < n; ++i) {
    clients.emplace_back([&, i] {
      {
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return go; });
      }
      net::socket_t s = sockets[static_cast<std::size_t>(i)].get();
      if (!net::connect_to(s, *net::ipv4(p.host, p.port), 10000) || !send_bytes(s, "L", 1) || !exchange(s)) ++failed;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all clients waiting
  auto t0 = Clock::now();
  {
    std::lock_guard g(m);
    go = true;
  }
  cv.notify_all();
  for (auto& t : clients) t.join();
  failures += failed;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int backend_port = 0;
  std::uint64_t mib = 128;
  int exchanges = 2000;
  int rounds = 9;
  int burst_size = 50;
  double clk_tck = 100;
  std::vector<Path> paths;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--backend-port") {
      backend_port = std::atoi(v.c_str());
    } else if (a == "--mib") {
      mib = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--exchanges") {
      exchanges = std::atoi(v.c_str());
    } else if (a == "--rounds") {
      rounds = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--burst") {
      burst_size = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--clk-tck") {
      clk_tck = std::max(1.0, std::atof(v.c_str()));
    } else if (a == "--path") {
      Path p;
      auto at = v.find('@');
      if (at != std::string::npos) {
        p.pid = std::atoi(v.c_str() + at + 1);
        v.resize(at);
      }
      auto eq = v.find('='), colon = v.rfind(':');
      if (eq == std::string::npos || colon == std::string::npos || colon < eq) return 2;
      p.name = v.substr(0, eq);
      p.host = v.substr(eq + 1, colon - eq - 1);
      p.port = static_cast<std::uint16_t>(std::atoi(v.c_str() + colon + 1));
      paths.push_back(p);
    }
  }
  if (backend_port <= 0 || paths.empty()) {
    std::fprintf(stderr,
                 "usage: relay-bench --backend-port P --path NAME=HOST:PORT[@PID] ... [--mib N] [--exchanges N] "
                 "[--rounds N] [--burst N] [--clk-tck N]\n");
    return 2;
  }
  net::startup();
  net::Socket listener = net::open_tcp();
  net::set_reuse_addr(listener.get(), true);
  if (!net::bind_to(listener.get(), *net::ipv4("127.0.0.1", static_cast<std::uint16_t>(backend_port))) ||
      !net::listen_on(listener.get(), net::kMaxBacklog)) {
    std::fprintf(stderr, "relay-bench: cannot listen on %d: %s\n", backend_port, net::last_error_text().c_str());
    return 1;
  }
  orv::platform::start_detached([&] {
    for (;;) {
      auto c = std::make_shared<net::Socket>();
      if (net::accept_one(listener.get(), c.get()) == net::Io::kOk) {
        orv::platform::start_detached([c] { serve(std::move(*c)); });
      }
    }
  });

  // Rounds go through every path in turn, so a burst of noise on this machine
  // lands on all paths alike, and each round starts one path later, so no
  // path always follows the same one; each figure is the median over the
  // rounds.
  struct Samples {
    std::vector<double> up, down, cpu_per_gib, p50, p99, max, burst;
    double worst = 0;
    int failed = 0;  // exchanges and burst connections that failed, over all rounds
  };
  std::vector<Samples> samples(paths.size());
  const std::uint64_t size = mib << 20;
  const double gib_moved = 2.0 * static_cast<double>(size) / (1024.0 * 1024.0 * 1024.0);
  // 2 GiB each way through every path first, not measured: what a path pays
  // once is not a cost per GiB. The trace takes its memory from the system
  // as it first fills it (80 MiB, at 32 MiB/s at most); peak memory still
  // counts it.
  for (const Path& p : paths) {
    throughput(p, true, std::max<std::uint64_t>(size, 2ull << 30));
    throughput(p, false, std::max<std::uint64_t>(size, 2ull << 30));
  }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % paths.size();
      Samples& s = samples[i];
      const Path& p = paths[i];
      double cpu0 = cpu_seconds(p.pid, clk_tck);
      s.up.push_back(throughput(p, true, size));
      s.down.push_back(throughput(p, false, size));
      // socat's per-connection children count once they have been reaped.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (p.pid > 0) s.cpu_per_gib.push_back((cpu_seconds(p.pid, clk_tck) - cpu0) / gib_moved);
      Latency lat = round_trips(p, exchanges);
      s.p50.push_back(lat.p50);
      s.p99.push_back(lat.p99);
      s.max.push_back(lat.max);
      s.worst = std::max(s.worst, lat.max);
      s.failed += lat.failed;
      s.burst.push_back(burst(p, burst_size, s.failed));
    }
  }

  std::printf(
      "%llu MiB each way, %d HSFZ exchanges (request and answer each written in two pieces), "
      "%d simultaneous connections; medians of %d interleaved rounds after 2 GiB each way unmeasured, loopback\n\n",
      static_cast<unsigned long long>(mib), exchanges, burst_size, rounds);
  std::printf("%-22s %9s %9s %10s %8s %8s %8s %9s %10s %6s\n", "path", "up MiB/s", "down MiB/s", "CPU s/GiB", "p50 us",
              "p99 us", "max us", "worst us", "burst ms", "failed");
  struct Row {
    double up, down, cpu, p50, p99, max, worst, burst;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Samples& s = samples[i];
    Row r{median(s.up),  median(s.down), median(s.cpu_per_gib), median(s.p50), median(s.p99),
          median(s.max), s.worst,        median(s.burst) * 1000};
    rows.push_back(r);
    char cpu[16] = "-";
    if (paths[i].pid > 0) std::snprintf(cpu, sizeof cpu, "%.3f", r.cpu);
    std::printf("%-22s %9.0f %9.0f %10s %8.1f %8.1f %8.1f %9.1f %10.1f %6d\n", paths[i].name.c_str(), r.up, r.down, cpu,
                r.p50, r.p99, r.max, r.worst, r.burst, s.failed);
  }

  auto find = [&](const char* name) -> const Row* {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (paths[i].name == name) return &rows[i];
    }
    return nullptr;
  };
  const Row* ours = find("orrinvale-link");
  const Row* traced = find("orrinvale-link-trace");
  const Row* bridge = find("orrinvale-bridge");
  const Row* socat = find("socat");
  const Row* direct = find("direct");
  std::printf("\npeak resident memory (VmHWM):");
  for (const Path& p : paths) {
    if (p.pid > 0) std::printf("  %s %.1f MiB", p.name.c_str(), peak_rss_mib(p.pid));
  }
  std::printf("\n");
  if (ours && traced) {
    auto mark = [](bool met) { return met ? "met" : "NOT met"; };
    double traced_rss = 0;
    for (const Path& p : paths) {
      if (p.name == "orrinvale-link-trace") traced_rss = peak_rss_mib(p.pid);
    }
    std::printf("\ngoals for the trace (orrinvale-link --trace against orrinvale-link):\n");
    std::printf("  throughput with the tap:  up %.2fx, down %.2fx (>= 0.9x)   %s\n", traced->up / ours->up,
                traced->down / ours->down, mark(traced->up >= 0.9 * ours->up && traced->down >= 0.9 * ours->down));
    std::printf("  CPU per GiB with the tap: %.2fx (<= 1.25x)               %s\n", traced->cpu / ours->cpu,
                mark(traced->cpu <= 1.25 * ours->cpu));
    // The trace's bound: the tap's pool (64 MiB kept for the capture and
    // 16 MiB on its way), the capture's events (one per 512 bytes kept, and
    // 1024), and 100,000 rows of about 200 bytes.
    const double events = (64.0 * 2048 + 1024) * (sizeof(orv::link::Event) + 8) / (1 << 20);
    const double bound = 64 + 16 + events + 100000.0 * 200 / (1 << 20);
    std::printf("  peak memory with the tap: %.1f MiB (<= %.0f MiB + 16 MiB) %s\n", traced_rss, bound,
                mark(traced_rss <= bound + 16));
  }
  if (ours && bridge) {
    auto mark = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("\ngoals for the bridge (orrinvale-bridge --vehicle against orrinvale-link):\n");
    std::printf("  throughput:               up %.2fx, down %.2fx (>= 0.8x)   %s\n", bridge->up / ours->up,
                bridge->down / ours->down, mark(bridge->up >= 0.8 * ours->up && bridge->down >= 0.8 * ours->down));
    std::printf("  p99 round trip:           %.1f us against %.1f us, %.2fx (<= 2x)   %s\n", bridge->p99, ours->p99,
                bridge->p99 / ours->p99, mark(bridge->p99 <= 2 * ours->p99));
    std::printf("  CPU per GiB:              %.3f s against %.3f s, %.2fx\n", bridge->cpu, ours->cpu,
                bridge->cpu / ours->cpu);
  }
  if (ours) {
    auto mark = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("\ngoals for orrinvale-link:\n");
    if (socat) {
      std::printf("  throughput vs socat:      up %.2fx, down %.2fx (>= 1.2x)   %s\n", ours->up / socat->up,
                  ours->down / socat->down, mark(ours->up >= 1.2 * socat->up && ours->down >= 1.2 * socat->down));
      std::printf("  CPU per GiB vs socat:     %.2fx (<= 0.75x)               %s\n", ours->cpu / socat->cpu,
                  mark(ours->cpu <= 0.75 * socat->cpu));
    }
    if (direct) {
      std::printf("  throughput vs direct:     up %.2fx, down %.2fx (>= 0.7x)   %s\n", ours->up / direct->up,
                  ours->down / direct->down, mark(ours->up >= 0.7 * direct->up && ours->down >= 0.7 * direct->down));
      std::printf("  p99 vs direct:            %.2fx (<= 1.5x)                %s\n", ours->p99 / direct->p99,
                  mark(ours->p99 <= 1.5 * direct->p99));
    }
    std::printf("  slowest round trip:       %.2f ms (<= 5 ms)              %s\n", ours->worst / 1000,
                mark(ours->worst <= 5000));
    std::printf("  %d connections at once:   %.0f ms (<= 500 ms)            %s\n", burst_size, ours->burst,
                mark(ours->burst <= 500 && samples[static_cast<std::size_t>(ours - rows.data())].failed == 0));
  }
  std::fflush(stdout);
  std::_Exit(0);
}
