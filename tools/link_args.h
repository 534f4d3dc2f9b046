// Command line of orrinvale-link, parsed without side effects.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace orv::tools {

struct LinkArgs {
  std::string vin;
  std::string server;
  int port = 0;
  std::string local = "127.0.0.1";
  bool trace = false;    // print the trace's rows on standard output
  std::string capture;   // write a pcapng capture to this file as it runs
  bool version = false;  // print the version and stop; nothing else is asked for
};

struct ArgError {
  std::string message;
};

std::variant<LinkArgs, ArgError> parse_link_args(const std::vector<std::string>& args);

inline constexpr const char* kLinkUsage =
    "usage: orrinvale-link --vin VIN --server HOST:PORT [--local ADDR] [--trace] [--capture FILE]";

// Splits "host:port" at its last colon; port must be 1..65535.
bool split_host_port(const std::string& text, std::string* host, int* port);

}  // namespace orv::tools
