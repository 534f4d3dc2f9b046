// The bridge as a service: it finds the vehicle on its own links and relays
// every allowed connection to the vehicle's diagnostic port through the
// link's relay, logging each one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/allow_list.h"
#include "bridge/discovery.h"
#include "link/link.h"
#include "link/link_state.h"
#include "link/tap.h"
#include "platform/interfaces.h"
#include "platform/thread.h"

namespace orv::bridge {

struct Settings {
  std::vector<Cidr> allow = default_allowed();
  std::string interface;  // where to ask for the vehicle; empty: every interface that is up
  std::string vin;        // the vehicle to choose when several answer; empty: any one
  // A vehicle named by the user: no discovery then.
  std::optional<std::string> vehicle_ip;
  int vehicle_port = link::kRelayPort;
  std::string listen_ip = "0.0.0.0";
  int listen_port = link::kRelayPort;

  // Tests shorten these.
  std::uint16_t discovery_port = link::kDiscoveryPort;
  int answer_wait_ms = 1000;      // how long answers are collected after each request
  int retry_ms = 5000;            // pause before asking again when nobody answered
  int connect_timeout_ms = 3000;  // the vehicle is on the same cable: it answers at once or not at all
  int connection_wait_ms = 5000;  // how long a connection waits for a vehicle to be found
  std::function<net::InterfaceList()> interfaces = net::list_interfaces;
  // Where the request goes, from the interfaces and `interface`; tests send
  // it to stand-in cars' own addresses instead.
  std::function<ProbePlan(const std::vector<net::Interface>&, std::string_view)> plan = plan_probes;
};

class Bridge {
 public:
  // `log` is called from the bridge's threads, one whole line at a time.
  // `tap`, when set, sees every relayed connection and discovery datagram.
  Bridge(Settings settings, link::LogFn log, std::shared_ptr<link::Tap> tap = nullptr);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds the listener and starts looking for the vehicle. False when the
  // listener cannot serve (the reason is logged).
  bool start();
  // Closes the listener and ends the discovery; connections still open go
  // on until they end.
  void stop();

  link::LinkState& state();
  int live_connections();
  // Waits up to `seconds` for the relayed connections to end.
  bool wait_idle(double seconds);

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
  link::Link link_;
  std::optional<platform::Thread> discovery_;
};

}  // namespace orv::bridge
