/*
 * Checks the firewall decision with tables of cases, then reads the real system once. The pure
 * functions get rules built by allow_program and allow_port and varied through with, so a row
 * states only what differs from a rule that lets the program in. The last test accepts either
 * outcome of read_firewall and checks that the report is consistent with itself.
 */
#include "platform/firewall.h"

#include <gtest/gtest.h>

namespace orv::firewall {
namespace {

// "68011" against 6801 guards against matching by prefix, and "6801x" against accepting a number
// with a tail. "6800-6810" is tried inside and just past its end, "6811-6811" as a range of one
// port. "RPC,6801" shows that a keyword does not stop the rest of the list from being read.
TEST(FirewallPorts, ListsRangesAndWildcards) {
  struct Row {
    const char* ports;
    int port;
    bool covered;
  } rows[] = {
      {"", 6811, true},           {"*", 6801, true},         {" * ", 6801, true},           {"6811", 6811, true},
      {"6811", 6801, false},      {"6801,6811", 6811, true}, {"80, 6801 ,443", 6801, true}, {"6800-6810", 6801, true},
      {"6800-6810", 6811, false}, {"6811-6811", 6811, true}, {"RPC", 6801, false},          {"RPC,6801", 6801, true},
      {"68011", 6801, false},     {"6801x", 6801, false},    {"-6801", 6801, false},        {"6801-", 6801, false},
      {",,", 6801, false},
  };
  for (const Row& r : rows) {
    // Names the failing row, as the expectation below has the same source position for every one.
    SCOPED_TRACE(std::string("\"") + r.ports + "\" " + std::to_string(r.port));
    EXPECT_EQ(ports_cover(r.ports, r.port), r.covered);
  }
}

constexpr const char* kExe = "C:\\Tools\\Orrinvale.exe";

// Protocol and ports keep their defaults, any protocol and an empty list, so this rule covers
// every need of the program at kExe.
Rule allow_program() {
  Rule r;
  r.enabled = r.inbound = r.allow = true;
  r.profiles = kAllProfiles;
  r.application = kExe;
  return r;
}

// The application stays empty, which makes the rule hold for any program, kExe included.
Rule allow_port(int protocol, const char* ports) {
  Rule r;
  r.enabled = r.inbound = r.allow = true;
  r.profiles = kAllProfiles;
  r.protocol = protocol;
  r.local_ports = ports;
  return r;
}

// Works on its own copy of the rule, so a shared one such as block_udp can be varied inside a row
// without changing the other rows.
template <typename F>
Rule with(Rule r, F change) {
  change(r);
  return r;
}

// The need is fixed at UDP 6811, and most rows change a single field of a matching rule, so a
// failure points at one check in rule_applies.
TEST(FirewallRules, WhichRulesApplyToTheProgramsTraffic) {
  const Need udp{kUdp, 6811};
  struct Row {
    const char* name;
    Rule rule;
    bool applies;
  } rows[] = {
      {"program, any protocol", allow_program(), true},
      {"program, other case and slashes",
       with(allow_program(), [](Rule& r) { r.application = "c:/tools/ORRINVALE.EXE"; }), true},
      {"program in quotes", with(allow_program(), [](Rule& r) { r.application = "\"C:\\Tools\\Orrinvale.exe\""; }),
       true},
      {"another program", with(allow_program(), [](Rule& r) { r.application = "C:\\Tools\\Other.exe"; }), false},
      {"disabled", with(allow_program(), [](Rule& r) { r.enabled = false; }), false},
      {"outbound", with(allow_program(), [](Rule& r) { r.inbound = false; }), false},
      {"udp port", allow_port(kUdp, "6811"), true},
      {"tcp port", allow_port(kTcp, "6811"), false},
      {"udp other port", allow_port(kUdp, "6812"), false},
      {"udp any port", allow_port(kUdp, "*"), true},
      {"program and udp port", with(allow_port(kUdp, "6811"), [](Rule& r) { r.application = kExe; }), true},
      {"remote addresses limited", with(allow_program(), [](Rule& r) { r.remote_addresses = "LocalSubnet"; }), false},
      {"remote addresses any", with(allow_program(), [](Rule& r) { r.remote_addresses = "*"; }), true},
      {"local addresses limited", with(allow_program(), [](Rule& r) { r.local_addresses = "10.0.0.1"; }), false},
      {"interface types all", with(allow_program(), [](Rule& r) { r.interface_types = "All"; }), true},
      {"interface types lan", with(allow_program(), [](Rule& r) { r.interface_types = "Lan"; }), false},
      {"service", with(allow_program(), [](Rule& r) { r.service = "dnscache"; }), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(rule_applies(r.rule, kExe, udp), r.applies);
  }
}

TEST(FirewallRules, DecisionOverProfiles) {
  // The values after the profile are, in order: enabled, block all inbound, inbound allowed by
  // default.
  const ProfileSettings pub_on{kPublic, true, false, false};
  const ProfileSettings pub_off{kPublic, false, false, false};
  const ProfileSettings priv_on{kPrivate, true, false, false};
  const ProfileSettings pub_block_all{kPublic, true, true, false};
  const ProfileSettings pub_open{kPublic, true, false, true};
  const Need udp{kUdp, 6811};
  // Covers the private profile only. With public also on, the answer is kNotAllowed, as one
  // uncovered profile is enough; with public off, that profile is skipped and the answer is
  // kAllowed.
  Rule private_only = with(allow_program(), [](Rule& r) { r.profiles = kPrivate; });
  // Placed after an allow rule in its row, so the test fails if decide stops at the first rule
  // that applies.
  Rule block_udp = with(allow_port(kUdp, "6811"), [](Rule& r) { r.allow = false; });
  struct Row {
    const char* name;
    std::vector<ProfileSettings> profiles;
    std::vector<Rule> rules;
    Coverage expected;
  } rows[] = {
      {"off", {pub_off}, {}, Coverage::kFirewallOff},
      {"on, no rule", {pub_on}, {}, Coverage::kNotAllowed},
      {"on, program rule", {pub_on}, {allow_program()}, Coverage::kAllowed},
      {"on, port rule", {pub_on}, {allow_port(kUdp, "6800-6820")}, Coverage::kAllowed},
      {"rule for another profile", {pub_on}, {private_only}, Coverage::kNotAllowed},
      {"one of two profiles covered", {pub_on, priv_on}, {private_only}, Coverage::kNotAllowed},
      {"off where uncovered", {pub_off, priv_on}, {private_only}, Coverage::kAllowed},
      {"block rule wins", {pub_on}, {allow_program(), block_udp}, Coverage::kBlocked},
      {"block rule elsewhere",
       {pub_on},
       {allow_program(), with(block_udp, [](Rule& r) { r.profiles = kDomain; })},
       Coverage::kAllowed},
      {"block all inbound", {pub_block_all}, {allow_program()}, Coverage::kBlocked},
      {"inbound allowed by default", {pub_open}, {}, Coverage::kAllowed},
      {"no profile", {}, {}, Coverage::kFirewallOff},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(decide(r.profiles, r.rules, kExe, udp), r.expected);
  }
}

// Whatever the system offers (Windows, Wine, or none), the reading ends in a
// definite answer for every need or in unknown with a reason.
TEST(FirewallSystem, ReadsOrSaysWhyNot) {
  Query q;
  q.exe = "C:\\Tools\\Orrinvale.exe";
  q.needs = {{kUdp, 6811}, {kTcp, 6801}};
  Report r = read_firewall(q);
  if (r.unknown) {
    EXPECT_FALSE(r.unknown->empty());
    // read_firewall fills needs as its last step, so a report with a reason must not carry answers
    // as well.
    EXPECT_TRUE(r.needs.empty());
  } else {
    EXPECT_EQ(r.needs.size(), 2u);
    // Holds whatever networks are active, because a Query looks at the public profile by default.
    EXPECT_NE(r.examined_profiles & kPublic, 0);
    // No profile may count as switched on without having been examined.
    EXPECT_EQ(r.enabled_profiles & ~r.examined_profiles, 0);
  }
  // The test passes for a readable and an unreadable firewall alike; this line shows which of them
  // it met.
  std::printf("firewall: %s; current profiles %d, examined %d, on in %d, %d rules read\n",
              r.unknown ? r.unknown->c_str() : "read", r.current_profiles, r.examined_profiles, r.enabled_profiles,
              r.rules_read);
}

}  // namespace
}  // namespace orv::firewall
