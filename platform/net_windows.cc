#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <cstring>
#include <mutex>

#include "platform/net.h"
#include "platform/win_error.h"
#include "platform/net_os.h"
#include "platform/text.h"

namespace orv::net {

using detail::from_sockaddr;
using detail::sa;
using detail::setopt;

namespace {

Io classify(int e) { return e == WSAETIMEDOUT || e == WSAEWOULDBLOCK ? Io::kTimeout : Io::kError; }

// Errors that concern one datagram (or an ICMP report about an earlier one),
// not the socket.
Io datagram_error(int e) {
  switch (e) {
    case WSAECONNRESET:
    case WSAENETRESET:
    case WSAECONNREFUSED:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEADDRNOTAVAIL:
    case WSAENOBUFS: return Io::kDropped;
    default: return classify(e);
  }
}

Socket make_socket(int af, int type, int proto) {
  startup();
  return Socket(::WSASocketW(af, type, proto, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

}  // namespace

namespace detail {
bool set_nonblocking(socket_t s, bool on) {
  u_long nb = on ? 1 : 0;
  return ::ioctlsocket(s, FIONBIO, &nb) == 0;
}
}  // namespace detail

bool startup() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data;
    ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

std::string last_error_text() { return win::error_text(static_cast<unsigned long>(::WSAGetLastError())); }

void Socket::close() {
  if (s_ != kInvalidSocket) {
    ::closesocket(static_cast<SOCKET>(s_));
    s_ = kInvalidSocket;
  }
}

Resolved resolve(const std::string& host, const std::string& port, Family family) {
  startup();
  Resolved r;
  ADDRINFOW hints{};
  hints.ai_family = family == Family::kIPv4 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* list = nullptr;
  int rc = ::GetAddrInfoW(orv::text::widen(host).c_str(), orv::text::widen(port).c_str(), &hints, &list);
  if (rc != 0) {
    r.error = win::error_text(static_cast<unsigned long>(rc));
    return r;
  }
  for (ADDRINFOW* p = list; p; p = p->ai_next) {
    r.addresses.push_back(from_sockaddr(p->ai_addr, p->ai_addrlen));
  }
  ::FreeAddrInfoW(list);
  return r;
}

Socket open_udp(int family) {
  Socket s = make_socket(family == 6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s.valid()) {
    // Otherwise an ICMP "port unreachable" for an earlier reply fails the
    // next receive with WSAECONNRESET, which has nothing to do with us.
    BOOL off = FALSE;
    DWORD ret = 0;
    ::WSAIoctl(static_cast<SOCKET>(s.get()), SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &ret, nullptr, nullptr);
  }
  return s;
}

Socket open_tcp(int family) { return make_socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP); }

Socket open_raw_udp() { return make_socket(AF_INET, SOCK_RAW, IPPROTO_UDP); }

bool prepare_bind(socket_t s, BindRole role) {
  // Winsock refuses both at once (WSAEINVAL); bind_options never asks for both.
  const BindOptions o = bind_options(role, Os::kWindows);
  return (!o.exclusive || setopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, int{1})) &&
         (!o.reuse_addr || set_reuse_addr(s, true));
}

std::optional<BindOptions> bind_options_of(socket_t s) {
  int exclusive = 0, reuse = 0;
  int len = sizeof exclusive;
  if (::getsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive), &len) != 0) {
    return std::nullopt;
  }
  len = sizeof reuse;
  if (::getsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &len) != 0) return std::nullopt;
  return BindOptions{.reuse_addr = reuse != 0, .exclusive = exclusive != 0};
}

// An exclusive holder refuses a second exclusive bind as "in use", a shared
// one as "access denied".
bool last_error_address_in_use() {
  const int e = ::WSAGetLastError();
  return e == WSAEADDRINUSE || e == WSAEACCES;
}

bool set_recv_timeout(socket_t s, int ms) { return setopt(s, SOL_SOCKET, SO_RCVTIMEO, DWORD(ms)); }
bool set_send_timeout(socket_t s, int ms) { return setopt(s, SOL_SOCKET, SO_SNDTIMEO, DWORD(ms)); }
bool connect_to(socket_t s, const Address& a, int timeout_ms) {
  if (timeout_ms < 0) return ::connect(s, sa(a), a.length) == 0;
  detail::set_nonblocking(s, true);
  int rc = ::connect(s, sa(a), a.length);
  int err = rc == 0 ? 0 : ::WSAGetLastError();
  if (rc != 0 && err == WSAEWOULDBLOCK) {
    // select(), not WSAPoll: before Windows 10 2004 WSAPoll never reports a
    // failed connect, so a refusal would wait out the whole time-out.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(s), &writable);
    FD_SET(static_cast<SOCKET>(s), &failed);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int n = ::select(0, nullptr, &writable, &failed, &tv);
    if (n < 0) {
      err = ::WSAGetLastError();
    } else {
      int so = 0;
      int len = sizeof so;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so), &len);
      err = so;
      if (err == 0 && FD_ISSET(static_cast<SOCKET>(s), &failed)) err = WSAECONNREFUSED;
      if (err == 0 && n == 0) err = WSAETIMEDOUT;
    }
  }
  detail::set_nonblocking(s, false);
  ::WSASetLastError(err);
  return err == 0;
}

