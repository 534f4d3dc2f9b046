// The relay's passive tap. The relay's threads hand it each chunk they have
// forwarded, and each connection's and datagram's events, and go on at once.
// Nothing here changes a byte of the relay or its counters.
//
// Traced bytes are copied once, into slots of one pool of fixed size, and
// stay there while the consumer keeps them for a capture: it holds on to the
// events, and a slot goes back to the pool once no event points into it and
// its writer has moved on. Each relay direction fills a slot of its own (a
// TapWriter), so it copies outside any lock; other callers' bytes (a
// datagram, a test's chunk) go into a slot the tap fills under its lock.
// When no slot is free the trace has fallen behind, and the tap only counts
// what it could not keep. Locks are held for a few stores, never across I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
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
    kChunk,     // direction; bytes: `size` at `offset` of slot `slot`
    kDatagram,  // a: from, b: to; bytes as for a chunk
    kDropped,   // direction; value: bytes the trace had no room for
  };
  Kind kind = kChunk;
  std::uint64_t connection = 0;  // 0 for datagrams
  std::uint64_t t_us = 0;        // wall clock, µs since the Unix epoch
  std::uint64_t steady_us = 0;   // for response times
  Direction direction = Direction::kUp;
  EndCause cause = EndCause::kTester;
  Endpoint a, b, c, d;
  std::uint64_t value = 0, value2 = 0;
  std::uint32_t slot = 0;
  std::size_t offset = 0, size = 0;
  bool has_bytes() const { return kind == kChunk || kind == kDatagram; }
};

// The memory traced bytes live in. Each event with bytes holds one reference
// on its slot, which whoever ends up with the event gives back.
class SlotPool {
 public:
  SlotPool(std::size_t slots, std::size_t slot_bytes);
  std::size_t slot_bytes() const { return slot_bytes_; }
  std::size_t slots() const { return slots_; }

  std::span<const std::uint8_t> bytes(const Event& e) const {
    return e.has_bytes() ? std::span<const std::uint8_t>(base() + e.slot * slot_bytes_ + e.offset, e.size)
                         : std::span<const std::uint8_t>();
  }
  // Gives back the references of events done with.
  void release(std::span<const std::uint32_t> slots);
  std::size_t free_slots() const;

 private:
  friend class Tap;
  friend class TapWriter;
  const std::uint8_t* base() const { return memory_.get(); }
  std::uint8_t* at(std::uint32_t slot, std::size_t offset) { return memory_.get() + slot * slot_bytes_ + offset; }
  // A free slot, with the caller's reference; false when none is free.
  // `low` tells that few are left.
  bool lease(std::uint32_t& slot, bool& low);
  // Only by a holder of a reference, which keeps the slot from the pool.
  void ref(std::uint32_t slot) { refs_[slot].fetch_add(1, std::memory_order_relaxed); }
  void unref(std::uint32_t slot) { release(std::span<const std::uint32_t>(&slot, 1)); }

  const std::size_t slot_bytes_;
  const std::size_t slots_;
  const std::size_t low_;  // fewer free than this is running low
  std::unique_ptr<std::atomic<std::uint32_t>[]> refs_;
  mutable std::mutex mu_;
  // Taken at the first lease: the system gives pages only as they are
  // written, and a program that never relays pays nothing. When the system
  // has no room, no slot is ever leased and the tap only counts.
  std::unique_ptr<std::uint8_t[]> memory_;  // set under mu_ before any slot is leased
  std::vector<std::uint32_t> free_;         // guarded by mu_; the last freed is used first, still warm
};

// What one take() hands over: the events, in the order they happened, and
// the pool their bytes are in. The references are the taker's.
struct Batch {
  std::vector<Event> events;
  std::shared_ptr<SlotPool> pool;
  std::span<const std::uint8_t> bytes(const Event& e) const {
    return pool ? pool->bytes(e) : std::span<const std::uint8_t>();
  }
};

// A pool big enough for a consumer that keeps the last `kept` bytes, and
// 16 MiB more for what is on its way: what comes in before the consumer's
// next take, and each live direction's partly filled slot.
constexpr std::size_t pool_bytes_for(std::size_t kept) { return kept + (16u << 20); }
inline constexpr std::size_t kSlotBytes = 64 * 1024;

