/*
 * Tests parse_link_args() on complete lines, on --version, which lifts the need for the required
 * flags, and on a table of lines that must be refused. split_host_port() is covered through
 * --server, with good and bad ports.
 */
#include "tools/link_args.h"

#include <gtest/gtest.h>

namespace orv::tools {
namespace {

TEST(LinkArgs, AcceptsTheUsualLineAndDefaultsTheLocalAddress) {
  auto r = parse_link_args({"--vin", "WBA12345678901234", "--server", "gw.example:6801"});
  // ASSERT stops the test before std::get could throw on an ArgError.
  ASSERT_TRUE(std::holds_alternative<LinkArgs>(r));
  const auto& a = std::get<LinkArgs>(r);
  EXPECT_EQ(a.server, "gw.example");
  EXPECT_EQ(a.port, 6801);
  EXPECT_EQ(a.local, "127.0.0.1");
  // Puts --server before --vin to show that order is free, and uses a host with colons of its own,
  // which must be split only at the last one.
  auto v6 = parse_link_args({"--server", "[::1]:7000", "--vin", "WBA12345678901234", "--local", "127.0.0.9"});
  ASSERT_TRUE(std::holds_alternative<LinkArgs>(v6));
  EXPECT_EQ(std::get<LinkArgs>(v6).server, "[::1]");
  EXPECT_EQ(std::get<LinkArgs>(v6).local, "127.0.0.9");
  // Still the first result, which had neither flag, so these are the defaults.
  EXPECT_FALSE(a.trace);
  EXPECT_EQ(a.capture, "");
  // --trace stands first because it takes no value: if it swallowed the next argument, --vin would
  // be lost. The file name must keep its space and its non-ASCII characters.
  auto traced =
      parse_link_args({"--trace", "--vin", "WBA12345678901234", "--capture", "诊断 1.pcapng", "--server", "h:1"});
  ASSERT_TRUE(std::holds_alternative<LinkArgs>(traced));
  EXPECT_TRUE(std::get<LinkArgs>(traced).trace);
  EXPECT_EQ(std::get<LinkArgs>(traced).capture, "诊断 1.pcapng");
}

TEST(LinkArgs, VersionAsksForNothingElse) {
  // Neither line names a server, which would be an error without --version. The second shows that
  // the flag also works after others.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--vin", "WBA12345678901234", "--version"}}) {
    auto r = parse_link_args(args);
    ASSERT_TRUE(std::holds_alternative<LinkArgs>(r));
    EXPECT_TRUE(std::get<LinkArgs>(r).version);
  }
  auto usual = parse_link_args({"--vin", "WBA12345678901234", "--server", "h:1"});
  ASSERT_TRUE(std::holds_alternative<LinkArgs>(usual));
  EXPECT_FALSE(std::get<LinkArgs>(usual).version);
}

TEST(LinkArgs, RejectsBadInput) {
  const std::string vin = "WBA12345678901234";
  // Each row breaks one thing and keeps the rest of the line good, because the loop checks only
  // that an error comes back and not which one.
  struct Row {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {
      {"vin of 16", {"--vin", "WBA1234567890123", "--server", "h:1"}},
      {"vin of 18", {"--vin", "WBA123456789012345", "--server", "h:1"}},
      {"port not a number", {"--vin", vin, "--server", "h:68a1"}},
      {"port 0", {"--vin", vin, "--server", "h:0"}},
      {"port above 65535", {"--vin", vin, "--server", "h:65536"}},
      {"no port", {"--vin", vin, "--server", "h"}},
      {"unknown flag", {"--vin", vin, "--server", "h:1", "--verbose"}},
      {"flag without value", {"--vin", vin, "--server"}},
      {"missing server", {"--vin", vin}},
      {"local not an address", {"--vin", vin, "--server", "h:1", "--local", "lo"}},
      {"capture without a file", {"--vin", vin, "--server", "h:1", "--capture"}},
      {"capture to an empty name", {"--vin", vin, "--server", "h:1", "--capture", ""}},
  };
  for (const auto& r : rows) {
    // Names the row in a failure; EXPECT_TRUE then lets the remaining rows run.
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(std::holds_alternative<ArgError>(parse_link_args(r.args)));
  }
}

}  // namespace
}  // namespace orv::tools
