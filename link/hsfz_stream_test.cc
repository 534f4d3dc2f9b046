/*
 * Feeds hand-built byte streams through an HsfzAssembler and checks the frames and raw chunks it
 * appends to a StreamEvents, then checks the text made for control words and UDS messages, and the
 * pairing of answers with requests. The stream tests build their input from a few shared constant
 * frames, cut it or leave gaps in it, and close with one byte count that has to balance. Each case
 * makes its own assembler or matcher, because both carry state from call to call and an earlier
 * case would otherwise shift offsets, counts and open requests.
 */
#include "link/hsfz_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::link {
namespace {

// The two address bytes belong to the payload, so they count in the frame's length: three UDS
// bytes give a length of 5 and, with the 6-byte header, 11 bytes on the wire.
Bytes diag(std::uint8_t src, std::uint8_t dst, const Bytes& uds) {
  // Braces matter here: they make a vector of two elements, where parentheses would make `src`
  // copies of `dst`.
  Bytes payload{src, dst};
  payload.insert(payload.end(), uds.begin(), uds.end());
  return make_frame(kControlDiagnostic, payload);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What a stream gives when fed in the pieces that `cuts` (offsets) make.
StreamEvents feed_cut(const Bytes& stream, const std::vector<std::size_t>& cuts, HsfzAssembler& a) {
  StreamEvents out;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    // Cuts must ascend and stay within the stream, or `cut - at` wraps and subspan runs out of
    // range. Two equal cuts are fine and feed an empty piece.
    a.feed(std::span(stream).subspan(at, cut - at), out);
    at = cut;
  }
  // The tail after the last cut. With no cuts this is the whole stream in one call, and with a cut
  // at the very end it is empty.
  a.feed(std::span(stream).subspan(at), out);
  return out;
}

// Each byte fed or skipped must end up in exactly one place: a finished frame, a raw chunk, the
// pending part, or the lost count. A cut frame reports its full length, gap included, so the bytes
// missing from its payload are counted there and not as lost.
void expect_accounted(const HsfzAssembler& a, const StreamEvents& e) {
  std::uint64_t seen = a.pending() + a.lost();
  for (const StreamFrame& f : e.frames) seen += kHsfzHeaderSize + f.length;
  for (const StreamRaw& r : e.raw) seen += r.size;
  EXPECT_EQ(seen, a.fed() + a.skipped());
}

// A request, the gateway's acknowledgement, and a long answer.
const Bytes kRequest = diag(0xF4, 0x10, {0x22, 0xF1, 0x90});
const Bytes kAck = make_frame(kControlAck, Bytes{0xF4, 0x10, 0x22, 0xF1, 0x90});
const Bytes kAnswer = diag(0x10, 0xF4, concat({{0x62, 0xF1, 0x90}, Bytes(17, 'W'), Bytes(300, 0xAB)}));
// A frame with no payload is complete with its header's last byte; an assembler that waited for
// payload before reporting would hold it back.
const Bytes kEmpty = make_frame(0x0012, {});

TEST(HsfzAssembler, FramesSplitAtEveryBytePositionComeOutTheSame) {
  // The frames are 11, 11, 6 and 328 bytes long, 356 in all, and the empty one sits in the middle
  // so that a header directly follows a header.
  const Bytes stream = concat({kRequest, kAck, kEmpty, kAnswer});
  HsfzAssembler whole_a(16);
  const StreamEvents whole = feed_cut(stream, {}, whole_a);
  ASSERT_EQ(whole.frames.size(), 4u);
  EXPECT_EQ(whole.frames[0].control, kControlDiagnostic);
  EXPECT_EQ(whole.frames[0].length, 5u);
  EXPECT_EQ(whole.frames[1].offset, kRequest.size());
  EXPECT_EQ(whole.frames[2].length, 0u);
  EXPECT_EQ(whole.frames[3].length, 2u + 3 + 17 + 300);
  EXPECT_EQ(whole.frames[3].head.size(), 16u);  // only the head is kept
  // The head starts at the payload, not the header: bytes 0 and 1 are the addresses, so index 2 is
  // the first UDS byte.
  EXPECT_EQ(whole.frames[3].head[2], 0x62);
  for (std::size_t i = 1; i < stream.size(); ++i) {
    // The second cut gives a middle piece of 0, 1 or 7 bytes: an empty feed, a single byte, and a
    // piece long enough to hold a whole 6-byte header.
    for (std::size_t j : {i, i + 1, i + 7}) {
      if (j > stream.size()) continue;
      SCOPED_TRACE("cut at " + std::to_string(i) + " and " + std::to_string(j));
      HsfzAssembler a(16);
      const StreamEvents cut = feed_cut(stream, {i, j}, a);
      ASSERT_EQ(cut.frames.size(), whole.frames.size());
      for (std::size_t k = 0; k < cut.frames.size(); ++k) {
        EXPECT_EQ(cut.frames[k].offset, whole.frames[k].offset);
        EXPECT_EQ(cut.frames[k].length, whole.frames[k].length);
        EXPECT_EQ(cut.frames[k].head, whole.frames[k].head);
      }
      EXPECT_EQ(a.pending(), 0u);
      expect_accounted(a, cut);
    }
  }
}

TEST(HsfzAssembler, ManyFramesInOneChunkAndAFrameLeftOpen) {
  Bytes stream;
  for (int i = 0; i < 1000; ++i) stream = concat({stream, kRequest});
  // Ten bytes of the answer are its 6-byte header and 4 bytes of payload, so the frame is open and
  // all ten count as pending.
  stream = concat({stream, Bytes(kAnswer.begin(), kAnswer.begin() + 10)});
  HsfzAssembler a;
  StreamEvents e;
  a.feed(stream, e);
  EXPECT_EQ(e.frames.size(), 1000u);
  EXPECT_EQ(a.pending(), 10u);
  expect_accounted(a, e);
}

TEST(HsfzAssembler, ALengthNoFrameHasTurnsTheRestRaw) {
  struct Case {
    const char* name;
    std::uint32_t length;
    bool frame;
  };
  const Case cases[] = {{"at the bound", kMaxHsfzPayload, true},
                        {"one above", kMaxHsfzPayload + 1, false},
                        {"all ones", 0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The length goes first, high byte first, then the two control bytes.
    Bytes header{static_cast<std::uint8_t>(c.length >> 24),
                 static_cast<std::uint8_t>(c.length >> 16),
                 static_cast<std::uint8_t>(c.length >> 8),
                 static_cast<std::uint8_t>(c.length),
                 0x00,
                 0x01};
    HsfzAssembler a;
    StreamEvents e;
    a.feed(kRequest, e);
    a.feed(header, e);
    // After a good header these 11 bytes are payload of the open frame, so 6 + 11 = 17 are
    // pending. After a bad one they stay raw although they begin with a valid frame: without a
    // gap, the assembler does not look for frames again.
    a.feed(kRequest, e);
    EXPECT_EQ(a.following_frames(), c.frame);
    ASSERT_EQ(e.frames.size(), 1u);
    if (c.frame) {
      EXPECT_TRUE(e.raw.empty());
      EXPECT_EQ(a.pending(), kHsfzHeaderSize + kRequest.size());
    } else {
      // The header and everything after it, as raw chunks; nothing waits.
      ASSERT_EQ(e.raw.size(), 2u);
      EXPECT_EQ(e.raw[0].offset, kRequest.size());
      EXPECT_EQ(e.raw[0].size, kHsfzHeaderSize);
      EXPECT_EQ(e.raw[1].size, kRequest.size());
      EXPECT_EQ(a.pending(), 0u);
    }
    expect_accounted(a, e);
  }
}

// Gaps the trace did not see: inside a payload the frames go on (the frame
// is cut); over a header the boundaries are lost until a chunk begins with
// a frame, and after a gap a length no frame has means the same.
TEST(HsfzAssembler, GapsTheTraceDidNotSee) {
  // One step of a case. A zero `skip` marks a feed, so a gap of zero bytes cannot be expressed.
  struct Op {
    std::uint64_t skip = 0;  // or, when 0, feed `bytes`
    Bytes bytes;
  };
  // Copies the bytes, because a span over the temporary that concat returns would dangle by the
  // time the steps run.
  auto feed = [](std::span<const std::uint8_t> b) { return Op{0, Bytes(b.begin(), b.end())}; };
  auto skip = [](std::uint64_t n) { return Op{n, {}}; };
  const Bytes bad_length{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01};
  // The expected outcome: `raw` counts chunks, while `lost` counts bytes.
  struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<bool> frames;  // each frame's `cut`
    std::size_t raw;
    std::uint64_t lost;
    bool following;
  };
  // In the first case the 100 missing bytes fall inside the answer's payload, so its end is still
  // known and nothing is lost. Over a header, the 3 header bytes already held and the 5 skipped
  // ones make 8 lost. In the last case the request behind the bad length stays raw, since it does
  // not start its chunk; the same request fed on its own is a frame again.
  const Case cases[] = {
      {"inside a payload",
       {feed(std::span(kAnswer).first(20)), skip(100), feed(std::span(kAnswer).subspan(120)), feed(kRequest)},
       {true, false},
       0,
       0,
       true},
      {"over a header, then a chunk that begins with a frame",
       {feed(kRequest), feed(std::span(kAnswer).first(3)), skip(5), feed(kRequest)},
       {false, false},
       0,
       8,
       true},
      {"over a header, then a chunk from inside a frame",
       {feed(kRequest), feed(std::span(kAnswer).first(3)), skip(5), feed(std::span(kAnswer).subspan(8)), feed(kAck)},
       {false, false},
       1,
       8,
       true},
      {"between frames, and nothing begins with a frame since",
       {feed(kRequest), skip(kAnswer.size()), feed(std::span(kAnswer).subspan(1))},
       {false},
       1,
       kAnswer.size(),
       false},
      {"then a length no frame has",
       {feed(std::span(kAnswer).first(20)), skip(100),
        feed(concat({Bytes(kAnswer.begin() + 120, kAnswer.end()), bad_length, kRequest})), feed(kRequest)},
       {true, false},
       2,
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HsfzAssembler a;
    StreamEvents e;
    for (const Op& op : c.ops) {
      if (op.skip) {
        a.skip(op.skip);
      } else {
        a.feed(op.bytes, e);
      }
    }
    std::vector<bool> cut;
    for (const StreamFrame& f : e.frames) cut.push_back(f.cut);
    EXPECT_EQ(cut, c.frames);
    EXPECT_EQ(e.raw.size(), c.raw);
    EXPECT_EQ(a.lost(), c.lost);
    EXPECT_EQ(a.following_frames(), c.following);
    expect_accounted(a, e);
  }
}

TEST(ControlName, NamesTheKnownWordsAndShowsTheRestInHex) {
  EXPECT_EQ(control_name(kControlDiagnostic), "Diagnostic");
  EXPECT_EQ(control_name(kControlAck), "Ack");
  EXPECT_EQ(control_name(kControlAnnouncement), "Identification");
  EXPECT_EQ(control_name(0x1234), "0x1234");
  EXPECT_EQ(control_name(0xFFFF), "0xFFFF");
}

TEST(Uds, EveryServiceRequestAndAnswerIsNamed) {
  struct Case {
    Bytes uds;
    const char* want;
  };
  // A positive answer carries the request's service byte plus 0x40, so 22 and 62 share a name, as
  // do 85 and C5. The identifier follows the service byte directly in 22 and 2E, but in 31 a
  // sub-function comes first: 31 01 FF 00 gives FF00.
  const Case cases[] = {
      {{0x10, 0x03}, "10 DiagnosticSessionControl"},
      {{0x50, 0x03, 0x00, 0x32}, "50 DiagnosticSessionControl"},
      {{0x11, 0x01}, "11 ECUReset"},
      {{0x51, 0x01}, "51 ECUReset"},
      {{0x14, 0xFF, 0xFF, 0xFF}, "14 ClearDiagnosticInformation"},
      {{0x54}, "54 ClearDiagnosticInformation"},
      {{0x19, 0x02, 0x0C}, "19 ReadDTCInformation"},
      {{0x59, 0x02, 0xFF}, "59 ReadDTCInformation"},
      {{0x22, 0xF1, 0x90}, "22 ReadDataByIdentifier F190"},
      {{0x62, 0xF1, 0x90, 'W'}, "62 ReadDataByIdentifier F190"},
      {{0x27, 0x01}, "27 SecurityAccess"},
      {{0x67, 0x01, 0x12}, "67 SecurityAccess"},
      {{0x28, 0x03, 0x01}, "28 CommunicationControl"},
      {{0x68, 0x03}, "68 CommunicationControl"},
      {{0x2E, 0xF1, 0x5A, 0x01}, "2E WriteDataByIdentifier F15A"},
      {{0x6E, 0xF1, 0x5A}, "6E WriteDataByIdentifier F15A"},
      {{0x31, 0x01, 0xFF, 0x00}, "31 RoutineControl FF00"},
      {{0x71, 0x01, 0xFF, 0x00, 0x00}, "71 RoutineControl FF00"},
      {{0x34, 0x00, 0x44}, "34 RequestDownload"},
      {{0x74, 0x20, 0x0F, 0xFF}, "74 RequestDownload"},
      {{0x36, 0x01, 0xAA}, "36 TransferData"},
      {{0x76, 0x01}, "76 TransferData"},
      {{0x37}, "37 RequestTransferExit"},
      {{0x77}, "77 RequestTransferExit"},
      {{0x3E, 0x00}, "3E TesterPresent"},
      {{0x7E, 0x00}, "7E TesterPresent"},
      {{0x85, 0x02}, "85 ControlDTCSetting"},
      {{0xC5, 0x02}, "C5 ControlDTCSetting"},
      // Not in the table, or too short for what the service carries.
      {{0xA5, 0x01}, "A5"},
      {{0x62}, "62 ReadDataByIdentifier"},
      {{0x31, 0x01}, "31 RoutineControl"},
      {{0x7F}, "7F 7F"},
      {{0x7F, 0x22}, "7F 22 ReadDataByIdentifier"},
      {{0x7F, 0x31, 0x31}, "7F 31 RoutineControl requestOutOfRange (31)"},
      {{0x7F, 0x36, 0x78}, "7F 36 TransferData requestCorrectlyReceived-ResponsePending (78)"},
      {{0x7F, 0x22, 0x99}, "7F 22 ReadDataByIdentifier NRC (99)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto m = decode_uds(c.uds);
    ASSERT_TRUE(m);
    EXPECT_EQ(describe_uds(*m), c.want);
  }
  // Empty input has no service byte, so it decodes to nothing.
  EXPECT_FALSE(decode_uds({}));
}

TEST(Uds, EveryNegativeResponseCodeOfTheTableHasItsOwnName) {
  const std::vector<std::pair<std::uint8_t, const char*>> some = {
      {0x10, "generalReject"},
      {0x11, "serviceNotSupported"},
      {0x12, "subFunctionNotSupported"},
      {0x13, "incorrectMessageLengthOrInvalidFormat"},
      {0x22, "conditionsNotCorrect"},
      {0x24, "requestSequenceError"},
      {0x31, "requestOutOfRange"},
      {0x33, "securityAccessDenied"},
      {0x35, "invalidKey"},
      {0x36, "exceedNumberOfAttempts"},
      {0x37, "requiredTimeDelayNotExpired"},
      {0x70, "uploadDownloadNotAccepted"},
      {0x72, "generalProgrammingFailure"},
      {0x73, "wrongBlockSequenceCounter"},
      {0x78, "requestCorrectlyReceived-ResponsePending"},
      {0x7E, "subFunctionNotSupportedInActiveSession"},
      {0x7F, "serviceNotSupportedInActiveSession"},
      {0x92, "voltageTooHigh"},
      {0x93, "voltageTooLow"},
  };
  for (const auto& [code, name] : some) {
    SCOPED_TRACE(name);
    EXPECT_EQ(uds_nrc_name(code), name);
  }
  std::vector<std::string> names;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    std::string_view n = uds_nrc_name(static_cast<std::uint8_t>(code));
    if (n.empty()) continue;
    // Compares with the names of all lower codes, so a text entered twice in the table fails here.
    for (const std::string& other : names) EXPECT_NE(other, n);
    names.emplace_back(n);
  }
  // Without a minimum, an almost empty table would pass the uniqueness check.
  EXPECT_GE(names.size(), 40u);
  EXPECT_TRUE(uds_nrc_name(0x00).empty());
  EXPECT_TRUE(uds_nrc_name(0x23).empty());
}

// Dereferences without a check, so `b` must not be empty.
UdsMessage uds(const Bytes& b) { return *decode_uds(b); }

TEST(ExchangeMatcher, AnswersMeetTheirRequests) {
  // An answer to the request, with the addresses swapped.
  {
    ExchangeMatcher m;
    m.request(0xF4, 0x10, uds({0x22, 0xF1, 0x90}), 1000);
    EXPECT_FALSE(m.answer(0x10, 0xF5, uds({0x62, 0xF1, 0x90}), 1010));  // another tester's
    EXPECT_FALSE(m.answer(0x10, 0xF4, uds({0x71, 0x01}), 1010));        // another service
    // Still matches, which shows that the two refused answers left the request open. The time is
    // 1152 - 1000 = 152.
    auto a = m.answer(0x10, 0xF4, uds({0x62, 0xF1, 0x90}), 1152);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->response_ms, 152);
    EXPECT_TRUE(a->final);
    EXPECT_EQ(m.open(), 0u);
  }
  // responsePending twice, then the final answer: the time runs to it.
  {
    ExchangeMatcher m;
    m.request(0xF4, 0x10, uds({0x31, 0x01, 0xFF, 0x00}), 0);
    // A negative answer is matched by its second byte, the refused service 31, and not by the
    // leading 7F.
    auto p1 = m.answer(0x10, 0xF4, uds({0x7F, 0x31, 0x78}), 50);
    auto p2 = m.answer(0x10, 0xF4, uds({0x7F, 0x31, 0x78}), 5050);
    ASSERT_TRUE(p1 && p2);
    EXPECT_FALSE(p1->final);
    // Counts the pending answers before this one: 1 at the second, 2 at the final answer.
    EXPECT_EQ(p2->pending_answers, 1u);
    auto last = m.answer(0x10, 0xF4, uds({0x7F, 0x31, 0x31}), 9000);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->final);
    EXPECT_EQ(last->pending_answers, 2u);
    EXPECT_DOUBLE_EQ(last->response_ms, 9000);
    EXPECT_EQ(m.open(), 0u);
  }
  // A request whose answer never comes stays open; the next one of the same
  // kind is answered in turn, oldest first.
  {
    ExchangeMatcher m;
    m.request(0xF4, 0x10, uds({0x22, 0xF1, 0x90}), 0);
    m.request(0xF4, 0x10, uds({0x22, 0xF1, 0x90}), 100);
    auto a = m.answer(0x10, 0xF4, uds({0x62, 0xF1, 0x90}), 130);
    ASSERT_TRUE(a);
    // 130 - 0, not 130 - 100: the older request takes the answer.
    EXPECT_DOUBLE_EQ(a->response_ms, 130);
    EXPECT_EQ(m.open(), 1u);
  }
  // A request that asks for no answer (suppressPosRspMsgIndicationBit) opens nothing.
  {
    ExchangeMatcher m;
    // The high bit of 0x80 asks for silence. In 22 F1 90 the second byte has that bit too, but it
    // is part of an identifier, and those requests do open; the bit counts only where the service
    // has a sub-function.
    m.request(0xF4, 0xDF, uds({0x3E, 0x80}), 0);
    EXPECT_EQ(m.open(), 0u);
  }
}

}  // namespace
}  // namespace orv::link
