/*
 * Drives a Session with batches from a real Tap and checks the rows it makes and the capture it
 * writes. Events go into the tap, take() hands them over as a batch, and consume() turns them into
 * rows, which are read back between first_row() and rows_made(). Tests that check times use a
 * clock set by hand, which must be moved before the event it is meant to stamp. The capture test
 * reads its files back with tshark and capinfos, so it depends on those tools.
 */
#include "trace/session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "link/link_frames.h"
#include "tests/support/prereq.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tshark.h"

namespace orv::trace {
namespace {

using link::Bytes;

// Shared by the whole file and used for both of the tap's clocks, so a response time is simply the
// difference between two settings.
std::uint64_t g_now_us = 0;
std::uint64_t fake_clock() { return g_now_us; }

// The two addresses go in front of the UDS bytes and count towards the frame's length: three UDS
// bytes make a payload of 5 and a frame of 11.
Bytes diag(std::uint8_t src, std::uint8_t dst, const Bytes& uds) {
  Bytes payload{src, dst};
  payload.insert(payload.end(), uds.begin(), uds.end());
  return link::make_frame(link::kControlDiagnostic, payload);
}

// The four ends of one relayed connection, in the order opened() takes them: the first two form
// the tester's leg, the last two the server's. The opening's row shows only the first and the
// last.
const Endpoint kTester{{169, 254, 1, 2}, 50001};
const Endpoint kListening{{169, 254, 1, 1}, 6801};
const Endpoint kOutbound{{10, 0, 0, 5}, 40001};
const Endpoint kServer{{10, 0, 0, 9}, 16801};

struct Traced {
  Tap tap{1 << 20};
  Session session;
  Traced() {
    // Starting from a fixed time keeps one test's clock from leaking into the next.
    g_now_us = 1'700'000'000'000'000;
    tap.set_clocks(&fake_clock, &fake_clock);
  }
  // Counts from the fixed start, not from the previous call.
  void at(std::uint64_t ms) { g_now_us = 1'700'000'000'000'000 + ms * 1000; }
  std::vector<std::vector<std::string>> rows() {
    session.consume(tap.take());
    std::vector<std::vector<std::string>> out;
    for (std::uint64_t i = session.first_row(); i < session.rows_made(); ++i)
      out.push_back(row_columns(session.row(i)));
    return out;
  }
};

// A VIN read through the relay: the request, the gateway's acknowledgement
// and the answer, split across chunks, with the answer's time since the request.
TEST(Session, AVinReadShowsRequestAcknowledgementAndAnswerWithItsTime) {
  Traced t;
  t.at(0);
  // The 3'000 is in microseconds and shows up as "3 ms" in the opening's row.
  const auto conn = t.tap.opened(kTester, kListening, kOutbound, kServer, 3'000);
  const Bytes request = diag(0xF4, 0x10, {0x22, 0xF1, 0x90});
  const Bytes ack = link::make_frame(link::kControlAck, Bytes{0xF4, 0x10, 0x22, 0xF1, 0x90});
  Bytes uds{0x62, 0xF1, 0x90};
  for (char ch : std::string("WBAFP310XBC621329")) uds.push_back(static_cast<std::uint8_t>(ch));
  const Bytes answer = diag(0x10, 0xF4, uds);
  t.at(10);
  t.tap.chunk(conn, Direction::kUp, request);
  t.at(12);
  t.tap.chunk(conn, Direction::kDown, ack);
  t.at(150);
  // Nine bytes are the 6-byte header, both addresses and the first UDS byte, so no frame is
  // complete at 150 ms. The answer's row is made at 162 ms, and 162 - 10 gives the 152 ms expected
  // below.
  t.tap.chunk(conn, Direction::kDown, std::span(answer).first(9));
  t.at(162);
  t.tap.chunk(conn, Direction::kDown, std::span(answer).subspan(9));
  t.tap.ended(conn, EndCause::kTester, request.size(), ack.size() + answer.size());

  auto rows = t.rows();
  // The opening, the request, the acknowledgement, the answer and the end; the split answer still
  // makes one row.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][1], "#1");
  EXPECT_NE(rows[0][5].find("169.254.1.2:50001 → 10.0.0.9:16801"), std::string::npos) << rows[0][5];
  EXPECT_NE(rows[0][5].find("3 ms"), std::string::npos) << rows[0][5];
  // The time is copied from the row itself because the text depends on the local time zone. Its
  // length is checked at the end instead.
  const std::vector<std::string> want_request = {rows[1][0],
                                                 "#1",
                                                 "测试软件→车辆",
                                                 "Diagnostic",
                                                 "F4 → 10",
                                                 "22 ReadDataByIdentifier F190",
                                                 "11",
                                                 "00 00 00 05 00 01 f4 10 22 f1 90",
                                                 ""};
  EXPECT_EQ(rows[1], want_request);
  EXPECT_EQ(rows[2][2], "车辆→测试软件");
  EXPECT_EQ(rows[2][3], "Ack");
  EXPECT_EQ(rows[2][8], "");
  EXPECT_EQ(rows[3][5], "62 ReadDataByIdentifier F190");
  EXPECT_EQ(rows[3][6], std::to_string(answer.size()));
  EXPECT_EQ(rows[3][8], "152 ms");
  // Down, the acknowledgement has 6 + 5 = 11 bytes and the answer 6 + 2 + 20 = 28, together 39.
  EXPECT_EQ(rows[4][5], "连接结束：由测试软件关闭，上行 11 字节，下行 39 字节");
  EXPECT_EQ(rows[1][0].size(), 12u);  // HH:MM:SS.mmm
}

// The big frame has 6 + 2 + 100 = 108 bytes: 50 arrive, 40 + 15 = 55 are dropped and the last 3
// start at 105. Those 3 complete the frame as cut, so the request after them is read from its true
// beginning.
TEST(Session, WhatTheTapCouldNotKeepShowsAsADropAndTheFramesGoOn) {
  // Needed only for its constructor, which sets the clock; its own tap and session stay unused.
  Traced t;
  Tap small(64);
  small.set_clocks(&fake_clock, &fake_clock);
  const auto conn = small.opened(kTester, kListening, kOutbound, kServer, 0);
  const Bytes request = diag(0xF4, 0x10, {0x22, 0xF1, 0x90});
  Bytes big = diag(0x10, 0xF4, Bytes(100, 0x62));
  small.chunk(conn, Direction::kDown, std::span(big).first(50));
  small.chunk(conn, Direction::kDown, std::span(big).subspan(50, 40));  // no room
  small.chunk(conn, Direction::kDown, std::span(big).subspan(90, 15));  // no room either: one drop
  Session s(1000, 16);  // keeps next to nothing: the tap's one slot comes back
  s.consume(small.take());
  small.chunk(conn, Direction::kDown, std::span(big).subspan(105));
  small.chunk(conn, Direction::kDown, request);
  s.consume(small.take());
  std::vector<std::string> notes;
  for (std::uint64_t i = s.first_row(); i < s.rows_made(); ++i) notes.push_back(row_columns(s.row(i))[5]);
  // The opening, the drop, the cut frame and the request. The cut frame comes after the drop
  // because its row is made only when the next bytes are fed in.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[1], "跟踪丢弃了 55 字节");
  EXPECT_EQ(notes[3], "22 ReadDataByIdentifier F190");  // back in step after the cut frame
}

TEST(Session, RowsStayWithinTheirBound) {
  Tap tap;
  Session s(10);
  const auto conn = tap.opened(kTester, kListening, kOutbound, kServer, 0);
  for (int i = 0; i < 25; ++i) tap.chunk(conn, Direction::kUp, diag(0xF4, 0x10, {0x3E, 0x00}));
  s.consume(tap.take());
  // One opening and 25 frames make 26 rows; with 10 kept, the first has index 16.
  EXPECT_EQ(s.rows_made(), 26u);
  EXPECT_EQ(s.first_row(), 16u);
  s.clear_rows();
  // Clearing moves the first index up to the end and does not set the count back.
  EXPECT_EQ(s.first_row(), s.rows_made());
}

// Both legs of each relayed connection, as tshark follows them, hold the
// bytes relayed; what no longer fits the bound is said in the file.
TEST(Session, TheCaptureHoldsBothLegsOfEachConnection) {
  using testing::follow;
  if (!testing::have("tshark") || !testing::have("capinfos"))
    ORV_SKIP_OR_FAIL_UNDER_CI("tshark is needed (Debian: tshark)");
  history::testing::TempDir dir;
  for (bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "bounded" : "all kept");
    // Bounded, the capture lets go of its oldest bytes as it goes, and the
    // small pool's slots are used again and again under the kept ones.
    Tap tap(bounded ? 8192 : 1 << 20, 512);
    // The 200 rounds carry 2200 bytes up and 6194 down, 8394 in all, well over 4000. The 400
    // chunks stay below the bound of 1031 events, so it is the byte bound that takes effect.
    Session s(1000, bounded ? 4000 : 64u << 20);
    const auto c1 = tap.opened(kTester, kListening, kOutbound, kServer, 1000);
    Bytes up, down;
    for (int i = 0; i < 200; ++i) {
      Bytes u = diag(0xF4, 0x10, {0x22, static_cast<std::uint8_t>(i), 0x90});
      Bytes d = diag(0x10, 0xF4, Bytes(20 + i % 7, static_cast<std::uint8_t>(i)));
      tap.chunk(c1, Direction::kUp, u);
      tap.chunk(c1, Direction::kDown, d);
      up.insert(up.end(), u.begin(), u.end());
      down.insert(down.end(), d.begin(), d.end());
      // Consuming in each round gives slots back in time for the next one; the large pool can wait
      // until the end.
      if (bounded) s.consume(tap.take());
    }
    tap.ended(c1, EndCause::kServer, up.size(), down.size());
    s.consume(tap.take());
    const std::string file = (dir.path() / (bounded ? "b.pcapng" : "a.pcapng")).string();
    {
      // The inner block closes the stream, so the whole file is on disk before the tools read it.
      std::ofstream os(file, std::ios::binary);
      PcapngWriter w([&](std::string_view b) {
        return static_cast<bool>(os.write(b.data(), static_cast<std::streamsize>(b.size())));
      });
      // In the bounded case the opening event was the first to be let go, so both legs can appear
      // only because the session remembers the opening separately.
      ASSERT_TRUE(s.write_capture(w, "VIN WBAFP310XBC621329"));
    }
    for (int leg = 0; leg < 2; ++leg) {
      SCOPED_TRACE("leg " + std::to_string(leg));
      auto [a, b] = follow(file, leg);
      if (!bounded) {
        EXPECT_TRUE(a == up);
        EXPECT_TRUE(b == down);
      } else {
        // The newest bytes, after the gap.
        ASSERT_FALSE(a.empty());
        // Compared from the back: what is left must be an unbroken tail of what was sent.
        EXPECT_TRUE(std::equal(a.rbegin(), a.rend(), up.rbegin()));
        EXPECT_LT(a.size() + b.size(), up.size() + down.size());
      }
    }
    auto info = testing::output_of("capinfos -k '" + file + "'");
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("VIN WBAFP310XBC621329"), std::string::npos);
    // The remark about missing bytes must appear when the bound was exceeded and must be absent
    // otherwise.
    EXPECT_EQ(info->find("字节已不在记录中") != std::string::npos, bounded) << *info;
  }
}

}  // namespace
}  // namespace orv::trace
