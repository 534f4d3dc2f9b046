/*
 * Turns probed facts about this PC and the remote server into seven graded findings with remedies.
 * The check functions are pure decisions: each takes probe results and returns on the first
 * condition that matches, so the order of its tests sets which problem is reported. run_diagnosis
 * starts the two remote probes on threads, runs the local probes and checks meanwhile, then joins
 * and grades the remote side. Probe callbacks run inside a wrapper that turns exceptions into
 * ordinary results, so one failing probe still leaves a full report.
 */
#include "diagnosis/diagnosis.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "app/texts.h"

namespace orv::diagnosis {
namespace {

constexpr std::size_t kHexShown = 64;  // bytes of an unreadable reply quoted in the finding

CheckResult make(CheckId id, const char* name, CheckState state, std::string finding, std::string remedy_text = {},
                 Remedy remedy = Remedy::kNone) {
  return CheckResult{id, state, name, std::move(finding), std::move(remedy_text), remedy};
}

// Takes a bit mask: kDomain | kPublic gives "域、公用", and a mask with none of the three bits gives
// "无".
std::string profile_names(int profiles) {
  std::string out;
  for (auto [bit, name] :
       {std::pair{firewall::kDomain, "域"}, {firewall::kPrivate, "专用"}, {firewall::kPublic, "公用"}}) {
    if (!(profiles & bit)) continue;
    if (!out.empty()) out += "、";
    out += name;
  }
  return out.empty() ? "无" : out;
}

// Rounds to the nearest whole number with halves away from zero, so 12.5 becomes "13".
std::string whole_ms(double ms) { return std::to_string(static_cast<long long>(std::llround(ms))); }

std::string endpoint(const std::string& server, long long port) {
  // An IPv6 literal gets brackets so the port stays readable.
  if (server.find(':') != std::string::npos) return "[" + server + "]:" + std::to_string(port);
  return server + ":" + std::to_string(port);
}

// Runs `job`, turning anything it throws into `fallback(what)`.
template <typename T, typename Job, typename Fallback>
T guarded(Job job, Fallback fallback) {
  // An unset std::function throws std::bad_function_call when called, so a missing probe ends in
  // the fallback too. The fallback runs outside the try block: an exception from it would escape,
  // and on a RemoteChain thread that ends the program.
  try {
    return job();
  } catch (const std::exception& e) {
    return fallback(std::string(e.what()));
  } catch (...) {
    return fallback(std::string("未知错误"));
  }
}

// Takes the adapter result as well because it sets the severity: without elevation, an enabled
// adapter with an address gives kRisk, anything else kBroken.
CheckResult check_elevation(bool elevated, const AdapterProbe& adapter) {
  const char* name = "管理员权限";
  if (elevated) return make(CheckId::kElevation, name, CheckState::kPassed, "已以管理员身份运行");
  // Without elevation only the adapter actions and the firewall rule fail; a
  // working adapter makes that a risk rather than a fault.
  bool adapter_ready = adapter.state == adapter::State::kEnabled && adapter.ip;
  return make(CheckId::kElevation, name, adapter_ready ? CheckState::kRisk : CheckState::kBroken,
              "未以管理员身份运行，启用、安装和卸载网卡以及添加防火墙规则都会失败", "以管理员身份重新启动本程序。",
              Remedy::kRestartElevated);
}

// Elevation never changes the state here, just which remedy is offered for an adapter that is not
// enabled.
CheckResult check_adapter(const AdapterProbe& a, bool elevated) {
  const char* name = "虚拟网卡";
  if (a.state == adapter::State::kEnabled && a.ip) {
    std::string where = *a.ip + (a.prefix_length ? "/" + std::to_string(*a.prefix_length) : "");
    return make(CheckId::kAdapter, name, CheckState::kPassed, "已启用，地址 " + where);
  }
  if (a.state == adapter::State::kEnabled) {
    return make(CheckId::kAdapter, name, CheckState::kBroken, "已启用，但没有 IPv4 地址",
                "为网卡设置备用地址 169.254.100.100，或稍等它自动获得地址后点击「刷新」。", Remedy::kSetAddress);
  }
  // Every state other than kEnabled and kDisabled is worded as not found.
  const bool disabled = a.state == adapter::State::kDisabled;
  std::string finding = disabled ? "环回网卡已禁用" : "未找到环回网卡";
  if (!elevated) {
    return make(CheckId::kAdapter, name, CheckState::kBroken, finding,
                "以管理员身份重新启动，程序启动时会自动启用或安装网卡。", Remedy::kRestartElevated);
  }
  return make(CheckId::kAdapter, name, CheckState::kBroken, finding,
              disabled ? "在设备管理器中启用环回网卡后点击「刷新」。" : "安装环回网卡后点击「刷新」。",
              Remedy::kRefreshAdapter);
}

// Reports one problem at a time, from the most basic up: not running, UDP not bound, TCP not
// bound, then an address that differs from the adapter's. If both ports failed, the finding names
// UDP 6811 and the TCP error stays out of it.
CheckResult check_services(const ServicesState& s, const AdapterProbe& adapter) {
  const char* name = "服务";
  if (!s.running) {
    return make(CheckId::kServices, name, CheckState::kBroken, "服务未启动", "点击「▶ 启动」启动服务。",
                Remedy::kStartServices);
  }
  auto unbound = [&](const char* what, const std::string& error) {
    std::string finding = std::string(what) + " 未能绑定 " + s.local_ip;
    if (!error.empty()) finding += ": " + error;
    return make(CheckId::kServices, name, CheckState::kBroken, finding,
                "关闭占用该端口的程序，或确认网卡持有此地址，然后停止并重新启动服务。");
  };
  if (!s.responder_bound) return unbound("UDP 6811", s.udp_error);
  if (!s.listener_bound) return unbound("TCP 6801", s.tcp_error);
  // The comparison needs an enabled adapter with an address; without one this check passes, and
  // check_adapter reports the adapter itself.
  if (adapter.state == adapter::State::kEnabled && adapter.ip && *adapter.ip != s.local_ip) {
    return make(CheckId::kServices, name, CheckState::kRisk,
                "服务绑定在 " + s.local_ip + "，而网卡地址是 " + *adapter.ip + "，测试软件可能找不到车辆",
                "停止服务后重新启动，让服务使用网卡的地址。");
  }
  return make(CheckId::kServices, name, CheckState::kPassed,
              "运行中，" + s.local_ip + " 的 UDP 6811 和 TCP 6801 已就绪");
}

// `vin` is the one this program is expected to announce, and `d` is empty when the probe was not
// run.
CheckResult check_discovery(const ServicesState& s, const std::optional<DiscoveryResult>& d, const std::string& vin,
                            bool elevated) {
  const char* name = "车辆发现";
  if (!s.running || !d) {
    return make(CheckId::kDiscovery, name, CheckState::kUnknown, "服务未运行，未检测");
  }
  // A request that could not be sent says nothing about whether anyone would answer, so the state
  // is unknown rather than broken.
  if (d->error) return make(CheckId::kDiscovery, name, CheckState::kUnknown, "无法发送识别请求: " + *d->error);
  // Must come before the general no-answer case: with the responder unbound, silence is explained
  // by that, and advice about the firewall would mislead.
  if (d->answers.empty() && !s.responder_bound) {
    return make(CheckId::kDiscovery, name, CheckState::kBroken, "1 秒内没有收到应答：本程序未能绑定 UDP 6811",
                "先解决「服务」一项的问题。");
  }
  if (d->answers.empty()) {
    return make(CheckId::kDiscovery, name, CheckState::kBroken,
                "1 秒内没有收到应答，测试软件同样找不到车辆；多半是 Windows 防火墙拦截了 UDP 6811",
                elevated ? "添加防火墙规则，允许本程序接收广播。" : "以管理员身份重新启动后添加防火墙规则。",
                elevated ? Remedy::kAddFirewallRule : Remedy::kRestartElevated);
  }
  // One foreign VIN is enough to fail, even when this program's own answer arrived too. The first
  // mismatch in arrival order is the one quoted.
  for (const Announcement& a : d->answers) {
    if (a.vin != vin) {
      return make(CheckId::kDiscovery, name, CheckState::kBroken,
                  "收到来自 " + a.from + " 的应答，VIN 为 " + a.vin + "，不是 " + (vin.empty() ? "本程序的" : vin) +
                      "：另一个程序也在 UDP 6811 应答",
                  "关闭另一个在 UDP 6811 应答的程序。");
    }
  }
  return make(CheckId::kDiscovery, name, CheckState::kPassed, "收到应答，VIN " + vin);
}

CheckResult check_firewall(const firewall::Report& r, bool elevated) {
  const char* name = "Windows 防火墙";
  if (r.unknown) return make(CheckId::kFirewall, name, CheckState::kUnknown, "无法读取防火墙状态: " + *r.unknown);
  // Guards the indexing below, which reads needs[0] and needs[1].
  if (r.needs.size() < 2) return make(CheckId::kFirewall, name, CheckState::kUnknown, "防火墙没有回答端口的情况");
  // The labels pair with `needs` by position, so this order has to match the one in
  // firewall_query().
  const char* what[2] = {"UDP 6811", "TCP 6801"};
  std::string blocked, missing;
  for (int i = 0; i < 2; ++i) {
    // Picks the list this port belongs to; a port that is neither blocked nor lacking a rule goes
    // in neither. With both ports blocked, `blocked` becomes "UDP 6811 和 TCP 6801".
    std::string* list = r.needs[i] == firewall::Coverage::kBlocked      ? &blocked
                        : r.needs[i] == firewall::Coverage::kNotAllowed ? &missing
                                                                        : nullptr;
    if (!list) continue;
    if (!list->empty()) *list += " 和 ";
    *list += what[i];
  }
  const std::string on_in = "防火墙已开启（" + profile_names(r.enabled_profiles) + "）";
  // Blocks are reported ahead of missing rules because a Windows block rule overrides an allow
  // rule, so adding one would not open the port. With one port blocked and the other lacking a
  // rule, just the blocked one is named.
  if (!blocked.empty()) {
    return make(CheckId::kFirewall, name, CheckState::kBroken,
                on_in + "，阻止规则或“阻止所有传入连接”拦截了 " + blocked,
                "在 Windows 防火墙设置中停用拦截本程序的阻止规则。");
  }
  if (!missing.empty()) {
    return make(
        CheckId::kFirewall, name, CheckState::kBroken, on_in + "，没有允许 " + missing + " 入站的规则",
        elevated ? "添加防火墙规则，允许本程序接收连接。" : "添加防火墙规则需要管理员权限，请先以管理员身份重新启动。",
        elevated ? Remedy::kAddFirewallRule : Remedy::kRestartElevated);
  }
  // No profile has the firewall on, so the text lists the profiles examined instead of the enabled
  // ones.
  if (r.enabled_profiles == 0) {
    return make(CheckId::kFirewall, name, CheckState::kPassed,
                "防火墙已关闭（" + profile_names(r.examined_profiles) + "）");
  }
  return make(CheckId::kFirewall, name, CheckState::kPassed, on_in + "，已有允许本程序入站的规则");
}

// Tests the range on the long long, before RemoteChain narrows the port to int. RemoteChain and
// check_remote share this test, so they agree on when nothing was asked.
bool input_usable(const DiagnosisInput& in) {
  return !in.server.empty() && in.port && *in.port >= 1 && *in.port <= 65535;
}

CheckResult check_remote(const DiagnosisInput& in, const std::optional<ConnectTiming>& t) {
  const char* name = "远端服务器";
  if (in.server.empty()) {
    return make(CheckId::kRemote, name, CheckState::kBroken, "未填写服务器地址", "填写服务器地址和端口。");
  }
  // RemoteChain leaves the timing empty exactly when the input is unusable. The empty server was
  // handled above, so what remains is a bad port.
  if (!input_usable(in) || !t) {
    return make(CheckId::kRemote, name, CheckState::kBroken, "端口无效，须为 1 到 65535", "填写正确的服务器端口。");
  }
  const std::string target = endpoint(in.server, *in.port);
  std::string error = t->error.value_or("未知错误");
  // No successful connect means failure whatever `attempts` says. A probe that threw lands here
  // too, with 0 attempts and its message as the error. Past this point the median has at least one
  // value.
  if (t->connect_ms.empty()) {
    return make(CheckId::kRemote, name, CheckState::kBroken, "连接 " + target + " 失败: " + error,
                "检查服务器地址、端口和本机的网络连接。");
  }
  const std::string rtt = "往返 " + whole_ms(median_ms(t->connect_ms)) + " ms";
  // Three attempts with two recorded times give one failure, which is graded as a risk before
  // speed is considered.
  int failed = t->attempts - static_cast<int>(t->connect_ms.size());
  if (failed > 0) {
    return make(
        CheckId::kRemote, name, CheckState::kRisk,
        rtt + "，但 " + std::to_string(t->attempts) + " 次连接中有 " + std::to_string(failed) + " 次失败: " + error,
        "链路不稳定，长时间的刷写可能中断；换用更稳定的网络。");
  }
  // The median keeps one outlier from deciding: 40, 50 and 900 ms count as 50. The limit is
  // exclusive, so exactly 300 ms passes.
  if (median_ms(t->connect_ms) > kSlowRoundTripMs) {
    return make(CheckId::kRemote, name, CheckState::kRisk, rtt + "，链路较慢，长时间的刷写可能失败",
                "换用更快、更稳定的网络或更近的服务器。");
  }
  return make(CheckId::kRemote, name, CheckState::kPassed, rtt);
}

// Needs the finished server result, so that one cause is not reported as two faults.
CheckResult check_vehicle(const DiagnosisInput& in, const CheckResult& remote, const std::optional<link::VinReply>& r) {
  const char* name = "远端车辆";
  if (!r) return make(CheckId::kVehicle, name, CheckState::kUnknown, "服务器或端口无效，未读取 VIN");
  // Applies when both probes failed. If the VIN read got a reply although the timed connects
  // failed, that reply is still graded below.
  if (remote.state == CheckState::kBroken && r->kind == link::VinReply::kFailed) {
    return make(CheckId::kVehicle, name, CheckState::kUnknown, "服务器无法连接，未能读取 VIN");
  }
  switch (r->kind) {
    case link::VinReply::kFailed:
      return make(CheckId::kVehicle, name, CheckState::kBroken, "读取 VIN 失败：" + r->error,
                  "确认车辆已连接到服务器并已通电。");
    case link::VinReply::kEmpty:
      return make(CheckId::kVehicle, name, CheckState::kBroken, "读取 VIN 失败：服务器无返回数据",
                  "确认车辆已连接到服务器并已通电。");
    case link::VinReply::kNotFound: {
      // A view into the reply, cut to kHexShown bytes: a 100-byte reply shows its first 64 and
      // then "…".
      std::span<const std::uint8_t> shown(r->reply.data(), std::min(r->reply.size(), kHexShown));
      return make(CheckId::kVehicle, name, CheckState::kBroken,
                  "未匹配到 VIN，原始(hex)：" + link::to_hex(shown) + (r->reply.size() > kHexShown ? "…" : ""),
                  "确认服务器后面连接的是车辆。");
    }
    // Leaves the switch for the comparison with the entered VIN; the other kinds have returned by
    // now.
    case link::VinReply::kFound: break;
  }
  if (in.vin.empty()) {
    return make(CheckId::kVehicle, name, CheckState::kRisk, "车辆 VIN 为 " + r->vin + "，尚未填写 VIN",
                "点击「🔎 读取VIN」填入车辆的 VIN。", Remedy::kReadVin);
  }
  if (r->vin != in.vin) {
    return make(CheckId::kVehicle, name, CheckState::kRisk, "车辆 VIN 为 " + r->vin + "，与填写的 " + in.vin + " 不同",
                "点击「🔎 读取VIN」填入车辆的 VIN，然后重新启动服务。", Remedy::kReadVin);
  }
  return make(CheckId::kVehicle, name, CheckState::kPassed, "VIN：" + r->vin + "，与填写的一致");
}

// The remote chain waits on the network for seconds; it runs beside the
// local checks. Each of its two jobs has its own thread, so the VIN read
// does not wait for the three timed connects. Nothing is asked when the
// server or port cannot be used.
class RemoteChain {
 public:
  // Both threads hold references to `input` and `deps` and a pointer to this object, so all three
  // must stay in place until the threads are joined. The two callbacks can run at the same time as
  // each other and as the local probes.
  RemoteChain(const DiagnosisInput& input, const DiagnosisDeps& deps) {
    // Starting no thread leaves both results empty, which the remote checks read as "not asked".
    if (!input_usable(input)) return;
    const int port = static_cast<int>(*input.port);
    timing_thread_ = std::jthread([this, &input, &deps, port] {
      timing = guarded<ConnectTiming>([&] { return deps.time_connect(input.server, port); },
                                      [](std::string e) {
                                        return ConnectTiming{std::move(e), 0, {}};
                                      });
    });
    vin_thread_ = std::jthread([this, &input, &deps, port] {
      vin_reply = guarded<link::VinReply>([&] { return deps.read_vin(input.server, port); },
                                          [](std::string e) {
                                            link::VinReply r;
                                            r.error = std::move(e);
                                            return r;
                                          });
    });
  }

