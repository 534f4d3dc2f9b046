/*
 * Turns each batch of tap events into rows to show and into a bounded store of events that can be
 * written out as packets. consume() goes through a batch in order: stream bytes pass through their
 * direction's frame assembler to become rows, then go to keep(), which feeds the live stream
 * before it stores them. write_capture() replays the store through a fresh CaptureStream, the
 * class a live capture uses too. Slots of events let go gather in released_ and go back to the
 * pool once per batch. Nothing here takes a lock, so the caller must keep calls on a session from
 * overlapping.
 */
#include "trace/session.h"

#include <chrono>
#include <cstdio>

#include "link/link_frames.h"
#include "link/link_state.h"
#include "platform/local_time.h"

namespace orv::trace {
namespace {

std::string endpoint_text(const Endpoint& e) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", e.ip[0], e.ip[1], e.ip[2], e.ip[3], e.port);
  return buf;
}

// Shows at most `most` bytes as pairs of hex digits; the ellipsis appears only when some are left
// out, so 16 bytes with a limit of 16 end without it and 17 end with it.
std::string hex_bytes(std::span<const std::uint8_t> b, std::size_t most) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size() && i < most; ++i) {
    if (i) out += ' ';
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  if (b.size() > most) out += " …";
  return out;
}

constexpr std::size_t kHexShown = 16;

// A capture keeps an event per chunk (about 100 bytes); for a stream of tiny
// chunks those would weigh more than the bytes, so their number has a bound
// too: one per 512 bytes of the capture's.
std::size_t max_kept_events(std::size_t capture_bytes) { return capture_bytes / 512 + 1024; }

const char* end_text(EndCause c) {
  switch (c) {
    case EndCause::kTester: return "由测试软件关闭";
    case EndCause::kServer: return "由服务器关闭";
    case EndCause::kReset: return "连接被重置";
    case EndCause::kConnectFailed: return "连接服务器失败";
  }
  return "";
}

}  // namespace

std::string clock_text(std::uint64_t t_us) {
  const platform::LocalTime local =
      platform::to_local_time(std::chrono::system_clock::time_point(std::chrono::microseconds(t_us)));
  char buf[16];
  // The milliseconds come straight from t_us: 1'700'000'000'123'456 / 1000 % 1000 is 123.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03u", local.hour, local.minute, local.second,
                static_cast<unsigned>(t_us / 1000 % 1000));
  return buf;
}

const char* direction_text(Direction d) { return d == Direction::kUp ? "测试软件→车辆" : "车辆→测试软件"; }

std::string response_text(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f ms", ms);
  return buf;
}

std::vector<std::string> row_columns(const Row& r) {
  std::vector<std::string> c(kRowColumns);
  c[0] = clock_text(r.t_us);
  c[1] = r.connection ? "#" + std::to_string(r.connection) : "UDP";
  const bool traffic =
      r.kind == Row::kFrame || r.kind == Row::kRaw || r.kind == Row::kDatagram || r.kind == Row::kDropped;
  if (traffic) c[2] = direction_text(r.direction);
  c[3] = r.control;
  c[4] = r.addresses;
  // Column 5 holds the service or the note, depending on the kind. A frame's own note therefore
  // has to go elsewhere, and joins the response time in column 8, as in "152 ms (2×
  // responsePending)".
  c[5] = r.kind == Row::kFrame || r.kind == Row::kDatagram ? r.service : r.note;
  if (r.kind == Row::kFrame || r.kind == Row::kRaw || r.kind == Row::kDatagram) c[6] = std::to_string(r.length);
  c[7] = r.hex;
  if (r.response_ms) c[8] = response_text(*r.response_ms);
  if (r.kind == Row::kFrame && !r.note.empty()) c[8] += (c[8].empty() ? "" : " ") + r.note;
  return c;
}

Session::Session(std::size_t max_rows, std::size_t capture_bytes)
    : max_rows_(max_rows), capture_limit_(capture_bytes) {}

// Letting everything go puts the remaining slots into released_, which is empty between batches,
// so each slot is given back once. Without a batch that carried a pool there is nothing to give
// back to.
Session::~Session() {
  while (!kept_.empty()) let_go();
  if (pool_) pool_->release(released_);
}

// first_row_ grows with each row taken off the front, so a row keeps its index for life: with a
// bound of 10, 26 rows leave indexes 16 to 25.
void Session::add_row(Row r) {
  rows_.push_back(std::move(r));
  while (rows_.size() > max_rows_) {
    rows_.pop_front();
    ++first_row_;
  }
}

