/*
 * Finds vehicles by broadcasting an identification request over UDP and gathering the
 * announcements that come back. plan_probes() turns the interface list into one probe per IPv4
 * address, and notes what was left out and why. ask() then sends every probe's request before it
 * reads any answer, so all probes share one waiting time. A probe that cannot send becomes a
 * failure text and does not stop the others. The optional tap is shown the datagrams in both
 * directions.
 */
#include "bridge/discovery.h"

#include <array>
#include <chrono>

#include "bridge/allow_list.h"
#include "link/link_frames.h"
#include "platform/net.h"

namespace orv::bridge {
namespace {

constexpr const char* kLimitedBroadcast = "255.255.255.255";
constexpr std::size_t kDatagramBuffer = 4096;

link::Endpoint endpoint(const std::string& ip, std::uint16_t port) {
  link::Endpoint e;
  link::parse_ipv4(ip, e.ip);
  e.port = port;
  return e;
}

link::Endpoint endpoint(const std::optional<net::Address>& a) {
  return a ? endpoint(a->ip(), a->port()) : link::Endpoint{};
}

// Each address gets its own probe, aimed at the limited broadcast and at its subnet's own. The
// second is dropped when it is the same address, as with prefix 0. The "not connected" mark can
// only appear for an interface asked by name, since plan_probes() otherwise filters out those that
// are down.
void add_probes(ProbePlan& plan, const net::Interface& i) {
  for (const net::InterfaceAddress& a : i.ipv4) {
    Probe p;
    p.interface = i.name;
    p.local_ip = a.ip;
    p.targets.push_back(kLimitedBroadcast);
    if (auto b = subnet_broadcast(a.ip, a.prefix); b && *b != kLimitedBroadcast) p.targets.push_back(*b);
    plan.probes.push_back(std::move(p));
    plan.asked.push_back(i.name + " " + a.ip + "/" + std::to_string(a.prefix) + (i.up ? "" : "（未连接）"));
  }
}

// Why an interface is left out when none is named; empty when it is asked.
std::string left_out(const net::Interface& i) {
  // The first reason that applies wins. plan_probes() compares against this exact word to leave
  // loopback out of its notes, so change both together.
  if (i.loopback) return "loopback";
  if (!i.up) return "未连接";
  if (!i.broadcast) return "不支持广播";
  if (i.ipv4.empty()) return "没有 IPv4 地址";
  return "";
}

}  // namespace

std::optional<std::string> subnet_broadcast(std::string_view ip, int prefix) {
  auto a = parse_ip(ip);
  // A /31 or /32 has no separate broadcast address. The limit also keeps the shift below 32 bits.
  if (!a || prefix < 0 || prefix > 30) return std::nullopt;
  return ip_text(*a | (~Ipv4{0} >> prefix));
}

ProbePlan plan_probes(const std::vector<net::Interface>& interfaces, std::string_view only) {
  ProbePlan plan;
  for (const net::Interface& i : interfaces) {
    if (!only.empty()) {
      // A named interface skips the left_out() checks, so even loopback or one that is down is
      // asked.
      if (i.name != only) continue;
      if (i.ipv4.empty()) plan.not_asked.push_back(i.name + "（没有 IPv4 地址）");
      add_probes(plan, i);
      continue;
    }
    std::string why = left_out(i);
    if (why.empty()) {
      add_probes(plan, i);
    } else if (why != "loopback") {
      plan.not_asked.push_back(i.name + "（" + why + "）");
    }
  }
  return plan;
}

// The result points into `interfaces` and is valid only while that vector is unchanged.
const net::Interface* find_interface(const std::vector<net::Interface>& interfaces, std::string_view name) {
  for (const net::Interface& i : interfaces) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

std::string interface_names(const std::vector<net::Interface>& interfaces) {
  std::string out;
  for (const net::Interface& i : interfaces) out += (out.empty() ? "" : ", ") + i.name;
  return out;
}

namespace {

// A probe whose request went out, waiting for answers.
struct Sent {
  // Points into the vector given to ask(), which must outlive this.
  const Probe* probe;
  net::Socket sock;
  link::Endpoint here;
};

// Sends each probe's request to its targets; those that cannot send any go to `failures`.
std::vector<Sent> send_requests(const std::vector<Probe>& probes, std::uint16_t port, link::Tap* tap,
                                std::vector<std::string>& failures) {
  std::vector<Sent> sent;
  const link::Bytes request = link::identification_request();
  for (const Probe& p : probes) {
    net::Socket s = net::open_udp(4);
    // Port 0 lets the system pick a free one; `here` is read after the bind to learn which.
    auto local = net::ipv4(p.local_ip, 0);
    if (!s.valid() || !local || !net::bind_to(s.get(), *local)) {
      failures.push_back(p.interface + " " + p.local_ip + ": " + net::last_error_text());
      continue;
    }
    // Sockets refuse to send to a broadcast address until this is set.
    net::set_broadcast(s.get(), true);
    const link::Endpoint here = endpoint(net::local_address(s.get()));
    // One target reached is enough for the probe to count as sent. Otherwise only the last
    // target's error is reported.
    std::string error;
    bool any = false;
    for (const std::string& t : p.targets) {
      auto to = net::ipv4(t, port);
      if (to && net::send_to(s.get(), request.data(), request.size(), *to).status == net::Io::kOk) {
        any = true;
        if (tap) tap->datagram(here, endpoint(t, port), request);
      } else {
        error = net::last_error_text();
      }
    }
    if (any) {
      sent.push_back({&p, std::move(s), here});
    } else {
      failures.push_back(p.interface + " " + p.local_ip + ": " + error);
    }
  }
  return sent;
}

// Reads answers on the probes' sockets until `wait_ms` have passed.
void collect_answers(const std::vector<Sent>& sent, int wait_ms, link::Tap* tap, std::vector<Answer>& answers) {
  // Fixed once, so a stream of datagrams cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::vector<net::socket_t> watch;
  // Runs parallel to `watch`: the index from wait_readable() serves both, so entries must be
  // erased from both together.
  std::vector<const Sent*> which;  // the probe behind each watched socket
  for (const Sent& s : sent) {
    watch.push_back(s.sock.get());
    which.push_back(&s);
  }
  std::array<std::uint8_t, kDatagramBuffer> buf;
  // With nothing sent, or every socket broken, this ends at once instead of sitting out the wait.
  while (!watch.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = net::wait_readable(watch.data(), watch.size(), static_cast<int>(left.count()));
    if (ready < 0) break;
    const Sent& o = *which[static_cast<std::size_t>(ready)];
    net::Address from;
    net::IoResult r = net::recv_from(o.sock.get(), buf.data(), buf.size(), &from);
    if (r.status == net::Io::kOk) {
      const std::span<const std::uint8_t> d(buf.data(), r.bytes);
      // Shown to the tap before parsing, so datagrams that are no announcement are traced too.
      if (tap) tap->datagram(endpoint(std::optional(from)), o.here, d);
      // Answers are not merged: a vehicle that replies to both broadcasts, or on two interfaces,
      // is listed each time.
      if (auto a = link::parse_announcement(d)) {
        answers.push_back({a->vin, from.ip(), o.probe->interface, o.probe->local_ip, a->diagnostic_address, a->mac});
      }
    } else if (r.status == net::Io::kError) {
      // A socket that is broken has nothing more to say; the others go on.
      watch.erase(watch.begin() + ready);
      which.erase(which.begin() + ready);
    }
  }
}

}  // namespace

Asked ask(const std::vector<Probe>& probes, std::uint16_t port, int wait_ms, link::Tap* tap) {
  Asked out;
  const std::vector<Sent> sent = send_requests(probes, port, tap, out.failures);
  collect_answers(sent, wait_ms, tap, out.answers);
  return out;
}

}  // namespace orv::bridge
