#include "link/tap.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv::link {
namespace {

std::uint64_t wall_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::uint64_t steady_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Events waiting for a take: plenty for what comes in between two takes,
// and a bound when the consumer stalls (an event is about 100 bytes).
constexpr std::size_t kMaxEvents = 64 * 1024;

// Copies a relayed chunk into its slot. The slot is cold (it last held bytes
// the capture let go of long ago), and the trace reads little of it, so on
// x86 the bulk is stored around the cache: no read of each line before it
// is written, and the relay's own data stays cached. At full speed this
// costs a third of a plain copy.
void copy_to_slot(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
#if defined(__SSE2__)
  constexpr std::size_t kWorthIt = 1024;
  if (n >= kWorthIt) {
    const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16;
    std::memcpy(to, from, head);
    std::size_t i = head;
    for (; i + 64 <= n; i += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    std::memcpy(to + i, from + i, n - i);
    // Streamed stores are not ordered with later ones: fenced before the
    // event that tells the consumer of them is published.
    _mm_sfence();
    return;
  }
#endif
  std::memcpy(to, from, n);
}

}  // namespace

SlotPool::SlotPool(std::size_t slots, std::size_t slot_bytes)
    : slot_bytes_(slot_bytes),
      slots_(slots),
      low_(slots / 8),
      refs_(std::make_unique<std::atomic<std::uint32_t>[]>(slots)) {
  free_.reserve(slots);
  // Slot 0 on top: used first.
  for (std::size_t i = slots; i-- > 0;) free_.push_back(static_cast<std::uint32_t>(i));
}

bool SlotPool::lease(std::uint32_t& slot, bool& low) {
  std::lock_guard<std::mutex> hold(mu_);
  if (!memory_ && !free_.empty()) {
    memory_.reset(new (std::nothrow) std::uint8_t[slots_ * slot_bytes_]);
    if (!memory_) free_.clear();
  }
  if (free_.empty()) {
    low = true;
    return false;
  }
  slot = free_.back();
  free_.pop_back();
  refs_[slot].store(1, std::memory_order_relaxed);
  low = free_.size() < low_;
  return true;
}

void SlotPool::release(std::span<const std::uint32_t> slots) {
  // One lock for the lot: the relay's writers lease under it too.
  std::uint32_t freed[256];
  std::size_t n = 0;
  auto give_back = [&] {
    std::lock_guard<std::mutex> hold(mu_);
    free_.insert(free_.end(), freed, freed + n);
    n = 0;
  };
  for (std::uint32_t s : slots) {
    // The last reference: nobody else can reach the slot any more.
    if (refs_[s].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
    freed[n++] = s;
    if (n == std::size(freed)) give_back();
  }
  if (n) give_back();
}

std::size_t SlotPool::free_slots() const {
  std::lock_guard<std::mutex> hold(mu_);
  return free_.size();
}

Tap::Tap(std::size_t pool_bytes, std::size_t slot_bytes, CopyBudget budget)
    : max_events_(std::clamp<std::size_t>(pool_bytes / 64, 1024, kMaxEvents)),
      budget_(budget),
      allowance_(budget.burst),
      wall_(&wall_now),
      steady_(&steady_now),
      pool_(std::make_shared<SlotPool>(std::max<std::size_t>(1, pool_bytes / std::min(slot_bytes, pool_bytes)),
                                       std::min(slot_bytes, pool_bytes))) {}

bool Tap::spend(std::uint64_t now_us, std::size_t n) {
  // Whoever moves the refill time on adds what the time since allows; the
  // cap is kept loosely, as a race costs at most a chunk.
  std::uint64_t last = refilled_us_.load(std::memory_order_relaxed);
  if (now_us > last && refilled_us_.compare_exchange_strong(last, now_us, std::memory_order_relaxed) && last != 0) {
    const std::uint64_t us = std::min<std::uint64_t>(now_us - last, 1'000'000);
    const std::int64_t add = static_cast<std::int64_t>(us) * (budget_.bytes_per_second / 1000) / 1000;
    const std::int64_t now = allowance_.fetch_add(add, std::memory_order_relaxed) + add;
    if (now > budget_.burst) allowance_.fetch_sub(now - budget_.burst, std::memory_order_relaxed);
  }
  // A chunk may overdraw it: what it took is paid back before the next.
  if (allowance_.load(std::memory_order_relaxed) <= 0) return false;
  allowance_.fetch_sub(static_cast<std::int64_t>(n), std::memory_order_relaxed);
  return true;
}

Event Tap::stamped(Event::Kind kind) const {
  Event e;
  e.kind = kind;
  e.t_us = wall_();
  e.steady_us = steady_();
  return e;
}

void Tap::note_dropped(const Event& e, std::size_t bytes) {
  // One drop event per run of drops in a direction, so full events stay full
  // of data: when the direction's last event, among the last few, is a drop,
  // it takes these bytes too. The other direction's events in between do
  // not move the gap within this one.
  const std::size_t look = std::min<std::size_t>(events_.size(), 16);
  for (std::size_t i = events_.size(); i-- > events_.size() - look;) {
    Event& last = events_[i];
    if (last.connection != e.connection || last.kind == Event::kDatagram) continue;
    if (last.kind == Event::kDropped && last.direction == e.direction) {
      last.value += bytes;
      return;
    }
    if (last.kind != Event::kChunk && last.kind != Event::kDropped) break;  // its opening
    if (last.direction == e.direction) break;
  }
  if (events_.size() >= max_events_ + 64) return;  // a stalled consumer: the ended event will tell the totals
  Event d = e;
  d.kind = Event::kDropped;
  d.value = bytes;
  d.size = 0;
  events_.push_back(d);
}

void Tap::queue_bytes(Event e, std::size_t bytes) {
  if (events_.size() >= max_events_) {
    if (e.kind == Event::kChunk) note_dropped(e, bytes);
    return;
  }
  pool_->ref(e.slot);
  events_.push_back(e);
}

void Tap::queue_copy(Event e, std::span<const std::uint8_t> data) {
  std::memcpy(pool_->at(own_slot_, own_used_), data.data(), data.size());
  e.slot = own_slot_;
  e.offset = own_used_;
  e.size = data.size();
  own_used_ += data.size();
  queue_bytes(e, data.size());
}

bool Tap::own_room(std::size_t n, bool& low) {
  if (own_leased_ && pool_->slot_bytes() - own_used_ >= n) return true;
  if (own_leased_) pool_->unref(own_slot_);
  own_used_ = 0;
  own_leased_ = pool_->lease(own_slot_, low);
  return own_leased_;
}

void Tap::wake_consumer() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (woken_ || !wake_) return;
    woken_ = true;
    wake = wake_;
  }
  wake();
}

