/*
 * Checks the capture writer from the outside: the tests write a file through a sink lambda into a
 * temporary directory, close it, and compare what tshark and capinfos read from it with what went
 * in. One covers volume, interleaving, splitting and checksums, another the numbering across a gap
 * and the comments. Both need the tools installed and give up early through the skip macro without
 * them. The address parser is tested directly, with no file.
 */
#include "trace/pcapng.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/prereq.h"
#include "tests/support/tshark.h"
#include "tests/support/temp_dir.h"

namespace orv::trace {
namespace {

using testing::follow;
using testing::have;
using testing::output_of;

using Bytes = std::vector<std::uint8_t>;

// Holds the flow the writer moves on and, beside it, the bytes sent each way, which are the
// expected result of following the stream.
struct Flow {
  TcpFlow tcp;
  Bytes up, down;
};

// Two relayed connections of thousands of chunks each way, interleaved, with
// a discovery exchange before them; Wireshark's reader gives every stream
// back byte for byte and reads the times in order.
TEST(Pcapng, TsharkFollowsEveryStreamByteForByte) {
  if (!have("tshark") || !have("capinfos"))
    ORV_SKIP_OR_FAIL_UNDER_CI("tshark and capinfos are needed (Debian: tshark)");
  history::testing::TempDir dir;
  const std::string file = (dir.path() / "capture.pcapng").string();
  // Binary mode, or a 0x0A byte could be changed on platforms that translate line ends.
  std::ofstream os(file, std::ios::binary);
  PcapngWriter w([&](std::string_view block) {
    // The stream converts to false after a failed write, which makes the writer's call return
    // false and the ASSERT stop the test.
    return static_cast<bool>(os.write(block.data(), static_cast<std::streamsize>(block.size())));
  });
  ASSERT_TRUE(w.begin("VIN WBAFP310XBC621329, server 127.0.0.1:16801"));

  Endpoint tester{{169, 254, 1, 2}, 6811}, local{{169, 254, 1, 1}, 6811};
  const Bytes request{0, 0, 0, 0, 0, 0x11};
  ASSERT_TRUE(w.udp(tester, local, request, 1'000'000));
  ASSERT_TRUE(w.udp(local, tester, Bytes(56, 0x41), 1'000'100));

  std::vector<Flow> flows(2);
  flows[0].tcp = {{{169, 254, 1, 2}, 50001}, {{169, 254, 1, 1}, 6801}, 1000, 5000};
  // 0xFFFFF000 is 4,096 short of 2^32, so the client's numbers pass zero early in the run.
  flows[1].tcp = {{{169, 254, 1, 2}, 50002}, {{169, 254, 1, 1}, 6801}, 0xFFFFF000, 7};  // wraps round
  std::uint64_t t = 2'000'000;
  for (Flow& f : flows) ASSERT_TRUE(w.tcp_open(f.tcp, t++));
  // A fixed seed gives the same chunks on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 6000; ++i) {
    Flow& f = flows[rng() % 2];
    const bool up = rng() % 2;
    // Mostly small chunks, now and then one larger than a segment may be.
    std::size_t n = (i % 997 == 0) ? 70000 + rng() % 1000 : 1 + rng() % 300;
    // Seven rounds, i = 0, 997 and so on up to 5982, make 70,000 to 70,999 bytes, which tcp_data
    // has to split in two.
    Bytes chunk(n);
    for (auto& b : chunk) b = static_cast<std::uint8_t>(rng());
    ASSERT_TRUE(w.tcp_data(f.tcp, up, chunk, t += 10));
    Bytes& to = up ? f.up : f.down;
    to.insert(to.end(), chunk.begin(), chunk.end());
  }
  // The two endings differ so that both branches of tcp_close are read back: a FIN from the client
  // here, a reset from the server next.
  ASSERT_TRUE(w.tcp_close(flows[0].tcp, true, false, t += 10));
  ASSERT_TRUE(w.tcp_close(flows[1].tcp, false, true, t += 10));
  // Flushes what is still buffered; the tools below open the file by name.
  os.close();

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    // tshark numbers streams from 0 as they first appear, which is the order the flows were opened
    // in.
    auto [up, down] = follow(file, i);
    EXPECT_EQ(up.size(), flows[i].up.size());
    EXPECT_TRUE(up == flows[i].up);
    EXPECT_EQ(down.size(), flows[i].down.size());
    EXPECT_TRUE(down == flows[i].down);
  }
  auto info = output_of("capinfos -c -M '" + file + "'");
  ASSERT_TRUE(info) << "capinfos cannot read the file";
  EXPECT_NE(info->find(std::to_string(w.packets())), std::string::npos) << *info;
  auto times = output_of("tshark -r '" + file + "' -T fields -e frame.time_epoch");
  ASSERT_TRUE(times);
  std::istringstream ts(*times);
  double prev = 0, now = 0;
  int count = 0;
  while (ts >> now) {
    // Equal times are allowed, since the three handshake packets share one, as do the segments of
    // a split chunk.
    EXPECT_GE(now, prev);
    prev = now;
    ++count;
  }
  EXPECT_EQ(count, static_cast<int>(w.packets()));
  // The UDP datagrams are there as they were sent, and checksums hold.
  auto udp = output_of(
      "tshark -r '" + file +
      "' -Y udp -o udp.check_checksum:TRUE -o tcp.check_checksum:TRUE -T fields -e udp.length -e udp.checksum.status");
  ASSERT_TRUE(udp);
  // The UDP length includes its 8-byte header: 8 + 6 = 14 for the request and 8 + 56 = 64 for the
  // reply.
  EXPECT_EQ(*udp, "14\t1\n64\t1\n") << "length and checksum status (1: good)";
  auto bad = output_of("tshark -r '" + file +
                       "' -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE"
                       " -Y 'ip.checksum.status != 1 || tcp.checksum.status != 1 || udp.checksum.status == 0'"
                       " -T fields -e frame.number");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->size(), 0u) << "packets with a bad checksum: " << bad->substr(0, 200);
}

