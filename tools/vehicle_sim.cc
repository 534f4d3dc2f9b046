// Plays the remote server: a vehicle gateway that acknowledges each
// diagnostic request and answers it in a separate write ~20 ms later. With
// --announce it is also found as a car is: it answers identification
// requests on UDP 6811 of its address, broadcasts included.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/link_frames.h"
#include "link/link_state.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace {

using orv::link::Bytes;
namespace net = orv::net;

// Bounds the buffer that serve allocates on the word of a header: 1 << 20 is 1,048,576 bytes.
constexpr std::uint32_t kMaxPayload = 1u << 20;
using orv::link::kControlAck;
using orv::link::kControlDiagnostic;

// Knows one request, 22 F1 90, and answers it with 62 F1 90 and the VIN, 20 bytes for a
// 17-character one. Anything else gets a negative response naming its service: 10 03 becomes 7F 10
// 11. uds must not be empty, since uds[0] is read; serve sees to that.
Bytes answer(const Bytes& uds, const std::string& vin) {
  if (uds.size() == 3 && uds[0] == 0x22 && uds[1] == 0xF1 && uds[2] == 0x90) {
    Bytes r{0x62, 0xF1, 0x90};
    r.insert(r.end(), vin.begin(), vin.end());
    return r;
  }
  return {0x7F, uds[0], 0x11};  // serviceNotSupported
}

void serve(net::Socket s, std::string vin) {
  // Without this the second small write, the reply, could be held back until the peer has
  // acknowledged the first.
  net::set_nodelay(s.get(), true);
  for (;;) {
    std::uint8_t head[6];
    if (!net::recv_exact(s.get(), head, 6)) return;
    auto h = *orv::link::read_header(head);
    if (h.length > kMaxPayload) return;  // oversized: drop this connection only
    Bytes payload(h.length);
    if (!net::recv_exact(s.get(), payload.data(), payload.size())) return;
    // Tested only after the payload has been read, so that the next pass starts at a header and
    // not inside a skipped frame.
    if (h.control != kControlDiagnostic) continue;
    if (payload.size() < 3) return;  // no addresses or no service: malformed
    Bytes ack = orv::link::make_frame(kControlAck, payload);
    if (net::send_all(s.get(), ack.data(), ack.size()).status != net::Io::kOk) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The two address bytes change places: a request whose payload starts F4 10 is answered with
    // 10 F4.
    Bytes reply{payload[1], payload[0]};
    Bytes uds = answer(Bytes(payload.begin() + 2, payload.end()), vin);
    reply.insert(reply.end(), uds.begin(), uds.end());
    Bytes frame = orv::link::make_frame(kControlDiagnostic, reply);
    if (net::send_all(s.get(), frame.data(), frame.size()).status != net::Io::kOk) return;
  }
}

// Answers every identification request with the announcement, from the
// unicast socket so that the answer leaves from ADDR:6811.
void announce(const std::string& ip, const std::string& vin) {
  net::Socket sock = net::open_udp();
  // A failed bind ends just this thread; the TCP side goes on without announcements. main has
  // already parsed ip, so the address can be dereferenced.
  if (!net::bind_to(sock.get(), *net::ipv4(ip, orv::link::kDiscoveryPort))) {
    std::fprintf(stderr, "vehicle-sim: cannot bind UDP %s:%d: %s\n", ip.c_str(), orv::link::kDiscoveryPort,
                 net::last_error_text().c_str());
    std::fflush(stderr);
    return;
  }
  net::BroadcastTap tap = net::open_broadcast_tap(ip, orv::link::kDiscoveryPort);
  // The unicast socket has index 0 and the tap's sockets follow, so the index from wait_readable
  // tells below which way to read.
  std::vector<net::socket_t> watch{sock.get()};
  for (auto& t : tap.sockets) watch.push_back(t.get());
  const Bytes announcement = *orv::link::build_announcement(vin);
  std::uint8_t buf[2048];
  for (;;) {
    int ready = net::wait_readable(watch.data(), watch.size(), -1);
    if (ready < 0) continue;
    net::Address from;
    auto r = ready == 0 ? net::recv_from(sock.get(), buf, sizeof buf, &from)
                        : net::recv_from_tap(tap, watch[static_cast<std::size_t>(ready)], buf, sizeof buf, &from);
    if (r.status != net::Io::kOk || !orv::link::is_identification_request(std::span(buf, r.bytes))) continue;
    net::send_to(sock.get(), announcement.data(), announcement.size(), from);
  }
}

int usage() {
  std::fprintf(stderr, "usage: vehicle-sim --port P [--vin VIN] [--bind ADDR] [--announce]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  orv::sig::prepare_for_termination();
  // Out of range, so leaving out --port ends in the usage text.
  int port = -1;
  std::string vin = "WBA8E9G51GNU12345";
  std::string bind_ip = "127.0.0.1";
  bool answer_identification = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--announce") {
      answer_identification = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--port") {
      port = std::atoi(v.c_str());
    } else if (a == "--vin") {
      vin = v;
    } else if (a == "--bind") {
      bind_ip = v;
    } else {
      return usage();
    }
  }
  auto addr = net::ipv4(bind_ip, static_cast<std::uint16_t>(port));
  // The int is tested, not the 16-bit value above: 65537 would have been cut to 1 there.
  if (port < 1 || port > 65535 || vin.size() != 17 || !addr) return usage();
  net::startup();
  net::Socket listener = net::open_tcp();
  net::set_reuse_addr(listener.get(), true);
  if (!net::bind_to(listener.get(), *addr) || !net::listen_on(listener.get(), 64)) {
    std::fprintf(stderr, "vehicle-sim: cannot listen on %s: %s\n", addr->to_string().c_str(),
                 net::last_error_text().c_str());
    return 1;
  }
  if (answer_identification) orv::platform::start_detached([bind_ip, vin] { announce(bind_ip, vin); });
  std::printf("vehicle-sim listening on %s, VIN %s\n", addr->to_string().c_str(), vin.c_str());
  std::fflush(stdout);
  // Capturing by reference holds because main does not return from here on: it ends in _Exit, with
  // listener and vin still alive.
  orv::platform::start_detached([&] {
    for (;;) {
      // A shared_ptr keeps the lambda below copyable while it owns the socket, and each connection
      // gets its own.
      auto c = std::make_shared<net::Socket>();
      net::Address peer;
      net::Io io = net::accept_one(listener.get(), c.get(), &peer);
      if (io == net::Io::kOk) {
        // Tests count the connections that reach the vehicle.
        std::printf("connection from %s\n", peer.to_string().c_str());
        std::fflush(stdout);
        orv::platform::start_detached([c, vin] { serve(std::move(*c), vin); });
      } else if (io == net::Io::kError) {
        return;
      }
    }
  });
  orv::sig::wait_for_termination();
  // _Exit runs no destructors and need not flush stdio, so this is done first; the detached
  // threads may still be using main's locals.
  std::fflush(stdout);
  std::_Exit(0);
}
