// The device interface as the last way to find, enable, install and remove
// the adapter, when the tools before it fail or are missing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "adapter/adapter.h"
#include "tests/support/adapter_env.h"
#include "tests/support/adapter_outputs.h"
#include "tests/support/fake_devices.h"

namespace orv::adapter {
namespace {

using namespace fakes;
using namespace samples;
using orv::testing::FakeDevices;
using Lines = std::vector<std::string>;

// A machine without devcon whose registry does not list the adapter, so
// only the device interface can tell or act.
struct NoDevcon {
  Scripted sys;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  Env env() {
    Env e = sys.env();
    e.devices = devices;
    return e;
  }
  bool logged(const std::string& line) const {
    return std::find(sys.logs.begin(), sys.logs.end(), line) != sys.logs.end();
  }
};

TEST(BuiltIn, ProbesAskTheDeviceInterfaceLast) {
  struct Case {
    const char* name;
    bool present, enabled;
    unsigned problem;
    bool exists, enabled_answer;
    const char* enabled_line;
  } cases[] = {
      {"started", true, true, 0, true, true, "✅ 网卡已启用 (通过系统接口)"},
      {"switched off", true, false, 0, true, false, "❌ 网卡被禁用 (通过系统接口)"},
      {"failing", true, true, 28, true, false, "❌ 网卡被禁用 (通过系统接口)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoDevcon m;
    FakeDevices::Dev& d = m.devices->add(c.enabled, c.present);
    d.problem = c.problem;
    EXPECT_EQ(check_adapter_exists(m.env()), c.exists);
    EXPECT_TRUE(m.logged("✅ 检测到网卡存在 (通过系统接口)"));
    EXPECT_EQ(check_adapter_enabled(m.env()), c.enabled_answer);
    EXPECT_EQ(m.sys.logs.back(), c.enabled_line);
  }

  // A device left from earlier is no adapter; a device that is neither
  // started nor off (as some systems report) leaves the question open.
  NoDevcon ghost;
  ghost.devices->add(true, false);
  EXPECT_FALSE(check_adapter_exists(ghost.env()));
  EXPECT_EQ(ghost.sys.logs.back(), "❌ 未检测到网卡存在");
  NoDevcon failing;
  failing.devices->fail(FakeDevices::Step::find, "拒绝访问。");
  EXPECT_FALSE(check_adapter_exists(failing.env()));
  EXPECT_TRUE(failing.logged("系统接口检查失败: 拒绝访问。"));
}

TEST(BuiltIn, SpecifiedSourcesAnswerFirst) {
  NoDevcon m;
  m.devices->add();
  m.sys.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND)});
  m.sys.on(CMD_DEVCON_STATUS, {ok(DEVCON_STATUS_RUNNING)});
  EXPECT_TRUE(check_adapter_exists(m.env()));
  EXPECT_TRUE(check_adapter_enabled(m.env()));
  EXPECT_EQ(m.devices->recorded(), Lines{}) << "the device interface is not asked when a tool answered";
}

