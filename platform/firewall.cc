/*
 * Decides from plain values whether inbound traffic reaches the program, without touching the
 * system. decide walks the profiles that are switched on and asks rule_applies about each rule of
 * that profile; rule_applies in turn uses ports_cover for the port list. The helpers above them
 * normalise text, so blanks, letter case, quotes and slash direction do not affect a match.
 */
#include <cctype>
#include <charconv>

#include "platform/firewall.h"

namespace orv::firewall {
namespace {

std::string trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool is_any(const std::string& value) {
  std::string v = trim_ascii(value);
  return v.empty() || v == "*";
}

// The whole trimmed text has to be a number, so "6801x", "RPC" and "" give nothing. The value is
// not checked against the range of ports.
std::optional<int> parse_port(std::string_view s) {
  std::string t = trim_ascii(s);
  int value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return value;
}

// Paths compared the way the file system does for the names we meet: ASCII
// letters without case, either slash as a separator.
std::string path_key(std::string_view path) {
  std::string out = trim_ascii(path);
  // One pair of quotes is removed, and only when both are there; blanks outside them are already
  // gone.
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
  for (char& c : out) {
    if (c == '/') c = '\\';
    // Bytes outside A to Z are left alone, so multi-byte UTF-8 characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

bool ports_cover(const std::string& local_ports, int port) {
  if (is_any(local_ports)) return true;
  std::string_view rest = local_ports;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Advancing before the item is examined ends the loop after the last one, where no comma was
    // found.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (trim_ascii(item) == "*") return true;
      if (auto p = parse_port(item); p && *p == port) return true;
    } else {
      // "6800-6810" takes in 6801, both ends included. In "-6801" or "6801-" one side is empty and
      // does not parse, so the item matches nothing.
      auto lo = parse_port(item.substr(0, dash));
      auto hi = parse_port(item.substr(dash + 1));
      if (lo && hi && *lo <= port && port <= *hi) return true;
    }
  }
  return false;
}

// Looks at neither the rule's action nor its profiles; decide checks both.
bool rule_applies(const Rule& rule, const std::string& exe, const Need& need) {
  if (!rule.enabled || !rule.inbound) return false;
  if (!rule.application.empty() && path_key(rule.application) != path_key(exe)) return false;
  if (!is_any(rule.service)) return false;
  if (rule.protocol != kAnyProtocol && rule.protocol != need.protocol) return false;
  if (!ports_cover(rule.local_ports, need.port)) return false;
  if (!is_any(rule.local_addresses) || !is_any(rule.remote_addresses)) return false;
  std::string types = trim_ascii(rule.interface_types);
  if (!types.empty() && !equals_ignoring_case(types, "All")) return false;
  return true;
}

Coverage decide(const std::vector<ProfileSettings>& profiles, const std::vector<Rule>& rules, const std::string& exe,
                const Need& need) {
  bool any_on = false;
  bool not_allowed = false;
  for (const ProfileSettings& p : profiles) {
    if (!p.enabled) continue;
    any_on = true;
    if (p.block_all_inbound) return Coverage::kBlocked;
    bool allowed = p.default_inbound_allow;
    for (const Rule& r : rules) {
      if (!(r.profiles & p.profile)) continue;
      if (!rule_applies(r, exe, need)) continue;
      // A block rule wins over every allow rule.
      if (!r.allow) return Coverage::kBlocked;
      allowed = true;
    }
    // Only noted, not returned, because a later profile may still turn the answer into kBlocked.
    if (!allowed) not_allowed = true;
  }
  if (!any_on) return Coverage::kFirewallOff;
  return not_allowed ? Coverage::kNotAllowed : Coverage::kAllowed;
}

}  // namespace orv::firewall
