/*
 * Parses the link tool's command line in one pass from left to right, stopping at the first error,
 * and afterwards checks that the two required flags were seen. split_host_port() does the
 * splitting for --server here and for the addresses of the bridge's parser, so a change to its
 * rules reaches both tools.
 */
#include "tools/link_args.h"

#include "link/link.h"
#include "link/link_frames.h"
#include "platform/net.h"

namespace orv::tools {

bool split_host_port(const std::string& text, std::string* host, int* port) {
  // Searching from the end keeps the colons of a bracketed IPv6 host together: "[::1]:7000" gives
  // "[::1]" and 7000. A colon at position 0 would mean an empty host.
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string digits = text.substr(colon + 1);
  // Five digits bound the sum below at 99999, so it cannot overflow an int; the range check then
  // refuses 0 and 65536 upwards.
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *host = text.substr(0, colon);
  *port = value;
  return true;
}

std::variant<LinkArgs, ArgError> parse_link_args(const std::vector<std::string>& args) {
  LinkArgs out;
  bool have_vin = false;
  bool have_server = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--trace") {
      out.trace = true;
      continue;
    }
    if (flag == "--version") {
      // Starts from a fresh struct and returns at once, dropping the flags read so far and
      // skipping the required ones. An error further left has already returned by then.
      LinkArgs version_only;
      version_only.version = true;
      return version_only;
    }
    // The final else below takes whatever passes this test as --local, so a flag added here needs
    // its own branch.
    if (flag != "--vin" && flag != "--server" && flag != "--local" && flag != "--capture") {
      return ArgError{"unknown argument: " + flag};
    }
    if (i + 1 >= args.size()) return ArgError{flag + " needs a value"};
    const std::string& value = args[++i];
    if (flag == "--vin") {
      // The window's rule: trimmed and upper-cased before it is checked.
      if (!link::build_announcement(link::normalize_vin(value))) {
        return ArgError{"VIN must be 17 characters: " + value};
      }
      out.vin = value;
      have_vin = true;
    } else if (flag == "--server") {
      if (!split_host_port(value, &out.server, &out.port)) {
        return ArgError{"server must be HOST:PORT with a port from 1 to 65535: " + value};
      }
      have_server = true;
    } else if (flag == "--capture") {
      if (value.empty()) return ArgError{"--capture needs a file name"};
      out.capture = value;
    } else {
      if (!net::ipv4(value, 0)) return ArgError{"local address must be an IPv4 address: " + value};
      out.local = value;
    }
  }
  // Checked after the loop so the flags may come in any order; with both missing, --vin is the one
  // reported.
  if (!have_vin) return ArgError{"--vin is required"};
  if (!have_server) return ArgError{"--server is required"};
  return out;
}

}  // namespace orv::tools
