// The machine's network interfaces and their IPv4 addresses, for a program
// that asks on each link by itself (the bridge's vehicle discovery).
#pragma once

#include <string>
#include <vector>

namespace orv::net {

struct InterfaceAddress {
  std::string ip;  // dotted
  int prefix = 0;  // length of the network part, 0..32
};

struct Interface {
  // As the system shows it: "eth0" on Linux, the adapter's own name such as
  // "以太网" on Windows.
  std::string name;
  bool up = false;  // enabled and with a link: a cable in, a network joined
  bool loopback = false;
  bool broadcast = false;  // a link that carries broadcasts (Ethernet, Wi-Fi), not a tunnel
  std::vector<InterfaceAddress> ipv4;
};

struct InterfaceList {
  std::vector<Interface> interfaces;  // in the system's order
  std::string error;                  // set when the system could not tell
};

// getifaddrs on Linux; GetAdaptersAddresses, loaded at run time from the
// system folder, on Windows.
InterfaceList list_interfaces();

}  // namespace orv::net
