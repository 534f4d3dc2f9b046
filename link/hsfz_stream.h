// Following one direction of a relayed connection frame by frame, for the
// trace: HSFZ frames as they complete (a frame may be split across chunks at
// any byte, and one chunk may hold many), and the UDS message inside each
// diagnostic frame. Only watches: nothing here changes or holds back a byte
// of the relay. Pure code; no I/O, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_frames.h"

namespace orv::link {

// A payload length above this is no HSFZ frame: from there on the direction
// is followed as raw chunks (after a gap, only until a chunk begins with a
// frame; see skip).
inline constexpr std::uint32_t kMaxHsfzPayload = 1u << 20;
inline constexpr std::size_t kHsfzHeaderSize = 6;

// One whole frame of a direction.
struct StreamFrame {
  std::uint64_t offset = 0;  // of its first header byte in the direction's stream
  std::uint32_t length = 0;  // payload length, as the header says
  std::uint16_t control = 0;
  Bytes head;        // the payload's first bytes, at most `keep` of them
  bool cut = false;  // the trace missed some of its payload (see skip)
};

// Bytes of a direction that is not (or no longer) followed as frames.
struct StreamRaw {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  Bytes head;  // the first bytes, at most `keep`
};

struct StreamEvents {
  std::vector<StreamFrame> frames;
  std::vector<StreamRaw> raw;
};

// Cuts one direction into frames. Memory stays bounded by `keep` whatever the
// frames' lengths: a frame's payload is counted, and only its head is kept.
class HsfzAssembler {
 public:
  explicit HsfzAssembler(std::size_t keep = 64) : keep_(keep) {}

  // The next chunk of the direction; what it completes is appended to `out`.
  void feed(std::span<const std::uint8_t> chunk, StreamEvents& out);

  // `n` bytes of the direction that the trace did not see. Inside a frame
  // whose length is known the frames go on after it (the frame is reported
  // cut, or lost when the gap ends it). A gap over a header loses the
  // frames' boundaries: chunks are raw until one begins with a frame header,
  // as the relay's chunks mostly do, and from there frames are followed
  // again. After a gap, a length no frame has means the same.
  void skip(std::uint64_t n);

  bool following_frames() const { return !raw_ && !adrift_; }
  std::uint64_t fed() const { return fed_; }
  std::uint64_t skipped() const { return skipped_; }
  // Bytes of a frame begun and not yet whole (header included).
  std::uint64_t pending() const;
  // Bytes in no frame and no raw chunk: skipped outside a frame, and what a
  // frame had when a skip ended the following. Always
  //   frames (header + length) + raw + pending + lost == fed + skipped.
  std::uint64_t lost() const { return lost_; }

 private:
  void go_raw();
  void lose_place();

  std::size_t keep_;
  bool raw_ = false;           // not HSFZ: raw for good
  bool adrift_ = false;        // lost its place to a gap: raw until a chunk begins with a frame
  std::uint64_t fed_ = 0;      // bytes given to feed()
  std::uint64_t skipped_ = 0;  // bytes given to skip()
  std::uint64_t lost_ = 0;
  bool cut_ = false;          // the frame being read lost bytes to a skip
  std::uint64_t offset_ = 0;  // stream offset of the next byte
  // The frame being read: its header bytes so far, then its payload.
  std::uint64_t frame_offset_ = 0;
  std::uint8_t header_[kHsfzHeaderSize] = {};
  std::size_t header_have_ = 0;
  std::uint32_t length_ = 0;
  std::uint16_t control_ = 0;
  std::uint64_t payload_have_ = 0;
  Bytes head_;
};

// The names of HSFZ control words that the trace shows; "0x00NN" for others.
std::string control_name(std::uint16_t control);

// A UDS message (ISO 14229-1) as the trace shows it.
struct UdsMessage {
  std::uint8_t sid = 0;      // the first byte, as sent
  std::uint8_t service = 0;  // the request's service id it belongs to
  bool response = false;     // a positive (sid = service + 0x40) or negative answer
  bool negative = false;     // 7F service NRC
  std::optional<std::uint8_t> nrc;
  std::optional<std::uint16_t> data_identifier;  // 22 and 2E, and their positive answers
  std::optional<std::uint16_t> routine;          // 31 and its positive answer
  std::optional<std::uint8_t> sub_function;      // 10, 11, 19, 27, 28, 31, 3E, 85 and answers
};

// Absent for an empty message. Any first byte is a message; only the ids
// known to the tables get a name.
std::optional<UdsMessage> decode_uds(std::span<const std::uint8_t> uds);

// The service's name as ISO 14229-1 writes it (ReadDataByIdentifier, ...);
// empty for a service id the table does not hold.
std::string_view uds_service_name(std::uint8_t service);
// The negative response code's name as ISO 14229-1 writes it; empty when unknown.
std::string_view uds_nrc_name(std::uint8_t nrc);

inline constexpr std::uint8_t kNrcResponsePending = 0x78;

// "22 ReadDataByIdentifier F190", "62 ReadDataByIdentifier F190",
// "7F 31 RoutineControl requestOutOfRange (31)", "A5" for an unknown id.
std::string describe_uds(const UdsMessage& m);

// Source, target and UDS message of a diagnostic frame's payload; absent
// when the payload is too short to hold them.
struct DiagnosticPayload {
  std::uint8_t source = 0;
  std::uint8_t target = 0;
  std::span<const std::uint8_t> uds;
};
std::optional<DiagnosticPayload> split_diagnostic(std::span<const std::uint8_t> payload);

// Matches answers to requests within one connection: same addresses swapped,
// same service, oldest open request first. responsePending answers are
// counted and keep the request open; the response time runs to the final
// answer. Times are milliseconds on any steady clock.
class ExchangeMatcher {
 public:
  struct Answer {
    double response_ms = 0;        // since the request
    unsigned pending_answers = 0;  // responsePending answers before this one
    bool final = true;             // false for a responsePending answer itself
  };
  // A request from the tester.
  void request(std::uint8_t source, std::uint8_t target, const UdsMessage& m, double t_ms);
  // An answer from the vehicle; absent when it answers no open request.
  std::optional<Answer> answer(std::uint8_t source, std::uint8_t target, const UdsMessage& m, double t_ms);
  // Requests still without a final answer.
  std::size_t open() const { return open_.size(); }

 private:
  struct Open {
    std::uint8_t source, target, service;
    double t_ms;
    unsigned pending;
  };
  std::vector<Open> open_;
};

}  // namespace orv::link
