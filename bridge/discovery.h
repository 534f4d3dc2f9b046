// Finding the vehicle on the bridge's own links: the identification request
// broadcast from each of our addresses, and the announcements that come back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/vehicle.h"
#include "link/tap.h"
#include "platform/interfaces.h"

namespace orv::bridge {

// The request goes out from `local_ip` to each of `targets`.
struct Probe {
  std::string interface;
  std::string local_ip;
  std::vector<std::string> targets;  // the limited broadcast, and the subnet's own where it has one
};

struct ProbePlan {
  std::vector<Probe> probes;
  std::vector<std::string> asked;      // "eth0 169.254.7.1/16" per probe, for the log
  std::vector<std::string> not_asked;  // "wlan0（未连接）" and the like
};

// The named interface's addresses (`only`), or else those of every interface
// that is up, carries broadcasts and is no loopback.
ProbePlan plan_probes(const std::vector<net::Interface>& interfaces, std::string_view only);

// The broadcast address of the subnet of `ip`; absent for /31 and /32, which
// have none, and for text that is no address.
std::optional<std::string> subnet_broadcast(std::string_view ip, int prefix);

const net::Interface* find_interface(const std::vector<net::Interface>& interfaces, std::string_view name);
// "eth0, wlan0" for a log line.
std::string interface_names(const std::vector<net::Interface>& interfaces);

struct Asked {
  std::vector<Answer> answers;        // in the order they came
  std::vector<std::string> failures;  // "eth0 169.254.7.1: {error}" per probe that could not send
};

// Sends the identification request of each probe to `port` of each of its
// targets and collects the announcements that arrive within `wait_ms`. With
// a tap, every datagram sent and received goes to it.
Asked ask(const std::vector<Probe>& probes, std::uint16_t port, int wait_ms, link::Tap* tap);

}  // namespace orv::bridge
