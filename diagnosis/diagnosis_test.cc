/*
 * Runs the whole diagnosis against made-up system answers and checks the report, the log and which
 * dependencies were asked. A World starts out as a healthy set-up; a test changes the fields it
 * cares about, and deps() hands them to run_diagnosis as callbacks that also record the calls. A
 * table of rows covers the state, finding and remedy of single checks. Further tests cover skipped
 * calls, the summary, the median, throwing dependencies and the overlap of remote and local
 * checks. Because of that overlap, the call and log records are guarded by a mutex.
 */
#include "diagnosis/diagnosis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orv::diagnosis {
namespace {

using ::testing::HasSubstr;

constexpr const char* kVin = "WBA12345678901234";
constexpr const char* kOtherVin = "WBA99999999999999";

// By default only the public profile has its firewall on, though the private one is current and
// both are examined. The order of needs matters: the first entry stands for UDP 6811 and the
// second for TCP 6801, which is how the findings name them.
firewall::Report firewall_with(firewall::Coverage udp, firewall::Coverage tcp, int on = firewall::kPublic) {
  firewall::Report r;
  r.current_profiles = firewall::kPrivate;
  r.examined_profiles = firewall::kPrivate | firewall::kPublic;
  r.enabled_profiles = on;
  r.needs = {udp, tcp};
  return r;
}

link::VinReply found(const std::string& vin) {
  link::VinReply r;
  r.kind = link::VinReply::kFound;
  r.vin = vin;
  return r;
}

// What the system answers; every field starts out as on a healthy set-up.
struct World {
  DiagnosisInput input{kVin, "127.0.0.1", 6801};
  bool elevated = true;
  AdapterProbe adapter{adapter::State::kEnabled, "169.254.10.20", 16};
  ServicesState services{true, true, true, "169.254.10.20", kVin, "", ""};
  DiscoveryResult discovery{std::nullopt, {{"169.254.10.20:6811", kVin}}};
  firewall::Report fw = firewall_with(firewall::Coverage::kAllowed, firewall::Coverage::kAllowed);
  ConnectTiming timing{std::nullopt, 3, {12, 15, 11}};
  link::VinReply vin = found(kVin);

  // What the runner did.
  std::mutex mu;
  std::vector<std::string> log;
  std::vector<std::string> calls;
  std::optional<int> prefix_asked;

  void called(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(what);
  }
  bool was_called(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(calls.begin(), calls.end(), what) != calls.end();
  }

  // The callbacks hold this and read the fields when called, so the World must outlive the run,
  // and a field changed after deps() still takes effect. on_result is not set here, so the runner
  // has to manage without it.
  DiagnosisDeps deps() {
    DiagnosisDeps d;
    d.is_elevated = [this] { return elevated; };
    d.probe_adapter = [this] { return adapter; };
    d.services = [this] { return services; };
    d.discover = [this](const std::string& ip, std::optional<int> prefix) {
      called("discover " + ip);
      prefix_asked = prefix;
      return discovery;
    };
    d.firewall = [this] { return fw; };
    d.time_connect = [this](const std::string& server, int port) {
      called("connect " + server + ":" + std::to_string(port));
      return timing;
    };
    d.read_vin = [this](const std::string& server, int port) {
      called("read " + server + ":" + std::to_string(port));
      return vin;
    };
    d.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(mu);
      log.push_back(line);
    };
    return d;
  }

  DiagnosisReport run() { return run_diagnosis(input, deps()); }
};

// Works because checks are stored in the order of their ids; at() throws when the runner returned
// too few.
const CheckResult& result_of(const DiagnosisReport& r, CheckId id) { return r.checks.at(static_cast<int>(id)); }

