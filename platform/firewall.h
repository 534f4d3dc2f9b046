// Windows Firewall, read and changed through its COM interface (INetFwPolicy2),
// so nothing depends on the display language. The decision whether the rules
// let the program's traffic in is a pure function over plain values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::firewall {

// Profile bits, as the firewall numbers them.
inline constexpr int kDomain = 1;
inline constexpr int kPrivate = 2;
inline constexpr int kPublic = 4;
inline constexpr int kAllProfiles = 0x7fffffff;

inline constexpr int kTcp = 6;
inline constexpr int kUdp = 17;
inline constexpr int kAnyProtocol = 256;

// One rule, as far as the decision needs it.
struct Rule {
  std::string name;
  bool enabled = false;
  bool inbound = false;
  bool allow = false;
  int profiles = 0;         // bit set; kAllProfiles for all
  std::string application;  // full path, environment variables expanded; empty: any program
  std::string service;      // empty or "*": not limited to a service
  int protocol = kAnyProtocol;
  std::string local_ports;       // "", "*", or a list like "80,6800-6810,RPC"
  std::string local_addresses;   // "" or "*": any
  std::string remote_addresses;  // "" or "*": any
  std::string interface_types;   // "" or "All": any
};

// The firewall's settings for one profile.
struct ProfileSettings {
  int profile = 0;  // one of kDomain, kPrivate, kPublic
  bool enabled = false;
  bool block_all_inbound = false;      // "block all incoming connections", allow rules included
  bool default_inbound_allow = false;  // inbound traffic without a rule is let in
};

// Traffic the program has to receive: its own path, a protocol and a local port.
struct Need {
  int protocol = kUdp;
  int port = 0;
};

enum class Coverage {
  kFirewallOff,  // the firewall is off in every profile looked at
  kAllowed,      // let in, in every profile where the firewall is on
  kNotAllowed,   // in some profile no rule lets it in
  kBlocked,      // a block rule, or "block all", stops it in some profile
};

// True when a rule's LocalPorts text takes in `port`: empty or "*" takes in
// every port; otherwise a comma-separated list of ports and ranges ("a-b").
// Keywords such as "RPC" take in no ordinary port.
bool ports_cover(const std::string& local_ports, int port);

// Whether `rule` applies to `need` of the program at `exe` (compared without
// regard to case). A rule limited in ways the decision does not follow (to
// certain addresses, interface types or a service) is treated as not
// applying, so that an allow is never claimed on a guess.
bool rule_applies(const Rule& rule, const std::string& exe, const Need& need);

// Whether `need` gets in, over the profiles in `profiles`.
Coverage decide(const std::vector<ProfileSettings>& profiles, const std::vector<Rule>& rules, const std::string& exe,
                const Need& need);

// What the firewall says about this program's inbound traffic.
struct Report {
  std::optional<std::string> unknown;  // set when the firewall could not be read: why
  int current_profiles = 0;            // the active profile types of the system
  int examined_profiles = 0;           // the profiles decided over
  int enabled_profiles = 0;            // those of them with the firewall on
  std::vector<Coverage> needs;         // one per asked need, in order
  int rules_read = 0;
};

struct Query {
  // Profiles to look at. A loopback adapter with a 169.254 address is as a
  // rule an unidentified, public network; the system's active profiles are
  // added when `with_current` is set.
  int profiles = kPublic;
  bool with_current = true;
  std::filesystem::path exe;
  std::vector<Need> needs;
};

// Reads the firewall on the calling thread (which gets COM for the call, or
// keeps the apartment it already has). Never throws; unreadable means unknown.
Report read_firewall(const Query& query);

struct ChangeResult {
  bool ok = false;
  bool access_denied = false;  // the change needs administrator rights
  std::string error;
};

// Adds one enabled inbound allow rule `name` for the program at `exe`, all
// profiles, any protocol and port. An existing rule of that name for the same
// program is switched to exactly that instead of adding a second one.
ChangeResult add_allow_rule(const std::string& name, const std::filesystem::path& exe);

}  // namespace orv::firewall
