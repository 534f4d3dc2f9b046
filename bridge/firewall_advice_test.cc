/*
 * Feeds hand-made firewall reports to the advice function and compares the text, so it runs on
 * systems without a Windows firewall. The query is checked by its fields alone.
 */
#include "bridge/firewall_advice.h"

#include <gtest/gtest.h>

namespace orv::bridge {
namespace {

// `on` sets only the profiles named in the message; the coverage decides whether there is a
// message.
firewall::Report report(firewall::Coverage c, int on = firewall::kPublic | firewall::kPrivate) {
  firewall::Report r;
  r.enabled_profiles = on;
  r.examined_profiles = firewall::kPublic | firewall::kPrivate;
  r.needs = {c};
  return r;
}

// A path with a non-ASCII folder shows that the UTF-8 text reaches the command unchanged.
const std::string kExe = "C:\\车\\orrinvale-bridge.exe";

TEST(FirewallAdvice, SaysHowToAllowTheListenerWhenNoRuleLetsItIn) {
  EXPECT_EQ(firewall_advice(report(firewall::Coverage::kNotAllowed), kExe, 6801),
            "⚠️ Windows 防火墙已开启（专用、公用），没有允许 TCP 6801 "
            "入站的规则，远端的连接会被拦截。请以管理员身份运行: "
            "netsh advfirewall firewall add rule name=\"Orrinvale Bridge\" dir=in action=allow "
            "program=\"C:\\车\\orrinvale-bridge.exe\" protocol=TCP localport=6801 enable=yes");
  // A single enabled profile is printed without a separator, and another port shows that the
  // number is not fixed in either the sentence or the command.
  const std::string blocked = firewall_advice(report(firewall::Coverage::kBlocked, firewall::kPublic), kExe, 7000);
  EXPECT_EQ(
      blocked.rfind(
          "⚠️ Windows 防火墙已开启（公用），阻止规则或“阻止所有传入连接”拦截了 TCP "
          "7000",
          0),
      0u)
      << blocked;
  EXPECT_NE(blocked.find("localport=7000"), std::string::npos);
}

TEST(FirewallAdvice, SaysNothingWhenTheConnectionsGetIn) {
  EXPECT_EQ(firewall_advice(report(firewall::Coverage::kAllowed), kExe, 6801), "");
  EXPECT_EQ(firewall_advice(report(firewall::Coverage::kFirewallOff, 0), kExe, 6801), "");
  firewall::Report unknown;
  unknown.unknown = "there is no Windows Firewall on this system";
  EXPECT_EQ(firewall_advice(unknown, kExe, 6801), "");
  // A default report has no needs, so this covers the check that must precede reading the first
  // one.
  EXPECT_EQ(firewall_advice(firewall::Report{}, kExe, 6801), "");
}

TEST(ListenerQuery, AsksForTheListenersPortOnPublicAndCurrentNetworks) {
  firewall::Query q = listener_query("/opt/orrinvale-bridge", 6801);
  EXPECT_EQ(q.profiles, firewall::kPublic);
  EXPECT_TRUE(q.with_current);
  ASSERT_EQ(q.needs.size(), 1u);
  EXPECT_EQ(q.needs[0].protocol, firewall::kTcp);
  EXPECT_EQ(q.needs[0].port, 6801);
}

}  // namespace
}  // namespace orv::bridge
