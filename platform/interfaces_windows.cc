#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/interfaces.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "platform/win_library.h"

namespace orv::net {
namespace {

using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG, ULONG, PVOID, PIP_ADAPTER_ADDRESSES, PULONG);

// Tunnels and dial-up links carry no broadcast to a car.
bool carries_broadcast(IFTYPE type) {
  return type != IF_TYPE_SOFTWARE_LOOPBACK && type != IF_TYPE_TUNNEL && type != IF_TYPE_PPP;
}

}  // namespace

InterfaceList list_interfaces() {
  InterfaceList out;
  // iphlpapi is no KnownDLL: a copy beside the program must never be loaded.
  static const auto get = win::system_function<GetAdaptersAddressesFn>(L"iphlpapi.dll", "GetAdaptersAddresses");
  if (!get) {
    out.error = "iphlpapi.dll: " + win::last_error_text();
    return out;
  }
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<unsigned char> buf(16 * 1024);
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; a few tries are enough.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ULONG size = static_cast<ULONG>(buf.size());
    rc = get(AF_UNSPEC, flags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) buf.resize(size + 4096);
  }
  if (rc == ERROR_NO_DATA) return out;
  if (rc != NO_ERROR) {
    out.error = win::error_text(rc);
    return out;
  }
  for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()); a; a = a->Next) {
    Interface& i = out.interfaces.emplace_back();
    i.name = a->FriendlyName ? text::narrow(a->FriendlyName) : std::string(a->AdapterName);
    i.up = a->OperStatus == IfOperStatusUp;
    i.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    i.broadcast = carries_broadcast(a->IfType);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const SOCKADDR* sa = u->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const in_addr ip = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
      if (!inet_ntop(AF_INET, &ip, text, sizeof text)) continue;
      i.ipv4.push_back({text, static_cast<int>(u->OnLinkPrefixLength)});
    }
  }
  return out;
}

}  // namespace orv::net
