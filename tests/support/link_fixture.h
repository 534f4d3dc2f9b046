// A Link on 127.0.0.1 with free ports and a captured log.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "link/link.h"
#include "tests/support/loopback.h"

namespace orv::testing {

class LinkFixture : public ::testing::Test {
 protected:
  LinkFixture()
      : link([this](const std::string& line) {
          std::lock_guard g(log_mutex);
          log_lines.push_back(line);
        }) {
    link.state().set_local_ip("127.0.0.1");
    link.state().local_udp_port = free_port("127.0.0.1", true);
    link.state().local_tcp_port = free_port("127.0.0.1");
  }

  ~LinkFixture() override {
    link.stop();
    link.wait_idle(3.0);
  }

  // Start: raises the flag, resets the traffic and launches both loops.
  bool start(int server_port, const std::string& server = "127.0.0.1",
             const std::string& vin = "WBA12345678901234") {
    auto run = link.state().begin_run(link::wall_clock_now());
    if (!run) return false;
    link.launch(*run, *link::build_announcement(vin), server, server_port);
    return link.wait_listening(3.0);
  }

  std::vector<std::string> lines() {
    std::lock_guard g(log_mutex);
    return log_lines;
  }

  bool logged_prefix(const std::string& prefix) {
    for (const auto& l : lines()) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Blocking connect: a burst can overflow the listener's backlog of 5, and
  // the tester then waits for its SYN to be retransmitted.
  net::Socket connect_relay() { return connect_tcp("127.0.0.1", tcp_port(), -1); }
  std::uint16_t udp_port() { return static_cast<std::uint16_t>(link.state().local_udp_port); }
  std::uint16_t tcp_port() { return static_cast<std::uint16_t>(link.state().local_tcp_port); }

  std::mutex log_mutex;
  std::vector<std::string> log_lines;
  link::Link link;
};

}  // namespace orv::testing
