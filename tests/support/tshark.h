// Reading captures back with Debian's tshark, for the trace's tests.
#pragma once

#include <cstdio>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orv::trace::testing {

using Bytes = std::vector<std::uint8_t>;

// Runs a command and returns its standard output; absent when it failed.
inline std::optional<std::string> output_of(const std::string& cmd) {
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

inline bool have(const char* tool) { return output_of(std::string("command -v ") + tool).has_value(); }

inline Bytes unhex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The two directions of TCP stream `index` as tshark follows them.
inline std::pair<Bytes, Bytes> follow(const std::string& file, int index) {
  auto out = output_of("tshark -r '" + file + "' -q -z follow,tcp,raw," + std::to_string(index));
  if (!out) return {};
  Bytes client, server;
  std::istringstream lines(*out);
  std::string line;
  bool in_data = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Node 1:", 0) == 0) {
      in_data = true;
      continue;
    }
    if (!in_data || line.empty() || line[0] == '=') continue;
    Bytes& to = line[0] == '\t' ? server : client;
    Bytes b = unhex(line[0] == '\t' ? line.substr(1) : line);
    // Wireshark writes a note in place of bytes it never saw.
    std::string text(b.begin(), b.end());
    if (text.rfind("[", 0) == 0 && text.find(" bytes missing in capture file]") != std::string::npos) continue;
    to.insert(to.end(), b.begin(), b.end());
  }
  return {client, server};
}

}  // namespace orv::trace::testing
