#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net.h"
#include "platform/net_os.h"
#include "platform/posix_retry.h"

namespace orv::net {

using detail::from_sockaddr;
using detail::sa;
using detail::setopt;
using posix::retry_eintr;

namespace {

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// Errors that concern one datagram (or an ICMP report about an earlier one),
// not the socket.
bool datagram_only(int e) {
  switch (e) {
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EMSGSIZE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO: return true;
    default: return false;
  }
}

Io datagram_error(int e) { return would_block(e) ? Io::kTimeout : datagram_only(e) ? Io::kDropped : Io::kError; }

bool set_timeout(socket_t s, int name, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return setopt(s, SOL_SOCKET, name, tv);
}

}  // namespace

namespace detail {
bool set_nonblocking(socket_t s, bool on) {
  int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}
}  // namespace detail

bool startup() { return true; }

std::string last_error_text() {
  int e = errno;
  return "[Errno " + std::to_string(e) + "] " + std::strerror(e);
}

void Socket::close() {
  if (s_ != kInvalidSocket) {
    ::close(s_);  // never retried: the descriptor is gone even when close reports EINTR
    s_ = kInvalidSocket;
  }
}

Resolved resolve(const std::string& host, const std::string& port, Family family) {
  Resolved r;
  addrinfo hints{};
  hints.ai_family = family == Family::kIPv4 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    r.error = rc == EAI_SYSTEM ? last_error_text() : "[Errno " + std::to_string(rc) + "] " + gai_strerror(rc);
    return r;
  }
  for (addrinfo* p = list; p; p = p->ai_next) {
    r.addresses.push_back(from_sockaddr(p->ai_addr, p->ai_addrlen));
  }
  ::freeaddrinfo(list);
  return r;
}

Socket open_udp(int family) {
  return Socket(::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
}

Socket open_tcp(int family) {
  return Socket(::socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

Socket open_raw_udp() { return Socket(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP)); }

bool prepare_bind(socket_t s, BindRole role) {
  const BindOptions o = bind_options(role, Os::kPosix);
  return !o.reuse_addr || set_reuse_addr(s, true);
}

std::optional<BindOptions> bind_options_of(socket_t s) {
  int reuse = 0;
  socklen_t len = sizeof reuse;
  if (::getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, &len) != 0) return std::nullopt;
  return BindOptions{.reuse_addr = reuse != 0};
}

bool last_error_address_in_use() { return errno == EADDRINUSE; }

bool set_recv_timeout(socket_t s, int ms) { return set_timeout(s, SO_RCVTIMEO, ms); }
bool set_send_timeout(socket_t s, int ms) { return set_timeout(s, SO_SNDTIMEO, ms); }

namespace {
// Waits for a connect under way to finish; its outcome from SO_ERROR.
int finish_connect(socket_t s, int timeout_ms) {
  pollfd p{s, POLLOUT, 0};
  int rc = retry_eintr([&] { return ::poll(&p, 1, timeout_ms); });
  if (rc == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  if (rc < 0) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err) errno = err;
  return err == 0 ? 0 : -1;
}
}  // namespace

bool connect_to(socket_t s, const Address& a, int timeout_ms) {
  if (timeout_ms < 0) {
    // A blocking connect cut short by a signal goes on by itself; it must
    // not be started again, only waited for.
    int rc = ::connect(s, sa(a), static_cast<socklen_t>(a.length));
    if (rc != 0 && errno == EINTR) rc = finish_connect(s, -1);
    return rc == 0;
  }
  int flags = ::fcntl(s, F_GETFL, 0);
  ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(s, sa(a), static_cast<socklen_t>(a.length));
  if (rc != 0 && errno == EINPROGRESS) rc = finish_connect(s, timeout_ms);
  int saved = errno;
  ::fcntl(s, F_SETFL, flags);
  errno = saved;
  return rc == 0;
}

IoResult recv_some(socket_t s, void* buf, std::size_t len) {
  ssize_t n = retry_eintr([&] { return ::recv(s, buf, len, 0); });
  if (n > 0) return {Io::kOk, static_cast<std::size_t>(n)};
  if (n == 0) return {Io::kClosed, 0};
  return {would_block(errno) ? Io::kTimeout : Io::kError, 0};
}

IoResult send_all(socket_t s, const void* buf, std::size_t len) {
  const char* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = retry_eintr([&] { return ::send(s, p + done, len - done, MSG_NOSIGNAL); });
    if (n < 0) return {would_block(errno) ? Io::kTimeout : Io::kError, done};
    done += static_cast<std::size_t>(n);
  }
  return {Io::kOk, done};
}

