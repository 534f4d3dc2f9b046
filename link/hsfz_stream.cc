/*
 * Turns one direction of a byte stream into HSFZ frames for a trace, and turns the UDS messages
 * inside them into names, text and response times. HsfzAssembler is a state machine whose feed and
 * skip share one stream offset, so both must be called in stream order; it is either within
 * frames, adrift after a gap, or raw for good. The UDS half keeps no state until the end:
 * split_diagnostic yields the bytes decode_uds reads, and the decoded message serves both
 * describe_uds and ExchangeMatcher, which pairs requests with answers by the service id decode_uds
 * has normalised.
 */
#include "link/hsfz_stream.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace orv::link {

namespace {

// A header with a control word the trace knows and a length a frame may have.
bool begins_a_frame(std::span<const std::uint8_t> chunk) {
  // A chunk with fewer than six bytes cannot end the adrift state, even if it starts a real
  // header; it stays raw.
  if (chunk.size() < kHsfzHeaderSize) return false;
  auto h = read_header(chunk.first(kHsfzHeaderSize));
  if (!h || h->length > kMaxHsfzPayload) return false;
  switch (h->control) {
    case kControlDiagnostic:
    case kControlAck:
    case 0x0010:
    case kControlAnnouncement:
    case 0x0012: return true;
    default: return false;
  }
}

}  // namespace

std::uint64_t HsfzAssembler::pending() const {
  // In these states bytes are reported as raw or added to lost_ at once, so counting them here too
  // would break the byte balance.
  if (raw_ || adrift_) return 0;
  return header_have_ + payload_have_;
}

void HsfzAssembler::go_raw() {
  raw_ = true;
  header_have_ = 0;
  payload_have_ = 0;
  head_.clear();
}

// Drops the partial frame's counts, so the caller must already have reported its bytes as raw or
// added them to lost_.
void HsfzAssembler::lose_place() {
  adrift_ = true;
  header_have_ = 0;
  payload_have_ = 0;
  head_.clear();
  cut_ = false;
}

void HsfzAssembler::feed(std::span<const std::uint8_t> chunk, StreamEvents& out) {
  fed_ += chunk.size();
  // Tested once per chunk and only at its start. If the place is lost midway through a chunk, the
  // rest of that chunk is raw even when a valid header follows in it.
  if (adrift_ && !raw_ && begins_a_frame(chunk)) adrift_ = false;
  while (!chunk.empty()) {
    if (raw_ || adrift_) {
      StreamRaw r;
      r.offset = offset_;
      r.size = chunk.size();
      r.head.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(chunk.size(), keep_)));
      out.raw.push_back(std::move(r));
      offset_ += chunk.size();
      return;
    }
    if (header_have_ < kHsfzHeaderSize) {
      // The header may be spread over several chunks, so the frame's start is noted at its first
      // byte, before offset_ moves on.
      if (header_have_ == 0) frame_offset_ = offset_;
      std::size_t n = std::min(chunk.size(), kHsfzHeaderSize - header_have_);
      std::copy_n(chunk.begin(), n, header_ + header_have_);
      header_have_ += n;
      offset_ += n;
      chunk = chunk.subspan(n);
      if (header_have_ < kHsfzHeaderSize) return;
      auto header = read_header(std::span<const std::uint8_t>(header_, kHsfzHeaderSize));
      length_ = header->length;
      control_ = header->control;
      if (length_ > kMaxHsfzPayload) {
        // Not a frame after all: its header bytes are the first raw ones.
        StreamRaw r;
        // offset_ is already six bytes past the header here, hence the saved start. What is left
        // of the chunk becomes a second raw entry on the next turn of the loop.
        r.offset = frame_offset_;
        r.size = kHsfzHeaderSize;
        r.head.assign(header_, header_ + std::min(kHsfzHeaderSize, keep_));
        out.raw.push_back(std::move(r));
        // Where the trace missed bytes, it is more likely out of step than
        // the stream not HSFZ.
        if (skipped_) {
          lose_place();
        } else {
          go_raw();
        }
        continue;
      }
      payload_have_ = 0;
      head_.clear();
      cut_ = false;
    }
    std::uint64_t want = length_ - payload_have_;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, chunk.size()));
    // Once a gap has cut the frame, later bytes would not adjoin those kept, so head stays an
    // unbroken prefix of the payload. The bytes are still counted below.
    if (!cut_ && head_.size() < keep_) {
      std::size_t take = std::min(n, keep_ - head_.size());
      head_.insert(head_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
    }
    payload_have_ += n;
    offset_ += n;
    chunk = chunk.subspan(n);
    if (payload_have_ == length_) {
      out.frames.push_back(StreamFrame{frame_offset_, length_, control_, std::move(head_), cut_});
      // A moved-from container has no guaranteed content, so it is replaced with an empty one
      // before the next frame.
      head_ = Bytes();
      cut_ = false;
      header_have_ = 0;
      payload_have_ = 0;
    }
  }
}

