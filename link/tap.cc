#include "link/tap.h"

#include <algorithm>
#include <chrono>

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

Batch fresh_batch(std::size_t capacity, std::size_t max_events) {
  Batch b;
  b.arena.reserve(capacity);
  b.events.reserve(std::min<std::size_t>(max_events, 4096));
  return b;
}

}  // namespace

Tap::Tap(std::size_t capacity)
    : capacity_(capacity),
      max_events_(std::max<std::size_t>(1024, capacity / 64)),
      wall_(&wall_now),
      steady_(&steady_now),
      filling_(fresh_batch(capacity, max_events_)) {}

Event Tap::stamped(Event::Kind kind) const {
  Event e;
  e.kind = kind;
  e.t_us = wall_();
  e.steady_us = steady_();
  return e;
}

bool Tap::room_for(std::size_t bytes) const {
  return filling_.arena.size() + bytes <= capacity_ && filling_.events.size() < max_events_;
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
  // Opening and ending are kept even when the buffer is full: one each per
  // connection, and the trace cannot follow a connection without them.
  filling_.events.push_back(e);
  return e.connection;
}

void Tap::ended(std::uint64_t connection, EndCause cause, std::uint64_t up, std::uint64_t down) {
  Event e = stamped(Event::kEnded);
  e.connection = connection;
  e.cause = cause;
  e.value = up;
  e.value2 = down;
  std::lock_guard<std::mutex> hold(mu_);
  filling_.events.push_back(e);
}

void Tap::chunk(std::uint64_t connection, Direction d, std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  Event e = stamped(Event::kChunk);
  e.connection = connection;
  e.direction = d;
  std::lock_guard<std::mutex> hold(mu_);
  std::vector<Event>& events = filling_.events;
  if (!room_for(data.size())) {
    // One drop event per run of drops, so a full buffer stays full of data.
    if (!events.empty() && events.back().kind == Event::kDropped && events.back().connection == connection &&
        events.back().direction == d) {
      events.back().value += data.size();
      return;
    }
    e.kind = Event::kDropped;
    e.value = data.size();
    events.push_back(e);
    return;
  }
  e.offset = filling_.arena.size();
  e.size = data.size();
  filling_.arena.insert(filling_.arena.end(), data.begin(), data.end());
  events.push_back(e);
}

void Tap::datagram(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> data) {
  Event e = stamped(Event::kDatagram);
  e.a = from;
  e.b = to;
  std::lock_guard<std::mutex> hold(mu_);
  if (!room_for(data.size())) return;  // discovery datagrams are few; a full buffer skips them
  e.offset = filling_.arena.size();
  e.size = data.size();
  filling_.arena.insert(filling_.arena.end(), data.begin(), data.end());
  filling_.events.push_back(e);
}

void Tap::take(Batch& into) {
  // Made ready before the lock: a first take's batch gets its room here.
  into.events.clear();
  into.arena.clear();
  if (into.arena.capacity() < capacity_) into = fresh_batch(capacity_, max_events_);
  std::lock_guard<std::mutex> hold(mu_);
  std::swap(into, filling_);
}

}  // namespace orv::link
