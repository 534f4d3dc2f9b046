#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orv::net {
namespace {

TEST(Net, WakerWakesAWaitAtOnce) {
  startup();
  Waker w;
  ASSERT_TRUE(w.valid());
  Socket u = open_udp();
  bind_to(u.get(), *ipv4("127.0.0.1", 0));
  socket_t watch[2] = {u.get(), w.fd()};
  EXPECT_EQ(wait_readable(watch, 2, 50), -1);
  w.notify();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_readable(watch, 2, 2000), 1);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5);
  w.drain();
  EXPECT_EQ(wait_readable(watch, 2, 50), -1);
}

TEST(Net, ResolvesNumericAddressesOfBothFamilies) {
  Resolved v4 = resolve("127.0.0.1", "6801", Family::kIPv4);
  ASSERT_EQ(v4.addresses.size(), 1u);
  EXPECT_EQ(v4.addresses[0].to_string(), "127.0.0.1:6801");
  Resolved v6 = resolve("::1", "6801", Family::kAny);
  ASSERT_FALSE(v6.addresses.empty());
  EXPECT_EQ(v6.addresses[0].to_string(), "[::1]:6801");
  EXPECT_TRUE(resolve("::1", "6801", Family::kIPv4).addresses.empty());
  Resolved bad = resolve("no-such-host.invalid", "1", Family::kAny);
  EXPECT_TRUE(bad.addresses.empty());
  EXPECT_FALSE(bad.error.empty());
}

TEST(Net, ConnectToAClosedPortFailsAtOnceWithAnErrorText) {
  startup();
  Socket probe = open_tcp();
  bind_to(probe.get(), *ipv4("127.0.0.1", 0));
  auto addr = *local_address(probe.get());
  probe.close();  // nobody listens there now
  Socket s = open_tcp();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(connect_to(s.get(), addr, 5000));
  const std::string error = last_error_text();
  // Refused at once, not after waiting out the time-out.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  EXPECT_FALSE(error.empty());
}

TEST(NetParseIpv4, StrictDottedQuadsOnly) {
  std::array<std::uint8_t, 4> a{};
  EXPECT_TRUE(parse_ipv4("169.254.100.100", a));
  EXPECT_EQ(a, (std::array<std::uint8_t, 4>{169, 254, 100, 100}));
  EXPECT_TRUE(parse_ipv4("0.0.0.0", a));
  EXPECT_EQ(a, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(parse_ipv4("255.255.255.255", a));
  EXPECT_EQ(a, (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_TRUE(parse_ipv4("010.001.1.1", a));  // up to three digits, leading zeros too
  EXPECT_EQ(a, (std::array<std::uint8_t, 4>{10, 1, 1, 1}));
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", " 1.2.3.4",
                          "0001.2.3.4", "1.2.3.-4", "1.2.3.+4", "1.2.3.4.", ".1.2.3", "1,2,3,4", "99999999999.1.1.1"}) {
    SCOPED_TRACE(bad);
    std::array<std::uint8_t, 4> kept{9, 9, 9, 9};
    EXPECT_FALSE(parse_ipv4(bad, kept));
    EXPECT_EQ(kept, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
  }
}

TEST(NetBindOptions, EachSocketKindGetsItsOwnPerOs) {
  const BindOptions none{};
  const BindOptions reuse{.reuse_addr = true};
  const BindOptions exclusive{.exclusive = true};
  struct Row {
    const char* name;
    BindRole role;
    BindOptions windows;
    BindOptions posix;
  } rows[] = {
      // No other program takes the tester's datagrams or connections.
      {"responder", BindRole::kResponder, exclusive, none},
      {"listener", BindRole::kListener, exclusive, reuse},
      {"waker", BindRole::kWaker, exclusive, none},
      {"broadcast tap", BindRole::kBroadcastTap, reuse, reuse},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(bind_options(r.role, Os::kWindows), r.windows);
    EXPECT_EQ(bind_options(r.role, Os::kPosix), r.posix);
    // Winsock refuses a socket that asks for both.
    EXPECT_FALSE(bind_options(r.role, Os::kWindows).reuse_addr && bind_options(r.role, Os::kWindows).exclusive);
  }
}

TEST(NetBindOptions, PrepareBindSetsThemOnTheSocketAndTheBindKeepsThem) {
  startup();
  struct Row {
    const char* name;
    BindRole role;
    bool tcp;
  } rows[] = {
      {"responder", BindRole::kResponder, false},
      {"listener", BindRole::kListener, true},
      {"waker", BindRole::kWaker, false},
      {"broadcast tap", BindRole::kBroadcastTap, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Socket s = r.tcp ? open_tcp() : open_udp();
    ASSERT_TRUE(s.valid());
    ASSERT_TRUE(prepare_bind(s.get(), r.role));
    ASSERT_TRUE(bind_to(s.get(), *ipv4("127.0.0.1", 0)));
    auto got = bind_options_of(s.get());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->reuse_addr, bind_options(r.role, kThisOs).reuse_addr);
    EXPECT_EQ(got->exclusive, bind_options(r.role, kThisOs).exclusive);
  }
}

TEST(NetBindOptions, AnAddressInUseIsToldApartFromOtherBindFailures) {
  startup();
  Socket holder = open_udp();
  ASSERT_TRUE(bind_to(holder.get(), *ipv4("127.0.0.1", 0)));
  const auto taken = *local_address(holder.get());
  Socket second = open_udp();
  EXPECT_FALSE(bind_to(second.get(), taken));
  EXPECT_TRUE(last_error_address_in_use());
  Socket bound = open_udp();
  ASSERT_TRUE(bind_to(bound.get(), *ipv4("127.0.0.1", 0)));
  EXPECT_FALSE(bind_to(bound.get(), *ipv4("127.0.0.1", 0)));  // bound already: not "in use"
  EXPECT_FALSE(last_error_address_in_use());
}

}  // namespace
}  // namespace orv::net
