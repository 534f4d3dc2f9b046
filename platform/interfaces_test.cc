#include "platform/interfaces.h"

#include <gtest/gtest.h>

#include "platform/net.h"

namespace orv::net {
namespace {

TEST(ListInterfaces, NamesEachInterfaceOnceWithItsIpv4Addresses) {
  InterfaceList list = list_interfaces();
  ASSERT_EQ(list.error, "");
  ASSERT_FALSE(list.interfaces.empty());
  for (std::size_t i = 0; i < list.interfaces.size(); ++i) {
    const Interface& a = list.interfaces[i];
    SCOPED_TRACE(a.name);
    EXPECT_FALSE(a.name.empty());
    for (std::size_t j = i + 1; j < list.interfaces.size(); ++j) EXPECT_NE(a.name, list.interfaces[j].name);
    for (const InterfaceAddress& addr : a.ipv4) {
      EXPECT_TRUE(ipv4(addr.ip, 0)) << addr.ip;
      EXPECT_GE(addr.prefix, 0);
      EXPECT_LE(addr.prefix, 32);
    }
  }
}

#ifndef _WIN32
// Wine's list has no loopback adapter of its own; Linux always has lo.
TEST(ListInterfaces, ShowsTheLoopbackWithItsAddress) {
  InterfaceList list = list_interfaces();
  bool seen = false;
  for (const Interface& a : list.interfaces) {
    for (const InterfaceAddress& addr : a.ipv4) {
      if (addr.ip != "127.0.0.1") continue;
      seen = true;
      EXPECT_TRUE(a.loopback);
      EXPECT_TRUE(a.up);
      EXPECT_EQ(addr.prefix, 8);
    }
  }
  EXPECT_TRUE(seen);
}
#endif

}  // namespace
}  // namespace orv::net
