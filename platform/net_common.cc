// The parts of the socket seam that read the same on every OS.
#include <charconv>
#include <cstring>

#include "platform/net.h"
#include "platform/net_os.h"

namespace orv::net {

using detail::sa;
using detail::setopt;

namespace detail {

Address from_sockaddr(const sockaddr* p, std::size_t len) {
  Address a;
  if (len > sizeof a.storage) len = sizeof a.storage;
  std::memcpy(a.storage, p, len);
  a.length = static_cast<int>(len);
  return a;
}

bool set_option(socket_t s, int level, int name, const void* value, int size) {
  return ::setsockopt(s, level, name, static_cast<const char*>(value), size) == 0;
}

}  // namespace detail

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
  return detail::from_sockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

bool parse_ipv4(std::string_view text, std::array<std::uint8_t, 4>& out) {
  std::array<std::uint8_t, 4> got;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return false;
      ++p;
    }
    unsigned v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || next - p > 3 || v > 255) return false;
    got[i] = static_cast<std::uint8_t>(v);
    p = next;
  }
  if (p != end) return false;
  out = got;
  return true;
}

// Both OSes take int-sized flags (BOOL is an int).
bool set_reuse_addr(socket_t s, bool on) { return setopt(s, SOL_SOCKET, SO_REUSEADDR, int{on}); }
bool set_broadcast(socket_t s, bool on) { return setopt(s, SOL_SOCKET, SO_BROADCAST, int{on}); }
bool set_nodelay(socket_t s, bool on) { return setopt(s, IPPROTO_TCP, TCP_NODELAY, int{on}); }
bool set_buffer_sizes(socket_t s, int bytes) {
  return setopt(s, SOL_SOCKET, SO_RCVBUF, bytes) && setopt(s, SOL_SOCKET, SO_SNDBUF, bytes);
}
bool set_linger_reset(socket_t s) { return setopt(s, SOL_SOCKET, SO_LINGER, linger{1, 0}); }

BindOptions bind_options(BindRole role, Os os) {
  const bool windows = os == Os::kWindows;
  switch (role) {
    // Windows lets a same-user program bind a port held without
    // SO_EXCLUSIVEADDRUSE (with SO_REUSEADDR, even one held with nothing set),
    // and then hands it our datagrams or the tester's connections.
    case BindRole::kResponder:
    case BindRole::kWaker: return {.exclusive = windows};
    // POSIX: a restart binds past connections left in TIME_WAIT; a second
    // listener still cannot bind there.
    case BindRole::kListener: return windows ? BindOptions{.exclusive = true} : BindOptions{.reuse_addr = true};
    // Several programs may tap the same broadcast address; the responder's
    // own socket keeps the port.
    case BindRole::kBroadcastTap: return {.reuse_addr = true};
  }
  return {};
}

bool bind_to(socket_t s, const Address& a) { return ::bind(s, sa(a), static_cast<detail::socklen>(a.length)) == 0; }

bool listen_on(socket_t s, int backlog) { return ::listen(s, backlog < 0 ? SOMAXCONN : backlog) == 0; }

std::optional<Address> local_address(socket_t s) {
  sockaddr_storage ss{};
  detail::socklen len = sizeof ss;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return detail::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), static_cast<std::size_t>(len));
}

void shutdown_both(socket_t s) { ::shutdown(s, detail::kShutBoth); }
void shutdown_send(socket_t s) { ::shutdown(s, detail::kShutWrite); }
void stop_receiving(socket_t s) { ::shutdown(s, detail::kShutRead); }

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

Waker::Waker() {
  rx_ = open_udp();
  tx_ = open_udp();
  std::optional<Address> addr;
  if (rx_.valid() && tx_.valid()) prepare_bind(rx_.get(), BindRole::kWaker);
  if (rx_.valid() && tx_.valid() && bind_to(rx_.get(), *ipv4("127.0.0.1", 0))) addr = local_address(rx_.get());
  if (!addr || !connect_to(tx_.get(), *addr, -1) || !detail::set_nonblocking(rx_.get(), true)) rx_.close();
}

void Waker::notify() {
  char b = 1;
  send_all(tx_.get(), &b, 1);
}

void Waker::drain() {
  char b[64];
  while (recv_some(rx_.get(), b, sizeof b).status == Io::kOk) {
  }
}

}  // namespace orv::net
