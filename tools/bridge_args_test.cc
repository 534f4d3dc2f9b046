/*
 * Tests parse_bridge_args() from three sides: the defaults of an empty line, the values stored
 * from good lines, and the message for each bad one. Good lines go through parsed(), which reports
 * an unexpected error and hands back the plain struct. Bad lines sit in a table that pairs the
 * arguments with the start of the expected message.
 */
#include "tools/bridge_args.h"

#include <gtest/gtest.h>

namespace orv::tools {
namespace {

BridgeArgs parsed(const std::vector<std::string>& args) {
  auto r = parse_bridge_args(args);
  // The streamed part is evaluated only when the expectation fails, so std::get<ArgError> is not
  // reached while the result holds a BridgeArgs, where it would throw.
  EXPECT_TRUE(std::holds_alternative<BridgeArgs>(r)) << std::get<ArgError>(r).message;
  // EXPECT_TRUE does not stop the test, so a failed parse falls back to the defaults instead of
  // throwing from std::get.
  return std::holds_alternative<BridgeArgs>(r) ? std::get<BridgeArgs>(r) : BridgeArgs{};
}

TEST(BridgeArgs, NoFlagsFindTheVehicleEverywhereAndListenOnEveryAddress) {
  BridgeArgs a = parsed({});
  EXPECT_EQ(a.interface, "");
  EXPECT_EQ(a.vin, "");
  EXPECT_FALSE(a.vehicle_ip);
  EXPECT_EQ(a.listen_ip, "0.0.0.0");
  EXPECT_EQ(a.listen_port, 6801);
  // The list stays empty here; settings_of() in the program copies it only when it has entries,
  // which leaves the default ranges in place.
  EXPECT_TRUE(a.allow.empty());
  EXPECT_FALSE(a.trace);
  EXPECT_EQ(a.capture, "");
  EXPECT_FALSE(a.help);
  EXPECT_FALSE(a.version);
}

TEST(BridgeArgs, TakesEachFlag) {
  // The VIN carries spaces and lower case to show that the normalized form is stored, and --allow
  // comes twice to show that both ranges are kept in order.
  BridgeArgs a =
      parsed({"--interface", "以太网", "--vin", " wba8e9g51gnu12345 ", "--listen", "10.8.0.1:7000", "--allow",
              "198.51.100.0/24", "--allow", "203.0.113.7", "--trace", "--capture", "车 1.pcapng"});
  EXPECT_EQ(a.interface, "以太网");
  EXPECT_EQ(a.vin, "WBA8E9G51GNU12345");
  EXPECT_EQ(a.listen_ip, "10.8.0.1");
  EXPECT_EQ(a.listen_port, 7000);
  EXPECT_EQ(bridge::list_text(a.allow), "198.51.100.0/24, 203.0.113.7/32");
  EXPECT_TRUE(a.trace);
  EXPECT_EQ(a.capture, "车 1.pcapng");
  // --vehicle needs lines of its own, because it is refused together with the --interface and
  // --vin used above.
  BridgeArgs v = parsed({"--vehicle", "169.254.10.2"});
  EXPECT_EQ(v.vehicle_ip, "169.254.10.2");
  EXPECT_EQ(v.vehicle_port, 6801);
  // The two flags keep separate ports: 17000 goes to the vehicle only, and --listen without a port
  // stays at 6801.
  BridgeArgs p = parsed({"--vehicle", "127.0.0.1:17000", "--listen", "127.0.0.5"});
  EXPECT_EQ(p.vehicle_ip, "127.0.0.1");
  EXPECT_EQ(p.vehicle_port, 17000);
  EXPECT_EQ(p.listen_ip, "127.0.0.5");
  EXPECT_EQ(p.listen_port, 6801);
  EXPECT_TRUE(parsed({"--help"}).help);
  EXPECT_TRUE(parsed({"--version"}).version);
}

TEST(BridgeArgs, EachBadValueNamesItsFlag) {
  const std::string vin = "WBA8E9G51GNU12345";
  // The values sit close to the limits: VINs of 16 and 18 characters, a prefix of 33, ports 0 and
  // 65536. The last two rows hold values that are good alone and clash only as a pair, once with
  // --vehicle first and once with it last.
  struct Row {
    std::vector<std::string> args;
    const char* says;  // the start of the message
  } rows[] = {
      {{"--allow", "300.1.2.3/8"}, "--allow 的值须为 IPv4 网段"},
      {{"--allow", "10.0.0.0/33"}, "--allow 的值须为 IPv4 网段"},
      {{"--allow", "10.0.0.0/"}, "--allow 的值须为 IPv4 网段"},
      {{"--allow", "lan"}, "--allow 的值须为 IPv4 网段"},
      {{"--allow", ""}, "--allow 的值须为 IPv4 网段"},
      {{"--allow"}, "--allow 需要一个值"},
      {{"--vin", "WBA8E9G51GNU1234"}, "--vin 的值须为 17 个字符"},
      {{"--vin", "WBA8E9G51GNU123456"}, "--vin 的值须为 17 个字符"},
      {{"--vin", ""}, "--vin 的值须为 17 个字符"},
      {{"--vin", "车辆识别号车辆识别号车辆识别号车辆识"}, "--vin 的值须为 17 个字符"},
      {{"--vehicle", "car.local"}, "--vehicle 的值须为 IPv4 地址"},
      {{"--vehicle", "169.254.1.300"}, "--vehicle 的值须为 IPv4 地址"},
      {{"--vehicle", "169.254.1.2:0"}, "--vehicle 的值须为 IPv4 地址"},
      {{"--vehicle", "169.254.1.2:65536"}, "--vehicle 的值须为 IPv4 地址"},
      {{"--vehicle", "169.254.1.2:"}, "--vehicle 的值须为 IPv4 地址"},
      {{"--listen", "0.0.0.0:68o1"}, "--listen 的值须为 IPv4 地址:端口"},
      {{"--listen", "[::]:6801"}, "--listen 的值须为 IPv4 地址:端口"},
      {{"--listen", "localhost:6801"}, "--listen 的值须为 IPv4 地址:端口"},
      {{"--listen", ":6801"}, "--listen 的值须为 IPv4 地址:端口"},
      {{"--interface", ""}, "--interface 需要网卡名称"},
      {{"--capture", ""}, "--capture 需要文件名"},
      {{"--capture"}, "--capture 需要一个值"},
      {{"--verbose"}, "未知参数: --verbose"},
      {{"eth0"}, "未知参数: eth0"},
      {{"--vehicle", "169.254.1.2", "--interface", "eth0"}, "--vehicle 与 --interface 不能同时使用"},
      {{"--vin", vin, "--vehicle", "169.254.1.2"}, "--vehicle 与 --vin 不能同时使用"},
  };
  for (const Row& r : rows) {
    std::string line;
    // The quotes keep an empty argument visible in the failure output.
    for (const auto& a : r.args) line += "'" + a + "' ";
    SCOPED_TRACE(line);
    auto result = parse_bridge_args(r.args);
    // Has to be an ASSERT: the next line's std::get would throw on a BridgeArgs.
    ASSERT_TRUE(std::holds_alternative<ArgError>(result));
    // rfind() with position 0 can match only at the very start, so a result of 0 means the message
    // begins with the expected text.
    EXPECT_EQ(std::get<ArgError>(result).message.rfind(r.says, 0), 0u) << std::get<ArgError>(result).message;
  }
}

}  // namespace
}  // namespace orv::tools