  // A thread that was never started is not joinable and is skipped. Joining also makes the values
  // the threads wrote visible to the caller.
  void join() {
    if (timing_thread_.joinable()) timing_thread_.join();
    if (vin_thread_.joinable()) vin_thread_.join();
  }

  // Read only after join().
  std::optional<ConnectTiming> timing;
  std::optional<link::VinReply> vin_reply;

 private:
  std::jthread timing_thread_, vin_thread_;  // declared after what they fill: joined first
};

// The five checks of this PC, each emitted as soon as it is known.
template <typename Emit>
void run_local_checks(const DiagnosisInput& input, const DiagnosisDeps& deps, Emit& emit) {
  // A probe that throws here gives its most cautious reading: not elevated, adapter not found,
  // services not running. The exception text is dropped, unlike in the discovery and firewall
  // probes below.
  const bool elevated = guarded<bool>([&] { return deps.is_elevated(); }, [](std::string) { return false; });
  const AdapterProbe adapter = guarded<AdapterProbe>([&] { return deps.probe_adapter(); },
                                                     [](std::string) {
                                                       return AdapterProbe{adapter::State::kNotFound, {}, {}};
                                                     });
  const ServicesState services =
      guarded<ServicesState>([&] { return deps.services(); }, [](std::string) { return ServicesState{}; });

  // These three wait for all three probes because their checks read each other's facts, such as
  // the adapter state when grading elevation.
  emit(check_elevation(elevated, adapter));
  emit(check_adapter(adapter, elevated));
  emit(check_services(services, adapter));

  std::optional<DiscoveryResult> discovery;
  if (services.running) {
    std::optional<int> prefix;
    // The prefix length belongs to the adapter's address, so it is passed on just when the
    // services are bound to that same address.
    if (adapter.ip && *adapter.ip == services.local_ip) prefix = adapter.prefix_length;
    discovery = guarded<DiscoveryResult>([&] { return deps.discover(services.local_ip, prefix); },
                                         [](std::string e) {
                                           return DiscoveryResult{std::move(e), {}};
                                         });
  }
  // The running services may announce a VIN that differs from the one now in the field; the
  // answers have to be compared with what is really announced.
  const std::string announced = services.vin.empty() ? input.vin : services.vin;
  emit(check_discovery(services, discovery, announced, elevated));

  firewall::Report fw = guarded<firewall::Report>([&] { return deps.firewall(); },
                                                  [](std::string e) {
                                                    firewall::Report r;
                                                    // Setting `unknown` makes check_firewall return
                                                    // before it looks at `needs`.
                                                    r.unknown = std::move(e);
                                                    return r;
                                                  });
  emit(check_firewall(fw, elevated));
}

}  // namespace

// kUnknown shares the final return, which also covers a value outside the enum.
const char* state_symbol(CheckState s) {
  switch (s) {
    case CheckState::kPassed: return "✅";
    case CheckState::kRisk: return "⚠️";
    case CheckState::kBroken: return "❌";
    case CheckState::kUnknown: break;
  }
  return "❓";
}

const char* remedy_label(Remedy r) {
  switch (r) {
    case Remedy::kNone: return "";
    case Remedy::kRestartElevated: return texts::kRestartElevated;
    case Remedy::kRefreshAdapter: return texts::kRefresh;
    case Remedy::kStartServices: return texts::kStart;
    case Remedy::kAddFirewallRule: return texts::kAddFirewallRule;
    case Remedy::kReadVin: return texts::kReadVin;
    case Remedy::kSetAddress: return texts::kSetAddress;
  }
  return "";
}

// A passed check never shows a remedy, even if its text is set.
std::string log_line(const CheckResult& r) {
  std::string line = std::string(state_symbol(r.state)) + " " + r.name + "：" + r.finding;
  if (!r.remedy_text.empty() && r.state != CheckState::kPassed) line += " → " + r.remedy_text;
  return line;
}

// UDP comes first and TCP second, the order check_firewall assumes when it labels the answers.
firewall::Query firewall_query(const std::filesystem::path& exe) {
  firewall::Query q;
  q.profiles = firewall::kPublic;
  q.with_current = true;
  q.exe = exe;
  q.needs = {{firewall::kUdp, kDiscoveryPort}, {firewall::kTcp, kRelayPort}};
  return q;
}

// Takes the values by copy because it sorts them. For 10, 20, 40 and 90 the result is (20 + 40) /
// 2 = 30.
double median_ms(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "全部通过" needs both counts at zero; with 0 and 1 the text is "诊断完成：无需处理，1 项无法确定".
std::string summary_text(int to_handle, int undetermined) {
  std::string out = "诊断完成：";
  if (to_handle == 0 && undetermined == 0) return out + "全部通过";
  out += to_handle > 0 ? std::to_string(to_handle) + " 项需处理" : "无需处理";
  if (undetermined > 0) out += "，" + std::to_string(undetermined) + " 项无法确定";
  return out;
}

DiagnosisReport run_diagnosis(const DiagnosisInput& input, const DiagnosisDeps& deps) {
  auto log = [&](const std::string& line) {
    if (deps.log) deps.log(line);
  };
  log("🔄 开始连接诊断...");
  // Started before the local checks so that the waits overlap. If a callback throws out of this
  // function, the jthread destructors still join both threads before `input` and `deps` can go
  // away.
  RemoteChain remote(input, deps);

  DiagnosisReport report;
  // Every result passes through here on the caller's thread: logged, handed to on_result, then
  // stored. The move comes last because both callbacks need the result intact.
  auto emit = [&](CheckResult r) {
    log(log_line(r));
    if (deps.on_result) deps.on_result(r);
    report.checks.push_back(std::move(r));
  };
  run_local_checks(input, deps, emit);
  // The results may be read once both threads are done; before this, reading them would be a data
  // race.
  remote.join();
  CheckResult server = check_remote(input, remote.timing);
  // Built before `server` is emitted, since emitting moves it away.
  CheckResult vehicle = check_vehicle(input, server, remote.vin_reply);
  emit(std::move(server));
  emit(std::move(vehicle));

  // Passed checks count towards neither number, so two zeros mean that all seven passed.
  for (const CheckResult& r : report.checks) {
    if (r.state == CheckState::kBroken || r.state == CheckState::kRisk) ++report.to_handle;
    if (r.state == CheckState::kUnknown) ++report.undetermined;
  }
  report.summary = summary_text(report.to_handle, report.undetermined);
  // Something to handle outranks something undetermined: 1 and 2 show "⚠️", 0 and 2 show "❓".
  const char* symbol = report.to_handle > 0 ? "⚠️" : report.undetermined > 0 ? "❓" : "✅";
  log(std::string(symbol) + " " + report.summary);
  return report;
}

}  // namespace orv::diagnosis