void Tap::on_low(std::function<void()> wake) {
  std::lock_guard<std::mutex> hold(mu_);
  wake_ = std::move(wake);
}

std::uint64_t Tap::opened(const Endpoint& tester, const Endpoint& listening, const Endpoint& outbound,
                          const Endpoint& server, std::uint64_t connect_us) {
  Event e = stamped(Event::kOpened);
  e.a = tester;
  e.b = listening;
  e.c = outbound;
  e.d = server;
  e.value = connect_us;
  std::lock_guard<std::mutex> hold(mu_);
  e.connection = next_connection_++;
  // Opening and ending are kept even when the events are full: one each per
  // connection, and the trace cannot follow a connection without them.
  events_.push_back(e);
  return e.connection;
}

void Tap::ended(std::uint64_t connection, EndCause cause, std::uint64_t up, std::uint64_t down) {
  Event e = stamped(Event::kEnded);
  e.connection = connection;
  e.cause = cause;
  e.value = up;
  e.value2 = down;
  std::lock_guard<std::mutex> hold(mu_);
  events_.push_back(e);
}

void Tap::chunk(std::uint64_t connection, Direction d, std::span<const std::uint8_t> data) {
  bool low = false;
  while (!data.empty()) {
    const std::span<const std::uint8_t> piece = data.first(std::min(data.size(), pool_->slot_bytes()));
    data = data.subspan(piece.size());
    Event e = stamped(Event::kChunk);
    e.connection = connection;
    e.direction = d;
    std::lock_guard<std::mutex> hold(mu_);
    if (!own_room(piece.size(), low)) {
      note_dropped(e, piece.size());
      continue;
    }
    queue_copy(e, piece);
  }
  if (low) wake_consumer();
}

void Tap::datagram(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> data) {
  Event e = stamped(Event::kDatagram);
  e.a = from;
  e.b = to;
  bool low = false;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // Discovery datagrams are few; with no room they are skipped.
    if (data.size() > pool_->slot_bytes() || !own_room(data.size(), low)) return;
    queue_copy(e, data);
  }
  if (low) wake_consumer();
}

void Tap::take(Batch& into) {
  into.events.clear();
  into.pool = pool_;
  std::lock_guard<std::mutex> hold(mu_);
  std::swap(into.events, events_);
  woken_ = false;
}

TapWriter::~TapWriter() {
  if (leased_) tap_->pool_->unref(slot_);
}

void TapWriter::write(std::span<const std::uint8_t> data) {
  if (!tap_ || data.empty()) return;
  SlotPool& pool = *tap_->pool_;
  // The pieces of one chunk share its time.
  Event e = tap_->stamped(Event::kChunk);
  e.connection = connection_;
  e.direction = direction_;
  if (!tap_->spend(e.steady_us, data.size())) {
    std::lock_guard<std::mutex> hold(tap_->mu_);
    return tap_->note_dropped(e, data.size());
  }
  while (!data.empty()) {
    if (leased_ && used_ == pool.slot_bytes()) {
      pool.unref(slot_);
      leased_ = false;
    }
    if (!leased_) {
      bool low = false;
      leased_ = pool.lease(slot_, low);
      used_ = 0;
      if (low) tap_->wake_consumer();
    }
    if (!leased_) {
      std::lock_guard<std::mutex> hold(tap_->mu_);
      return tap_->note_dropped(e, data.size());
    }
    // The rest of the slot is this writer's alone: no lock for the copy.
    const std::size_t n = std::min(data.size(), pool.slot_bytes() - used_);
    copy_to_slot(pool.at(slot_, used_), data.data(), n);
    e.slot = slot_;
    e.offset = used_;
    e.size = n;
    used_ += n;
    data = data.subspan(n);
    std::lock_guard<std::mutex> hold(tap_->mu_);
    tap_->queue_bytes(e, n);
  }
}

}  // namespace orv::link
