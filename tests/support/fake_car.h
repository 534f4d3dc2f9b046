// A stand-in vehicle on one loopback address: it answers identification
// requests on UDP with its announcement and echoes whatever comes on its
// TCP port, counting the connections it sees.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/link_frames.h"
#include "platform/net.h"

namespace orv::testing {

class FakeCar {
 public:
  FakeCar(const std::string& ip, std::uint16_t udp_port, std::uint16_t tcp_port, const std::string& vin)
      : announcement_(*link::build_announcement(vin)) {
    net::startup();
    udp_ = net::open_udp();
    tcp_ = net::open_tcp();
    net::set_reuse_addr(tcp_.get(), true);
    ok_ = net::bind_to(udp_.get(), *net::ipv4(ip, udp_port)) && net::bind_to(tcp_.get(), *net::ipv4(ip, tcp_port)) &&
          net::listen_on(tcp_.get(), 64);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeCar() {
    stop_ = true;
    waker_.notify();
    thread_.join();
    for (auto& c : accepted_) {
      net::shutdown_both(c->get());
      net::cancel_pending(c->get());
    }
    for (auto& t : workers_) t.join();
  }
  FakeCar(const FakeCar&) = delete;
  FakeCar& operator=(const FakeCar&) = delete;

  bool ok() const { return ok_; }
  int requests() const { return requests_; }
  int connections() const { return connections_; }

 private:
  void loop() {
    net::socket_t watch[3] = {udp_.get(), tcp_.get(), waker_.fd()};
    std::uint8_t buf[2048];
    while (!stop_) {
      int r = net::wait_readable(watch, 3, 200);
      if (r == 0) {
        net::Address from;
        auto got = net::recv_from(udp_.get(), buf, sizeof buf, &from);
        if (got.status == net::Io::kOk && link::is_identification_request(std::span(buf, got.bytes))) {
          ++requests_;
          net::send_to(udp_.get(), announcement_.data(), announcement_.size(), from);
        }
      } else if (r == 1) {
        auto c = std::make_shared<net::Socket>();
        if (net::accept_one(tcp_.get(), c.get()) != net::Io::kOk) continue;
        ++connections_;
        accepted_.push_back(c);
        workers_.emplace_back([c] {
          char b[16384];
          for (;;) {
            auto in = net::recv_some(c->get(), b, sizeof b);
            if (in.status != net::Io::kOk || net::send_all(c->get(), b, in.bytes).status != net::Io::kOk) break;
          }
          net::shutdown_both(c->get());  // the car's end, once the other side has ended
        });
      }
    }
  }

  link::Bytes announcement_;
  net::Socket udp_, tcp_;
  net::Waker waker_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0}, connections_{0};
  std::thread thread_;
  std::vector<std::shared_ptr<net::Socket>> accepted_;
  std::vector<std::thread> workers_;
};

}  // namespace orv::testing
