// Who may connect to the bridge. The vehicle's diagnostic port can reprogram
// the car, so by default only addresses that cannot come straight from the
// internet are let in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::bridge {

// An IPv4 address as a number, most significant byte first.
using Ipv4 = std::uint32_t;

// "a.b.c.d" with each part 0..255; absent for anything else.
std::optional<Ipv4> parse_ip(std::string_view text);
std::string ip_text(Ipv4 ip);

// A network: its address and the length of its prefix, 0..32.
struct Cidr {
  Ipv4 network = 0;
  int prefix = 32;
  bool operator==(const Cidr&) const = default;
};

// "a.b.c.d/n", or a bare address for that one address. Bits beyond the
// prefix are dropped ("192.168.1.7/24" is 192.168.1.0/24).
std::optional<Cidr> parse_cidr(std::string_view text);
std::string cidr_text(const Cidr& c);
bool contains(const Cidr& c, Ipv4 ip);

// Loopback, the private ranges, the shared range of VPN overlays and
// link-local.
std::vector<Cidr> default_allowed();

// Whether `ip` (dotted text, as a connection's peer gives it) is in `list`.
// Text that is no IPv4 address is never allowed.
bool allowed(const std::vector<Cidr>& list, std::string_view ip);

// "a, b, c" for a log line.
std::string list_text(const std::vector<Cidr>& list);

}  // namespace orv::bridge
