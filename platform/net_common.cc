// The parts of the socket seam that read the same on every OS.
#include <cstring>

#include "platform/net.h"
#include "platform/net_os.h"

namespace orv::net {
namespace {
const sockaddr* sa(const Address& a) { return reinterpret_cast<const sockaddr*>(a.storage); }
}  // namespace

int Address::family() const {
  if (length == 0) return 0;
  int f = sa(*this)->sa_family;
  return f == AF_INET ? 4 : f == AF_INET6 ? 6 : 0;
}

std::string Address::ip() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family() == 4) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(storage)->sin_addr, buf, sizeof buf);
  } else if (family() == 6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(storage)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

std::uint16_t Address::port() const {
  if (family() == 4) return ntohs(reinterpret_cast<const sockaddr_in*>(storage)->sin_port);
  if (family() == 6) return ntohs(reinterpret_cast<const sockaddr_in6*>(storage)->sin6_port);
  return 0;
}

std::string Address::to_string() const {
  if (family() == 6) return "[" + ip() + "]:" + std::to_string(port());
  return ip() + ":" + std::to_string(port());
}

std::optional<Address> ipv4(const std::string& ip, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &in.sin_addr) != 1) return std::nullopt;
  Address a;
  std::memcpy(a.storage, &in, sizeof in);
  a.length = sizeof in;
  return a;
}

bool recv_exact(socket_t s, void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    IoResult r = recv_some(s, p, len);
    if (r.status != Io::kOk) return false;
    p += r.bytes;
    len -= r.bytes;
  }
  return true;
}

}  // namespace orv::net