// Moves first_row_ past the cleared rows, so rows_made() stays the same and no index is used
// twice. The events kept for a capture are not touched.
void Session::clear_rows() {
  first_row_ += rows_.size();
  rows_.clear();
}

// Needs a non-empty kept_. `old` refers to the front element, so the pop has to come last.
void Session::let_go() {
  const Kept& old = kept_.front();
  if (old.event.has_bytes()) {
    released_.push_back(old.event.slot);
    kept_bytes_ -= old.event.size;
  }
  // Only stream bytes count as dropped from the capture; datagrams let go do not.
  if (old.event.kind == Event::kChunk) capture_dropped_ += old.event.size;
  // The opening must outlive the connection's end for as long as the end event is kept, since
  // chunks kept before it still need the endpoints. Once the end goes, all its earlier events have
  // gone too.
  if (old.event.kind == Event::kEnded) openings_.erase(old.event.connection);
  kept_.pop_front();
}

void Session::keep(const Event& e, std::span<const std::uint8_t> bytes, std::uint64_t stream_offset) {
  // The live stream comes first, so it gets even an event too large for the store.
  if (live_) live_->write(e, bytes, stream_offset);
  if (e.kind == Event::kOpened) openings_[e.connection] = e;
  // With a bound of 16 bytes, a chunk of 50 does not fit: the store is emptied, the chunk's slot
  // is queued for release and 50 is added to capture_dropped_. Events without bytes fit under
  // whatever bound is set, but still count towards the number of events, which for a bound of 4000
  // is 4000 / 512 + 1024 = 1031.
  const bool fits = bytes.size() <= capture_limit_;
  // Let the oldest go until the new bytes fit; bytes larger than the whole
  // bound take everything with them, themselves included.
  while (!kept_.empty() &&
         (!fits || kept_bytes_ + bytes.size() > capture_limit_ || kept_.size() >= max_kept_events(capture_limit_)))
    let_go();
  if (!fits) {
    if (e.kind == Event::kChunk) capture_dropped_ += bytes.size();
    if (e.has_bytes()) released_.push_back(e.slot);
    return;
  }
  kept_.push_back(Kept{e, stream_offset});
  kept_bytes_ += bytes.size();
}

// Fills in as much as can be decoded and leaves the rest of the row as it was. The matcher belongs
// to the connection, so an answer can find its request across chunks.
void Session::diagnostic(Connection& c, const Event& e, const link::StreamFrame& f, Row& r) {
  auto d = link::split_diagnostic(f.head);
  if (!d) return;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X → %02X", d->source, d->target);
  r.addresses = buf;
  if (f.control != link::kControlDiagnostic) return;  // an acknowledgement
  auto m = link::decode_uds(d->uds);
  if (!m) return;
  r.service = link::describe_uds(*m);
  // Response times are measured with steady_us; t_us serves only for the time of day in the row.
  const double t_ms = static_cast<double>(e.steady_us) / 1000.0;
  if (e.direction == Direction::kUp && !f.cut) {
    c.matcher.request(d->source, d->target, *m, t_ms);
  } else if (auto answer = c.matcher.answer(d->source, d->target, *m, t_ms)) {
    r.response_ms = answer->response_ms;
    if (!answer->final) {
      // The + 1 starts the numbering at #1 when pending_answers is still 0.
      r.note = "responsePending #" + std::to_string(answer->pending_answers + 1);
    } else if (answer->pending_answers) {
      r.note = "(" + std::to_string(answer->pending_answers) + "× responsePending)";
    }
  }
}

