/*
 * Drives the UDP responder over loopback, with some checks of the TCP relay listener that runs
 * beside it. The usual path is start, then exchange from a client socket, then a comparison of the
 * bytes sent and received with the totals in link.state(). Service threads update those totals,
 * the flag and the log while the test thread reads them, so a value that may lag is polled with
 * eventually. The tests that end a run or make a bind fail call wait_idle before they look at what
 * is left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/link_fixture.h"
#include "tests/support/prereq.h"

namespace orv::link {
namespace {

using orv::testing::LinkFixture;
using orv::testing::TestServer;

struct Reply {
  std::size_t size = 0;
  // Tells a time-out from an empty datagram, since size is 0 in both cases.
  bool got = false;
  net::Address from;
  Bytes bytes;
};

// Sends one datagram from `client` and waits up to `ms` for an answer.
Reply exchange(net::socket_t client, const Bytes& datagram, std::uint16_t port, int ms) {
  net::send_to(client, datagram.data(), datagram.size(), *net::ipv4("127.0.0.1", port));
  Reply r;
  net::set_recv_timeout(client, ms);
  // Larger than the largest UDP payload over IPv4, 65507 bytes, so an answer is never cut off
  // here; the buffer then shrinks to what arrived.
  r.bytes.resize(70000);
  auto io = net::recv_from(client, r.bytes.data(), r.bytes.size(), &r.from);
  r.got = io.status == net::Io::kOk;
  r.size = io.bytes;
  r.bytes.resize(io.bytes);
  return r;
}

// Port 0 lets the system pick a free port, so each client has its own and an answer can be matched
// to its sender.
net::Socket udp_client() {
  net::Socket s = net::open_udp();
  net::bind_to(s.get(), *net::ipv4("127.0.0.1", 0));
  return s;
}

class Responder : public LinkFixture {};

TEST_F(Responder, AnswersEachRequestOnceToItsSenderAndCountsBothWays) {
  // The argument is the port of the server behind the relay. No relay connection is opened here,
  // so nothing needs to listen on port 1.
  ASSERT_TRUE(start(1));
  const Bytes request = from_hex("00 00 00 00 00 11");
  // The second round uses a new client, which shows that the answer goes to the sender of this
  // request and not to the first one seen. Two rounds make 2 * 6 = 12 bytes down and 2 * 56 = 112
  // up.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    net::Socket c = udp_client();
    Reply r = exchange(c.get(), request, udp_port(), 2000);
    ASSERT_TRUE(r.got);
    EXPECT_EQ(r.size, 56u);
    EXPECT_EQ(r.from.port(), udp_port());  // answered from the service's own port
    EXPECT_EQ(std::string(r.bytes.end() - 17, r.bytes.end()), "WBA12345678901234");
    // Exactly one datagram.
    net::set_recv_timeout(c.get(), 150);
    Bytes extra(100);
    EXPECT_NE(net::recv_from(c.get(), extra.data(), extra.size(), nullptr).status, net::Io::kOk);
  }
  EXPECT_TRUE(orv::testing::eventually([&] { return link.state().totals().total_up == 112; }));
  // Read without polling: both answers are counted by now, and each request is expected to be
  // counted before its answer.
  EXPECT_EQ(link.state().totals().total_down, 12u);
}

TEST_F(Responder, IgnoresOtherDatagramsButCountsThemAndLivesOn) {
  ASSERT_TRUE(start(1));
  struct Row {
    const char* name;
    std::size_t size;
    std::uint8_t fill;
  } rows[] = {
      {"empty", 0, 0},
      {"one byte", 1, 0},
      {"six bytes, length set", 6, 1},
      {"seven zero bytes", 7, 0},
      {"buffer size", 4096, 0},
      {"one over the buffer", 4097, 0},
      {"largest datagram", 65507, 0},
  };
  net::Socket c = udp_client();
  // Room for the 65507-byte row, which a small default send buffer could reject.
  net::set_buffer_sizes(c.get(), 1 << 20);
  // Runs on over the rows: 0, 1, 7, 14, 4110, 8206, 12302.
  std::uint64_t expected_down = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Silence is the expected result, so each row waits out the full time; hence the short limit.
    Reply r = exchange(c.get(), Bytes(row.size, row.fill), udp_port(), 200);
    EXPECT_FALSE(r.got);
    // What does not fit the 4096-byte buffer is cut off, and not counted.
    expected_down += std::min<std::size_t>(row.size, 4096);
    // Also shows that the datagram arrived. A missing answer alone would look the same if it had
    // been lost on the way.
    EXPECT_TRUE(orv::testing::eventually([&] { return link.state().totals().total_down == expected_down; }));
  }
  EXPECT_EQ(link.state().totals().total_up, 0u);
  // Comes after the check for zero bytes up, because this request is answered and raises that
  // total. Six zero bytes are accepted where seven are not.
  Reply r = exchange(c.get(), from_hex("00 00 00 00 00 00"), udp_port(), 2000);
  EXPECT_TRUE(r.got);
  EXPECT_EQ(r.size, 56u);
}

TEST_F(Responder, EndsWithinASecondOfTheFlagFallingEvenWhenIdle) {
  ASSERT_TRUE(start(1));
  auto t0 = std::chrono::steady_clock::now();
  link.state().set_running(false);  // no wake-up: only the 1 s time-out notices
  ASSERT_TRUE(link.wait_idle(2.0));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The 1 s time-out plus 0.6 s of slack for a busy machine.
  EXPECT_LT(took, 1.6);

  ASSERT_TRUE(start(1));
  t0 = std::chrono::steady_clock::now();
  link.stop();  // Stop wakes the loops at once
  ASSERT_TRUE(link.wait_idle(2.0));
  took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Well under the 1 s time-out, so a loop that merely waited for it to expire would fail here.
  EXPECT_LT(took, 0.5);
}

TEST_F(Responder, BindFailureLogsAndLowersTheFlag) {
  struct Row {
    const char* name;
    const char* ip;
    bool hold_port;  // another socket, without address reuse, holds the port
  } rows[] = {
      {"port taken by another socket", "127.0.0.1", true},
#ifndef _WIN32  // Winsock (and Wine) let UDP bind to an address no adapter holds
      {"address on no adapter (TEST-NET-1)", "192.0.2.1", false},
#endif
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Stays unbound in rows that hold no port, so that only the address can make the bind fail.
    net::Socket holder = net::open_udp();
    if (row.hold_port) {
      ASSERT_TRUE(net::bind_to(holder.get(), *net::ipv4(row.ip, udp_port())));
    }
    // Has to be set before start, which binds to this address.
    local_ip = row.ip;
    // Otherwise the line logged for the previous row would satisfy the check below.
    clear_log();
    EXPECT_FALSE(start(1));
    ASSERT_TRUE(link.wait_idle(3.0));
    EXPECT_TRUE(logged_prefix("[UDP] 绑定失败: "));
    EXPECT_FALSE(link.state().is_running());
  }
}

TEST_F(Responder, ListenerLogsItsOwnBindFailureAfterTheResponderEndedTheRun) {
  net::Socket udp_holder = net::open_udp();
  ASSERT_TRUE(net::bind_to(udp_holder.get(), *net::ipv4("127.0.0.1", udp_port())));
  net::Socket tcp_holder = net::open_tcp();
  ASSERT_TRUE(net::bind_to(tcp_holder.get(), *net::ipv4("127.0.0.1", tcp_port())));
  ASSERT_TRUE(net::listen_on(tcp_holder.get(), 1));
  // The listener's thread comes up only once the responder has failed and
  // ended the run, as the log and the flag show.
  auto system = link::system_threads();
  // Shared, because the factory below captures by value and may be copied; all copies must count
  // on the same number.
  auto loops = std::make_shared<std::atomic<int>>(0);
  set_threads([=, this](link::ThreadRole role, std::function<void()> body) {
    // The role is tested first, so other threads do not advance the count. The second loop is
    // taken to be the listener's, which relies on the responder's being started first.
    if (role == link::ThreadRole::kLoop && ++*loops == 2) {
      return system(role, [this, body] {
        EXPECT_TRUE(orv::testing::eventually(
            [&] { return logged_prefix("[UDP] 绑定失败: ") && !link.state().is_running(); }, 5));
        // Runs even if the wait above timed out, so the run can still end and wait_idle does not
        // hang on this thread.
        body();
      });
    }
    return system(role, std::move(body));
  });
  EXPECT_FALSE(start(1));
  ASSERT_TRUE(link.wait_idle(3.0));
  EXPECT_TRUE(logged_prefix("[UDP] 绑定失败: "));
  EXPECT_TRUE(logged_prefix("[TCP] 绑定失败: "));
  EXPECT_FALSE(link.state().is_running());
}

TEST_F(Responder, AnAnswerThatCannotBeSentEndsNothing) {
  ASSERT_TRUE(start(1));
  // A reply to source port 0 fails in the sending.
  const Bytes request = from_hex("00 00 00 00 00 11");
  if (!orv::testing::send_udp_from_port_zero("127.0.0.1", udp_port(), request)) {
    ORV_SKIP_OR_FAIL_UNDER_CI("no raw-socket rights to send from port 0");
  }
  // The request's 6 bytes count although its answer fails; reaching this total also shows that the
  // responder has received it.
  EXPECT_TRUE(orv::testing::eventually([&] { return link.state().totals().total_down == 6; }));
  net::Socket c = udp_client();
  Reply r = exchange(c.get(), request, udp_port(), 2000);
  EXPECT_TRUE(r.got);
  EXPECT_EQ(r.size, 56u);
  EXPECT_EQ(link.state().totals().total_down, 12u);
  // The reply is counted just after it went out, so it may arrive first.
  EXPECT_TRUE(orv::testing::eventually([&] { return link.state().totals().total_up >= 56u; }));
  // Polling for at least 56 and then comparing exactly makes a wrongly counted answer show up as
  // 112 instead of as a time-out.
  EXPECT_EQ(link.state().totals().total_up, 56u);  // the failed answer is not counted
}

TEST_F(Responder, NoOtherSocketTakesEitherPortWhileTheServicesRun) {
  TestServer server(orv::testing::echo);
  ASSERT_TRUE(start(server.port()));
  struct Row {
    const char* name;
    bool tcp;
    const char* ip;
    bool reuse;  // the intruder asks to share the address
  } rows[] = {
      {"UDP, same address", false, "127.0.0.1", false},        {"UDP, same address, sharing", false, "127.0.0.1", true},
      {"UDP, any address, sharing", false, "0.0.0.0", true},   {"TCP, same address", true, "127.0.0.1", false},
      {"TCP, same address, sharing", true, "127.0.0.1", true}, {"TCP, any address, sharing", true, "0.0.0.0", true},
  };
  std::vector<net::Socket> intruders;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    net::Socket intruder = row.tcp ? net::open_tcp() : net::open_udp();
    // Must come before the bind, which is where the option takes effect.
    net::set_reuse_addr(intruder.get(), row.reuse);
    const auto port = row.tcp ? tcp_port() : udp_port();
    EXPECT_FALSE(net::bind_to(intruder.get(), *net::ipv4(row.ip, port)));
    intruders.push_back(std::move(intruder));  // kept, in case one got in
  }
  // The tester still reaches both services.
  net::Socket c = udp_client();
  Reply r = exchange(c.get(), from_hex("00 00 00 00 00 11"), udp_port(), 2000);
  EXPECT_TRUE(r.got);
  // Each round is a new connection whose four bytes travel through the relay to the echo server
  // and back.
  for (int i = 0; i < 3; ++i) {
    net::Socket t = connect_relay();
    ASSERT_TRUE(t.valid());
    ASSERT_EQ(net::send_all(t.get(), "ping", 4).status, net::Io::kOk);
    EXPECT_EQ(orv::testing::recv_exact(t.get(), 4), "ping");
  }
}

TEST_F(Responder, PortTakenFailsTheRunAndTheListenerEndsToo) {
  net::Socket holder = net::open_udp();
  ASSERT_TRUE(net::bind_to(holder.get(), *net::ipv4("127.0.0.1", udp_port())));
  EXPECT_FALSE(start(1));
  // Taken after start has returned, so only the winding down is timed.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(link.wait_idle(3.0));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
  EXPECT_TRUE(logged_prefix("[UDP] 绑定失败: "));
  // The listener's own port is free, so it has no failure to log: the responder's failure alone
  // ends it.
  EXPECT_FALSE(logged_prefix("[TCP]"));
  EXPECT_FALSE(link.state().is_running());
  EXPECT_FALSE(orv::testing::connect_tcp("127.0.0.1", tcp_port(), 500).valid());
}

}  // namespace
}  // namespace orv::link
