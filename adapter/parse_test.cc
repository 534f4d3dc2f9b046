#include "adapter/parse.h"

#include <gtest/gtest.h>

#include "tests/support/adapter_outputs.h"

namespace orv::adapter {
namespace {

using namespace samples;

// The loopback adapter's block with `lines` as its body, after an unrelated
// adapter's block, the way ipconfig prints them.
std::string ipconfig_with(const std::string& lines, const std::string& description = "Microsoft KM-TEST 环回适配器") {
  return "\nWindows IP 配置\n\n以太网适配器 以太网:\n\n"
         "   描述. . . . . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-V\n"
         "   IPv4 地址 . . . . . . . . . . . . : 192.168.1.23(首选) \n\n"
         "以太网适配器 以太网 2:\n\n"
         "   描述. . . . . . . . . . . . . . . : " +
         description + "\n" + lines;
}

struct IpCase {
  const char* name;
  std::string out;
  std::optional<std::string> ip;
};

TEST(IpconfigAdapterIp, FindsTheLoopbackAdaptersAddress) {
  const IpCase cases[] = {
      {"Chinese output, loopback adapter second, automatic address", IPCONFIG_ZH, "169.254.12.34"},
      {"English description, plain address with trailing blank", IPCONFIG_ZH_PLAIN, "192.168.5.6"},
      {"English Windows 10, automatic address", IPCONFIG_EN, "169.254.77.1"},
      {"English Windows 10, plain address; another adapter's automatic one not taken", IPCONFIG_EN_PLAIN,
       "192.168.5.6"},
      {"English Windows 7: \"Microsoft Loopback Adapter\", Npcap's adapter before it not taken", IPCONFIG_EN_WIN7,
       "169.254.88.9"},
      {"Chinese Windows 7: \"Microsoft 环回适配器\"", IPCONFIG_ZH_WIN7, "10.11.12.13"},
      {"English automatic address wins over the plain one listed before it",
       ipconfig_with("   IPv4 Address. . . . . . . . . . . : 192.168.5.6(Preferred) \n"
                     "   Autoconfiguration IPv4 Address. . : 169.254.12.34(Preferred) \n",
                     "Microsoft KM-TEST Loopback Adapter"),
       "169.254.12.34"},
      {"Npcap's loopback adapter alone is not ours",
       ipconfig_with("   Autoconfiguration IPv4 Address. . : 169.254.12.34(Preferred) \n", "Npcap Loopback Adapter"),
       std::nullopt},
      {"no loopback adapter", IPCONFIG_ZH_NO_LOOPBACK, std::nullopt},
      {"loopback adapter without IPv4, another adapter's address not taken", IPCONFIG_ZH_LOOPBACK_NO_IPV4,
       std::nullopt},
      {"automatic address wins over the plain one listed before it",
       ipconfig_with("   IPv4 地址 . . . . . . . . . . . . : 192.168.5.6(首选) \n"
                     "   自动配置 IPv4 地址  . . . . . . . : 169.254.12.34(首选) \n"),
       "169.254.12.34"},
      {"bracketed remark after the address",
       ipconfig_with("   自动配置 IPv4 地址  . . . . . . . : 169.254.12.34 (重复)\n"), "169.254.12.34"},
      {"label without dot leaders", ipconfig_with("   IPv4 地址: 10.1.2.3\n"), "10.1.2.3"},
      {"console cut the line after the colon",
       ipconfig_with("   自动配置 IPv4 地址  . . . . . . . :\n169.254.1.2(首选) \n"), "169.254.1.2"},
      {"first colon followed by no address is passed over",
       ipconfig_with("   自动配置 IPv4 地址 (备注: 无) . . : 169.254.9.9(首选)\n"), "169.254.9.9"},
      {"fourth group cut to three digits", ipconfig_with("   IPv4 地址 . . . . . . . . . . . . : 169.254.12.3456\n"),
       "169.254.12.345"},
      {"groups above 255 are kept", ipconfig_with("   IPv4 地址 . . . . . . . . . . . . : 300.1.2.3\n"), "300.1.2.3"},
      {"first group too long is no address", ipconfig_with("   IPv4 地址 . . . . . . . . . . . . : 1234.1.2.3\n"),
       std::nullopt},
      {"English description in a Chinese block",
       ipconfig_with("   自动配置 IPv4 地址  . . . . . . . : 169.254.3.4(首选) \n",
                     "Microsoft KM-TEST Loopback Adapter #2"),
       "169.254.3.4"},
      {"second loopback adapter has the address",
       ipconfig_with("   本地链接 IPv6 地址. . . . . . . . : fe80::1%15(首选) \n\n"
                     "以太网适配器 以太网 3:\n\n"
                     "   描述. . . . . . . . . . . . . . . : Microsoft KM-TEST 环回适配器 #2\n"
                     "   自动配置 IPv4 地址  . . . . . . . : 169.254.200.7(首选) \n"),
       "169.254.200.7"},
      {"blank lines holding only blanks split blocks",
       ipconfig_with("   子网掩码  . . . . . . . . . . . . : 255.255.0.0\n   \t\n"
                     "以太网适配器 以太网 9:\n"
                     "   IPv4 地址 . . . . . . . . . . . . : 10.9.9.9(首选) \n"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ipconfig_adapter_ip(c.out), c.ip);
  }
}

struct StateCase {
  const char* name;
  std::string out;
  std::optional<bool> enabled;
};

TEST(IpconfigLoopbackEnabled, AnyDisconnectedMediumCounts) {
  const StateCase cases[] = {
      {"another adapter's medium disconnected (Windows 10 wording)", IPCONFIG_ZH, false},
      {"everything connected, English description", IPCONFIG_ZH_PLAIN, true},
      {"English wording", IPCONFIG_EN, false},
      {"English Windows 10, every medium connected", IPCONFIG_EN_PLAIN, true},
      {"English Windows 7, the tunnel's medium disconnected", IPCONFIG_EN_WIN7, false},
      {"Chinese Windows 7, Chinese description", IPCONFIG_ZH_WIN7, true},
      {"only Npcap's loopback adapter", ipconfig_with("   IPv4 地址 . . : 10.1.2.3\n", "Npcap Loopback Adapter"),
       std::nullopt},
      {"Windows 7 wording",
       ipconfig_with("   IPv4 地址 . . : 10.1.2.3\n\n无线局域网适配器 无线网络连接:\n\n"
                     "   媒体状态  . . . . . . . . . . . . : 媒体已断开\n"),
       false},
      {"loopback adapter absent", IPCONFIG_ZH_NO_LOOPBACK, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ipconfig_loopback_enabled(c.out), c.enabled);
  }
}

TEST(NetshLoopbackEnabled, ReadsTheFirstLoopbackLineWithAState) {
  const StateCase cases[] = {
      {"Chinese, disabled", NETSH_ZH, false},
      {"English, enabled", NETSH_EN, true},
      {"no loopback line", NETSH_ZH_GENERIC_NAMES, std::nullopt},
      {"wrapped line without a state is passed over",
       "已启用     已连接      专用\n                    Microsoft Loopback\n"
       "Enabled    Connected   Dedicated   Microsoft Loopback 2\n",
       true},
      {"words matched with their case", "Enabled Connected Dedicated microsoft loopback 1\n", std::nullopt},
      {"English Windows 7: generic names", NETSH_EN_WIN7, std::nullopt},
      {"Chinese Windows 7: generic names", NETSH_ZH_WIN7, std::nullopt},
      {"Npcap's adapter is not ours", NETSH_EN_NPCAP, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(netsh_loopback_enabled(c.out), c.enabled);
  }
}

TEST(DevconStatusEnabled, LowerCasedWords) {
  const StateCase cases[] = {
      {"running", DEVCON_STATUS_RUNNING, true},
      {"disabled", DEVCON_STATUS_DISABLED, false},
      {"stopped", "ROOT\\NET\\0000\n    Name: Microsoft KM-TEST Loopback Adapter\n    Device is currently stopped.\n",
       false},
      {"started wins over disabled",
       "ROOT\\NET\\0000\n    Device is disabled.\nROOT\\NET\\0001\n    Driver is STARTED.\n", true},
      {"a problem code is no state", "ROOT\\NET\\0000\n    Device has a problem: 28.\n1 matching device(s) found.\n",
       std::nullopt},
      {"nothing found", DEVCON_FIND_NONE, std::nullopt},
      {"Windows 7, running", DEVCON_STATUS_WIN7_RUNNING, true},
      {"Windows 7, disabled", DEVCON_STATUS_WIN7_DISABLED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(devcon_status_enabled(c.out), c.enabled);
  }
}

struct ListsCase {
  const char* name;
  std::string out;
  bool listed;
};

TEST(PresenceParsers, RecogniseTheAdapter) {
  const ListsCase devcon[] = {
      {"description", DEVCON_FIND, true},
      {"hardware id in the instance path, any case", "ROOT\\*MSLOOP\\0000 : 环回适配器\n1 matching device(s) found.\n",
       true},
      {"Chinese description still says KM-TEST", "ROOT\\NET\\0000 : Microsoft KM-TEST 环回适配器\n", true},
      {"KM-TEST is matched with its case", "ROOT\\NET\\0000 : Microsoft km-test adapter\n", false},
      {"nothing found", DEVCON_FIND_NONE, false},
      {"Windows 7 description", DEVCON_FIND_WIN7, true},
      {"Chinese Windows 7 description", "ROOT\\NET\\0000 : Microsoft 环回适配器\n1 matching device(s) found.\n", true},
  };
  for (const auto& c : devcon) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(devcon_find_lists_adapter(c.out), c.listed);
  }
  const ListsCase wmic[] = {
      {"Chinese Windows 10", WMIC_FOUND, true},
      {"English Windows 10", WMIC_FOUND_EN, true},
      {"English Windows 7", WMIC_FOUND_WIN7, true},
      {"Chinese Windows 7", "\n\nDescription=Microsoft 环回适配器\n\nName=Microsoft 环回适配器\n\n", true},
      {"only Npcap's loopback adapter", WMIC_NPCAP_ONLY, false},
      {"another Microsoft adapter",
       "\n\nDescription=Microsoft Kernel Debug Network Adapter\n\nManufacturer=Microsoft\n\n", false},
      {"no instance", "", false},  // "没有可用实例。" goes to standard error
  };
  for (const auto& c : wmic) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wmic_lists_adapter(c.out), c.listed);
  }
  const struct {
    const char* name;
    std::vector<std::optional<std::string>> descs;
    bool listed;
  } registry[] = {
      {"Windows 8 and later",
       {"Intel(R) Ethernet Connection (7) I219-V", std::nullopt, "Microsoft KM-TEST Loopback Adapter"},
       true},
      {"Chinese Windows 10", {"Microsoft KM-TEST 环回适配器"}, true},
      {"Windows 7", {"WAN Miniport (IP)", "Microsoft Loopback Adapter"}, true},
      {"Chinese Windows 7", {"Microsoft 环回适配器"}, true},
      {"no loopback adapter", {"WAN Miniport (IP)", std::nullopt}, false},
      {"only Npcap's", {"Npcap Loopback Adapter", "Microsoft Kernel Debug Network Adapter"}, false},
  };
  for (const auto& c : registry) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry_lists_adapter(c.descs), c.listed);
  }
}