TEST(Diagnosis, AHealthySetUpPassesEveryCheckInOrder) {
  World w;
  DiagnosisReport r = w.run();
  ASSERT_EQ(r.checks.size(), 7u);
  const char* names[] = {"管理员权限", "虚拟网卡", "服务", "车辆发现", "Windows 防火墙", "远端服务器", "远端车辆"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(static_cast<int>(r.checks[i].id), i);
    EXPECT_EQ(r.checks[i].name, names[i]);
    EXPECT_EQ(r.checks[i].state, CheckState::kPassed);
  }
  EXPECT_EQ(r.to_handle, 0);
  EXPECT_EQ(r.summary, "诊断完成：全部通过");
  // One opening line, seven results and the summary, so the line of a check sits at its id plus
  // one.
  ASSERT_EQ(w.log.size(), 9u);
  EXPECT_EQ(w.log.front(), "🔄 开始连接诊断...");
  EXPECT_EQ(w.log[1], "✅ 管理员权限：已以管理员身份运行");
  EXPECT_EQ(w.log[6], "✅ 远端服务器：往返 12 ms");
  EXPECT_EQ(w.log[7], "✅ 远端车辆：VIN：" + std::string(kVin) + "，与填写的一致");
  EXPECT_EQ(w.log.back(), "✅ 诊断完成：全部通过");
  EXPECT_EQ(w.prefix_asked, 16);
}

