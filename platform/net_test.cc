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

}  // namespace
}  // namespace orv::net
