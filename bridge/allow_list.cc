/*
 * Turns dotted addresses and networks into 32-bit numbers, so that membership takes one mask and
 * one comparison. Text is parsed into a Cidr whose host bits are already cleared, and contains()
 * relies on that. allowed() refuses a peer whose text does not parse, and an empty list admits
 * nobody.
 */
#include "bridge/allow_list.h"

#include <array>
#include <charconv>

#include "link/tap.h"

namespace orv::bridge {
namespace {

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; 12 gives
// 0xFFF00000.
Ipv4 mask_of(int prefix) { return prefix <= 0 ? 0 : ~Ipv4{0} << (32 - prefix); }

}  // namespace

std::optional<Ipv4> parse_ip(std::string_view text) {
  std::array<std::uint8_t, 4> b{};
  if (!link::parse_ipv4(text, b)) return std::nullopt;
  return (Ipv4{b[0]} << 24) | (Ipv4{b[1]} << 16) | (Ipv4{b[2]} << 8) | b[3];
}

std::string ip_text(Ipv4 ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

std::optional<Cidr> parse_cidr(std::string_view text) {
  const auto slash = text.find('/');
  auto ip = parse_ip(text.substr(0, slash));
  if (!ip) return std::nullopt;
  Cidr c;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    int prefix = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // from_chars stops at the first character it cannot use, so the end check is what refuses
    // "8x".
    if (ec != std::errc() || end != digits.data() + digits.size() || prefix < 0 || prefix > 32) return std::nullopt;
    c.prefix = prefix;
  }
  c.network = *ip & mask_of(c.prefix);
  return c;
}

std::string cidr_text(const Cidr& c) { return ip_text(c.network) + "/" + std::to_string(c.prefix); }

// Only ip is masked, so a Cidr filled in by hand with host bits set would match nothing.
bool contains(const Cidr& c, Ipv4 ip) { return (ip & mask_of(c.prefix)) == c.network; }

std::vector<Cidr> default_allowed() {
  std::vector<Cidr> out;
  for (const char* text :
       {"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "169.254.0.0/16"}) {
    out.push_back(*parse_cidr(text));
  }
  return out;
}

bool allowed(const std::vector<Cidr>& list, std::string_view ip) {
  auto a = parse_ip(ip);
  if (!a) return false;
  for (const Cidr& c : list) {
    if (contains(c, *a)) return true;
  }
  return false;
}

std::string list_text(const std::vector<Cidr>& list) {
  std::string out;
  for (const Cidr& c : list) out += (out.empty() ? "" : ", ") + cidr_text(c);
  return out;
}

}  // namespace orv::bridge
