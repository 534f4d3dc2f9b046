// The two network probes of the connection check, on the socket seam: the
// identification request sent as a tester on this PC sends it, and the timed
// connects to the remote server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diagnosis/diagnosis.h"

namespace orv::diagnosis {

inline constexpr const char* kLimitedBroadcast = "255.255.255.255";

// Where a tester sends its identification request: the broadcast address of
// the adapter's subnet, then 255.255.255.255. Without a known prefix length a
// 169.254.x.y address is taken as /16 and any other gets only the latter.
std::vector<std::string> discovery_targets(const std::string& local_ip, std::optional<int> prefix_length);

struct DiscoveryProbe {
  std::string local_ip;              // the socket is bound here, on a port of the system's choice
  std::vector<std::string> targets;  // IPv4 addresses, broadcast or not
  std::uint16_t port = kDiscoveryPort;
  int wait_ms = 1000;  // how long answers are gathered after sending
};

// Sends the 6-byte identification request from a socket with broadcast
// allowed to every target and gathers the announcements that come back within
// the wait; the same sender with the same VIN is listed once.
DiscoveryResult probe_discovery(const DiscoveryProbe& probe);

struct ConnectTimerOptions {
  int attempts = 3;
  int limit_ms = 5000;  // each connect
  // No further connect is begun once it could end after this much time since
  // the first began, so the whole stays within budget_ms.
  int budget_ms = 6000;
  std::function<double()> now_ms;  // a steady clock in milliseconds; the real one when unset
};

// Resolves the server to IPv4 as the relay does, takes the first address and
// connects to it up to `attempts` times, each within the limit, closing each
// connection at once. Returns the time each successful connect took and the
// last error.
ConnectTiming time_connect(const std::string& server, int port, const ConnectTimerOptions& options = {});

}  // namespace orv::diagnosis
