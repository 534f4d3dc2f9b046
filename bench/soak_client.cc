// Opens connections to a relay with vehicle-sim behind it, continuously, from
// several workers, and checks every byte that comes back: each request's
// acknowledgement echoes its payload, and the answer is the one vehicle-sim
// gives. Connections end in turn by a close, a half-close (the answer must
// still arrive in full, then the end) and a reset.
//
//   soak-client --target HOST:PORT --seconds N [--workers N] [--vin VIN]
//
// Prints connections, connections per second, bytes checked and faults;
// exits 1 on any fault.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/link_frames.h"
#include "platform/net.h"

namespace {

namespace net = orv::net;
namespace link = orv::link;
using link::Bytes;
using Clock = std::chrono::steady_clock;

struct Totals {
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> bytes_checked{0};
  std::atomic<std::uint64_t> faults{0};
};

std::optional<link::Frame> read_frame(net::socket_t s) {
  std::uint8_t head[6];
  if (!net::recv_exact(s, head, 6)) return std::nullopt;
  auto h = *link::read_header(head);
  link::Frame f{h.control, Bytes(h.length)};
  if (!net::recv_exact(s, f.payload.data(), f.payload.size())) return std::nullopt;
  return f;
}

// The answer vehicle-sim gives to a diagnostic payload (addresses swapped).
Bytes expected_answer(const Bytes& payload, const std::string& vin) {
  Bytes r{payload[1], payload[0]};
  if (payload.size() == 5 && payload[2] == 0x22 && payload[3] == 0xF1 && payload[4] == 0x90) {
    r.insert(r.end(), {0x62, 0xF1, 0x90});
    r.insert(r.end(), vin.begin(), vin.end());
  } else {
    r.insert(r.end(), {0x7F, payload[2], 0x11});
  }
  return r;
}

// One connection of `exchanges` requests, ended as `style` says (0 close,
// 1 half-close after the last request, 2 reset with a request unanswered).
bool one_connection(const net::Address& target, std::mt19937& rng, int exchanges, int style, const std::string& vin,
                    Totals& t) {
  net::Socket s = net::open_tcp();
  if (!net::connect_to(s.get(), target, 5000)) return false;
  net::set_recv_timeout(s.get(), 10000);
  for (int i = 0; i < exchanges; ++i) {
    Bytes payload;
    if (rng() % 4 == 0) {
      payload = link::from_hex("F4 10 22 F1 90");
    } else {
      payload.resize(3 + rng() % 65536);
      for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
      payload[0] = 0xF4;
      payload[1] = 0x10;
    }
    Bytes frame = link::make_frame(link::kControlDiagnostic, payload);
    if (net::send_all(s.get(), frame.data(), frame.size()).status != net::Io::kOk) return false;
    const bool last = i + 1 == exchanges;
    if (last && style == 2) {
      net::set_linger_reset(s.get());
      return true;
    }
    if (last && style == 1) net::shutdown_send(s.get());
    auto ack = read_frame(s.get());
    if (!ack || ack->control != link::kControlAck || ack->payload != payload) return false;
    auto answer = read_frame(s.get());
    if (!answer || answer->control != link::kControlDiagnostic || answer->payload != expected_answer(payload, vin)) {
      return false;
    }
    t.bytes_checked += 12 + ack->payload.size() + answer->payload.size();
  }
  if (style == 1) {
    char b;
    if (net::recv_some(s.get(), &b, 1).status != net::Io::kClosed) return false;
  }
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: soak-client --target HOST:PORT --seconds N [--workers N] [--vin VIN]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host;
  int port = 0;
  double seconds = 0;
  int workers = 16;
  std::string vin = "WBA8E9G51GNU12345";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--target") {
      auto colon = v.rfind(':');
      if (colon == std::string::npos) return usage();
      host = v.substr(0, colon);
      port = std::atoi(v.c_str() + colon + 1);
    } else if (a == "--seconds") {
      seconds = std::atof(v.c_str());
    } else if (a == "--workers") {
      workers = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--vin") {
      vin = v;
    } else {
      return usage();
    }
  }
  auto target = net::ipv4(host, static_cast<std::uint16_t>(port));
  if (!target || port <= 0 || seconds <= 0 || vin.size() != 17) return usage();
  net::startup();
  Totals t;
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 rng(static_cast<unsigned>(w) * 7919u + 1);
      for (std::uint64_t n = 0; Clock::now() < end; ++n) {
        int style = static_cast<int>((n + static_cast<std::uint64_t>(w)) % 3);
        if (one_connection(*target, rng, 1 + static_cast<int>(rng() % 3), style, vin, t)) {
          ++t.connections;
        } else {
          ++t.faults;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("connections %llu\nconnections per second %.1f\nbytes checked %llu\nfaults %llu\n",
              static_cast<unsigned long long>(t.connections.load()), static_cast<double>(t.connections) / took,
              static_cast<unsigned long long>(t.bytes_checked.load()),
              static_cast<unsigned long long>(t.faults.load()));
  std::fflush(stdout);
  return t.faults == 0 ? 0 : 1;
}