TEST(BuiltIn, InstallWithoutDevcon) {
  const std::string inf = std::string(WINDOWS_FOLDER) + "\\INF\\netloop.inf";
  struct Case {
    const char* name;
    bool pnputil_works;
    bool driver_fails;
    bool result;
    Lines lines;  // in this order, after the presence probe's
    std::size_t devices_after;
  } cases[] = {
      {"pnputil fails, the built-in install works",
       false,
       false,
       true,
       {"pnputil安装失败: 拒绝访问。", "✅ 内置方式安装成功"},
       1},
      {"pnputil only stages the driver: no adapter, so the built-in install follows",
       true,
       false,
       true,
       {"⚠️ pnputil已添加驱动程序，但未创建网卡", "✅ 内置方式安装成功"},
       1},
      {"the built-in install fails and leaves no device behind",
       false,
       true,
       false,
       {"pnputil安装失败: 拒绝访问。", "内置方式安装失败: 找不到驱动程序。"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoDevcon m;
    m.sys.on(CMD_PNPUTIL_ADD, {c.pnputil_works ? ok("驱动程序包已添加。\n") : failed(5, "拒绝访问。\r\n")});
    if (c.driver_fails) m.devices->fail(FakeDevices::Step::install_driver, "找不到驱动程序。");
    EXPECT_EQ(install_adapter(m.env()), c.result);
    ASSERT_GE(m.sys.logs.size(), c.lines.size());
    Lines tail(m.sys.logs.end() - static_cast<std::ptrdiff_t>(c.lines.size()), m.sys.logs.end());
    EXPECT_EQ(tail, c.lines);
    EXPECT_FALSE(m.logged("✅ pnputil安装成功"));
    EXPECT_EQ(m.devices->devices.size(), c.devices_after);
    EXPECT_EQ(m.devices->recorded().back(), "install " + inf);
  }

  // pnputil that really creates the adapter: its success counts as before.
  NoDevcon m;
  m.devices->add(true, false);  // a device left from earlier does not count...
  m.sys.on(CMD_PNPUTIL_ADD, {ok("")});
  FakeDevices& devices = *m.devices;
  Env env = m.env();
  env.run = [&, inner = env.run](const std::string& cmd, int timeout) {
    if (cmd == CMD_PNPUTIL_ADD) devices.add();  // ...the one pnputil makes does
    return inner(cmd, timeout);
  };
  EXPECT_TRUE(install_adapter(env));
  EXPECT_EQ(m.sys.logs.back(), "✅ pnputil安装成功");
}

TEST(BuiltIn, EnableAfterDevconAndNetsh) {
  NoDevcon m;
  m.devices->add(false);
  EXPECT_TRUE(enable_adapter(m.env()));
  EXPECT_EQ(m.sys.logs.back(), "✅ 内置方式启用成功");
  EXPECT_TRUE(m.devices->devices[0].enabled);

  NoDevcon refused;
  refused.devices->add(false);
  refused.devices->fail(FakeDevices::Step::enable, "拒绝访问。");
  refused.devices->reboot_required = true;
  EXPECT_FALSE(enable_adapter(refused.env()));
  const Lines tail(refused.sys.logs.end() - 2, refused.sys.logs.end());
  EXPECT_EQ(tail, (Lines{"⚠️ 内置方式启用失败: 拒绝访问。", "❌ 启用网卡失败"}));

  NoDevcon reboot;
  reboot.devices->add(false);
  reboot.devices->reboot_required = true;
  EXPECT_TRUE(enable_adapter(reboot.env()));
  EXPECT_EQ(reboot.sys.logs.back(), "⚠️ 系统要求重新启动计算机以完成网卡的更改");
}

TEST(BuiltIn, RemovalWithoutDevcon) {
  NoDevcon m;
  m.devices->add();
  m.devices->add(true, false);
  EXPECT_TRUE(remove_adapter(m.env()));
  EXPECT_EQ(m.sys.logs, Lines{"✅ 内置方式卸载成功"});
  EXPECT_TRUE(m.devices->devices.empty());

  NoDevcon refused;
  refused.devices->add();
  refused.devices->fail(FakeDevices::Step::remove, "拒绝访问。");
  EXPECT_FALSE(remove_adapter(refused.env()));
  EXPECT_EQ(refused.sys.logs, Lines{"内置方式卸载失败: 拒绝访问。"});

  // Nothing to remove is no success: whatever the tools saw is still there.
  NoDevcon none;
  EXPECT_FALSE(remove_adapter(none.env()));
  EXPECT_EQ(none.sys.logs, Lines{"内置方式卸载失败: 未找到虚拟网卡设备"});

  // devcon first: the device interface is not used when devcon works.
  NoDevcon with_devcon;
  with_devcon.devices->add();
  with_devcon.sys.on("devcon remove *msloop", {ok("1 device(s) were removed.\n")});
  EXPECT_TRUE(remove_adapter(with_devcon.env()));
  EXPECT_EQ(with_devcon.devices->recorded(), Lines{});
}

// The whole bring-up on a machine with neither devcon nor a working pnputil.
TEST(BuiltIn, BringUpInstallsAndEnablesThroughTheDeviceInterface) {
  NoDevcon m;
  m.devices->installed_enabled = false;
  EXPECT_EQ(init_in_thread(m.env())->outcome, Outcome::kEnabledAfterInstall);
  EXPECT_TRUE(m.logged("✅ 内置方式安装成功"));
  EXPECT_TRUE(m.logged("✅ 内置方式启用成功"));
  EXPECT_TRUE(m.logged("✅ 网卡已启用 (通过系统接口)"));
}

// German ipconfig: neither the Chinese nor the English labels.
const std::string kIpconfigGerman =
    "\nWindows-IP-Konfiguration\n\nEthernet-Adapter Ethernet 2:\n\n"
    "   Beschreibung. . . . . . . . . . . : Microsoft KM-TEST Loopback Adapter\n"
    "   IPv4-Adresse  . . . . . . . . . . : 192.168.5.6(Bevorzugt) \n";

// The interface of the device, asked through the IP Helper by its index,
// after every tool and after the device node's status.
TEST(BuiltIn, InterfaceStateIsTheLastSourceOfTheEnabledProbe) {
  struct Case {
    const char* name;
    std::function<void(NoDevcon&)> setup;
    bool enabled;
    Lines logs;   // after the tools' silence
    Lines calls;  // to the device interface
  } cases[] = {
      {"node status unanswered, interface up",
       [](NoDevcon& m) { m.devices->add().status_known = false; },
       true,
       {"✅ 网卡已启用并已连接 (通过系统接口)"},
       {"find", "interface_state 17"}},
      {"node status unanswered, interface down",
       [](NoDevcon& m) {
         FakeDevices::Dev& d = m.devices->add();
         d.status_known = false;
         d.up = false;
       },
       false,
       {"❌ 网卡未连接 (通过系统接口)"},
       {"find", "interface_state 17"}},
      {"the IP Helper fails",
       [](NoDevcon& m) {
         m.devices->add().status_known = false;
         m.devices->fail(FakeDevices::Step::interface_state, "此系统缺少 iphlpapi.dll 中的 GetAdaptersAddresses");
       },
       false,
       {"系统接口检查失败: 此系统缺少 iphlpapi.dll 中的 GetAdaptersAddresses", "❓ 无法确定网卡状态"},
       {"find", "interface_state 17"}},
      {"no interface to ask",
       [](NoDevcon& m) { m.devices->add(false).status_known = false; },
       false,
       {"❓ 无法确定网卡状态"},
       {"find"}},
      {"the device node answers first",
       [](NoDevcon& m) { m.devices->add().up = false; },
       true,
       {"✅ 网卡已启用 (通过系统接口)"},
       {"find"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoDevcon m;
    m.sys.on(CMD_NETSH_SHOW, {ok(NETSH_ZH_GENERIC_NAMES)});
    m.sys.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_NO_LOOPBACK)});
    c.setup(m);
    EXPECT_EQ(check_adapter_enabled(m.env()), c.enabled);
    EXPECT_EQ(m.sys.logs, c.logs);
    EXPECT_EQ(m.devices->recorded(), c.calls);
    EXPECT_EQ(m.sys.commands, (Lines{CMD_DEVCON_STATUS, CMD_NETSH_SHOW, CMD_IPCONFIG}));
  }
}

TEST(BuiltIn, InterfaceAddressesAreTheLastSourceOfTheAddressProbe) {
  struct Case {
    const char* name;
    std::function<void(NoDevcon&)> setup;
    std::optional<std::string> ip;
    Lines logs;
    Lines calls;
  } cases[] = {
      {"ipconfig in a language it cannot read",
       [](NoDevcon& m) {
         m.sys.on(CMD_IPCONFIG, {ok(kIpconfigGerman)});
         m.devices->add().ipv4 = {"192.168.5.6", "169.254.1.1"};
       },
       "192.168.5.6",
       {"✅ 获取到网卡IP: 192.168.5.6 (通过系统接口)"},
       {"find", "interface_state 17"}},
      {"ipconfig fails",
       [](NoDevcon& m) {
         m.sys.on(CMD_IPCONFIG, {failed(1, "")});
         m.devices->add().ipv4 = {"169.254.7.7"};
       },
       "169.254.7.7",
       {"✅ 获取到网卡IP: 169.254.7.7 (通过系统接口)"},
       {"find", "interface_state 17"}},
      {"ipconfig answers first",
       [](NoDevcon& m) {
         m.sys.on(CMD_IPCONFIG, {ok(IPCONFIG_EN_PLAIN)});
         m.devices->add().ipv4 = {"169.254.7.7"};
       },
       "192.168.5.6",
       {"✅ 获取到网卡IP: 192.168.5.6"},
       {}},
      {"the interface holds no IPv4 address",
       [](NoDevcon& m) { m.devices->add(); },
       std::nullopt,
       {},
       {"find", "interface_state 17"}},
      {"the IP Helper fails",
       [](NoDevcon& m) {
         m.devices->add().ipv4 = {"169.254.7.7"};
         m.devices->fail(FakeDevices::Step::interface_state, "找不到元素。");
       },
       std::nullopt,
       {"系统接口检查失败: 找不到元素。"},
       {"find", "interface_state 17"}},
      {"the device interface fails",
       [](NoDevcon& m) { m.devices->fail(FakeDevices::Step::find, "拒绝访问。"); },
       std::nullopt,
       {"系统接口检查失败: 拒绝访问。"},
       {"find"}},
      {"the second device's interface has it",
       [](NoDevcon& m) {
         m.devices->add();
         m.devices->add().ipv4 = {"169.254.2.2"};
       },
       "169.254.2.2",
       {"✅ 获取到网卡IP: 169.254.2.2 (通过系统接口)"},
       {"find", "interface_state 17", "interface_state 18"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoDevcon m;
    c.setup(m);
    EXPECT_EQ(get_adapter_ip(m.env()), c.ip);
    EXPECT_EQ(m.sys.logs, c.logs);
    EXPECT_EQ(m.devices->recorded(), c.calls);
  }
}

// pnputil's syntax follows the running Windows: "/add-driver ... /install"
// from Windows 10 1607 (build 14393), "-i -a" before.
TEST(BuiltIn, PnputilSyntaxFollowsTheWindowsVersion) {
  const struct {
    const char* name;
    std::optional<os::Version> version;
    const char* command;
  } cases[] = {
      {"unknown", std::nullopt, CMD_PNPUTIL_ADD},
      {"Windows 7 SP1", os::Version{6, 1, 7601}, CMD_PNPUTIL_OLD},
      {"Windows 8", os::Version{6, 2, 9200}, CMD_PNPUTIL_OLD},
      {"Windows 8.1", os::Version{6, 3, 9600}, CMD_PNPUTIL_OLD},
      {"Windows 10 1507", os::Version{10, 0, 10240}, CMD_PNPUTIL_OLD},
      {"Windows 10 1511", os::Version{10, 0, 10586}, CMD_PNPUTIL_OLD},
      {"Windows 10 1607", os::Version{10, 0, 14393}, CMD_PNPUTIL_ADD},
      {"Windows 10 22H2", os::Version{10, 0, 19045}, CMD_PNPUTIL_ADD},
      {"Windows 11 23H2", os::Version{10, 0, 22631}, CMD_PNPUTIL_ADD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoDevcon m;
    m.sys.on(c.command, {ok("")});
    Env env = m.env();
    env.os_version = c.version;
    FakeDevices& devices = *m.devices;
    env.run = [&, inner = env.run](const std::string& cmd, int timeout) {
      if (cmd == c.command) devices.add();
      return inner(cmd, timeout);
    };
    EXPECT_TRUE(install_adapter(env));
    EXPECT_EQ(m.sys.logs.back(), "✅ pnputil安装成功");
    EXPECT_EQ(m.sys.count(CMD_PNPUTIL_ADD) + m.sys.count(CMD_PNPUTIL_OLD), 1);
    EXPECT_EQ(m.sys.count(c.command), 1);
  }
}

// The driver file lies in the Windows folder the system names, wherever that is.
TEST(BuiltIn, DriverFileInTheWindowsFolder) {
  NoDevcon elsewhere;
  elsewhere.devices->fail(FakeDevices::Step::install_driver, "找不到驱动程序。");
  Env env = elsewhere.env();
  env.windows_folder = "D:\\WINNT";
  EXPECT_FALSE(install_adapter(env));
  const std::string inf = "D:\\WINNT\\INF\\netloop.inf";
  EXPECT_EQ(elsewhere.sys.count("devcon install \"" + inf + "\" *msloop"), 1);
  EXPECT_EQ(elsewhere.sys.count("pnputil /add-driver \"" + inf + "\" /install"), 1);
  EXPECT_EQ(elsewhere.devices->recorded().back(), "install " + inf);

  // Without one nothing is installed from a guessed place.
  NoDevcon unknown;
  env = unknown.env();
  env.windows_folder.clear();
  EXPECT_FALSE(install_adapter(env));
  EXPECT_EQ(unknown.sys.logs.back(), "❌ 系统未提供Windows文件夹，找不到网卡驱动文件");
  for (const std::string& cmd : unknown.sys.commands) EXPECT_EQ(cmd.find("install"), std::string::npos) << cmd;
  EXPECT_EQ(unknown.devices->recorded(), Lines{"find"});
}

}  // namespace
}  // namespace orv::adapter
