// Command line of orrinvale-bridge, parsed without side effects. Every
// message names the flag whose value is wrong.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bridge/allow_list.h"
#include "tools/link_args.h"

namespace orv::tools {

struct BridgeArgs {
  std::string interface;                  // empty: every interface that is up
  std::string vin;                        // trimmed and upper-cased; empty: any one vehicle
  std::optional<std::string> vehicle_ip;  // given: no discovery
  int vehicle_port = 6801;
  std::string listen_ip = "0.0.0.0";
  int listen_port = 6801;
  std::vector<bridge::Cidr> allow;  // empty: the default ranges
  bool trace = false;               // print the trace's rows on standard output
  std::string capture;              // write a pcapng capture to this file as it runs
  bool help = false;
  bool version = false;  // print the version and stop
};

std::variant<BridgeArgs, ArgError> parse_bridge_args(const std::vector<std::string>& args);

inline constexpr const char* kBridgeUsage =
    "用法: orrinvale-bridge [--interface 网卡] [--vin VIN] [--vehicle 地址[:端口]] [--listen 地址:端口] "
    "[--allow 网段]... [--trace] [--capture 文件]";

}  // namespace orv::tools
