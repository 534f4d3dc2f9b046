// Sockets, the one place that knows Winsock from BSD sockets.
// Everything here returns errors as values; nothing throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::net {

#ifdef _WIN32
using socket_t = std::uintptr_t;  // SOCKET
#else
using socket_t = int;
#endif
inline constexpr socket_t kInvalidSocket = static_cast<socket_t>(-1);

// Brings the socket library up once per process (WSAStartup); harmless elsewhere.
bool startup();

// Text of the last socket error on this thread (WSAGetLastError / errno).
std::string last_error_text();

// An owned socket, closed exactly once.
class Socket {
 public:
  Socket() = default;
  explicit Socket(socket_t s) : s_(s) {}
  ~Socket() { close(); }
  Socket(Socket&& o) noexcept : s_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      close();
      s_ = o.release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  socket_t get() const { return s_; }
  bool valid() const { return s_ != kInvalidSocket; }
  socket_t release() {
    socket_t s = s_;
    s_ = kInvalidSocket;
    return s;
  }
  void close();

 private:
  socket_t s_ = kInvalidSocket;
};

// An address of either family, kept opaque so no OS header leaks out.
struct Address {
  alignas(8) unsigned char storage[128] = {};
  int length = 0;
  int family() const;             // 4, 6 or 0
  std::string to_string() const;  // "1.2.3.4:5" or "[::1]:5"
  std::string ip() const;
  std::uint16_t port() const;
};

enum class Family { kIPv4, kAny };

// Parses a dotted IPv4 address; no name lookup.
std::optional<Address> ipv4(const std::string& ip, std::uint16_t port);

// Reads "a.b.c.d" strictly: four groups of one to three decimal digits, each
// at most 255, and nothing else. False, with `out` untouched, otherwise.
bool parse_ipv4(std::string_view text, std::array<std::uint8_t, 4>& out);

// Resolves host and port; the error text on failure. port is decimal text so
// that out-of-range values fail here like any other bad service.
struct Resolved {
  std::vector<Address> addresses;
  std::string error;
};
Resolved resolve(const std::string& host, const std::string& port, Family family);

// Socket creation; never inheritable by child processes.
Socket open_udp(int family = 4);
Socket open_tcp(int family = 4);
// An IPv4 socket whose datagrams carry a UDP header written by the caller
// (needs raw-socket rights). Tests use it to send what no UDP socket can.
Socket open_raw_udp();

bool set_reuse_addr(socket_t s, bool on);

// The sockets that bind a local address of their own, and how each lets
// other sockets bind the same address and port.
enum class BindRole {
  kResponder,     // the discovery responder's UDP socket
  kListener,      // the relay's TCP listener
  kWaker,         // a Waker's receiving end on loopback
  kBroadcastTap,  // a broadcast tap (where the OS needs one)
};
enum class Os { kWindows, kPosix };
#ifdef _WIN32
inline constexpr Os kThisOs = Os::kWindows;
#else
inline constexpr Os kThisOs = Os::kPosix;
#endif
struct BindOptions {
  bool reuse_addr = false;  // SO_REUSEADDR: others may bind here too (Windows), or past TIME_WAIT (POSIX)
  bool exclusive = false;   // SO_EXCLUSIVEADDRUSE (Windows only): no other socket may bind here
  bool operator==(const BindOptions&) const = default;
};
BindOptions bind_options(BindRole role, Os os);
// Sets the role's options for this OS on `s`; before its bind, as they only
// count there.
bool prepare_bind(socket_t s, BindRole role);
// The options as the system reports them for `s`.
std::optional<BindOptions> bind_options_of(socket_t s);
// Whether the last failed bind on this thread found its address in use.
bool last_error_address_in_use();

bool set_broadcast(socket_t s, bool on);
bool set_nodelay(socket_t s, bool on);
bool set_recv_timeout(socket_t s, int ms);
bool set_send_timeout(socket_t s, int ms);
bool set_buffer_sizes(socket_t s, int bytes);

bool bind_to(socket_t s, const Address& a);
// The system's largest listen backlog (SOMAXCONN).
inline constexpr int kMaxBacklog = -1;
bool listen_on(socket_t s, int backlog);
std::optional<Address> local_address(socket_t s);

// Connects with a time-out in milliseconds (<0: block as long as the system allows).
bool connect_to(socket_t s, const Address& a, int timeout_ms);

enum class Io {
  kOk,
  kTimeout,      // also: nothing to read on a non-blocking socket
  kClosed,       // the peer's orderly end
  kError,        // the socket is broken, or the connection was reset
  kDropped,      // a datagram went missing or could not be sent; the socket is fine
  kNoResources,  // out of descriptors or buffers for now (accept); worth trying again later
};
struct IoResult {
  Io status = Io::kError;
  std::size_t bytes = 0;
};

IoResult recv_some(socket_t s, void* buf, std::size_t len);
// Receives exactly `len` bytes; false when the peer closes or anything fails first.
bool recv_exact(socket_t s, void* buf, std::size_t len);
// Sends every byte, looping over partial sends.
IoResult send_all(socket_t s, const void* buf, std::size_t len);
IoResult recv_from(socket_t s, void* buf, std::size_t len, Address* from);
IoResult send_to(socket_t s, const void* buf, std::size_t len, const Address& to);
// Accepts one connection; kTimeout when the receive time-out expires first,
// kNoResources when the process or the system is out of descriptors.
Io accept_one(socket_t s, Socket* out, Address* peer = nullptr);
void shutdown_both(socket_t s);
// Shuts down only our sending side (a half-close): the peer reads an orderly end.
void shutdown_send(socket_t s);
// Shuts down only our receiving side: nothing goes out to the peer, and
// receives on the socket return at once.
void stop_receiving(socket_t s);
// Ends receives and sends that other threads have pending on the socket.
// Winsock, unlike Linux, leaves a blocked recv() waiting after shutdown().
void cancel_pending(socket_t s);
// Makes close() send a reset instead of a FIN.
bool set_linger_reset(socket_t s);

// Waits until one of the sockets is readable (or has an error/hang-up).
// Returns the index of the first ready one, -1 on time-out, -2 on error.
int wait_readable(const socket_t* sockets, std::size_t count, int timeout_ms);

// Wakes a thread blocked in wait_readable: its socket becomes readable on notify().
// A connected pair of loopback UDP sockets, so it works with WSAPoll too.
class Waker {
 public:
  Waker();
  bool valid() const { return rx_.valid() && tx_.valid(); }
  socket_t fd() const { return rx_.get(); }
  void notify();
  void drain();

 private:
  Socket rx_;
  Socket tx_;
};

// Sockets that receive the broadcasts arriving on the interface that holds
// `ip`, where the OS does not deliver them to a socket bound to that unicast
// address. Empty where it does (Windows) or where none apply (loopback).
struct BroadcastTap {
  std::vector<Socket> sockets;
  int ifindex = 0;
};
BroadcastTap open_broadcast_tap(const std::string& ip, std::uint16_t port);
// Receives one datagram from a tap socket; kOk only for datagrams that came in
// through the tap's interface (others are read and reported as kTimeout).
IoResult recv_from_tap(const BroadcastTap& tap, socket_t s, void* buf, std::size_t len, Address* from);

}  // namespace orv::net