// One chunk may complete several frames or none, because the assembler holds on to a partial frame
// until later chunks finish it. A row carries the time of the chunk that completed its frame.
void Session::frames_of(Connection& c, const Event& e, std::span<const std::uint8_t> bytes) {
  Direction2& dir = e.direction == Direction::kUp ? c.up : c.down;
  link::StreamEvents out;
  dir.frames.feed(bytes, out);
  for (const link::StreamFrame& f : out.frames) {
    Row r = row_for(e, Row::kFrame);
    r.control = link::control_name(f.control);
    r.length = link::kHsfzHeaderSize + f.length;
    // make_frame() sees only the head and writes the head's size, so the first four bytes are then
    // overwritten, highest byte first: a length of 300 becomes 00 00 01 2c.
    link::Bytes shown = link::make_frame(f.control, f.head);
    // The header's length is the frame's, not the head's.
    for (int i = 0; i < 4; ++i)
      shown[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(f.length >> (24 - 8 * i));
    r.hex = hex_bytes(shown, kHexShown);
    if (f.control == link::kControlDiagnostic || f.control == link::kControlAck) diagnostic(c, e, f, r);
    // Set after diagnostic(), so it replaces a note about pending answers.
    if (f.cut) r.note = "(不完整)";
    add_row(std::move(r));
  }
  for (const link::StreamRaw& raw : out.raw) {
    Row r = row_for(e, Row::kRaw);
    r.control = "非HSFZ";
    r.length = raw.size;
    r.hex = hex_bytes(raw.head, kHexShown);
    add_row(std::move(r));
  }
}

Row Session::row_for(const Event& e, Row::Kind kind) {
  Row r;
  r.kind = kind;
  r.t_us = e.t_us;
  r.connection = e.connection;
  r.direction = e.direction;
  return r;
}

void Session::datagram(const Event& e, std::span<const std::uint8_t> bytes) {
  Row r = row_for(e, Row::kDatagram);
  // A datagram's direction is judged by its source port: from the discovery port it counts as
  // coming from the vehicle, replacing what row_for() copied from the event.
  r.direction = e.a.port == link::kDiscoveryPort ? Direction::kDown : Direction::kUp;
  r.addresses = endpoint_text(e.a) + " → " + endpoint_text(e.b);
  // Bytes without a readable header still get a row, with no control word or service.
  if (auto h = link::read_header(bytes)) {
    r.control = link::control_name(h->control);
    if (link::is_identification_request(bytes))
      r.service = "车辆识别请求";
    else if (h->control == link::kControlAnnouncement)
      r.service = "车辆识别应答";
  }
  r.length = bytes.size();
  r.hex = hex_bytes(bytes, kHexShown);
  add_row(std::move(r));
  keep(e, bytes, 0);
}

void Session::consume(const Batch& batch) {
  // The pool is held on to because kept events refer to their bytes by slot, long after the batch
  // is gone.
  if (batch.pool) pool_ = batch.pool;
  for (const Event& e : batch.events) {
    switch (e.kind) {
      case Event::kOpened: {
        connections_[e.connection];
        Row r = row_for(e, Row::kOpened);
        r.note = "连接 " + endpoint_text(e.a) + " → " + endpoint_text(e.d) + "，连接服务器用时 " +
                 response_text(static_cast<double>(e.value) / 1000.0);
        add_row(std::move(r));
        keep(e, {}, 0);
        break;
      }
      case Event::kEnded: {
        // Also discards a partly assembled frame and requests still waiting for an answer.
        connections_.erase(e.connection);
        Row r = row_for(e, Row::kEnded);
        r.note = std::string("连接结束：") + end_text(e.cause) + "，上行 " + std::to_string(e.value) + " 字节，下行 " +
                 std::to_string(e.value2) + " 字节";
        add_row(std::move(r));
        keep(e, {}, 0);
        break;
      }
      case Event::kChunk: {
        Connection& c = connections_[e.connection];
        Direction2& dir = e.direction == Direction::kUp ? c.up : c.down;
        // Taken before the offset moves on, because keep() needs where this chunk starts, not
        // where it ends.
        const std::uint64_t at = dir.offset;
        dir.offset += e.size;
        frames_of(c, e, batch.bytes(e));
        keep(e, batch.bytes(e), at);
        break;
      }
      case Event::kDropped: {
        Connection& c = connections_[e.connection];
        Direction2& dir = e.direction == Direction::kUp ? c.up : c.down;
        // Both the offset and the assembler must step over the lost bytes. The drop itself is not
        // kept: after 50 bytes seen and 55 dropped, the next chunk starts at 105, and that jump is
        // what shows the gap in a capture.
        dir.offset += e.value;
        dir.frames.skip(e.value);
        Row r = row_for(e, Row::kDropped);
        r.note = "跟踪丢弃了 " + std::to_string(e.value) + " 字节";
        add_row(std::move(r));
        break;
      }
      case Event::kDatagram: datagram(e, batch.bytes(e)); break;
    }
  }
  // Done after the loop, so no slot goes back while this batch is still being read. The list is
  // cleared so that the next batch does not release the same slots again.
  if (pool_) pool_->release(released_);
  released_.clear();
}

CaptureStream::CaptureStream(PcapngWriter& w) : w_(w) {}

// Opens both legs on first use, so a connection whose opening is no longer among the kept events
// gets its handshake at the time of its first kept chunk. Null means either an unknown opening,
// which leaves ok_ true, or a failed write, which clears it.
CaptureStream::Legs* CaptureStream::legs_of(std::uint64_t conn, std::uint64_t t_us) {
  auto it = flows_.find(conn);
  if (it != flows_.end()) return &it->second;
  auto o = openings_.find(conn);
  if (o == openings_.end()) return nullptr;
  // Each leg's own numbers, so Wireshark never takes two legs for one stream.
  Legs legs;
  legs.tester = {o->second.a, o->second.b, 0x10000000u + static_cast<std::uint32_t>(conn) * 7919u, 0x20000000u};
  legs.server = {o->second.c, o->second.d, 0x30000000u, 0x40000000u + static_cast<std::uint32_t>(conn) * 7919u};
  if (!w_.tcp_open(legs.tester, t_us) || !w_.tcp_open(legs.server, t_us)) {
    ok_ = false;
    return nullptr;
  }
  return &flows_.emplace(conn, legs).first->second;
}

void CaptureStream::opening(const Event& e) { openings_[e.connection] = e; }

void CaptureStream::write(const Event& e, std::span<const std::uint8_t> bytes, std::uint64_t stream_offset) {
  // After one failed write nothing more is written.
  if (!ok_) return;
  switch (e.kind) {
    case Event::kOpened:
      opening(e);
      legs_of(e.connection, e.t_us);
      break;
    case Event::kChunk: {
      Legs* legs = legs_of(e.connection, e.t_us);
      if (!legs) return;  // opened before what is kept, and its opening is gone
      const bool up = e.direction == Direction::kUp;
      std::uint64_t& written = up ? legs->written_up : legs->written_down;
      // With 50 bytes written and a chunk starting at 105, 55 were missed. Both legs get the gap,
      // but only the first one written carries the note.
      const std::uint64_t missed = stream_offset > written ? stream_offset - written : 0;
      const std::string note = missed ? "跟踪丢弃了 " + std::to_string(missed) + " 字节" : std::string();
      // Up: tester → us, then us → server. Down: server → us, then us → tester.
      ok_ = up ? w_.tcp_data(legs->tester, true, bytes, e.t_us, missed, note) &&
                     w_.tcp_data(legs->server, true, bytes, e.t_us, missed)
               : w_.tcp_data(legs->server, false, bytes, e.t_us, missed, note) &&
                     w_.tcp_data(legs->tester, false, bytes, e.t_us, missed);
      written = stream_offset + bytes.size();
      break;
    }
    case Event::kEnded: {
      auto it = flows_.find(e.connection);
      openings_.erase(e.connection);
      // No leg was ever opened, so there is nothing to close.
      if (it == flows_.end()) return;
      Legs& legs = it->second;
      // The leg on the side that ended the connection is closed first; a reset or failed
      // connection closes both with the reset flag set.
      switch (e.cause) {
        case EndCause::kTester:
          ok_ = w_.tcp_close(legs.tester, true, false, e.t_us) && w_.tcp_close(legs.server, true, false, e.t_us);
          break;
        case EndCause::kServer:
          ok_ = w_.tcp_close(legs.server, false, false, e.t_us) && w_.tcp_close(legs.tester, false, false, e.t_us);
          break;
        case EndCause::kReset:
        case EndCause::kConnectFailed:
          ok_ = w_.tcp_close(legs.server, false, true, e.t_us) && w_.tcp_close(legs.tester, false, true, e.t_us);
          break;
      }
      flows_.erase(it);
      break;
    }
    case Event::kDatagram: ok_ = w_.udp(e.a, e.b, bytes, e.t_us); break;
    case Event::kDropped: break;
  }
}

bool Session::write_capture(PcapngWriter& w, const std::string& comment) const {
  std::string head = comment;
  if (capture_dropped_) {
    head += (head.empty() ? "" : "\n") + std::string("最早的 ") + std::to_string(capture_dropped_) +
            " 字节已不在记录中（只保留最近 " + std::to_string(capture_limit_ >> 20) + " MiB）";
  }
  if (!w.begin(head)) return false;
  CaptureStream stream(w);
  // Must precede the replay, as the oldest kept chunk may belong to a connection whose opening
  // event was let go. This only records endpoints and writes no packet.
  for (const auto& [conn, e] : openings_) stream.opening(e);
  for (const Kept& k : kept_) stream.write(k.event, pool_->bytes(k.event), k.stream_offset);
  return stream.ok();
}

}  // namespace orv::trace
