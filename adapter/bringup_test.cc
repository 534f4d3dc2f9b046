#include <gtest/gtest.h>

#include <functional>

#include "adapter/adapter.h"
#include "adapter/test_env.h"
#include "adapter/test_outputs.h"

namespace orv::adapter {
namespace {

using namespace fakes;
using namespace samples;
using Lines = std::vector<std::string>;

const std::string kBackupShown = "169.254.100.100 (备用)";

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
  std::optional<std::string> local_ip;
  std::string result_log;
  Lines shown;        // adapter status, adapter address, status line
  std::vector<double> sleeps;
  bool box;
  Lines in_order;     // event prefixes that must occur in this order
};

void check_flow(const FlowCase& c, void (*body)(const Env&), const std::string& first_log,
                std::optional<std::string> preset = std::nullopt) {
  SCOPED_TRACE(c.name);
  Scripted sys;
  c.script(sys);
  sys.state.set_local_ip(preset);
  body(sys.env());
  ASSERT_FALSE(sys.logs.empty());
  EXPECT_EQ(sys.logs.front(), first_log);
  EXPECT_EQ(sys.logs.back(), c.result_log);
  ASSERT_EQ(sys.shows.size(), 1u);
  EXPECT_EQ(sys.shows[0], c.shown);
  EXPECT_EQ(sys.state.local_ip(), c.local_ip);
  EXPECT_EQ(sys.local_ip_at_show[0], c.local_ip) << "local_ip is written before the texts are posted";
  EXPECT_EQ(sys.sleeps, c.sleeps);
  // The result line comes right before the texts; the box, if any, after them.
  int show_at = sys.index_of("show ");
  EXPECT_EQ(sys.index_of("log " + c.result_log), show_at - 1);
  if (c.box) {
    ASSERT_EQ(sys.boxes.size(), 1u);
    EXPECT_EQ(sys.boxes[0].first, "虚拟网卡问题");
    EXPECT_EQ(sys.boxes[0].second,
              "虚拟网卡初始化失败，将使用备用IP 169.254.100.100。\n可能无法正常通信，请检查：\n"
              "1. 是否以管理员身份运行\n2. 系统是否支持虚拟网卡\n3. 可以尝试手动安装虚拟网卡");
    EXPECT_EQ(sys.index_of("box "), show_at + 1);
  } else {
    EXPECT_TRUE(sys.boxes.empty());
  }
  int last = -1;
  for (const auto& prefix : c.in_order) {
    int at = sys.index_of(prefix);
    EXPECT_GT(at, last) << prefix;
    last = at;
  }
}

TEST(InitInThread, EveryCaseOfTheBringUp) {
  const FlowCase cases[] = {
      {"A1 enabled with an address", [](Scripted& s) { enabled_with(s, IPCONFIG_ZH); }, "169.254.12.34",
       "✅ 网卡已启用，IP: 169.254.12.34", {"已启用", "169.254.12.34", "就绪"}, {}, false, {}},
      {"A2 enabled without an address", [](Scripted& s) { enabled_with(s, IPCONFIG_ZH_LOOPBACK_NO_IPV4); },
       "169.254.100.100", "⚠️ 网卡已启用但未获取IP，使用备用IP", {"已启用(无IP)", kBackupShown, "使用备用IP"}, {},
       false, {}},
      {"B1 enabled by devcon", [](Scripted& s) { disabled_then(s, DEVCON_STATUS_RUNNING, true); }, "169.254.12.34",
       "✅ 网卡启用成功，IP: 169.254.12.34", {"已启用", "169.254.12.34", "就绪"}, {2}, false,
       {"log ⚠️ 网卡被禁用，尝试启用...", "log 🔧 正在启用网卡...", "log ✅ devcon启用成功", "sleep 2",
        "log ✅ 获取到网卡IP"}},
      {"B1 without an address shows the backup unmarked",
       [](Scripted& s) {
         disabled_then(s, DEVCON_STATUS_RUNNING, true);
         s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_LOOPBACK_NO_IPV4)});
       },
       "169.254.100.100", "✅ 网卡启用成功，IP: 169.254.100.100", {"已启用", "169.254.100.100", "就绪"}, {2}, false,
       {}},
      {"B2 still disabled after enabling", [](Scripted& s) { disabled_then(s, DEVCON_STATUS_DISABLED, true); },
       "169.254.100.100", "❌ 启用后检查失败，使用备用IP", {"启用失败", kBackupShown, "使用备用IP"}, {2}, false, {}},
      {"B3 enable fails", [](Scripted& s) { disabled_then(s, DEVCON_STATUS_DISABLED, false); }, "169.254.100.100",
       "❌ 启用网卡失败，使用备用IP", {"启用失败", kBackupShown, "使用备用IP"}, {}, false,
       {"log 🔧 正在启用网卡...", "log ⚠️ devcon启用失败", "log ❌ 启用网卡失败"}},
      {"C1 installed and enabled", [](Scripted& s) { missing_then(s, true, true, DEVCON_STATUS_RUNNING); },
       "192.168.5.6", "✅ 网卡安装并启用成功，IP: 192.168.5.6", {"已启用", "192.168.5.6", "就绪"}, {3, 2}, false,
       {"log ❌ 未找到虚拟网卡，尝试安装...", "log 🔧 正在安装虚拟网卡...", "log ✅ devcon安装成功", "sleep 3",
        "log 🔧 正在启用网卡...", "log ✅ devcon启用成功", "sleep 2", "log ✅ 获取到网卡IP: 192.168.5.6"}},
      {"C2 installed and enabled, then not enabled",
       [](Scripted& s) { missing_then(s, true, true, DEVCON_STATUS_DISABLED); }, "169.254.100.100",
       "⚠️ 安装成功但启用失败，使用备用IP", {"启用失败", kBackupShown, "使用备用IP"}, {3, 2}, false, {}},
      {"C3 installed, enable fails", [](Scripted& s) { missing_then(s, true, false, DEVCON_STATUS_DISABLED); },
       "169.254.100.100", "❌ 安装后启用失败，使用备用IP", {"启用失败", kBackupShown, "使用备用IP"}, {3}, false, {}},
      {"C4 install fails", [](Scripted& s) { missing_then(s, false, false, DEVCON_STATUS_DISABLED); },
       "169.254.100.100", "❌ 网卡安装失败，使用备用IP", {"安装失败", kBackupShown, "使用备用IP"}, {}, true,
       {"log devcon安装失败", "log pnputil安装失败"}},
  };
  for (const auto& c : cases) check_flow(c, init_in_thread, "🔄 初始化网络适配器...");
}

