// The relay's passive tap. The relay's threads hand it each chunk they have
// forwarded, and each connection's and datagram's events, and go on at once:
// a call copies into a bounded buffer under a lock held only for that copy
// (never across I/O), and when the buffer is full it only counts what it
// could not keep. Nothing here changes a byte of the relay or its counters.
// The trace's own thread takes the buffer's contents in one swap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"

namespace orv::link {

// An IPv4 end point of a traced connection or datagram.
struct Endpoint {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;
};

// "a.b.c.d" to an address; false when the text is not one.
using net::parse_ipv4;

enum class Direction : std::uint8_t {
  kUp,    // tester → vehicle
  kDown,  // vehicle → tester
};

// Who ended a relayed connection.
enum class EndCause : std::uint8_t { kTester, kServer, kReset, kConnectFailed };

struct Event {
  enum Kind : std::uint8_t {
    kOpened,    // a: tester, b: our listening end, c: our end towards the server,
                // d: the server; value: connect time in µs
    kEnded,     // cause; value: bytes up; value2: bytes down
    kChunk,     // direction; bytes: [offset, offset + size) of the arena
    kDatagram,  // a: from, b: to; bytes as for a chunk
    kDropped,   // direction; value: bytes the buffer had no room for
  };
  Kind kind = kChunk;
  std::uint64_t connection = 0;  // 0 for datagrams
  std::uint64_t t_us = 0;        // wall clock, µs since the Unix epoch
  std::uint64_t steady_us = 0;   // for response times
  Direction direction = Direction::kUp;
  EndCause cause = EndCause::kTester;
  Endpoint a, b, c, d;
  std::uint64_t value = 0, value2 = 0;
  std::size_t offset = 0, size = 0;
};

// What one take() hands over: the events and the bytes they point into.
struct Batch {
  std::vector<Event> events;
  std::vector<std::uint8_t> arena;
  std::span<const std::uint8_t> bytes(const Event& e) const {
    return std::span<const std::uint8_t>(arena).subspan(e.offset, e.size);
  }
};

class Tap {
 public:
  // `capacity` bounds the bytes held between two takes; events are bounded
  // alongside (one per 64 bytes of capacity, at least 1024).
  explicit Tap(std::size_t capacity = 8u << 20);

  // Relay side. Each returns at once.
  std::uint64_t opened(const Endpoint& tester, const Endpoint& listening, const Endpoint& outbound,
                       const Endpoint& server, std::uint64_t connect_us);
  void chunk(std::uint64_t connection, Direction d, std::span<const std::uint8_t> data);
  void ended(std::uint64_t connection, EndCause cause, std::uint64_t up, std::uint64_t down);
  void datagram(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> data);

  // Trace side: everything since the last take, in the order it happened.
  // A chunk the buffer had no room for comes as a kDropped event in its
  // place, so the gap shows where it was. `into` is the batch the caller
  // took last time, done with: the tap fills it next, keeping its memory,
  // so a steady trace allocates nothing.
  void take(Batch& into);
  Batch take() {
    Batch b;
    take(b);
    return b;
  }

  // Clocks; a test sets its own.
  using Clock = std::uint64_t (*)();
  void set_clocks(Clock wall_us, Clock steady_us) {
    wall_ = wall_us;
    steady_ = steady_us;
  }

 private:
  // Read before the lock is taken: the relay's threads never wait on a clock
  // while holding it.
  Event stamped(Event::Kind kind) const;
  bool room_for(std::size_t bytes) const;

  const std::size_t capacity_;
  const std::size_t max_events_;
  Clock wall_;
  Clock steady_;
  std::mutex mu_;
  Batch filling_;                      // guarded by mu_
  std::uint64_t next_connection_ = 1;  // guarded by mu_
};

}  // namespace orv::link
