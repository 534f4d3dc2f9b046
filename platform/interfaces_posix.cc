#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/interfaces.h"

namespace orv::net {

InterfaceList list_interfaces() {
  InterfaceList out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    out.error = std::strerror(errno);
    return out;
  }
  // One entry per address: an interface without any still has one for its
  // link, so every interface is seen.
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_name) continue;
    Interface* at = nullptr;
    for (auto& i : out.interfaces) {
      if (i.name == p->ifa_name) at = &i;
    }
    if (!at) {
      at = &out.interfaces.emplace_back();
      at->name = p->ifa_name;
      at->up = (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING);
      at->loopback = p->ifa_flags & IFF_LOOPBACK;
      at->broadcast = p->ifa_flags & IFF_BROADCAST;
    }
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const in_addr ip = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr;
    if (!inet_ntop(AF_INET, &ip, text, sizeof text)) continue;
    int prefix = 32;
    if (p->ifa_netmask && p->ifa_netmask->sa_family == AF_INET) {
      prefix = std::popcount(reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr);
    }
    at->ipv4.push_back({text, prefix});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace orv::net
