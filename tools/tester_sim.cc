// Plays the diagnostic tester: finds the vehicle on UDP 6811, then reads its
// VIN over TCP 6801. Exits 0 only when both VINs are found and equal.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "link/link_frames.h"
#include "platform/net.h"

namespace {

using orv::link::Bytes;
namespace net = orv::net;

// Each of the three tries sends one request and reads at most one datagram, so a timeout or a
// reply that is no announcement uses up the try and the request goes out again.
std::optional<std::string> discover(const std::string& local, const std::string& target) {
  net::Socket s = net::open_udp();
  net::set_broadcast(s.get(), true);
  net::bind_to(s.get(), *net::ipv4("0.0.0.0", 0));
  net::set_recv_timeout(s.get(), 1000);
  // A bare six-byte header: four bytes of length, zero here as no payload follows, then the
  // control word 0x0011.
  const Bytes request = orv::link::from_hex("00 00 00 00 00 11");
  auto to = net::ipv4(target, 6811);
  for (int attempt = 0; attempt < 3; ++attempt) {
    net::send_to(s.get(), request.data(), request.size(), *to);
    Bytes reply(4096);
    net::Address from;
    auto r = net::recv_from(s.get(), reply.data(), reply.size(), &from);
    if (r.status != net::Io::kOk) continue;
    reply.resize(r.bytes);
    auto h = orv::link::read_header(reply);
    // The header is tested before it is dereferenced, and the exact size before the last 17 bytes
    // are cut off as the VIN.
    if (!h || h->control != orv::link::kControlAnnouncement || reply.size() != orv::link::kAnnouncementSize) continue;
    std::string vin(reply.end() - 17, reply.end());
    std::printf("announcement from %s (%zu bytes): VIN %s\n", from.to_string().c_str(), reply.size(), vin.c_str());
    if (from.ip() != local) std::printf("note: answered from %s, not %s\n", from.ip().c_str(), local.c_str());
    return vin;
  }
  std::printf("no announcement from %s:6811\n", target.c_str());
  return std::nullopt;
}

// TCP keeps no frame boundaries, so reads collect in buf until take_frame can cut a whole frame
// from it; bytes of an unfinished frame wait there for the next read.
std::optional<std::string> read_vin(const std::string& local) {
  net::Socket s = net::open_tcp();
  if (!net::connect_to(s.get(), *net::ipv4(local, 6801), 5000)) {
    std::printf("cannot connect to %s:6801: %s\n", local.c_str(), net::last_error_text().c_str());
    return std::nullopt;
  }
  net::set_nodelay(s.get(), true);
  net::set_recv_timeout(s.get(), 5000);
  Bytes req = orv::link::vin_read_request();
  net::send_all(s.get(), req.data(), req.size());
  Bytes buf;
  std::uint8_t chunk[4096];
  for (;;) {
    // Take whole frames off the front; skip the gateway's acknowledgement.
    while (auto f = orv::link::take_frame(buf)) {
      if (f->control != orv::link::kControlDiagnostic) continue;
      auto vin = orv::link::find_vin(f->payload);
      std::printf("response via relay: %s\n", orv::link::to_hex(f->payload).c_str());
      if (vin) std::printf("VIN via relay: %s\n", vin->c_str());
      // The first diagnostic frame settles the result: when it holds no VIN, as with a negative
      // response, the function returns empty without reading on.
      return vin;
    }
    auto r = net::recv_some(s.get(), chunk, sizeof chunk);
    if (r.status != net::Io::kOk) {
      std::printf("no VIN response through %s:6801\n", local.c_str());
      return std::nullopt;
    }
    buf.insert(buf.end(), chunk, chunk + r.bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string local;
  std::string target;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--local") {
      local = argv[i + 1];
    } else if (a == "--broadcast") {
      target = argv[i + 1];
    } else {
      // An unknown option empties local, which the check below turns into the usage text.
      local.clear();
      break;
    }
  }
  // Options come in pairs after the program name, so argc must be odd: "--local" without its value
  // gives argc 2 and is refused.
  if (local.empty() || argc % 2 == 0 || !net::ipv4(local, 0) || (!target.empty() && !net::ipv4(target, 0))) {
    std::fprintf(stderr, "usage: tester-sim --local ADDR [--broadcast BCAST]\n");
    return 2;
  }
  net::startup();
  auto announced = discover(local, target.empty() ? local : target);
  auto relayed = read_vin(local);
  bool ok = announced && relayed && *announced == *relayed;
  std::printf("%s\n", ok ? "OK: the vehicle answers with the same VIN both ways" : "FAILED");
  return ok ? 0 : 1;
}