IoResult recv_some(socket_t s, void* buf, std::size_t len) {
  int n = ::recv(s, static_cast<char*>(buf), static_cast<int>(len > 0x7fffffff ? 0x7fffffff : len), 0);
  if (n > 0) return {Io::kOk, static_cast<std::size_t>(n)};
  if (n == 0) return {Io::kClosed, 0};
  return {classify(::WSAGetLastError()), 0};
}

IoResult send_all(socket_t s, const void* buf, std::size_t len) {
  const char* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    std::size_t chunk = len - done > 0x7fffffff ? 0x7fffffff : len - done;
    int n = ::send(s, p + done, static_cast<int>(chunk), 0);
    if (n == SOCKET_ERROR) return {classify(::WSAGetLastError()), done};
    done += static_cast<std::size_t>(n);
  }
  return {Io::kOk, done};
}

IoResult recv_from(socket_t s, void* buf, std::size_t len, Address* from) {
  sockaddr_storage ss{};
  int sl = sizeof ss;
  int n = ::recvfrom(s, static_cast<char*>(buf), static_cast<int>(len), 0, reinterpret_cast<sockaddr*>(&ss), &sl);
  if (n == SOCKET_ERROR) {
    int e = ::WSAGetLastError();
    // A datagram larger than the buffer arrives cut to the buffer's size.
    if (e != WSAEMSGSIZE) return {datagram_error(e), 0};
    n = static_cast<int>(len);
  }
  if (from) *from = from_sockaddr(reinterpret_cast<sockaddr*>(&ss), static_cast<std::size_t>(sl));
  return {Io::kOk, static_cast<std::size_t>(n)};
}

IoResult send_to(socket_t s, const void* buf, std::size_t len, const Address& to) {
  int n = ::sendto(s, static_cast<const char*>(buf), static_cast<int>(len), 0, sa(to), to.length);
  if (n == SOCKET_ERROR) return {datagram_error(::WSAGetLastError()), 0};
  return {Io::kOk, static_cast<std::size_t>(n)};
}

Io accept_one(socket_t s, Socket* out, Address* peer) {
  // accept() blocks regardless of SO_RCVTIMEO on Winsock, so wait for readiness first.
  for (;;) {
    DWORD timeout = 0;
    int olen = sizeof timeout;
    ::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout), &olen);
    if (timeout > 0) {
      WSAPOLLFD p{static_cast<SOCKET>(s), POLLRDNORM, 0};
      int n = ::WSAPoll(&p, 1, static_cast<INT>(timeout));
      if (n == 0) return Io::kTimeout;
      if (n < 0) return Io::kError;
    }
    sockaddr_storage ss{};
    int sl = sizeof ss;
    SOCKET c = ::WSAAccept(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), &sl, nullptr, 0);
    if (c != INVALID_SOCKET) {
      // Accepted sockets inherit the listener's attributes but not its
      // handle-inheritance flag; clear it explicitly.
      ::SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
      *out = Socket(c);
      // An accepted socket keeps no time-out of its own.
      set_recv_timeout(c, 0);
      set_send_timeout(c, 0);
      if (peer) *peer = from_sockaddr(reinterpret_cast<sockaddr*>(&ss), static_cast<std::size_t>(sl));
      return Io::kOk;
    }
    int e = ::WSAGetLastError();
    if (e == WSAECONNRESET || e == WSAEINTR) continue;
    if (e == WSAEMFILE || e == WSAENOBUFS) return Io::kNoResources;
    return classify(e);
  }
}

void cancel_pending(socket_t s) { ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr); }

int wait_readable(const socket_t* sockets, std::size_t count, int timeout_ms) {
  WSAPOLLFD fds[16];
  if (count > 16) count = 16;
  for (std::size_t i = 0; i < count; ++i) fds[i] = WSAPOLLFD{static_cast<SOCKET>(sockets[i]), POLLRDNORM, 0};
  int rc = ::WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
  if (rc == SOCKET_ERROR) return -2;
  if (rc == 0) return -1;
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].revents) return static_cast<int>(i);
  }
  return -1;
}

// Windows hands the adapter's broadcasts to a socket bound to its unicast address.
BroadcastTap open_broadcast_tap(const std::string&, std::uint16_t) { return {}; }

IoResult recv_from_tap(const BroadcastTap&, socket_t s, void* buf, std::size_t len, Address* from) {
  return recv_from(s, buf, len, from);
}

}  // namespace orv::net
