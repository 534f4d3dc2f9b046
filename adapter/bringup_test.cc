#include <gtest/gtest.h>

#include <functional>

#include "adapter/adapter.h"
#include "tests/support/adapter_env.h"
#include "tests/support/adapter_outputs.h"

namespace orv::adapter {
namespace {

using namespace fakes;
using namespace samples;
using Lines = std::vector<std::string>;

void enabled_with(Scripted& s, const std::string& ipconfig) {
  s.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND)});
  s.on(CMD_DEVCON_STATUS, {ok(DEVCON_STATUS_RUNNING)});
  s.on(CMD_IPCONFIG, {ok(ipconfig)});
}

void disabled_then(Scripted& s, const std::string& status_after, bool enable_works) {
  s.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND)});
  s.on(CMD_DEVCON_STATUS, {ok(DEVCON_STATUS_DISABLED), ok(status_after)});
  if (enable_works) s.on(CMD_DEVCON_ENABLE, {ok("1 device(s) are enabled.\n")});
  s.on(CMD_NETSH_SHOW, {ok(NETSH_ZH_GENERIC_NAMES)});
  s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH)});
}

// Missing until installed; then found by devcon.
void missing_then(Scripted& s, bool install_works, bool enable_works, const std::string& status_after) {
  s.registry = {std::nullopt, {"Intel(R) Ethernet Connection (7) I219-V"}};
  s.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND_NONE), ok(DEVCON_FIND_NONE), ok(DEVCON_FIND)});
  if (install_works) s.on(CMD_DEVCON_INSTALL, {ok("Drivers installed successfully.\n")});
  if (enable_works) s.on(CMD_DEVCON_ENABLE, {ok("1 device(s) are enabled.\n")});
  s.on(CMD_NETSH_SHOW, {ok(NETSH_ZH_GENERIC_NAMES)});
  s.on(CMD_DEVCON_STATUS, {ok(status_after)});
  s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_PLAIN)});
}

struct FlowCase {
  const char* name;
  std::function<void(Scripted&)> script;
  Outcome outcome;
  std::optional<std::string> ip;  // the adapter's own address in the report
  std::string last_log;           // the last line the adapter logs itself
  std::vector<double> sleeps;
  Lines in_order;  // event prefixes that must occur in this order
};

void check_flow(const FlowCase& c, std::optional<AdapterReport> (*body)(const Env&), const std::string& first_log) {
  SCOPED_TRACE(c.name);
  Scripted sys;
  c.script(sys);
  std::optional<AdapterReport> report = body(sys.env());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->outcome, c.outcome);
  EXPECT_EQ(report->ip, c.ip);
  ASSERT_FALSE(sys.logs.empty());
  EXPECT_EQ(sys.logs.front(), first_log);
  EXPECT_EQ(sys.logs.back(), c.last_log);
  EXPECT_EQ(sys.sleeps, c.sleeps);
  int last = -1;
  for (const auto& prefix : c.in_order) {
    int at = sys.index_of(prefix);
    EXPECT_GT(at, last) << prefix;
    last = at;
  }
}

TEST(InitInThread, EveryCaseOfTheBringUp) {
  const FlowCase cases[] = {
      {"A1 enabled with an address",
       [](Scripted& s) { enabled_with(s, IPCONFIG_ZH); },
       Outcome::kEnabled,
       "169.254.12.34",
       "✅ 获取到网卡IP: 169.254.12.34",
       {},
       {}},
      {"A2 enabled without an address",
       [](Scripted& s) { enabled_with(s, IPCONFIG_ZH_LOOPBACK_NO_IPV4); },
       Outcome::kEnabled,
       std::nullopt,
       "✅ 网卡已启用 (通过devcon)",
       {},
       {}},
      {"B1 enabled by devcon",
       [](Scripted& s) { disabled_then(s, DEVCON_STATUS_RUNNING, true); },
       Outcome::kEnabledAfterEnable,
       "169.254.12.34",
       "✅ 获取到网卡IP: 169.254.12.34",
       {2},
       {"log ⚠️ 网卡被禁用，尝试启用...", "log 🔧 正在启用网卡...", "log ✅ devcon启用成功", "sleep 2",
        "log ✅ 获取到网卡IP"}},
      {"B1 without an address",
       [](Scripted& s) {
         disabled_then(s, DEVCON_STATUS_RUNNING, true);
         s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_LOOPBACK_NO_IPV4)});
       },
       Outcome::kEnabledAfterEnable,
       std::nullopt,
       "✅ 网卡已启用 (通过devcon)",
       {2},
       {}},
      {"B2 still disabled after enabling",
       [](Scripted& s) { disabled_then(s, DEVCON_STATUS_DISABLED, true); },
       Outcome::kNotEnabledAfterEnable,
       std::nullopt,
       "❌ 网卡被禁用 (通过devcon)",
       {2},
       {}},
      {"B3 enable fails",
       [](Scripted& s) { disabled_then(s, DEVCON_STATUS_DISABLED, false); },
       Outcome::kEnableFailed,
       std::nullopt,
       "❌ 启用网卡失败",
       {},
       {"log 🔧 正在启用网卡...", "log ⚠️ devcon启用失败", "log ❌ 启用网卡失败"}},
      {"C1 installed and enabled",
       [](Scripted& s) { missing_then(s, true, true, DEVCON_STATUS_RUNNING); },
       Outcome::kEnabledAfterInstall,
       "192.168.5.6",
       "✅ 获取到网卡IP: 192.168.5.6",
       {3, 2},
       {"log ❌ 未找到虚拟网卡，尝试安装...", "log 🔧 正在安装虚拟网卡...", "log ✅ devcon安装成功", "sleep 3",
        "log 🔧 正在启用网卡...", "log ✅ devcon启用成功", "sleep 2", "log ✅ 获取到网卡IP: 192.168.5.6"}},
      {"C2 installed and enabled, then not enabled",
       [](Scripted& s) { missing_then(s, true, true, DEVCON_STATUS_DISABLED); },
       Outcome::kNotEnabledAfterInstall,
       std::nullopt,
       "❌ 网卡被禁用 (通过devcon)",
       {3, 2},
       {}},
      {"C3 installed, enable fails",
       [](Scripted& s) { missing_then(s, true, false, DEVCON_STATUS_DISABLED); },
       Outcome::kEnableFailedAfterInstall,
       std::nullopt,
       "❌ 启用网卡失败",
       {3},
       {}},
      {"C4 install fails",
       [](Scripted& s) { missing_then(s, false, false, DEVCON_STATUS_DISABLED); },
       Outcome::kInstallFailed,
       std::nullopt,
       "pnputil安装失败: 'pnputil' 不是内部或外部命令，也不是可运行的程序\n或批处理文件。",
       {},
       {"log devcon安装失败", "log pnputil安装失败"}},
  };
  for (const auto& c : cases) check_flow(c, init_in_thread, "🔄 初始化网络适配器...");
}