// How much of the relay's traffic the trace copies. Each copied byte is
// written to memory the capture keeps, which at loopback speed costs the
// relay as much as a third of its own work. A vehicle's diagnostic link is
// 100 Mbit/s, about 12 MB/s each way, so a remote session stays well below
// the rate and is traced whole; only a fast local test goes beyond it, and
// there the rest is counted as dropped, with a gap in the capture.
struct CopyBudget {
  std::int64_t bytes_per_second = 32 << 20;
  std::int64_t burst = 2 << 20;  // at any speed, before the rate applies: a backlog after a stall
};

class TapWriter;

class Tap {
 public:
  explicit Tap(std::size_t pool_bytes = pool_bytes_for(64u << 20), std::size_t slot_bytes = kSlotBytes,
               CopyBudget budget = {});

  // Relay side. Each returns at once.
  std::uint64_t opened(const Endpoint& tester, const Endpoint& listening, const Endpoint& outbound,
                       const Endpoint& server, std::uint64_t connect_us);
  // Copies `data` in; a chunk larger than a slot comes as several.
  void chunk(std::uint64_t connection, Direction d, std::span<const std::uint8_t> data);
  void ended(std::uint64_t connection, EndCause cause, std::uint64_t up, std::uint64_t down);
  void datagram(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> data);

  // Trace side: everything since the last take. A chunk there was no room
  // for comes as a kDropped event in its place, so the gap shows where it
  // was. `into` keeps its memory, so a steady trace allocates nothing.
  void take(Batch& into);
  Batch take() {
    Batch b;
    take(b);
    return b;
  }
  // Called (on a relay thread, outside the tap's lock) once the pool runs
  // low between two takes, so that the consumer takes and lets go of old
  // bytes before any must be dropped.
  void on_low(std::function<void()> wake);

  // Clocks; a test sets its own.
  using Clock = std::uint64_t (*)();
  void set_clocks(Clock wall_us, Clock steady_us) {
    wall_ = wall_us;
    steady_ = steady_us;
  }

 private:
  friend class TapWriter;
  // Read before the lock is taken: the relay's threads never wait on a clock
  // while holding it.
  Event stamped(Event::Kind kind) const;
  // Under the lock. Queues `e` for bytes already in a slot (one reference
  // taken), or counts them as dropped when the events are full.
  void queue_bytes(Event e, std::size_t bytes);
  void note_dropped(const Event& e, std::size_t bytes);
  // Under the lock: room for `n` more bytes in the tap's own slot, moving
  // it on when it has less. False when the pool is empty.
  bool own_room(std::size_t n, bool& low);
  // Under the lock, after own_room(): copies `data` into the tap's own slot
  // and queues `e` for it.
  void queue_copy(Event e, std::span<const std::uint8_t> data);
  // The pool ran low: wakes the consumer, once between two takes.
  void wake_consumer();

  const std::size_t max_events_;
  // The relay's writers spend the copy budget without a lock.
  bool spend(std::uint64_t now_us, std::size_t n);
  const CopyBudget budget_;
  std::atomic<std::int64_t> allowance_;
  std::atomic<std::uint64_t> refilled_us_{0};  // steady clock of the last refill; 0 before the first
  Clock wall_;
  Clock steady_;
  std::shared_ptr<SlotPool> pool_;
  std::mutex mu_;                      // taken before the pool's
  std::vector<Event> events_;          // guarded by mu_
  std::uint64_t next_connection_ = 1;  // guarded by mu_
  bool own_leased_ = false;            // guarded by mu_: the tap's own slot for copied bytes
  std::uint32_t own_slot_ = 0;         // guarded by mu_
  std::size_t own_used_ = 0;           // guarded by mu_
  std::function<void()> wake_;         // guarded by mu_
  bool woken_ = false;                 // guarded by mu_: since the last take
};

// One relay direction's way into the tap: write() each chunk received,
// before sending it on.
class TapWriter {
 public:
  TapWriter(Tap* tap, std::uint64_t connection, Direction d) : tap_(tap), connection_(connection), direction_(d) {}
  ~TapWriter();
  TapWriter(const TapWriter&) = delete;
  TapWriter& operator=(const TapWriter&) = delete;

  // Copies `data` into the writer's slot, going on in a new one where it
  // ends (a chunk then comes as two); beyond the tap's copy budget or with
  // no free slot, counts it dropped.
  void write(std::span<const std::uint8_t> data);

 private:
  Tap* const tap_;
  const std::uint64_t connection_;
  const Direction direction_;
  bool leased_ = false;
  std::uint32_t slot_ = 0;
  std::size_t used_ = 0;
};

}  // namespace orv::link
