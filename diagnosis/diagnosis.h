// The connection check: seven checks along the chain from this PC's tester to
// the vehicle behind the remote server, each ending in a state, a finding and
// a remedy. The runner is plain logic; everything it asks the system comes
// through DiagnosisDeps, so tests can stand in for all of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "link/link_state.h"
#include "link/vin_reader.h"
#include "platform/firewall.h"

namespace orv::diagnosis {

enum class CheckId { kElevation, kAdapter, kServices, kDiscovery, kFirewall, kRemote, kVehicle };

enum class CheckState {
  kPassed,   // ✅
  kRisk,     // ⚠️ works, with a risk
  kBroken,   // ❌
  kUnknown,  // ❓ could not be determined
};

// What a remedy button does.
enum class Remedy {
  kNone,             // the sentence only
  kRestartElevated,  // "以管理员身份重新启动"
  kRefreshAdapter,   // "刷新"
  kStartServices,    // "▶ 启动"
  kAddFirewallRule,  // "添加防火墙规则"
  kReadVin,          // "🔎 读取VIN"
  kSetAddress,       // "为虚拟网卡设置地址 169.254.100.100"
};

struct CheckResult {
  CheckId id = CheckId::kElevation;
  CheckState state = CheckState::kUnknown;
  std::string name;         // "管理员权限", ...
  std::string finding;      // what was found, or why it could not be told
  std::string remedy_text;  // one sentence; empty when nothing is to be done
  Remedy remedy = Remedy::kNone;
};

// The state's symbol: "✅", "⚠️", "❌", "❓".
const char* state_symbol(CheckState s);
// The remedy button's label; empty for kNone.
const char* remedy_label(Remedy r);
// The log line of one result: "{symbol} {name}：{finding}", and " → {remedy}"
// when there is one.
std::string log_line(const CheckResult& r);

// The window's fields as they stood when the check began.
struct DiagnosisInput {
  std::string vin;                // trimmed and upper-cased
  std::string server;             // trimmed
  std::optional<long long> port;  // the port field's reading
};

// What the adapter probes found. The prefix length is absent where unknown.
struct AdapterProbe {
  adapter::State state = adapter::State::kNotFound;
  std::optional<std::string> ip;
  std::optional<int> prefix_length;
};

// The link services as they stand now, read from the link's own state.
struct ServicesState {
  bool running = false;
  bool responder_bound = false;  // UDP 6811 held now
  bool listener_bound = false;   // TCP 6801 held now
  std::string local_ip;          // the address they bound to
  std::string vin;               // the VIN they announce; empty: the entered one
  std::string udp_error;         // why the responder could not bind, when known
  std::string tcp_error;
};

// One announcement received by the discovery probe.
struct Announcement {
  std::string from;  // "ip:port" of the sender
  std::string vin;   // the 17 characters after "BMWVIN", as sent
};

struct DiscoveryResult {
  std::optional<std::string> error;   // the probe could not be sent: why
  std::vector<Announcement> answers;  // in the order they came
};

struct ConnectTiming {
  std::optional<std::string> error;  // the last failure (name lookup or connect)
  int attempts = 0;
  std::vector<double> connect_ms;  // one per connect that succeeded
};

using link::kDiscoveryPort;
using link::kRelayPort;
inline constexpr double kSlowRoundTripMs = 300;
// The inbound allow rule that the "添加防火墙规则" remedy adds.
inline constexpr const char* kFirewallRuleName = "Orrinvale";

struct DiagnosisDeps {
  std::function<bool()> is_elevated;
  std::function<AdapterProbe()> probe_adapter;
  std::function<ServicesState()> services;
  // Sends the identification request from `local_ip` as a tester would and
  // gathers the answers of about one second.
  std::function<DiscoveryResult(const std::string& local_ip, std::optional<int> prefix_length)> discover;
  // Coverage of UDP 6811 and TCP 6801, in that order (firewall_query()).
  std::function<firewall::Report()> firewall;
  std::function<ConnectTiming(const std::string& server, int port)> time_connect;
  std::function<link::VinReply(const std::string& server, int port)> read_vin;
  // One line per result, in the order of the checks, and the opening and
  // closing lines. Called from the runner's thread.
  std::function<void(const std::string& line)> log;
  // Each result as soon as it is known, in order; may be unset.
  std::function<void(const CheckResult&)> on_result;
};

struct DiagnosisReport {
  std::vector<CheckResult> checks;  // the seven, in order
  int to_handle = 0;                // ❌ and ⚠️
  int undetermined = 0;             // ❓
  std::string summary;              // the status line
};

// The firewall question the runner expects answered: this program's path,
// UDP 6811 then TCP 6801, on the public profile and the active ones.
firewall::Query firewall_query(const std::filesystem::path& exe);

// The middle value; the mean of the middle two for an even count; 0 for none.
double median_ms(std::vector<double> values);

// "诊断完成：全部通过", "诊断完成：2 项需处理", with "，1 项无法确定" added
// when some could not be told.
std::string summary_text(int to_handle, int undetermined);

// Runs the seven checks and returns their results. The remote server and the
// vehicle are asked on threads of their own while the local checks run, so the
// whole takes about as long as the slower of the two chains (about 10 s at
// most, beyond what the adapter probes themselves take). Blocks; call it from
// a background thread.
DiagnosisReport run_diagnosis(const DiagnosisInput& input, const DiagnosisDeps& deps);

}  // namespace orv::diagnosis
