/*
 * Runs the adapter probes and actions against Scripted, a fake system that answers commands from a
 * script and records log lines, commands and time-outs. Most tests are tables: a case's script
 * sets the answers, the function under test runs on sys.env(), and the records are compared with
 * the expected ones. Comparing the commands shows which sources were asked, in which order, and
 * where the search stopped. A command without a script fails like a tool that is not installed.
 * The expected logs show no built-in attempt after the tools fail, so these environments carry no
 * device interface.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "adapter/adapter.h"
#include "tests/support/adapter_env.h"
#include "tests/support/adapter_outputs.h"

namespace orv::adapter {
namespace {

using namespace fakes;
using namespace samples;
using Lines = std::vector<std::string>;

// One row of a probe table. logs and commands are compared whole and in order, so an extra log
// line or a needless command fails the case as surely as a missing one.
struct ProbeCase {
  const char* name;
  std::function<void(Scripted&)> script;
  bool result;
  Lines logs;
  Lines commands;
};

// Every probe command waits 10 s; the actions' own time-outs have a test of their own.
void run_probe_cases(const std::vector<ProbeCase>& cases, bool (*probe)(const Env&), bool ten_second_timeouts = true) {
  // The checks are EXPECTs, so a failing case does not hide those after it; the trace adds the
  // case's name to the failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case keeps answers and records of one case out of the next.
    Scripted sys;
    c.script(sys);
    EXPECT_EQ(probe(sys.env()), c.result);
    EXPECT_EQ(sys.logs, c.logs);
    EXPECT_EQ(sys.commands, c.commands);
    if (ten_second_timeouts) {
      for (int t : sys.timeouts) EXPECT_EQ(t, 10);
    }
  }
}

// The commands end at the source that found the adapter. The registry is not a command and leaves
// no entry there; that it was asked shows only in the logs. In the case that throws, wmic must not
// be asked any more, because the exception leaves the whole chain.
TEST(CheckAdapterExists, SourcesInOrderFirstHitWins) {
  run_probe_cases(
      {
          {"devcon lists it",
           [](Scripted& s) { s.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND)}); },
           true,
           {"✅ 检测到网卡存在 (通过devcon)"},
           {CMD_DEVCON_FIND}},
          {"devcon missing, wmic reports it",
           [](Scripted& s) { s.on(CMD_WMIC_QUERY, {ok(WMIC_FOUND)}); },
           true,
           {"✅ 检测到网卡存在 (通过wmic)"},
           {CMD_DEVCON_FIND, CMD_WMIC_QUERY}},
          {"devcon output without exit code 0 does not count",
           [](Scripted& s) {
             // The output is the same that counts as a hit in the first case; only the exit code
             // differs. It proves that the code is checked besides the text.
             s.on(CMD_DEVCON_FIND, {{1, DEVCON_FIND, ""}});
             s.on(CMD_WMIC_QUERY, {ok(WMIC_FOUND)});
           },
           true,
           {"✅ 检测到网卡存在 (通过wmic)"},
           {CMD_DEVCON_FIND, CMD_WMIC_QUERY}},
          {"registry subkey with KM-TEST",
           [](Scripted& s) {
             // Both tools run and exit with 0 but list no adapter, so here the text alone must
             // send the search on to the registry.
             s.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND_NONE)});
             s.on(CMD_WMIC_QUERY, {{0, "", "没有可用实例。\n"}});
             // The middle entry stands for a subkey without a description. It must be passed over
             // without ending the search, since the match comes after it.
             s.registry = {std::nullopt, {"WAN Miniport (SSTP)", std::nullopt, "Microsoft KM-TEST Loopback Adapter"}};
           },
           true,
           {"✅ 检测到网卡存在 (通过注册表)"},
           {CMD_DEVCON_FIND, CMD_WMIC_QUERY}},
          {"registry unusable, nothing found",
           [](Scripted& s) {
             // The probe uses this same text when Env has no registry reader. A failed read is
             // logged, yet the search still ends with its normal "not found" line.
             s.registry = {"注册表不可用", {}};
           },
           false,
           {"注册表检查失败: 注册表不可用", "❌ 未检测到网卡存在"},
           {CMD_DEVCON_FIND, CMD_WMIC_QUERY}},
          {"registry readable, nothing found",
           [](Scripted& s) {
             // A readable registry without a match adds no line of its own, unlike the unusable
             // one above.
             s.registry = {std::nullopt, {"Intel(R) Wi-Fi 6 AX201 160MHz"}};
           },
           false,
           {"❌ 未检测到网卡存在"},
           {CMD_DEVCON_FIND, CMD_WMIC_QUERY}},
          {"unexpected failure",
           [](Scripted& s) { s.throw_on(CMD_DEVCON_FIND); },
           false,
           {"检查网卡存在性时出错: 管道已结束"},
           {CMD_DEVCON_FIND}},
          {"Windows 7: devcon lists it under its old name",
           [](Scripted& s) { s.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND_WIN7)}); },
           true,
           {"✅ 检测到网卡存在 (通过devcon)"},
           {CMD_DEVCON_FIND}},
          {"Windows 7: wmic reports it under its old name",
           [](Scripted& s) { s.on(CMD_WMIC_QUERY, {ok(WMIC_FOUND_WIN7)}); },
           true,
           {"✅ 检测到网卡存在 (通过wmic)"},
           {CMD_DEVCON_FIND, CMD_WMIC_QUERY}},
          {"Windows 7: the registry holds its old name",
           [](Scripted& s) {
             // The older name has no "KM-TEST" in it, so a match on that word alone would miss the
             // adapter on Windows 7.
             s.registry = {std::nullopt, {"WAN Miniport (IP)", "Microsoft Loopback Adapter"}};
           },
           true,
           {"✅ 检测到网卡存在 (通过注册表)"},
           {CMD_DEVCON_FIND, CMD_WMIC_QUERY}},
          {"only Npcap's loopback adapter, in wmic and the registry",
           [](Scripted& s) {
             // Npcap's adapter also has "Loopback" in its name and so gets through the wmic query.
             // Both readers must turn it down, or another program's adapter would be taken for
             // this one.
             s.on(CMD_WMIC_QUERY, {ok(WMIC_NPCAP_ONLY)});
             s.registry = {std::nullopt, {"Npcap Loopback Adapter"}};
           },
           false,
           {"❌ 未检测到网卡存在"},
           {CMD_DEVCON_FIND, CMD_WMIC_QUERY}},
      },
      check_adapter_exists);
}

// Disabled cases end at the source that said so, just as enabled ones do; a later source is asked
// only when the earlier ones gave no answer.
TEST(CheckAdapterEnabled, FirstSourceWithAnAnswerDecides) {
  run_probe_cases(
      {
          {"devcon running",
           [](Scripted& s) { s.on(CMD_DEVCON_STATUS, {ok(DEVCON_STATUS_RUNNING)}); },
           true,
           {"✅ 网卡已启用 (通过devcon)"},
           {CMD_DEVCON_STATUS}},
          {"devcon disabled",
           [](Scripted& s) { s.on(CMD_DEVCON_STATUS, {ok(DEVCON_STATUS_DISABLED)}); },
           false,
           {"❌ 网卡被禁用 (通过devcon)"},
           {CMD_DEVCON_STATUS}},
          {"devcon without a state word falls through to netsh",
           [](Scripted& s) {
             // Exit code 0 with text that names a problem but no state: the reader returns no
             // value, and that must not be taken for "disabled".
             s.on(CMD_DEVCON_STATUS, {ok("ROOT\\NET\\0000\n    Device has a problem: 28.\n")});
             s.on(CMD_NETSH_SHOW, {ok(NETSH_EN)});
           },
           true,
           {"✅ 网卡已启用 (通过netsh)"},
           {CMD_DEVCON_STATUS, CMD_NETSH_SHOW}},
          {"netsh in Chinese, disabled",
           [](Scripted& s) { s.on(CMD_NETSH_SHOW, {ok(NETSH_ZH)}); },
           false,
           {"❌ 网卡被禁用 (通过netsh)"},
           {CMD_DEVCON_STATUS, CMD_NETSH_SHOW}},
          {"ipconfig: another adapter disconnected",
           [](Scripted& s) {
             // These interface names do not mention loopback, so netsh succeeds but has no answer
             // and ipconfig is asked.
             s.on(CMD_NETSH_SHOW, {ok(NETSH_ZH_GENERIC_NAMES)});
             s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH)});
           },
           false,
           {"❌ 网卡媒体断开 (通过ipconfig)"},
           {CMD_DEVCON_STATUS, CMD_NETSH_SHOW, CMD_IPCONFIG}},
          {"ipconfig: Chinese description, all connected",
           [](Scripted& s) {
             s.on(CMD_NETSH_SHOW, {ok(NETSH_ZH_GENERIC_NAMES)});
             s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_LOOPBACK_NO_IPV4)});
           },
           true,
           {"✅ 网卡存在且可能已启用 (通过ipconfig)"},
           {CMD_DEVCON_STATUS, CMD_NETSH_SHOW, CMD_IPCONFIG}},
          {"no source knows",
           [](Scripted& s) {
             // Both commands succeed without naming the adapter. The result is false as for a
             // disabled one; only the log line tells the two apart.
             s.on(CMD_NETSH_SHOW, {ok(NETSH_ZH_GENERIC_NAMES)});
             s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_NO_LOOPBACK)});
           },
           false,
           {"❓ 无法确定网卡状态"},
           {CMD_DEVCON_STATUS, CMD_NETSH_SHOW, CMD_IPCONFIG}},
          {"unexpected failure",
           [](Scripted& s) { s.throw_on(CMD_NETSH_SHOW); },
           false,
           {"检查网卡状态时出错: 管道已结束"},
           {CMD_DEVCON_STATUS, CMD_NETSH_SHOW}},
          {"Windows 7: devcon names it by its old name",
           [](Scripted& s) { s.on(CMD_DEVCON_STATUS, {ok(DEVCON_STATUS_WIN7_DISABLED)}); },
           false,
           {"❌ 网卡被禁用 (通过devcon)"},
           {CMD_DEVCON_STATUS}},
          {"Chinese Windows 7: generic netsh names, ipconfig knows the old Chinese name",
           [](Scripted& s) {
             // Generic names leave netsh without an answer on this system too, so the result
             // depends on ipconfig's reader knowing the old Chinese name.
             s.on(CMD_NETSH_SHOW, {ok(NETSH_ZH_WIN7)});
             s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_WIN7)});
           },
           true,
           {"✅ 网卡存在且可能已启用 (通过ipconfig)"},
           {CMD_DEVCON_STATUS, CMD_NETSH_SHOW, CMD_IPCONFIG}},
      },
      check_adapter_enabled);
}

// An empty log is part of the expectation: a missing address is no error and must not be reported
// as one.
TEST(GetAdapterIp, LogsOnlyAnAddressOrAnError) {
  const struct {
    const char* name;
    std::function<void(Scripted&)> script;
    std::optional<std::string> ip;
    Lines logs;
  } cases[] = {
      {"address found",
       [](Scripted& s) { s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH)}); },
       "169.254.12.34",
       {"✅ 获取到网卡IP: 169.254.12.34"}},
      {"ipconfig fails",
       [](Scripted& s) {
         s.on(CMD_IPCONFIG, {{1, IPCONFIG_ZH, ""}});
       },
       std::nullopt,
       {}},
      {"adapter not in the output",
       [](Scripted& s) { s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_NO_LOOPBACK)}); },
       std::nullopt,
       {}},
      {"English labels",
       [](Scripted& s) { s.on(CMD_IPCONFIG, {ok(IPCONFIG_EN)}); },
       "169.254.77.1",
       {"✅ 获取到网卡IP: 169.254.77.1"}},
      {"English Windows 7",
       [](Scripted& s) { s.on(CMD_IPCONFIG, {ok(IPCONFIG_EN_WIN7)}); },
       "169.254.88.9",
       {"✅ 获取到网卡IP: 169.254.88.9"}},
      {"Chinese Windows 7",
       [](Scripted& s) { s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_WIN7)}); },
       "10.11.12.13",
       {"✅ 获取到网卡IP: 10.11.12.13"}},
      {"unexpected failure",
       [](Scripted& s) { s.throw_on(CMD_IPCONFIG); },
       std::nullopt,
       {"获取IP地址时出错: 管道已结束"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted sys;
    c.script(sys);
    // Compares optionals, so "no address" matches only no value; an empty string would fail.
    EXPECT_EQ(get_adapter_ip(sys.env()), c.ip);
    EXPECT_EQ(sys.logs, c.logs);
  }
}

// The command lists prove the early exits: no status command after "not found", no ipconfig after
// "disabled".
TEST(GetAdapterStatus, AsksOnlyWhatTheAnswerNeeds) {
  const struct {
    const char* name;
    std::function<void(Scripted&)> script;
    State state;
    std::optional<std::string> ip;
    Lines commands;
  } cases[] = {
      {"missing: the enabled probe is not asked",
       [](Scripted& s) {
         // A readable but empty registry, so that the last source asked finds nothing either.
         s.registry = {std::nullopt, {}};
       },
       State::kNotFound,
       std::nullopt,
       {CMD_DEVCON_FIND, CMD_WMIC_QUERY}},
      {"disabled: no address asked",
       [](Scripted& s) {
         s.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND)});
         s.on(CMD_DEVCON_STATUS, {ok(DEVCON_STATUS_DISABLED)});
       },
       State::kDisabled,
       std::nullopt,
       {CMD_DEVCON_FIND, CMD_DEVCON_STATUS}},
      {"enabled with address",
       [](Scripted& s) {
         // Three scripts, one for each probe in the chain; each stops at its first command because
         // that one already has the answer.
         s.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND)});
         s.on(CMD_DEVCON_STATUS, {ok(DEVCON_STATUS_RUNNING)});
         s.on(CMD_IPCONFIG, {ok(IPCONFIG_ZH_PLAIN)});
       },
       State::kEnabled,
       "192.168.5.6",
       {CMD_DEVCON_FIND, CMD_DEVCON_STATUS, CMD_IPCONFIG}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted sys;
    c.script(sys);
    AdapterStatus st = get_adapter_status(sys.env());
    EXPECT_EQ(st.state, c.state);
    EXPECT_EQ(st.ip, c.ip);
    EXPECT_EQ(sys.commands, c.commands);
  }
}

// The command is written out in full instead of being built as the code builds it, so a change in
// its quoting or word order shows up here. At namespace scope the lambdas can use it without a
// capture.
const std::string kSetLoopback1 = "netsh interface set interface name=\"Microsoft Loopback 1\" admin=enabled";
const std::string kSetLoopback2 = "netsh interface set interface name=\"Microsoft Loopback 2\" admin=enabled";

// A failed step must be logged and followed by the next one, and the first success must end the
// run.
TEST(EnableAdapter, DevconThenEachNetshLoopbackLine) {
  // Three columns come before the name, and the name is the rest of the line, blanks included:
  // "Microsoft Loopback 1", not "Microsoft".
  const std::string two_lines =
      "Disabled   Disconnected   Dedicated   Microsoft Loopback 1\n"
      "Disabled   Disconnected   Dedicated   Microsoft Loopback 2\n";
  // The last argument switches the 10 s check off, because the enabling commands wait 30 s; the
  // next test checks those times.
  run_probe_cases(
      {
          {"devcon enables",
           [](Scripted& s) { s.on(CMD_DEVCON_ENABLE, {ok("1 device(s) are enabled.\n")}); },
           true,
           {"🔧 正在启用网卡...", "✅ devcon启用成功"},
           {CMD_DEVCON_ENABLE}},
          {"devcon fails, three-word name goes to netsh",
           [](Scripted& s) {
             // The error text ends with a line end, which the expected log line no longer has.
             s.on(CMD_DEVCON_ENABLE, {failed(2, "拒绝访问。\n")});
             s.on(CMD_NETSH_SHOW, {ok(NETSH_ZH)});
             s.on(kSetLoopback1, {ok("")});
           },
           true,
           {"🔧 正在启用网卡...", "⚠️ devcon启用失败: 拒绝访问。", "✅ netsh启用成功: Microsoft Loopback 1"},
           {CMD_DEVCON_ENABLE, CMD_NETSH_SHOW, kSetLoopback1}},
          {"first name fails, second succeeds",
           [&](Scripted& s) {
             // devcon has no script here, so its log line quotes the shell's message for an
             // unknown command, with the line break inside it kept.
             s.on(CMD_NETSH_SHOW, {ok(two_lines)});
             // The refusal appears in no expected log line; the second name is simply tried next.
             s.on(kSetLoopback1, {{1, "此操作需要提升(以管理员身份运行)。\n", ""}});
             s.on(kSetLoopback2, {ok("")});
           },
           true,
           {"🔧 正在启用网卡...",
            "⚠️ devcon启用失败: 'devcon' "
            "不是内部或外部命令，也不是可运行的程序\n或批处理文件。",
            "✅ netsh启用成功: Microsoft Loopback 2"},
           {CMD_DEVCON_ENABLE, CMD_NETSH_SHOW, kSetLoopback1, kSetLoopback2}},
          {"unsafe name is skipped, never put on a command line",
           [](Scripted& s) {
             // An empty error text leaves just the prefix, with its trailing blank, in the log.
             s.on(CMD_DEVCON_ENABLE, {failed(1, "")});
             // The quote in the name would close the quotes around it on the command line, and cmd
             // would then read the ampersand as the start of another command. The name must be
             // logged and skipped, while the harmless one after it is still used.
             s.on(CMD_NETSH_SHOW, {ok("Disabled Disconnected Dedicated Microsoft Loopback \"&calc&\"\n"
                                      "Disabled Disconnected Dedicated Microsoft Loopback 2\n")});
             s.on("netsh interface set interface name=\"Microsoft Loopback 2\" admin=enabled", {ok("")});
           },
           true,
           {"🔧 正在启用网卡...", "⚠️ devcon启用失败: ",
            "⚠️ 接口名称含有不安全字符，已跳过: Microsoft Loopback \"&calc&\"",
            "✅ netsh启用成功: Microsoft Loopback 2"},
           {CMD_DEVCON_ENABLE, CMD_NETSH_SHOW, kSetLoopback2}},
          {"lines of three pieces or fewer are skipped",
           [](Scripted& s) {
             s.on(CMD_DEVCON_ENABLE, {failed(1, "")});
             // The line splits into three pieces, the state and the two words of the name. There
             // is no fourth piece to start a name, so no set command is run.
             s.on(CMD_NETSH_SHOW, {ok("已禁用  Microsoft Loopback\n")});
           },
           false,
           {"🔧 正在启用网卡...", "⚠️ devcon启用失败: ", "❌ 启用网卡失败"},
           {CMD_DEVCON_ENABLE, CMD_NETSH_SHOW}},
          {"time-out counts as failure",
           [](Scripted& s) {
             // A time-out arrives as exit code -1 with its own error text and takes the same path
             // as a tool that failed by itself.
             s.on(CMD_DEVCON_ENABLE, {failed(-1, "超时")});
             s.on(CMD_NETSH_SHOW, {failed(1, "")});
           },
           false,
           {"🔧 正在启用网卡...", "⚠️ devcon启用失败: 超时", "❌ 启用网卡失败"},
           {CMD_DEVCON_ENABLE, CMD_NETSH_SHOW}},
          {"unexpected failure",
           [](Scripted& s) { s.throw_on(CMD_NETSH_SHOW); },
           false,
           {"🔧 正在启用网卡...",
            "⚠️ devcon启用失败: 'devcon' "
            "不是内部或外部命令，也不是可运行的程序\n或批处理文件。",
            "启用网卡时出错: 管道已结束"},
           {CMD_DEVCON_ENABLE, CMD_NETSH_SHOW}},
      },
      [](const Env& env) { return enable_adapter(env); }, false);
}

// With devcon and the set command unscripted, both fail and the run goes through its steps: 30 s
// for devcon enable, 10 s for the listing, 30 s for the one loopback name in it. The return value
// does not matter here.
TEST(EnableAdapter, TimeOuts) {
  Scripted sys;
  sys.on(CMD_NETSH_SHOW, {ok(NETSH_EN)});
  enable_adapter(sys.env());
  EXPECT_EQ(sys.timeouts, (std::vector<int>{30, 10, 30}));
}

// Only install commands are compared, since install_adapter first runs the existence probe and its
// commands are recorded too.
TEST(InstallAdapter, ExistingAdapterOrDevconThenPnputil) {
  const struct {
    const char* name;
    std::function<void(Scripted&)> script;
    bool result;
    Lines logs;
    Lines installs;  // install commands run
  } cases[] = {
      {"already there: nothing installed",
       [](Scripted& s) { s.on(CMD_DEVCON_FIND, {ok(DEVCON_FIND)}); },
       true,
       {"🔧 正在安装虚拟网卡...", "✅ 检测到网卡存在 (通过devcon)", "✅ 网卡已存在，无需安装"},
       {}},
      {"devcon installs",
       [](Scripted& s) {
         // The registry must be readable and empty; otherwise the existence probe would add a
         // failure line to the logs expected below.
         s.registry = {std::nullopt, {}};
         s.on(CMD_DEVCON_INSTALL, {ok("Drivers installed successfully.\n")});
       },
       true,
       {"🔧 正在安装虚拟网卡...", "❌ 未检测到网卡存在", "✅ devcon安装成功"},
       {CMD_DEVCON_INSTALL}},
      {"devcon fails, pnputil succeeds",
       [](Scripted& s) {
         s.registry = {std::nullopt, {}};
         // Both output streams hold text, and the log must quote the error stream, not "devcon
         // failed."
         s.on(CMD_DEVCON_INSTALL, {{1, "devcon failed.\n", "拒绝访问。"}});
         // Exit code 0 is enough for success here because there is no device interface to look for
         // the adapter with.
         s.on(CMD_PNPUTIL_ADD, {ok("已成功添加驱动程序包。\n")});
       },
       true,
       {"🔧 正在安装虚拟网卡...", "❌ 未检测到网卡存在", "devcon安装失败: 拒绝访问。", "✅ pnputil安装成功"},
       {CMD_DEVCON_INSTALL, CMD_PNPUTIL_ADD}},
      {"both fail",
       [](Scripted& s) {
         s.registry = {std::nullopt, {}};
         s.on(CMD_DEVCON_INSTALL, {failed(-1, "超时")});
         // With both tools failed and no device interface, the run ends in false right after
         // pnputil's error, without a closing line.
         s.on(CMD_PNPUTIL_ADD, {failed(5, "添加驱动程序包失败: 拒绝访问。")});
       },
       false,
       {"🔧 正在安装虚拟网卡...", "❌ 未检测到网卡存在", "devcon安装失败: 超时",
        "pnputil安装失败: 添加驱动程序包失败: 拒绝访问。"},
       {CMD_DEVCON_INSTALL, CMD_PNPUTIL_ADD}},
      {"unexpected failure",
       [](Scripted& s) {
         s.registry = {std::nullopt, {}};
         // An exception is not the same as a failed command: it ends the run, so pnputil is not
         // tried.
         s.throw_on(CMD_DEVCON_INSTALL);
       },
       false,
       {"🔧 正在安装虚拟网卡...", "❌ 未检测到网卡存在", "安装网卡时出错: 管道已结束"},
       {CMD_DEVCON_INSTALL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted sys;
    c.script(sys);
    EXPECT_EQ(install_adapter(sys.env()), c.result);
    EXPECT_EQ(sys.logs, c.logs);
    Lines installs;
    // commands and timeouts are filled side by side, so one index reads a command and its
    // time-out. The 10 s entries of the existence probe are skipped, and those of the installs
    // must be 60.
    for (std::size_t i = 0; i < sys.commands.size(); ++i) {
      if (sys.commands[i] == CMD_DEVCON_INSTALL || sys.commands[i] == CMD_PNPUTIL_ADD) {
        installs.push_back(sys.commands[i]);
        EXPECT_EQ(sys.timeouts[i], 60);
      }
    }
    EXPECT_EQ(installs, c.installs);
  }
}

// The tools end their error text with a line end of their own; it must not
// turn into an empty line after the log line that quotes it.
TEST(ToolErrorLines, EndWithoutTheToolsLineEnds) {
  // Only line ends at the very end may go. A break inside the text and a trailing blank stay, and
  // a text that is nothing but a line end becomes empty.
  const struct {
    const char* name;
    std::string err;
    std::string shown;
  } texts[] = {
      {"one line end", "拒绝访问。\n", "拒绝访问。"},
      {"several line ends", "拒绝访问。\n\n\n", "拒绝访问。"},
      {"CR LF", "拒绝访问。\r\n", "拒绝访问。"},
      {"inner line end kept", "'devcon' 不是内部或外部命令\n或批处理文件。\n",
       "'devcon' 不是内部或外部命令\n或批处理文件。"},
      {"trailing blank kept", "超时 ", "超时 "},
      {"only a line end", "\n", ""},
      {"empty", "", ""},
  };
  // The three places that quote a tool's error, each with the action that leads to it. Crossed
  // with the seven texts this gives 21 runs.
  const struct {
    const char* name;
    const char* cmd;
    const char* prefix;
    bool (*action)(const Env&);
  } lines[] = {
      {"devcon enable", CMD_DEVCON_ENABLE, "⚠️ devcon启用失败: ", enable_adapter},
      {"devcon install", CMD_DEVCON_INSTALL, "devcon安装失败: ", install_adapter},
      {"pnputil", CMD_PNPUTIL_ADD, "pnputil安装失败: ", install_adapter},
  };
  for (const auto& line : lines) {
    for (const auto& t : texts) {
      SCOPED_TRACE(std::string(line.name) + ", " + t.name);
      Scripted sys;
      sys.registry = {std::nullopt, {}};
      // Both devcon commands fail by default, since pnputil's turn comes only after devcon install
      // has failed. The script for line.cmd must come last: for the devcon rows it replaces the
      // answer set here.
      sys.on(CMD_DEVCON_ENABLE, {failed(1, "")});
      sys.on(CMD_DEVCON_INSTALL, {failed(1, "")});
      sys.on(line.cmd, {failed(1, t.err)});
      line.action(sys.env());
      const std::string want = line.prefix + t.shown;
      // Counts whole log lines, so a leftover line end would give 0 and a repeated message 2.
      // Other lines of the run are ignored.
      EXPECT_EQ(std::count(sys.logs.begin(), sys.logs.end(), want), 1) << want;
    }
  }
}

}  // namespace
}  // namespace orv::adapter