TEST(RefreshInThread, LooksAndReportsOnly) {
  const FlowCase cases[] = {
      {"enabled with an address",
       [](Scripted& s) { enabled_with(s, IPCONFIG_ZH); },
       Outcome::kEnabled,
       "169.254.12.34",
       "✅ 获取到网卡IP: 169.254.12.34",
       {},
       {}},
      {"enabled without an address",
       [](Scripted& s) { enabled_with(s, IPCONFIG_ZH_LOOPBACK_NO_IPV4); },
       Outcome::kEnabled,
       std::nullopt,
       "✅ 网卡已启用 (通过devcon)",
       {},
       {}},
      {"disabled",
       [](Scripted& s) { disabled_then(s, DEVCON_STATUS_DISABLED, true); },
       Outcome::kDisabled,
       std::nullopt,
       "❌ 网卡被禁用 (通过devcon)",
       {},
       {}},
      {"removed",
       [](Scripted& s) { missing_then(s, true, true, DEVCON_STATUS_RUNNING); },
       Outcome::kNotFound,
       std::nullopt,
       "❌ 未检测到网卡存在",
       {},
       {}},
  };
  for (const auto& c : cases) check_flow(c, refresh_in_thread, "🔄 刷新网卡状态...");
}

TEST(RefreshInThread, NeverEnablesOrInstalls) {
  Scripted sys;
  missing_then(sys, true, true, DEVCON_STATUS_DISABLED);
  refresh_in_thread(sys.env());
  disabled_then(sys, DEVCON_STATUS_DISABLED, true);
  refresh_in_thread(sys.env());
  EXPECT_EQ(sys.count(CMD_DEVCON_ENABLE) + sys.count(CMD_DEVCON_INSTALL) + sys.count(CMD_PNPUTIL_ADD), 0);
}

// The thread bodies catch what escapes them, and an error ends them where it
// strikes, without a report: no address is decided and nothing is shown.
TEST(ThreadBodies, EndQuietlyOnUnexpectedErrors) {
  auto throw_on_log = [](std::string line) {
    return [line](Env& env) {
      env.log = [line, inner = env.log](const std::string& l) {
        if (l == line) throw std::runtime_error("窗口已关闭");
        inner(l);
      };
    };
  };
  auto throw_on_sleep = [](Env& env) { env.sleep = [](double) { throw std::runtime_error("线程已中止"); }; };
  const struct {
    const char* name;
    std::optional<AdapterReport> (*body)(const Env&);
    std::function<void(Scripted&)> script;
    std::function<void(Env&)> fail;
    const char* not_run;  // a command the error must keep from running
  } cases[] = {
      {"bring-up: the first log line fails", init_in_thread, [](Scripted& s) { enabled_with(s, IPCONFIG_ZH); },
       throw_on_log("🔄 初始化网络适配器..."), CMD_DEVCON_FIND},
      {"bring-up: missing, fails before installing", init_in_thread,
       [](Scripted& s) { missing_then(s, true, true, DEVCON_STATUS_DISABLED); },
       throw_on_log("❌ 未找到虚拟网卡，尝试安装..."), CMD_DEVCON_INSTALL},
      {"bring-up: the wait after enabling fails", init_in_thread,
       [](Scripted& s) { disabled_then(s, DEVCON_STATUS_RUNNING, true); }, throw_on_sleep, CMD_IPCONFIG},
      {"refresh: the first log line fails", refresh_in_thread, [](Scripted& s) { enabled_with(s, IPCONFIG_ZH); },
       throw_on_log("🔄 刷新网卡状态..."), CMD_DEVCON_FIND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted sys;
    c.script(sys);
    Env env = sys.env();
    c.fail(env);
    std::optional<AdapterReport> report;
    EXPECT_NO_THROW(report = c.body(env));
    EXPECT_FALSE(report) << "no report, so nothing is decided or shown";
    EXPECT_EQ(sys.count(c.not_run), 0);
  }
}

}  // namespace
}  // namespace orv::adapter
