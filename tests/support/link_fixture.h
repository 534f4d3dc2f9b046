// A Link on 127.0.0.1 with free ports and a captured log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "link/link.h"
#include "tests/support/loopback.h"

namespace orv::testing {

class LinkFixture : public ::testing::Test {
 protected:
  LinkFixture()
      : link(
            [this](const std::string& line) {
              std::lock_guard g(log_mutex);
              log_lines.push_back(line);
            },
            [this](link::ThreadRole role, std::function<void()> body) {
              StartThread start;
              {
                std::lock_guard g(log_mutex);
                start = threads;
              }
              return start(role, std::move(body));
            }) {
    link.state().local_udp_port = free_port("127.0.0.1", true);
    link.state().local_tcp_port = free_port("127.0.0.1");
  }

  ~LinkFixture() override {
    link.stop();
    link.wait_idle(3.0);
  }

  // Start: raises the flag, resets the traffic and launches both loops.
  bool start(int server_port, const std::string& server = "127.0.0.1", const std::string& vin = "WBA12345678901234") {
    auto started = link.start({vin, server, server_port, local_ip});
    if (!std::holds_alternative<link::StartedRun>(started)) return false;
    return link.wait_listening(3.0);
  }

  std::vector<std::string> lines() {
    std::lock_guard g(log_mutex);
    return log_lines;
  }

  void clear_log() {
    std::lock_guard g(log_mutex);
    log_lines.clear();
  }

  bool logged_prefix(const std::string& prefix) {
    for (const auto& l : lines()) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Blocking connect: should a burst overflow the listener's backlog, the
  // tester waits for its SYN to be retransmitted instead of failing.
  net::Socket connect_relay() { return connect_tcp("127.0.0.1", tcp_port(), -1); }
  std::uint16_t udp_port() { return static_cast<std::uint16_t>(link.state().local_udp_port); }
  std::uint16_t tcp_port() { return static_cast<std::uint16_t>(link.state().local_tcp_port); }

  // How the link's threads start; a test may refuse or delay some.
  using StartThread = link::StartThread;
  void set_threads(StartThread start) {
    std::lock_guard g(log_mutex);
    threads = std::move(start);
  }
  // Refuses the first thread of `role`; all others start as usual.
  static StartThread refusing_once(link::ThreadRole role) {
    auto refused = std::make_shared<std::atomic<bool>>(false);
    auto system = link::system_threads();
    return [=](link::ThreadRole r, std::function<void()> body) -> std::optional<platform::Thread> {
      if (r == role && !refused->exchange(true)) return std::nullopt;
      return system(r, std::move(body));
    };
  }

  std::mutex log_mutex;
  std::vector<std::string> log_lines;
  StartThread threads = link::system_threads();
  std::string local_ip = "127.0.0.1";  // what start() binds both services to
  link::Link link;
};

}  // namespace orv::testing
