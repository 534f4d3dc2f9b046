/*
 * Checks the allow list from text to verdict: which networks parse and how they read back, where
 * each one begins and ends, and whom a whole list admits. The cases sit in tables, and
 * SCOPED_TRACE names the failing row. Networks are compared through cidr_text(), so those rows
 * test parsing and printing together.
 */
#include "bridge/allow_list.h"

#include <gtest/gtest.h>

namespace orv::bridge {
namespace {

TEST(ParseCidr, ReadsNetworksAndSingleAddresses) {
  struct Row {
    const char* text;
    const char* as;  // how it reads back
  } rows[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},           {"0.0.0.0/0", "0.0.0.0/0"},
      {"198.51.100.7", "198.51.100.7/32"},    {"198.51.100.7/32", "198.51.100.7/32"},
      {"192.168.1.7/24", "192.168.1.0/24"},  // the host's bits are dropped
      {"172.31.255.255/12", "172.16.0.0/12"}, {"255.255.255.255/31", "255.255.255.254/31"},
      {"100.64.0.0/10", "100.64.0.0/10"},     {"1.2.3.4/0", "0.0.0.0/0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    auto c = parse_cidr(r.text);
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(c);
    EXPECT_EQ(cidr_text(*c), r.as);
  }
}

TEST(ParseCidr, RefusesWhatIsNoNetwork) {
  for (const char* bad : {"300.1.2.3/8", "10.0.0.0/33", "10.0.0.0/", "/8", "10.0.0/8", "10.0.0.0.0/8", "10.0.0.0/-1",
                          "10.0.0.0/+8", "10.0.0.0/8/8", "10.0.0.0 /8", "10.0.0.0/ 8", "10.0.0.0/008", "a.b.c.d/8", "",
                          "10.0.0.0/8x", "::1/128", "1.2.3.4:80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_cidr(bad));
  }
}

TEST(Contains, MatchesAtTheEdgesOfEachNetwork) {
  struct Row {
    const char* network;
    const char* ip;
    bool in;
  } rows[] = {
      {"10.0.0.0/8", "10.0.0.0", true},           {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},          {"10.0.0.0/8", "9.255.255.255", false},
      {"172.16.0.0/12", "172.31.255.255", true},  {"172.16.0.0/12", "172.32.0.0", false},
      {"172.16.0.0/12", "172.15.255.255", false}, {"100.64.0.0/10", "100.127.255.255", true},
      {"100.64.0.0/10", "100.128.0.0", false},    {"198.51.100.7/32", "198.51.100.7", true},
      {"198.51.100.7/32", "198.51.100.8", false}, {"0.0.0.0/0", "203.0.113.9", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.network) + " " + r.ip);
    EXPECT_EQ(contains(*parse_cidr(r.network), *parse_ip(r.ip)), r.in);
  }
}

TEST(Allowed, ByDefaultOnlyWhatCannotComeStraightFromTheInternet) {
  const auto list = default_allowed();
  // Compares the whole text, so adding, dropping or reordering a default network fails here.
  EXPECT_EQ(list_text(list), "127.0.0.0/8, 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10, 169.254.0.0/16");
  struct Row {
    const char* ip;
    bool in;
  } rows[] = {
      {"127.0.0.1", true},    {"127.255.0.9", true},      {"10.1.2.3", true},     {"172.16.0.1", true},
      {"172.31.9.9", true},   {"172.32.0.1", false},      {"192.168.77.1", true}, {"192.169.0.1", false},
      {"100.64.0.1", true},   {"100.127.9.9", true},      {"100.128.0.1", false}, {"169.254.10.2", true},
      {"169.255.0.1", false}, {"198.51.100.2", false},    {"203.0.113.9", false}, {"8.8.8.8", false},
      {"0.0.0.0", false},     {"255.255.255.255", false}, {"::1", false},         {"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ip);
    EXPECT_EQ(allowed(list, r.ip), r.in);
  }
}

TEST(Allowed, AGivenListReplacesTheDefault) {
  const std::vector<Cidr> list{*parse_cidr("198.51.100.0/24")};
  EXPECT_TRUE(allowed(list, "198.51.100.2"));
  EXPECT_FALSE(allowed(list, "127.0.0.1"));
  EXPECT_FALSE(allowed(list, "10.0.0.1"));
  // An empty list means nobody, not a fall back to the defaults.
  EXPECT_FALSE(allowed({}, "127.0.0.1"));
}

}  // namespace
}  // namespace orv::bridge
