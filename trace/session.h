// The trace's consumer: turns what the tap handed over into rows (one per
// frame, datagram or connection event) and keeps the last traced bytes for
// a capture. Runs on the trace's own thread; the window and the headless
// tool only read its rows. Memory is bounded by its two limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/hsfz_stream.h"
#include "link/tap.h"
#include "trace/pcapng.h"

namespace orv::trace {

using link::Batch;
using link::Direction;
using link::EndCause;
using link::Event;
using link::Tap;

struct Row {
  enum Kind : std::uint8_t { kFrame, kRaw, kDatagram, kOpened, kEnded, kDropped };
  Kind kind = kFrame;
  std::uint64_t t_us = 0;
  std::uint64_t connection = 0;
  Direction direction = Direction::kUp;
  std::string control;    // the control word by name
  std::string addresses;  // "F4 → 10"
  std::string service;    // "22 ReadDataByIdentifier F190"
  std::uint64_t length = 0;
  std::string hex;  // the first bytes
  std::optional<double> response_ms;
  std::string note;  // connection events and drops, in words
};

// "HH:MM:SS.mmm" in local time of `t_us` (µs since the Unix epoch).
std::string clock_text(std::uint64_t t_us);
// "测试软件→车辆" or "车辆→测试软件".
const char* direction_text(Direction d);
// "152 ms"
std::string response_text(double ms);
// The row as the columns the window and the headless tool show.
std::vector<std::string> row_columns(const Row& r);
inline constexpr std::size_t kRowColumns = 9;

// Writes traced events as packets, one after another, in the order they
// happened: both legs of each relayed connection, and the datagrams.
class CaptureStream {
 public:
  explicit CaptureStream(PcapngWriter& w);
  // A connection opened before the first event written.
  void opening(const Event& e);
  // `stream_offset`: for a chunk, where in its direction it starts, so that
  // bytes the trace missed show as a gap.
  void write(const Event& e, std::span<const std::uint8_t> bytes, std::uint64_t stream_offset);
  bool ok() const { return ok_; }

 private:
  struct Legs {
    TcpFlow tester, server;
    std::uint64_t written_up = 0, written_down = 0;
  };
  Legs* legs_of(std::uint64_t conn, std::uint64_t t_us);

  PcapngWriter& w_;
  std::map<std::uint64_t, Legs> flows_;
  std::map<std::uint64_t, Event> openings_;
  bool ok_ = true;
};

class Session {
 public:
  explicit Session(std::size_t max_rows = 100'000, std::size_t capture_bytes = 64u << 20);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Takes over the batch's references: its bytes stay in the tap's pool while
  // the capture keeps them, and go back as older ones are let go.
  void consume(const Batch& batch);

  // Rows ever made, and the ones still kept: [first_row(), rows_made()).
  std::uint64_t rows_made() const { return first_row_ + rows_.size(); }
  std::uint64_t first_row() const { return first_row_; }
  const Row& row(std::uint64_t index) const { return rows_[static_cast<std::size_t>(index - first_row_)]; }
  void clear_rows();

  // Everything kept, as a capture. `comment` heads the file; when older
  // bytes were let go to stay within the bound, the file says so.
  bool write_capture(PcapngWriter& w, const std::string& comment) const;
  // Also writes every event as it comes, from now on (null: stop); the
  // caller has begun the file. For a capture written while it runs.
  void stream_to(CaptureStream* live) { live_ = live; }
  std::uint64_t capture_dropped() const { return capture_dropped_; }

 private:
  struct Direction2 {
    link::HsfzAssembler frames{64};
    std::uint64_t offset = 0;  // stream bytes seen or dropped so far
  };
  struct Connection {
    Direction2 up, down;
    link::ExchangeMatcher matcher;
  };
  struct Kept {
    Event event;                      // its bytes are in the pool
    std::uint64_t stream_offset = 0;  // chunks: where in its direction they start
  };

  static Row row_for(const Event& e, Row::Kind kind);
  void datagram(const Event& e, std::span<const std::uint8_t> bytes);
  void add_row(Row r);
  void keep(const Event& e, std::span<const std::uint8_t> bytes, std::uint64_t stream_offset);
  // Lets the oldest kept event go.
  void let_go();
  void frames_of(Connection& c, const Event& e, std::span<const std::uint8_t> bytes);
  // A diagnostic frame's addresses, service and response time.
  static void diagnostic(Connection& c, const Event& e, const link::StreamFrame& f, Row& r);

  std::size_t max_rows_;
  std::size_t capture_limit_;
  std::deque<Row> rows_;
  std::uint64_t first_row_ = 0;
  std::map<std::uint64_t, Connection> connections_;
  std::deque<Kept> kept_;
  std::uint64_t kept_bytes_ = 0;
  std::shared_ptr<link::SlotPool> pool_;
  std::vector<std::uint32_t> released_;  // slots of events let go, given back after each batch
  std::uint64_t capture_dropped_ = 0;
  // Openings of connections not yet ended, kept for a capture whose kept
  // events no longer begin with them.
  std::map<std::uint64_t, Event> openings_;
  CaptureStream* live_ = nullptr;
};

}  // namespace orv::trace