TEST(Pcapng, AGapMovesTheSequenceOnAndTheCommentIsKept) {
  if (!have("tshark")) ORV_SKIP_OR_FAIL_UNDER_CI("tshark is needed (Debian: tshark)");
  history::testing::TempDir dir;
  const std::string file = (dir.path() / "gap.pcapng").string();
  std::ofstream os(file, std::ios::binary);
  PcapngWriter w([&](std::string_view b) {
    return static_cast<bool>(os.write(b.data(), static_cast<std::streamsize>(b.size())));
  });
  ASSERT_TRUE(w.begin("first"));
  TcpFlow f{{{127, 0, 0, 2}, 40000}, {{127, 0, 0, 1}, 6801}, 100, 200};
  ASSERT_TRUE(w.tcp_open(f, 10));
  ASSERT_TRUE(w.tcp_data(f, true, Bytes(10, 1), 20));
  ASSERT_TRUE(w.tcp_data(f, true, Bytes(10, 2), 30, 500, "跟踪丢弃了 500 字节"));
  os.close();
  auto out = output_of("tshark -r '" + file + "' -Y 'tcp.len > 0' -T fields -e tcp.seq_raw -e frame.comment");
  ASSERT_TRUE(out);
  // The SYN takes 100, so the first ten bytes start at 101 and the next would at 111; the 500
  // missed bytes move that to 611. The first line ends in a tab because its comment is empty.
  EXPECT_EQ(*out, "101\t\n611\t跟踪丢弃了 500 字节\n");
  auto shb = output_of("capinfos -k '" + file + "'");
  ASSERT_TRUE(shb);
  EXPECT_NE(shb->find("first"), std::string::npos) << *shb;
}

TEST(ParseIpv4, Addresses) {
  std::array<std::uint8_t, 4> a{};
  EXPECT_TRUE(parse_ipv4("169.254.100.100", a));
  EXPECT_EQ(a, (std::array<std::uint8_t, 4>{169, 254, 100, 100}));
  // Too few and too many parts, a value over 255, an empty part, letters, a trailing space and a
  // four-digit part must all be refused.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", "0001.2.3.4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_ipv4(bad, a));
  }
}

}  // namespace
}  // namespace orv::trace
