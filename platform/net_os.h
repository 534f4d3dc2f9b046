// The OS socket headers and the helpers the socket seam's own files share.
// For platform/net_*.cc only.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "platform/net.h"

namespace orv::net::detail {

#ifdef _WIN32
using socklen = int;
inline constexpr int kShutRead = SD_RECEIVE;
inline constexpr int kShutWrite = SD_SEND;
inline constexpr int kShutBoth = SD_BOTH;
#else
using socklen = socklen_t;
inline constexpr int kShutRead = SHUT_RD;
inline constexpr int kShutWrite = SHUT_WR;
inline constexpr int kShutBoth = SHUT_RDWR;
#endif

inline sockaddr* sa(Address& a) { return reinterpret_cast<sockaddr*>(a.storage); }
inline const sockaddr* sa(const Address& a) { return reinterpret_cast<const sockaddr*>(a.storage); }
Address from_sockaddr(const sockaddr* p, std::size_t len);

bool set_option(socket_t s, int level, int name, const void* value, int size);
template <typename T>
bool setopt(socket_t s, int level, int name, T value) {
  return set_option(s, level, name, &value, static_cast<int>(sizeof value));
}

// Per OS.
bool set_nonblocking(socket_t s, bool on);

}  // namespace orv::net::detail
