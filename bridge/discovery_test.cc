#include "bridge/discovery.h"

#include <gtest/gtest.h>

#include "link/link_frames.h"
#include "tests/support/fake_car.h"
#include "tests/support/loopback.h"

namespace orv::bridge {
namespace {

// Defaults describe an ordinary wired or wireless card, so the table below spells out only what
// makes an entry unusual.
net::Interface interface(const char* name, bool up, std::vector<net::InterfaceAddress> ipv4, bool loopback = false,
                         bool broadcast = true) {
  net::Interface i;
  i.name = name;
  i.up = up;
  i.loopback = loopback;
  i.broadcast = broadcast;
  i.ipv4 = std::move(ipv4);
  return i;
}

// One entry per case the planner tells apart: loopback, usable, down, two addresses, no address,
// no broadcast. The order matters, since results are compared as ordered lists and a later test
// takes the address of element 3.
const std::vector<net::Interface> kMachine = {
    interface("lo", true, {{"127.0.0.1", 8}}, true, false),
    interface("eth0", true, {{"169.254.7.1", 16}}),
    interface("eth1", false, {{"192.168.5.2", 24}}),
    interface("wlan0", true, {{"192.168.1.20", 24}, {"10.9.0.5", 32}}),
    interface("eth2", true, {}),
    interface("wg0", true, {{"10.100.0.2", 24}}, false, false),
};

// Three probes come from two interfaces, because wlan0 has two addresses and each gets its own.
// The loopback entry appears in neither list, while the other interfaces left out are given a
// reason.
TEST(PlanProbes, AsksOnEveryInterfaceThatIsUpAndSaysWhyOthersAreLeftOut) {
  ProbePlan p = plan_probes(kMachine, "");
  ASSERT_EQ(p.probes.size(), 3u);
  EXPECT_EQ(p.probes[0].interface, "eth0");
  EXPECT_EQ(p.probes[0].local_ip, "169.254.7.1");
  EXPECT_EQ(p.probes[0].targets, (std::vector<std::string>{"255.255.255.255", "169.254.255.255"}));
  EXPECT_EQ(p.probes[1].targets, (std::vector<std::string>{"255.255.255.255", "192.168.1.255"}));
  EXPECT_EQ(p.probes[2].local_ip, "10.9.0.5");
  // A /32 has no subnet broadcast, so only the limited one remains.
  EXPECT_EQ(p.probes[2].targets, (std::vector<std::string>{"255.255.255.255"}));
  EXPECT_EQ(p.asked, (std::vector<std::string>{"eth0 169.254.7.1/16", "wlan0 192.168.1.20/24", "wlan0 10.9.0.5/32"}));
  EXPECT_EQ(p.not_asked, (std::vector<std::string>{"eth1（未连接）", "eth2（没有 IPv4 地址）", "wg0（不支持广播）"}));
}

// Naming an interface lifts the filters: eth1 is asked although it is down, with the state noted,
// and so is loopback. Only a missing address still prevents asking. An unknown name leaves both
// lists empty, so a caller cannot tell it from the plan's reasons.
TEST(PlanProbes, ANamedInterfaceIsAskedWhateverItsState) {
  struct Row {
    const char* only;
    std::vector<std::string> asked;
    std::vector<std::string> not_asked;
  } rows[] = {
      {"eth0", {"eth0 169.254.7.1/16"}, {}},
      {"eth1", {"eth1 192.168.5.2/24（未连接）"}, {}},
      {"eth2", {}, {"eth2（没有 IPv4 地址）"}},
      {"lo", {"lo 127.0.0.1/8"}, {}},
      {"nosuch", {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.only);
    ProbePlan p = plan_probes(kMachine, r.only);
    EXPECT_EQ(p.asked, r.asked);
    EXPECT_EQ(p.not_asked, r.not_asked);
    EXPECT_EQ(p.probes.size(), r.asked.size());
  }
}

TEST(SubnetBroadcast, IsTheHighestAddressOfTheSubnet) {
  EXPECT_EQ(subnet_broadcast("169.254.7.1", 16), "169.254.255.255");
  EXPECT_EQ(subnet_broadcast("10.1.2.3", 8), "10.255.255.255");
  // A /25 leaves 7 host bits; 130 lies in the block 128 to 255, so the last byte becomes 255.
  EXPECT_EQ(subnet_broadcast("192.168.1.130", 25), "192.168.1.255");
  EXPECT_EQ(subnet_broadcast("192.168.1.1", 30), "192.168.1.3");
  // With no network bits the whole address is host part. Shifting a 32-bit value by 32 is
  // undefined in C++, which makes this prefix worth its own row.
  EXPECT_EQ(subnet_broadcast("1.2.3.4", 0), "255.255.255.255");
  EXPECT_FALSE(subnet_broadcast("192.168.1.1", 31));
  EXPECT_FALSE(subnet_broadcast("192.168.1.1", 32));
  EXPECT_FALSE(subnet_broadcast("eth0", 24));
}

TEST(FindInterface, ByItsExactName) {
  // Compares pointers: the result points into the caller's vector and lasts no longer than it
  // does.
  EXPECT_EQ(find_interface(kMachine, "wlan0"), &kMachine[3]);
  EXPECT_EQ(find_interface(kMachine, "WLAN0"), nullptr);
  EXPECT_EQ(find_interface(kMachine, ""), nullptr);
  EXPECT_EQ(interface_names(kMachine), "lo, eth0, eth1, wlan0, eth2, wg0");
}

TEST(Ask, CollectsTheAnnouncementsWithWhereTheyCameFromAndTracesEachDatagram) {
  const std::uint16_t port = orv::testing::free_port("127.0.0.1", true);
  orv::testing::FakeCar car("127.0.0.1", port, orv::testing::free_port(), "WBA8E9G51GNU12345");
  ASSERT_TRUE(car.ok());
  // A second target where nobody answers changes nothing.
  Probe p{"test0", "127.0.0.1", {"127.0.0.1", "127.0.0.1"}};
  auto tap = std::make_shared<link::Tap>();
  Asked a = ask({p}, port, 500, tap.get());
  EXPECT_TRUE(a.failures.empty());
  // The same target listed twice is asked twice, and the answers are not merged here.
  ASSERT_EQ(a.answers.size(), 2u);  // it answered each request
  EXPECT_EQ(a.answers[0].vin, "WBA8E9G51GNU12345");
  EXPECT_EQ(a.answers[0].ip, "127.0.0.1");
  EXPECT_EQ(a.answers[0].interface, "test0");
  EXPECT_EQ(a.answers[0].local_ip, "127.0.0.1");
  EXPECT_EQ(a.answers[0].diagnostic_address, "10");
  EXPECT_EQ(a.answers[0].mac, "001A37DE7DFA");
  link::Batch b = tap->take();
  // Two requests out and two announcements in.
  ASSERT_EQ(b.events.size(), 4u);
  EXPECT_EQ(b.events[0].kind, link::Event::kDatagram);
  EXPECT_EQ(b.events[0].b.port, port);
  EXPECT_EQ(b.bytes(b.events[0]).size(), 6u);
  int answers = 0;
  // The remaining events are matched by sender port and size instead of position, as the first
  // answer may arrive before the second request leaves.
  for (const auto& e : b.events) answers += e.a.port == port && b.bytes(e).size() == link::kAnnouncementSize;
  EXPECT_EQ(answers, 2);
}

TEST(Ask, NamesAProbeThatCannotSend) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine binds a UDP socket to any address it is given";
#endif
  Probe p{"gone0", "192.0.2.77", {"255.255.255.255"}};  // an address that went away since the list was made
  Asked a = ask({p}, 9, 100, nullptr);
  ASSERT_EQ(a.failures.size(), 1u);
  // Only the prefix is compared, because the text after it comes from the system and differs
  // between platforms.
  EXPECT_EQ(a.failures[0].rfind("gone0 192.0.2.77: ", 0), 0u) << a.failures[0];
  EXPECT_TRUE(a.answers.empty());
}

TEST(Ask, NamesAProbeWithoutAnAddress) {
  Probe p{"odd0", "", {"255.255.255.255"}};
  Asked a = ask({p}, 9, 100, nullptr);
  ASSERT_EQ(a.failures.size(), 1u);
  // The empty address still leaves its space before the colon.
  EXPECT_EQ(a.failures[0].rfind("odd0 : ", 0), 0u) << a.failures[0];
}

TEST(Ask, WaitsNoLongerThanItIsTold) {
  const std::uint16_t port = orv::testing::free_port("127.0.0.1", true);  // nobody answers there
  Probe p{"test0", "127.0.0.1", {"127.0.0.1"}};
  auto t0 = std::chrono::steady_clock::now();
  Asked a = ask({p}, port, 300, nullptr);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(a.answers.empty());
  // The lower bound sits a little under the 300 ms asked for, to allow for timer rounding; the
  // upper one leaves room for a busy machine.
  EXPECT_GE(took, 0.25);
  EXPECT_LT(took, 2.0);
}

}  // namespace
}  // namespace orv::bridge