struct Row {
  const char* name;
  std::function<void(World&)> change;
  CheckId id;
  CheckState state;
  Remedy remedy;
  const char* finding;  // a part of the finding
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure;
// without it the output would be a dump of the object's bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class DiagnosisCase : public ::testing::TestWithParam<Row> {};

TEST_P(DiagnosisCase, GivesTheStateFindingAndRemedy) {
  const Row& row = GetParam();
  World w;
  row.change(w);
  DiagnosisReport r = w.run();
  ASSERT_EQ(r.checks.size(), 7u);
  const CheckResult& c = result_of(r, row.id);
  EXPECT_EQ(c.state, row.state);
  EXPECT_EQ(c.remedy, row.remedy);
  EXPECT_THAT(c.finding, HasSubstr(row.finding));
  // A broken or undetermined check must say something, even where the row's expected part is empty
  // and so matches any text.
  if (c.state == CheckState::kBroken || c.state == CheckState::kUnknown) {
    EXPECT_FALSE(c.finding.empty());
  }
  // Holds for Remedy::kNone too: with no action to offer, the report still has to advise in words.
  if (c.state == CheckState::kBroken) {
    EXPECT_FALSE(c.remedy_text.empty());
  }
  // The same result is in the log, with its symbol, at its place.
  ASSERT_EQ(w.log.size(), 9u);
  EXPECT_EQ(w.log[1 + static_cast<int>(row.id)], log_line(c));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // line begins with the symbol.
  EXPECT_EQ(w.log[1 + static_cast<int>(row.id)].rfind(state_symbol(row.state), 0), 0u);
}

using C = firewall::Coverage;

// Each row is one World, one check and what that check must report; the other six are not
// compared, so a change may upset them as well. Stopped services, for instance, appear twice:
// broken for the services check and undetermined for discovery.
INSTANTIATE_TEST_SUITE_P(
    Checks, DiagnosisCase,
    ::testing::Values(
        // Administrator rights.
        Row{"not elevated, adapter ready", [](World& w) { w.elevated = false; }, CheckId::kElevation, CheckState::kRisk,
            Remedy::kRestartElevated, "未以管理员身份运行"},
        Row{"not elevated, adapter disabled",
            [](World& w) {
              // The adapter makes the difference: the same missing rights are a risk while it is
              // ready and a fault once it is disabled.
              w.elevated = false;
              w.adapter = {adapter::State::kDisabled, std::nullopt, std::nullopt};
            },
            CheckId::kElevation, CheckState::kBroken, Remedy::kRestartElevated, "未以管理员身份运行"},
        // Loopback adapter.
        Row{"adapter missing, not elevated",
            [](World& w) {
              w.elevated = false;
              w.adapter = {adapter::State::kNotFound, std::nullopt, std::nullopt};
            },
            CheckId::kAdapter, CheckState::kBroken, Remedy::kRestartElevated, "未找到环回网卡"},
        Row{"adapter disabled, elevated",
            [](World& w) {
              w.adapter = {adapter::State::kDisabled, std::nullopt, std::nullopt};
            },
            CheckId::kAdapter, CheckState::kBroken, Remedy::kRefreshAdapter, "已禁用"},
        Row{"adapter without address",
            [](World& w) {
              w.adapter = {adapter::State::kEnabled, std::nullopt, std::nullopt};
            },
            CheckId::kAdapter, CheckState::kBroken, Remedy::kSetAddress, "没有 IPv4 地址"},
        Row{"adapter ready", [](World&) {}, CheckId::kAdapter, CheckState::kPassed, Remedy::kNone, "169.254.10.20/16"},
        // Services.
        Row{"services stopped", [](World& w) { w.services = ServicesState{}; }, CheckId::kServices, CheckState::kBroken,
            Remedy::kStartServices, "服务未启动"},
        Row{"responder not bound",
            [](World& w) {
              w.services.responder_bound = false;
              w.services.udp_error = "Address already in use";
            },
            CheckId::kServices, CheckState::kBroken, Remedy::kNone,
            "UDP 6811 未能绑定 169.254.10.20: Address already in use"},
        Row{"listener not bound", [](World& w) { w.services.listener_bound = false; }, CheckId::kServices,
            CheckState::kBroken, Remedy::kNone, "TCP 6801 未能绑定"},
        Row{"services on the backup address", [](World& w) { w.services.local_ip = "169.254.100.100"; },
            CheckId::kServices, CheckState::kRisk, Remedy::kNone, "服务绑定在 169.254.100.100"},
        // Discovery.
        Row{"discovery skipped while stopped", [](World& w) { w.services = ServicesState{}; }, CheckId::kDiscovery,
            CheckState::kUnknown, Remedy::kNone, "服务未运行"},
        Row{"responder silent", [](World& w) { w.discovery.answers.clear(); }, CheckId::kDiscovery, CheckState::kBroken,
            Remedy::kAddFirewallRule, "防火墙"},
        Row{"responder silent, not elevated",
            [](World& w) {
              // Same silence as in the row above, but without rights the firewall rule gives way
              // to the elevated restart as the remedy.
              w.elevated = false;
              w.discovery.answers.clear();
            },
            CheckId::kDiscovery, CheckState::kBroken, Remedy::kRestartElevated, "没有收到应答"},
        Row{"silent while our responder is not bound",
            [](World& w) {
              // The unbound responder already explains the silence, so the finding names it and no
              // firewall rule is offered.
              w.services.responder_bound = false;
              w.discovery.answers.clear();
            },
            CheckId::kDiscovery, CheckState::kBroken, Remedy::kNone, "未能绑定 UDP 6811"},
        Row{"answer with another VIN",
            [](World& w) {
              w.discovery.answers = {{"169.254.10.20:6811", kOtherVin}};
            },
            CheckId::kDiscovery, CheckState::kBroken, Remedy::kNone, kOtherVin},
        Row{"our answer and a stranger's",
            [](World& w) {
              // Appended, so our own answer is still there: one right answer does not save the
              // check when a second sender announces another VIN.
              w.discovery.answers.push_back({"169.254.10.30:6811", kOtherVin});
            },
            CheckId::kDiscovery, CheckState::kBroken, Remedy::kNone, "另一个程序"},
        Row{"probe cannot be sent", [](World& w) { w.discovery.error = "bind failed"; }, CheckId::kDiscovery,
            CheckState::kUnknown, Remedy::kNone, "无法发送识别请求: bind failed"},
        Row{"announced VIN compared, not the field",
            [](World& w) {
              // The services still announce kVin. Were the answer compared with the entered VIN,
              // this row would end in a mismatch. The remote VIN is changed along with the entered
              // one so that those two still agree.
              w.input.vin = kOtherVin;
              w.vin = found(kOtherVin);
            },
            CheckId::kDiscovery, CheckState::kPassed, Remedy::kNone, kVin},
        // Firewall.
        Row{"firewall on, rules allow", [](World&) {}, CheckId::kFirewall, CheckState::kPassed, Remedy::kNone,
            "已有允许"},
        Row{"firewall off", [](World& w) { w.fw = firewall_with(C::kFirewallOff, C::kFirewallOff, 0); },
            CheckId::kFirewall, CheckState::kPassed, Remedy::kNone, "防火墙已关闭（专用、公用）"},
        Row{"firewall unreadable",
            [](World& w) {
              w.fw = firewall::Report{};
              w.fw.unknown = "cannot open the firewall policy: Class not registered";
            },
            CheckId::kFirewall, CheckState::kUnknown, Remedy::kNone, "无法读取防火墙状态: cannot open"},
        Row{"firewall on, no rule", [](World& w) { w.fw = firewall_with(C::kNotAllowed, C::kNotAllowed); },
            CheckId::kFirewall, CheckState::kBroken, Remedy::kAddFirewallRule, "没有允许 UDP 6811 和 TCP 6801"},
        Row{"firewall on, no rule, not elevated",
            [](World& w) {
              w.elevated = false;
              w.fw = firewall_with(C::kAllowed, C::kNotAllowed);
            },
            CheckId::kFirewall, CheckState::kBroken, Remedy::kRestartElevated, "没有允许 TCP 6801 入站"},
        Row{"firewall block rule", [](World& w) { w.fw = firewall_with(C::kBlocked, C::kAllowed); }, CheckId::kFirewall,
            CheckState::kBroken, Remedy::kNone, "拦截了 UDP 6811"},
        Row{"firewall answers no ports", [](World& w) { w.fw.needs.clear(); }, CheckId::kFirewall, CheckState::kUnknown,
            Remedy::kNone, ""},
        // Remote server.
        Row{"server accepting", [](World&) {}, CheckId::kRemote, CheckState::kPassed, Remedy::kNone, "往返 12 ms"},
        Row{"server refusing",
            [](World& w) {
              w.timing = ConnectTiming{"Connection refused", 3, {}};
            },
            CheckId::kRemote, CheckState::kBroken, Remedy::kNone, "连接 127.0.0.1:6801 失败: Connection refused"},
        Row{"server slow",
            [](World& w) {
              // The median is 420, over the 300 ms that the next row still accepts. The 1200 ms
              // outlier does not reach the finding; a mean would have read 667.
              w.timing.connect_ms = {420, 380, 1200};
            },
            CheckId::kRemote, CheckState::kRisk, Remedy::kNone, "往返 420 ms"},
        Row{"server at the limit",
            [](World& w) {
              w.timing.connect_ms = {300, 300, 300};
            },
            CheckId::kRemote, CheckState::kPassed, Remedy::kNone, "往返 300 ms"},
        Row{"server answering once in three",
            [](World& w) {
              // One time out of three attempts means 3 - 1 = 2 failures. A single success is
              // enough to make this a risk instead of a fault, though the error is still quoted.
              w.timing = ConnectTiming{"timed out", 3, {40}};
            },
            CheckId::kRemote, CheckState::kRisk, Remedy::kNone, "3 次连接中有 2 次失败: timed out"},
        Row{"no server entered", [](World& w) { w.input.server.clear(); }, CheckId::kRemote, CheckState::kBroken,
            Remedy::kNone, "未填写服务器"},
        Row{"port out of range", [](World& w) { w.input.port = 70000; }, CheckId::kRemote, CheckState::kBroken,
            Remedy::kNone, "端口无效"},
        // Vehicle behind the server.
        Row{"vehicle answers with the entered VIN", [](World&) {}, CheckId::kVehicle, CheckState::kPassed,
            Remedy::kNone, kVin},
        Row{"vehicle with another VIN", [](World& w) { w.vin = found(kOtherVin); }, CheckId::kVehicle,
            CheckState::kRisk, Remedy::kReadVin, "与填写的 WBA12345678901234 不同"},
        Row{"vehicle, no VIN entered", [](World& w) { w.input.vin.clear(); }, CheckId::kVehicle, CheckState::kRisk,
            Remedy::kReadVin, "尚未填写 VIN"},
        Row{"vehicle silent",
            [](World& w) {
              // The kind stays at its default, which has to count as a failed read so that the
              // error text is shown.
              w.vin = link::VinReply{};
              w.vin.error = "timed out";
            },
            CheckId::kVehicle, CheckState::kBroken, Remedy::kNone, "读取 VIN 失败：timed out"},
        Row{"server closes without data",
            [](World& w) {
              w.vin = link::VinReply{};
              w.vin.kind = link::VinReply::kEmpty;
            },
            CheckId::kVehicle, CheckState::kBroken, Remedy::kNone, "服务器无返回数据"},
        Row{"reply without a VIN",
            [](World& w) {
              // Each byte becomes two lower-case hex digits with leading zeros kept, so 00 7f 41
              // reads 007f41.
              w.vin = link::VinReply{};
              w.vin.kind = link::VinReply::kNotFound;
              w.vin.reply = {0x00, 0x7f, 0x41};
            },
            CheckId::kVehicle, CheckState::kBroken, Remedy::kNone, "原始(hex)：007f41"},
        Row{"vehicle not asked when the server refuses",
            [](World& w) {
              w.timing = ConnectTiming{"Connection refused", 3, {}};
              w.vin = link::VinReply{};
              w.vin.error = "Connection refused";
            },
            CheckId::kVehicle, CheckState::kUnknown, Remedy::kNone, "服务器无法连接"},
        Row{"vehicle without a server", [](World& w) { w.input.server.clear(); }, CheckId::kVehicle,
            CheckState::kUnknown, Remedy::kNone, "未读取 VIN"}),
    [](const ::testing::TestParamInfo<Row>& info) {
      // GoogleTest wants only letters, digits and underscores in these names, so "a stranger's"
      // becomes a_stranger_s. Row names must stay distinct after this replacement. The cast is
      // there because isalnum is undefined for negative char values.
      std::string n;
      for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST(Diagnosis, SkipsWhatCannotBeAsked) {
  struct Case {
    const char* name;
    std::function<void(World&)> change;
    bool discovers, connects;
  } cases[] = {
      {"all asked", [](World&) {}, true, true},
      {"services stopped", [](World& w) { w.services = ServicesState{}; }, false, true},
      {"no server", [](World& w) { w.input.server.clear(); }, true, false},
      {"no port", [](World& w) { w.input.port.reset(); }, true, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.change(w);
    w.run();
    EXPECT_EQ(w.was_called("discover 169.254.10.20"), c.discovers);
    EXPECT_EQ(w.was_called("connect 127.0.0.1:6801"), c.connects);
    // The VIN read is expected exactly when the connect is, as the connect times are healthy in
    // all of these cases.
    EXPECT_EQ(w.was_called("read 127.0.0.1:6801"), c.connects);
  }
}

TEST(Diagnosis, PrefixOnlyForTheAdaptersOwnAddress) {
  World w;
  w.services.local_ip = "169.254.100.100";
  w.run();
  EXPECT_EQ(w.prefix_asked, std::nullopt);
}

TEST(Diagnosis, CountsWhatNeedsHandlingInTheSummary) {
  World w;
  w.elevated = false;           // ⚠️
  w.discovery.answers.clear();  // ❌
  w.fw = firewall::Report{};    // ❓
  w.fw.unknown = "not readable";
  DiagnosisReport r = w.run();
  // A risk and a fault both count as something to handle, 1 + 1 = 2, while the unreadable firewall
  // is counted apart.
  EXPECT_EQ(r.to_handle, 2);
  EXPECT_EQ(r.undetermined, 1);
  EXPECT_EQ(r.summary, "诊断完成：2 项需处理，1 项无法确定");
  EXPECT_EQ(w.log.back(), "⚠️ 诊断完成：2 项需处理，1 项无法确定");
}

TEST(Diagnosis, SummaryTexts) {
  // An undetermined check on its own must not read as all passed, hence the separate wording for 0
  // and 1.
  struct {
    int handle, unknown;
    const char* text;
  } rows[] = {{0, 0, "诊断完成：全部通过"},
              {2, 0, "诊断完成：2 项需处理"},
              {0, 1, "诊断完成：无需处理，1 项无法确定"},
              {1, 2, "诊断完成：1 项需处理，2 项无法确定"}};
  for (auto& r : rows) EXPECT_EQ(summary_text(r.handle, r.unknown), r.text);
}

// Input order does not matter, as {30, 10, 20} gives 20. An even count averages the middle pair,
// (10 + 20) / 2 = 15, a single 5000 among three values leaves the result at 12, and an empty list
// gives 0.
TEST(Diagnosis, MedianOfConnectTimes) {
  struct {
    std::vector<double> v;
    double m;
  } rows[] = {{{}, 0}, {{7}, 7}, {{30, 10, 20}, 20}, {{5000, 10, 12}, 12}, {{10, 20}, 15}};
  for (auto& r : rows) EXPECT_EQ(median_ms(r.v), r.m);
}

// A failing dependency ends in an answer for its check, not in the runner's end.
TEST(Diagnosis, ThrowingDependenciesBecomeResults) {
  World w;
  DiagnosisDeps d = w.deps();
  d.firewall = []() -> firewall::Report { throw std::runtime_error("COM exploded"); };
  d.time_connect = [](const std::string&, int) -> ConnectTiming { throw std::runtime_error("no sockets"); };
  // Calling an empty std::function throws std::bad_function_call, so an unset dependency must end
  // up as undetermined too.
  d.discover = nullptr;
  DiagnosisReport r = run_diagnosis(w.input, d);
  EXPECT_EQ(result_of(r, CheckId::kFirewall).state, CheckState::kUnknown);
  EXPECT_THAT(result_of(r, CheckId::kFirewall).finding, HasSubstr("COM exploded"));
  EXPECT_EQ(result_of(r, CheckId::kDiscovery).state, CheckState::kUnknown);
  EXPECT_EQ(result_of(r, CheckId::kRemote).state, CheckState::kBroken);
  EXPECT_THAT(result_of(r, CheckId::kRemote).finding, HasSubstr("no sockets"));
}

// The remote server is asked while the local checks run: the connect timing
// waits for the discovery probe to have started, which a runner working one
// check after the other would never let happen.
TEST(Diagnosis, RemoteChecksRunBesideTheLocalOnes) {
  World w;
  DiagnosisDeps d = w.deps();
  // Each side waits, while it is still inside, to see the other come in, and
  // leaves only once the other has seen it too. Run one after the other, the
  // first one in never sees the second.
  std::atomic<bool> in_discover{false}, in_connect{false};
  std::atomic<bool> discover_saw_connect{false}, connect_saw_discover{false};
  // Gives up after 500 x 10 ms, about 5 s, so a runner working in sequence fails the test instead
  // of hanging it. With discovery first, that side would wait 5 s in vain; the connect would then
  // see in_discover at once and wait another 5 s for discover_saw_connect.
  auto wait_for = [](const std::atomic<bool>& flag) {
    for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return flag.load();
  };
  d.discover = [&](const std::string&, std::optional<int>) {
    in_discover = true;
    discover_saw_connect = wait_for(in_connect);
    if (discover_saw_connect) wait_for(connect_saw_discover);
    return w.discovery;
  };
  d.time_connect = [&](const std::string&, int) {
    in_connect = true;
    connect_saw_discover = wait_for(in_discover);
    if (connect_saw_discover) wait_for(discover_saw_connect);
    return w.timing;
  };
  std::vector<CheckId> seen;
  // Results must be handed out in id order even though the remote checks overlap the local ones
  // and may finish first.
  d.on_result = [&](const CheckResult& c) { seen.push_back(c.id); };
  DiagnosisReport r = run_diagnosis(w.input, d);
  EXPECT_TRUE(discover_saw_connect);
  EXPECT_TRUE(connect_saw_discover);
  ASSERT_EQ(seen.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<int>(seen[i]), i);
}

}  // namespace
}  // namespace orv::diagnosis