struct NamesCase {
  const char* name;
  std::string out;
  std::vector<std::string> names;
};

TEST(NetshLoopbackNames, FourthColumnOnward) {
  const NamesCase cases[] = {
      {"Chinese, three-word name", NETSH_ZH, {"Microsoft Loopback 1"}},
      {"English, three-word name", NETSH_EN, {"Microsoft Loopback 1"}},
      {"runs of blanks become single blanks",
       "Disabled   Disconnected   Dedicated   Microsoft    Loopback\t 2  \n",
       {"Microsoft Loopback 2"}},
      {"three pieces or fewer are skipped", "已启用  Microsoft Loopback\nMicrosoft Loopback\n", {}},
      {"every loopback line in order",
       "Enabled Connected Dedicated Microsoft Loopback 1\nDisabled Disconnected Dedicated Microsoft Loopback 2\n",
       {"Microsoft Loopback 1", "Microsoft Loopback 2"}},
      {"generic names are not loopback lines", NETSH_ZH_GENERIC_NAMES, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(netsh_loopback_names(c.out), c.names);
  }
}

TEST(SafeInterfaceName, RejectsWhatCmdWouldInterpret) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"Microsoft Loopback 1", true},
      {"以太网 2", true},
      {"Loopback (test) #1", true},
      {"a\"b", false},
      {"a & calc", false},
      {"a|b", false},
      {"a<b", false},
      {"a>b", false},
      {"a^b", false},
      {"%PATH%", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\x7f"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_interface_name(c.name), c.safe);
  }
}

}  // namespace
}  // namespace orv::adapter