TEST(RefreshInThread, LooksAndReportsOnly) {
  const FlowCase cases[] = {
      {"enabled with an address", [](Scripted& s) { enabled_with(s, IPCONFIG_ZH); }, "169.254.12.34",
       "✅ 网卡已启用，IP: 169.254.12.34", {"已启用", "169.254.12.34", "就绪"}, {}, false, {}},
      {"enabled without an address", [](Scripted& s) { enabled_with(s, IPCONFIG_EN); }, "169.254.100.100",
       "⚠️ 网卡已启用但未获取IP，使用备用IP", {"已启用(无IP)", kBackupShown, "使用备用IP"}, {}, false, {}},
      {"disabled keeps the old address", [](Scripted& s) { disabled_then(s, DEVCON_STATUS_DISABLED, true); },
       "127.0.0.9", "⚠️ 网卡被禁用", {"已禁用", "无", "网卡被禁用"}, {}, false, {}},
      {"removed keeps the old address", [](Scripted& s) { missing_then(s, true, true, DEVCON_STATUS_RUNNING); },
       "127.0.0.9", "❌ 未找到网卡", {"未安装", "无", "网卡未安装"}, {}, false, {}},
  };
  for (const auto& c : cases) check_flow(c, refresh_in_thread, "🔄 刷新网卡状态...", "127.0.0.9");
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
// strikes: no fallback to the backup address, no box, no texts after it.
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
  auto throw_on_show = [](Env& env) {
    env.show = [](const std::string&, const std::string&, const std::string&) {
      throw std::runtime_error("窗口已关闭");
    };
  };
  const struct {
    const char* name;
    void (*body)(const Env&);
    std::function<void(Scripted&)> script;
    std::function<void(Env&)> fail;
    std::optional<std::string> local_ip;  // before: 127.0.0.9
    std::size_t shows;
  } cases[] = {
      {"bring-up: the first log line fails", init_in_thread, [](Scripted& s) { enabled_with(s, IPCONFIG_ZH); },
       throw_on_log("🔄 初始化网络适配器..."), "127.0.0.9", 0},
      {"bring-up: missing, fails before installing", init_in_thread,
       [](Scripted& s) { missing_then(s, false, false, DEVCON_STATUS_DISABLED); },
       throw_on_log("❌ 未找到虚拟网卡，尝试安装..."), "127.0.0.9", 0},
      {"bring-up: install failed, the result line fails", init_in_thread,
       [](Scripted& s) { missing_then(s, false, false, DEVCON_STATUS_DISABLED); },
       throw_on_log("❌ 网卡安装失败，使用备用IP"), "169.254.100.100", 0},
      {"bring-up: the wait after enabling fails", init_in_thread,
       [](Scripted& s) { disabled_then(s, DEVCON_STATUS_RUNNING, true); }, throw_on_sleep, "127.0.0.9", 0},
      {"bring-up: the window fails", init_in_thread, [](Scripted& s) { enabled_with(s, IPCONFIG_ZH); },
       throw_on_show, "169.254.12.34", 0},
      {"refresh: the first log line fails", refresh_in_thread, [](Scripted& s) { enabled_with(s, IPCONFIG_ZH); },
       throw_on_log("🔄 刷新网卡状态..."), "127.0.0.9", 0},
      {"refresh: the window fails", refresh_in_thread,
       [](Scripted& s) { disabled_then(s, DEVCON_STATUS_DISABLED, true); }, throw_on_show, "127.0.0.9", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted sys;
    c.script(sys);
    sys.state.set_local_ip("127.0.0.9");
    Env env = sys.env();
    c.fail(env);
    EXPECT_NO_THROW(c.body(env));
    EXPECT_EQ(sys.boxes.size(), 0u);
    EXPECT_EQ(sys.state.local_ip(), c.local_ip);
    EXPECT_EQ(sys.shows.size(), c.shows);
  }
}

}  // namespace
}  // namespace orv::adapter