void HsfzAssembler::skip(std::uint64_t n) {
  if (n == 0) return;
  skipped_ += n;
  offset_ += n;
  if (raw_ || adrift_) {
    lost_ += n;
    return;
  }
  // Only a gap inside a payload of known length keeps the frames in step.
  // A frame the gap cuts is reported as cut; one it ends is lost with it.
  const bool in_payload = header_have_ == kHsfzHeaderSize;
  // With a length of 100 and 40 payload bytes seen, 60 are left. A gap of 30 leaves a cut frame at
  // 70; a gap of 60 drops the frame and adds 6 + 40 + 60 = 106 to lost_, with the next byte
  // starting a header; a gap of 61 reaches into the next header and loses the place.
  const std::uint64_t left = in_payload ? length_ - payload_have_ : 0;
  if (in_payload && n < left) {
    // Missed bytes count as payload, so the frame still completes at its stated length and the
    // next header is found where it belongs.
    payload_have_ += n;
    cut_ = true;
    return;
  }
  if (in_payload && n == left) {
    lost_ += pending() + n;
    header_have_ = 0;
    payload_have_ = 0;
    head_.clear();
    cut_ = false;
    return;
  }
  // Also reached by a gap between frames, where pending() is 0. The sum must come before
  // lose_place, after which pending() returns 0.
  lost_ += pending() + n;
  lose_place();
}

std::string control_name(std::uint16_t control) {
  switch (control) {
    case kControlDiagnostic: return "Diagnostic";
    case kControlAck: return "Ack";
    case 0x0010: return "IdentificationRequest";
    case kControlAnnouncement: return "Identification";
    case 0x0012: return "AliveCheck";
    default: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%04X", control);
      return buf;
    }
  }
}

namespace {

struct Named {
  std::uint8_t id;
  std::string_view name;
};

// ISO 14229-1, the services a workshop session uses.
constexpr std::array<Named, 14> kServices{{
    {0x10, "DiagnosticSessionControl"},
    {0x11, "ECUReset"},
    {0x14, "ClearDiagnosticInformation"},
    {0x19, "ReadDTCInformation"},
    {0x22, "ReadDataByIdentifier"},
    {0x27, "SecurityAccess"},
    {0x28, "CommunicationControl"},
    {0x2E, "WriteDataByIdentifier"},
    {0x31, "RoutineControl"},
    {0x34, "RequestDownload"},
    {0x36, "TransferData"},
    {0x37, "RequestTransferExit"},
    {0x3E, "TesterPresent"},
    {0x85, "ControlDTCSetting"},
}};

// ISO 14229-1 negative response codes.
constexpr std::array<Named, 40> kNrcs{{
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x34, "authenticationRequired"},
    {0x35, "invalidKey"},
    {0x36, "exceedNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {0x78, "requestCorrectlyReceived-ResponsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
    {0x81, "rpmTooHigh"},
    {0x82, "rpmTooLow"},
    {0x83, "engineIsRunning"},
    {0x84, "engineIsNotRunning"},
    {0x85, "engineRunTimeTooLow"},
    {0x86, "temperatureTooHigh"},
    {0x87, "temperatureTooLow"},
    {0x88, "vehicleSpeedTooHigh"},
    {0x89, "vehicleSpeedTooLow"},
    {0x8A, "throttle/PedalTooHigh"},
    {0x8B, "throttle/PedalTooLow"},
    {0x8C, "transmissionRangeNotInNeutral"},
    {0x8D, "transmissionRangeNotInGear"},
    {0x8F, "brakeSwitch(es)NotClosed"},
    {0x90, "shifterLeverNotInPark"},
    {0x92, "voltageTooHigh"},
    {0x93, "voltageTooLow"},
}};

// Linear search; an empty view means the id is not in the table, which callers test with empty().
// The names are string literals, so the returned view never dangles.
template <std::size_t N>
std::string_view lookup(const std::array<Named, N>& table, std::uint8_t id) {
  for (const Named& n : table) {
    if (n.id == id) return n.name;
  }
  return {};
}

bool has_sub_function(std::uint8_t service) {
  switch (service) {
    case 0x10:
    case 0x11:
    case 0x19:
    case 0x27:
    case 0x28:
    case 0x31:
    case 0x3E:
    case 0x85: return true;
    default: return false;
  }
}

// digits is a minimum width padded with zeros: 5 with two digits gives "05". The buffer holds the
// eight digits a 32-bit value can need.
std::string hex(std::uint32_t v, int digits) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

}  // namespace

