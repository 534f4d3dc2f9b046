/*
 * Turns the argument list into a BridgeArgs, or into the first error met from left to right. The
 * loop sets the plain switches itself and hands a flag with its value to take(), which checks the
 * value before storing it and sends addresses on through read_address(). Rules between two flags
 * wait until the whole list has been read, so they hold in either order.
 */
#include "tools/bridge_args.h"

#include "link/link.h"
#include "link/link_frames.h"

namespace orv::tools {
namespace {

// "a.b.c.d" or "a.b.c.d:port"; the port stays as it is when not given.
bool read_address(const std::string& text, std::string* ip, int* port) {
  // Work goes on in copies, so a refused text leaves the caller's address and port as they were.
  std::string host = text;
  int p = *port;
  if (text.find(':') != std::string::npos && !split_host_port(text, &host, &p)) return false;
  if (!bridge::parse_ip(host)) return false;
  *ip = host;
  *port = p;
  return true;
}

// Takes the value of `flag` into `out`; an error when it is bad.
std::optional<ArgError> take(BridgeArgs& out, const std::string& flag, const std::string& value) {
  if (flag == "--interface") {
    if (value.empty()) return ArgError{"--interface 需要网卡名称"};
    out.interface = value;
  } else if (flag == "--vin") {
    // The window's rule: trimmed and upper-cased before it is checked.
    std::string vin = link::normalize_vin(value);
    if (!link::build_announcement(vin)) return ArgError{"--vin 的值须为 17 个字符: " + value};
    out.vin = vin;
  } else if (flag == "--vehicle") {
    // Goes through a local because vehicle_ip is optional: it gets a value only once the address
    // has passed, and the checks between flags rely on that.
    std::string ip;
    if (!read_address(value, &ip, &out.vehicle_port)) {
      return ArgError{"--vehicle 的值须为 IPv4 地址，可带端口（1 到 65535）: " + value};
    }
    out.vehicle_ip = ip;
  } else if (flag == "--listen") {
    if (!read_address(value, &out.listen_ip, &out.listen_port)) {
      return ArgError{"--listen 的值须为 IPv4 地址:端口（端口 1 到 65535）: " + value};
    }
  } else if (flag == "--allow") {
    auto cidr = bridge::parse_cidr(value);
    if (!cidr) return ArgError{"--allow 的值须为 IPv4 网段，如 10.0.0.0/8 或 203.0.113.7: " + value};
    // Repeats add up here, while a repeated --vin or --capture replaces the earlier value.
    out.allow.push_back(*cidr);
  } else if (flag == "--capture") {
    if (value.empty()) return ArgError{"--capture 需要文件名"};
    out.capture = value;
  } else {
    return ArgError{"未知参数: " + flag};
  }
  return std::nullopt;
}

}  // namespace

std::variant<BridgeArgs, ArgError> parse_bridge_args(const std::vector<std::string>& args) {
  BridgeArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--trace") {
      out.trace = true;
      continue;
    }
    // Parsing goes on after this, so a bad flag later in the line still ends in an error instead
    // of the help text.
    if (flag == "--help" || flag == "-h") {
      out.help = true;
      continue;
    }
    if (flag == "--version") {
      out.version = true;
      continue;
    }
    // Must name the same flags as the branches in take(); one missing here is refused before
    // take() sees it.
    const bool known = flag == "--interface" || flag == "--vin" || flag == "--vehicle" || flag == "--listen" ||
                       flag == "--allow" || flag == "--capture";
    // Comes before the check for a value, so a lone "--verbose" is reported as unknown and not as
    // lacking a value.
    if (!known) return ArgError{"未知参数: " + flag};
    if (i + 1 >= args.size()) return ArgError{flag + " 需要一个值"};
    if (auto error = take(out, flag, args[++i])) return *error;
  }
  // An empty interface can only mean the flag was not given, since take() refuses an empty value.
  if (out.vehicle_ip && !out.interface.empty()) {
    return ArgError{"--vehicle 与 --interface 不能同时使用：给出车辆地址时不查找车辆"};
  }
  if (out.vehicle_ip && !out.vin.empty()) {
    return ArgError{"--vehicle 与 --vin 不能同时使用：给出车辆地址时不查找车辆"};
  }
  return out;
}

}  // namespace orv::tools
