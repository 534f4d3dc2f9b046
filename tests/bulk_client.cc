// Sends large diagnostic frames through a relay to vehicle-sim, which
// acknowledges each with the same payload, and checks that every byte comes
// back as it was sent: a transfer both ways, byte for byte.
//   bulk-client --connect ADDR:PORT --mib N
// Exits 0 when all came back unchanged.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/link_frames.h"
#include "platform/net.h"

namespace {

namespace net = orv::net;
using orv::link::Bytes;

constexpr std::size_t kPayload = 1u << 20;  // vehicle-sim's largest

Bytes payload(unsigned seed) {
  std::mt19937 rng(seed);
  Bytes p(kPayload);
  for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  p[0] = 0xF4;  // tester to vehicle
  p[1] = 0x10;
  p[2] = 0x31;  // a service vehicle-sim refuses, after acknowledging it
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::string target;
  int mib = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--connect") target = argv[i + 1];
    if (a == "--mib") mib = std::atoi(argv[i + 1]);
  }
  const auto colon = target.rfind(':');
  auto addr = colon == std::string::npos ? std::nullopt
                                         : net::ipv4(target.substr(0, colon),
                                                     static_cast<std::uint16_t>(std::atoi(target.c_str() + colon + 1)));
  if (!addr || mib < 1) {
    std::fprintf(stderr, "usage: bulk-client --connect ADDR:PORT --mib N\n");
    return 2;
  }
  net::startup();
  net::Socket s = net::open_tcp();
  if (!net::connect_to(s.get(), *addr, 5000)) {
    std::printf("cannot connect to %s: %s\n", target.c_str(), net::last_error_text().c_str());
    return 1;
  }
  net::set_recv_timeout(s.get(), 10000);
  std::uint64_t up = 0;
  std::thread writer([&] {
    for (int i = 0; i < mib; ++i) {
      Bytes frame = orv::link::make_frame(orv::link::kControlDiagnostic, payload(static_cast<unsigned>(i)));
      if (net::send_all(s.get(), frame.data(), frame.size()).status != net::Io::kOk) return;
      up += frame.size();
    }
  });
  Bytes buf;
  std::uint64_t down = 0;
  int acked = 0, answered = 0;
  bool same = true;
  std::vector<std::uint8_t> chunk(1 << 16);
  while (answered < mib && same) {
    while (auto f = orv::link::take_frame(buf)) {
      if (f->control == orv::link::kControlAck) {
        same = same && f->payload == payload(static_cast<unsigned>(acked));
        ++acked;
      } else {
        same = same && f->payload == Bytes{0x10, 0xF4, 0x7F, 0x31, 0x11};
        ++answered;
      }
    }
    if (answered == mib) break;
    auto r = net::recv_some(s.get(), chunk.data(), chunk.size());
    if (r.status != net::Io::kOk) break;
    down += r.bytes;
    buf.insert(buf.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(r.bytes));
  }
  writer.join();
  const bool ok = same && acked == mib && answered == mib && buf.empty();
  std::printf("bulk: %llu bytes up, %llu bytes down, %d of %d frames echoed: %s\n", static_cast<unsigned long long>(up),
              static_cast<unsigned long long>(down), acked, mib, ok ? "all as sent" : "NOT as sent");
  return ok ? 0 : 1;
}