std::string_view uds_service_name(std::uint8_t service) { return lookup(kServices, service); }

std::string_view uds_nrc_name(std::uint8_t nrc) { return lookup(kNrcs, nrc); }

std::optional<UdsMessage> decode_uds(std::span<const std::uint8_t> uds) {
  if (uds.empty()) return std::nullopt;
  UdsMessage m;
  m.sid = uds[0];
  m.service = m.sid;
  std::span<const std::uint8_t> rest = uds.subspan(1);
  // A truncated negative answer is still accepted: without a second byte service stays 0x7F, and
  // without a third nrc stays absent.
  if (m.sid == 0x7F) {
    m.response = true;
    m.negative = true;
    if (rest.size() >= 1) m.service = rest[0];
    if (rest.size() >= 2) m.nrc = rest[1];
    return m;
  }
  // A positive answer is its service's id plus 0x40; no request id of the
  // table is another's answer.
  if (m.sid >= 0x50 && !uds_service_name(static_cast<std::uint8_t>(m.sid - 0x40)).empty()) {
    m.response = true;
    m.service = static_cast<std::uint8_t>(m.sid - 0x40);
  }
  // Reads a big-endian pair, F1 90 giving 0xF190. It does not check bounds, so each use tests the
  // size of rest first.
  auto be16 = [&](std::size_t at) { return static_cast<std::uint16_t>(rest[at] << 8 | rest[at + 1]); };
  if ((m.service == 0x22 || m.service == 0x2E) && rest.size() >= 2) m.data_identifier = be16(0);
  if (has_sub_function(m.service) && !rest.empty()) m.sub_function = rest[0];
  // The routine id follows the sub-function byte: 31 01 FF 00 gives sub-function 01 and routine
  // FF00.
  if (m.service == 0x31 && rest.size() >= 3) m.routine = be16(1);
  return m;
}

std::string describe_uds(const UdsMessage& m) {
  std::string out = hex(m.sid, 2);
  if (m.negative) {
    out += " " + hex(m.service, 2);
    if (auto name = uds_service_name(m.service); !name.empty()) out += " " + std::string(name);
    if (m.nrc) {
      std::string_view nrc = uds_nrc_name(*m.nrc);
      // A code outside the table still shows its value, as in "7F 22 ReadDataByIdentifier NRC
      // (55)".
      out += " " + (nrc.empty() ? std::string("NRC") : std::string(nrc)) + " (" + hex(*m.nrc, 2) + ")";
    }
    return out;
  }
  if (auto name = uds_service_name(m.service); !name.empty()) out += " " + std::string(name);
  if (m.data_identifier) out += " " + hex(*m.data_identifier, 4);
  if (m.routine) out += " " + hex(*m.routine, 4);
  return out;
}

std::optional<DiagnosticPayload> split_diagnostic(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return std::nullopt;
  // Exactly two bytes give an empty uds, which decode_uds answers with nullopt. The span points
  // into the caller's payload and is valid only as long as that is.
  return DiagnosticPayload{payload[0], payload[1], payload.subspan(2)};
}

void ExchangeMatcher::request(std::uint8_t source, std::uint8_t target, const UdsMessage& m, double t_ms) {
  if (m.response) return;
  // Bit 7 of a sub-function asks the vehicle not to answer a success.
  if (m.sub_function && (*m.sub_function & 0x80)) return;
  // A tester that never waits for answers must not make the list grow.
  constexpr std::size_t kMaxOpen = 256;
  // Requests are appended, so the front is the oldest; answer relies on this order to match the
  // oldest first.
  if (open_.size() >= kMaxOpen) open_.erase(open_.begin());
  open_.push_back(Open{source, target, m.service, t_ms, 0});
}

std::optional<ExchangeMatcher::Answer> ExchangeMatcher::answer(std::uint8_t source, std::uint8_t target,
                                                               const UdsMessage& m, double t_ms) {
  if (!m.response) return std::nullopt;
  auto it = std::find_if(open_.begin(), open_.end(), [&](const Open& o) {
    return o.source == target && o.target == source && o.service == m.service;
  });
  if (it == open_.end()) return std::nullopt;
  Answer a;
  a.response_ms = t_ms - it->t_ms;
  a.pending_answers = it->pending;
  // An absent nrc does not equal the constant, so a negative answer cut short before its code
  // counts as final.
  if (m.negative && m.nrc == kNrcResponsePending) {
    a.final = false;
    // Raised after the copy into a, so an answer does not count itself. A request at 100 ms with a
    // pending answer at 150 and a final one at 400 gives 50 ms with 0 pending, then 300 ms with 1.
    ++it->pending;
    return a;
  }
  open_.erase(it);
  return a;
}

}  // namespace orv::link
