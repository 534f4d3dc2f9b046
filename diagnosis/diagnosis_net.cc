#include "diagnosis/diagnosis_net.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "link/link_frames.h"
#include "platform/net.h"

namespace orv::diagnosis {
namespace {

constexpr int kMaxReceiveErrors = 8;

std::optional<std::uint32_t> parse_ipv4(const std::string& ip) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = part < 3 ? ip.find('.', at) : ip.size();
    if (end == std::string::npos || end == at || end - at > 3) return std::nullopt;
    int n = 0;
    for (std::size_t i = at; i < end; ++i) {
      if (ip[i] < '0' || ip[i] > '9') return std::nullopt;
      n = n * 10 + (ip[i] - '0');
    }
    if (n > 255) return std::nullopt;
    value = value << 8 | static_cast<std::uint32_t>(n);
    at = end + 1;
  }
  return value;
}

std::string dotted(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." + std::to_string(v >> 8 & 255) + "." +
         std::to_string(v & 255);
}

double steady_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A UDP socket bound to `local_ip` with broadcast allowed; why not, when it
// cannot be had.
std::optional<std::string> open_probe_socket(const std::string& local_ip, net::Socket& sock) {
  auto local = net::ipv4(local_ip, 0);
  if (!local) return "not an IPv4 address: " + local_ip;
  sock = net::open_udp();
  if (!sock.valid()) return net::last_error_text();
  if (!net::bind_to(sock.get(), *local)) return "bind " + local_ip + ": " + net::last_error_text();
  if (!net::set_broadcast(sock.get(), true)) return "SO_BROADCAST: " + net::last_error_text();
  return std::nullopt;
}

// Sends the identification request to every target; the last failure's
// reason when it reached none.
std::optional<std::string> send_requests(net::socket_t sock, const DiscoveryProbe& probe) {
  const link::Bytes request = link::identification_request();
  int sent = 0;
  std::string send_error;
  for (const std::string& target : probe.targets) {
    auto to = net::ipv4(target, probe.port);
    if (!to) {
      send_error = "not an IPv4 address: " + target;
      continue;
    }
    if (net::send_to(sock, request.data(), request.size(), *to).status == net::Io::kOk) {
      ++sent;
    } else {
      send_error = "send to " + to->to_string() + ": " + net::last_error_text();
    }
  }
  if (sent > 0) return std::nullopt;
  return send_error.empty() ? "no address to send to" : send_error;
}

// The announcements that come back within `wait_ms`, each sender with each
// VIN once, in the order they came.
std::vector<Announcement> gather_answers(net::socket_t sock, int wait_ms) {
  std::vector<Announcement> answers;
  const double deadline = steady_ms() + wait_ms;
  std::uint8_t buf[4096];
  int errors = 0;
  for (;;) {
    double left = deadline - steady_ms();
    if (left < 1) break;
    // A time-out of 0 would mean "wait for ever" to the socket.
    net::set_recv_timeout(sock, std::max(1, static_cast<int>(left)));
    net::Address from;
    net::IoResult r = net::recv_from(sock, buf, sizeof buf, &from);
    if (r.status == net::Io::kTimeout) break;
    // Windows reports an ICMP port-unreachable from an earlier send as a
    // reset on the next receive; it is no answer, so keep listening.
    if (r.status != net::Io::kOk) {
      if (++errors > kMaxReceiveErrors) break;
      continue;
    }
    auto announced = link::parse_announcement(std::span(buf, r.bytes));
    auto vin = announced ? std::optional(announced->vin) : std::nullopt;
    if (!vin) continue;
    Announcement a{from.to_string(), *vin};
    bool seen = std::any_of(answers.begin(), answers.end(),
                            [&](const Announcement& b) { return b.from == a.from && b.vin == a.vin; });
    if (!seen) answers.push_back(std::move(a));
  }
  return answers;
}

}  // namespace

std::vector<std::string> discovery_targets(const std::string& local_ip, std::optional<int> prefix_length) {
  std::vector<std::string> out;
  if (auto ip = parse_ipv4(local_ip)) {
    // A loopback address reaches no network: its /8 broadcast stays on this
    // machine, and the limited broadcast would leave by another interface.
    if ((*ip >> 24) == 127) return {"127.255.255.255"};
    std::optional<int> prefix = prefix_length;
    if (!prefix && (*ip >> 16) == 0xa9fe) prefix = 16;  // 169.254.0.0/16, link-local
    // /31 and /32 have no broadcast address of their own.
    if (prefix && *prefix >= 1 && *prefix <= 30) {
      std::uint32_t host_bits = 0xffffffffu >> *prefix;
      out.push_back(dotted(*ip | host_bits));
    }
  }
  if (std::find(out.begin(), out.end(), kLimitedBroadcast) == out.end()) out.push_back(kLimitedBroadcast);
  return out;
}

DiscoveryResult probe_discovery(const DiscoveryProbe& probe) {
  DiscoveryResult result;
  net::startup();
  net::Socket sock;
  if (auto error = open_probe_socket(probe.local_ip, sock)) {
    result.error = std::move(error);
    return result;
  }
  if (auto error = send_requests(sock.get(), probe)) {
    result.error = std::move(error);
    return result;
  }
  result.answers = gather_answers(sock.get(), probe.wait_ms);
  return result;
}

ConnectTiming time_connect(const std::string& server, int port, const ConnectTimerOptions& options) {
  ConnectTiming timing;
  auto now = options.now_ms ? options.now_ms : steady_ms;
  net::startup();
  net::Resolved resolved = net::resolve(server, std::to_string(port), net::Family::kIPv4);
  if (resolved.addresses.empty()) {
    timing.error = resolved.error.empty() ? "no IPv4 address for " + server : resolved.error;
    return timing;
  }
  const net::Address& address = resolved.addresses.front();
  const double start = now();
  for (int i = 0; i < options.attempts; ++i) {
    if (i > 0 && now() - start + options.limit_ms > options.budget_ms) break;
    ++timing.attempts;
    net::Socket s = net::open_tcp();
    if (!s.valid()) {
      timing.error = net::last_error_text();
      continue;
    }
    const double t0 = now();
    bool ok = net::connect_to(s.get(), address, options.limit_ms);
    const double t1 = now();
    if (ok) {
      timing.connect_ms.push_back(t1 - t0);
    } else {
      timing.error = net::last_error_text();
      // A connect that ran into the limit will do so again.
      if (t1 - t0 >= options.limit_ms) break;
    }
  }
  return timing;
}

}  // namespace orv::diagnosis
