// What the link's threads and the window share: the run flag and the traffic
// counters, behind one lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace orv::link {

// The virtual vehicle's ports: identification on UDP, diagnostics on TCP.
inline constexpr int kDiscoveryPort = 6811;
inline constexpr int kRelayPort = 6801;

inline constexpr const char* BACKUP_IP = "169.254.100.100";

// Wall-clock seconds with fraction.
double wall_clock_now();

struct TrafficSample {
  double rate_down = 0;  // bytes per second
  double rate_up = 0;
  std::uint64_t total_down = 0;
  std::uint64_t total_up = 0;
};

class LinkState {
 public:
  explicit LinkState(double now = wall_clock_now()) : last_tick_(now) {}

  bool is_running();
  void set_running(bool value);

  // Start's test-and-set: when not running, raises the flag and resets the
  // traffic in the same locked section and returns the new run's number.
  std::optional<std::uint64_t> begin_run(double now);
  // True while `run` is the current run and the flag is up. A loop of an
  // earlier run sees false even when a newer run has raised the flag again.
  bool run_is_current(std::uint64_t run);
  // Lowers the flag only while `run` is still the current run, in one locked
  // step, so an old run's failure cannot end a newer run. True if it did.
  bool end_run(std::uint64_t run);

  void add_down(std::uint64_t n);
  void add_up(std::uint64_t n);
  void add_both(std::uint64_t down, std::uint64_t up);
  TrafficSample sample_traffic(double now);
  TrafficSample totals();

  int local_udp_port = kDiscoveryPort;
  int local_tcp_port = kRelayPort;

 private:
  friend class Link;
  std::mutex lock_;
  std::condition_variable changed_;  // the run gate waits on this with lock_
  bool running_ = false;
  std::uint64_t run_ = 0;
  std::uint64_t total_down_ = 0;
  std::uint64_t total_up_ = 0;
  std::uint64_t prev_down_ = 0;
  std::uint64_t prev_up_ = 0;
  double last_tick_;
};

}  // namespace orv::link