IoResult recv_from(socket_t s, void* buf, std::size_t len, Address* from) {
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  ssize_t n = retry_eintr([&] { return ::recvfrom(s, buf, len, 0, reinterpret_cast<sockaddr*>(&ss), &sl); });
  if (n < 0) return {datagram_error(errno), 0};
  if (from) *from = from_sockaddr(reinterpret_cast<sockaddr*>(&ss), sl);
  return {Io::kOk, static_cast<std::size_t>(n)};
}

IoResult send_to(socket_t s, const void* buf, std::size_t len, const Address& to) {
  ssize_t n =
      retry_eintr([&] { return ::sendto(s, buf, len, MSG_NOSIGNAL, sa(to), static_cast<socklen_t>(to.length)); });
  if (n < 0) return {datagram_error(errno), 0};
  return {Io::kOk, static_cast<std::size_t>(n)};
}

Io accept_one(socket_t s, Socket* out, Address* peer) {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    int c = retry_eintr([&] { return ::accept4(s, reinterpret_cast<sockaddr*>(&ss), &sl, SOCK_CLOEXEC); });
    if (c >= 0) {
      *out = Socket(c);
      // Linux copies the listener's time-outs to the accepted socket; a
      // relayed connection must never time out while idle.
      set_recv_timeout(c, 0);
      set_send_timeout(c, 0);
      if (peer) *peer = from_sockaddr(reinterpret_cast<sockaddr*>(&ss), sl);
      return Io::kOk;
    }
    // A connection reset before accept is not the listener's failure.
    if (errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return Io::kNoResources;
    return would_block(errno) ? Io::kTimeout : Io::kError;
  }
}

void cancel_pending(socket_t) {}  // shutdown() already wakes them here

int wait_readable(const socket_t* sockets, std::size_t count, int timeout_ms) {
  pollfd fds[16];
  if (count > 16) count = 16;
  for (std::size_t i = 0; i < count; ++i) fds[i] = pollfd{sockets[i], POLLIN, 0};
  int rc = retry_eintr([&] { return ::poll(fds, count, timeout_ms); });
  if (rc < 0) return -2;
  if (rc == 0) return -1;
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].revents) return static_cast<int>(i);
  }
  return -1;
}

BroadcastTap open_broadcast_tap(const std::string& ip, std::uint16_t port) {
  BroadcastTap tap;
  in_addr want{};
  if (inet_pton(AF_INET, ip.c_str(), &want) != 1) return tap;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return tap;
  std::vector<in_addr> targets;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr != want.s_addr) continue;
    if (!(p->ifa_flags & IFF_BROADCAST)) break;
    tap.ifindex = static_cast<int>(::if_nametoindex(p->ifa_name));
    in_addr all{};
    all.s_addr = htonl(INADDR_BROADCAST);
    targets.push_back(all);
    if (p->ifa_broadaddr && p->ifa_broadaddr->sa_family == AF_INET) {
      in_addr b = reinterpret_cast<sockaddr_in*>(p->ifa_broadaddr)->sin_addr;
      if (b.s_addr != all.s_addr) targets.push_back(b);
    }
    break;
  }
  ::freeifaddrs(list);
  for (in_addr t : targets) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr = t;
    Socket s = open_udp();
    if (!s.valid() || !prepare_bind(s.get(), BindRole::kBroadcastTap) || !setopt(s.get(), IPPROTO_IP, IP_PKTINFO, 1) ||
        ::bind(s.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
      continue;
    }
    tap.sockets.push_back(std::move(s));
  }
  return tap;
}

IoResult recv_from_tap(const BroadcastTap& tap, socket_t s, void* buf, std::size_t len, Address* from) {
  sockaddr_storage ss{};
  iovec iov{buf, len};
  alignas(cmsghdr) char control[256];
  msghdr msg{};
  msg.msg_name = &ss;
  msg.msg_namelen = sizeof ss;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = retry_eintr([&] { return ::recvmsg(s, &msg, 0); });
  if (n < 0) return {datagram_error(errno), 0};
  int ifindex = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      ifindex = info.ipi_ifindex;
    }
  }
  if (ifindex != tap.ifindex) return {Io::kTimeout, 0};
  if (from) *from = from_sockaddr(reinterpret_cast<sockaddr*>(&ss), msg.msg_namelen);
  return {Io::kOk, static_cast<std::size_t>(n)};
}

}  // namespace orv::net
