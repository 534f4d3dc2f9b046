// Tool output as the console prints it, after run_command's decoding
// (UTF-8, "\n" line ends). Shared by the parser and probe tests.
#pragma once

#include <string>

namespace orv::adapter::samples {

// Chinese Windows 10: three adapters, the loopback adapter second with an
// automatic address, the wireless one's medium disconnected.
inline const std::string IPCONFIG_ZH = R"(
Windows IP 配置

   主机名  . . . . . . . . . . . . . : DESKTOP-7KQ2M1L
   主 DNS 后缀 . . . . . . . . . . . : 
   节点类型  . . . . . . . . . . . . : 混合
   IP 路由已启用 . . . . . . . . . . : 否
   WINS 代理已启用 . . . . . . . . . : 否

以太网适配器 以太网:

   连接特定的 DNS 后缀 . . . . . . . : 
   描述. . . . . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-V
   物理地址. . . . . . . . . . . . . : 3C-7C-3F-1A-2B-4C
   DHCP 已启用 . . . . . . . . . . . : 是
   自动配置已启用. . . . . . . . . . : 是
   本地链接 IPv6 地址. . . . . . . . : fe80::1c2d:3e4f:5a6b:7c8d%12(首选) 
   IPv4 地址 . . . . . . . . . . . . : 192.168.1.23(首选) 
   子网掩码  . . . . . . . . . . . . : 255.255.255.0
   获得租约的时间  . . . . . . . . . : 2024年3月18日 8:41:07
   租约过期的时间  . . . . . . . . . : 2024年3月19日 8:41:07
   默认网关. . . . . . . . . . . . . : 192.168.1.1
   DHCP 服务器 . . . . . . . . . . . : 192.168.1.1
   DNS 服务器  . . . . . . . . . . . : 192.168.1.1
   TCPIP 上的 NetBIOS  . . . . . . . : 已启用

以太网适配器 以太网 2:

   连接特定的 DNS 后缀 . . . . . . . : 
   描述. . . . . . . . . . . . . . . : Microsoft KM-TEST 环回适配器
   物理地址. . . . . . . . . . . . . : 02-00-4C-4F-4F-50
   DHCP 已启用 . . . . . . . . . . . : 是
   自动配置已启用. . . . . . . . . . : 是
   本地链接 IPv6 地址. . . . . . . . : fe80::8d2e:4b1a:93c7:5f10%15(首选) 
   自动配置 IPv4 地址  . . . . . . . : 169.254.12.34(首选) 
   子网掩码  . . . . . . . . . . . . : 255.255.0.0
   默认网关. . . . . . . . . . . . . : 
   DHCPv6 IAID . . . . . . . . . . . : 117571660
   DNS 服务器  . . . . . . . . . . . : fec0:0:0:ffff::1%1
                                       fec0:0:0:ffff::2%1
   TCPIP 上的 NetBIOS  . . . . . . . : 已启用

无线局域网适配器 WLAN:

   媒体状态  . . . . . . . . . . . . : 媒体已断开连接
   连接特定的 DNS 后缀 . . . . . . . : 
   描述. . . . . . . . . . . . . . . : Intel(R) Wi-Fi 6 AX201 160MHz
   物理地址. . . . . . . . . . . . . : 8C-C6-81-0E-22-9A
   DHCP 已启用 . . . . . . . . . . . : 是
   自动配置已启用. . . . . . . . . . : 是
)";

// Chinese labels, English description, a plain address only, every medium
// connected (Windows 7 with the English driver name).
inline const std::string IPCONFIG_ZH_PLAIN = R"(
Windows IP 配置

   主机名  . . . . . . . . . . . . . : LAB-PC
   节点类型  . . . . . . . . . . . . : 混合

以太网适配器 本地连接 2:

   连接特定的 DNS 后缀 . . . . . . . : 
   描述. . . . . . . . . . . . . . . : Microsoft KM-TEST Loopback Adapter
   物理地址. . . . . . . . . . . . . : 02-00-4C-4F-4F-50
   DHCP 已启用 . . . . . . . . . . . : 否
   自动配置已启用. . . . . . . . . . : 是
   IPv4 地址 . . . . . . . . . . . . : 192.168.5.6(首选) 
   子网掩码  . . . . . . . . . . . . : 255.255.255.0
   默认网关. . . . . . . . . . . . . : 

以太网适配器 本地连接:

   连接特定的 DNS 后缀 . . . . . . . : lan
   描述. . . . . . . . . . . . . . . : Realtek PCIe GbE Family Controller
   IPv4 地址 . . . . . . . . . . . . : 10.0.0.8(首选) 
)";

// English Windows: the loopback adapter has an automatic address, but the
// labels are English; the Bluetooth adapter's medium is disconnected.
inline const std::string IPCONFIG_EN = R"(
Windows IP Configuration

   Host Name . . . . . . . . . . . . : WORKSHOP-01
   Primary Dns Suffix  . . . . . . . : 
   Node Type . . . . . . . . . . . . : Hybrid

Ethernet adapter Ethernet:

   Connection-specific DNS Suffix  . : 
   Description . . . . . . . . . . . : Realtek PCIe GbE Family Controller
   IPv4 Address. . . . . . . . . . . : 192.168.0.14(Preferred) 
   Subnet Mask . . . . . . . . . . . : 255.255.255.0

Ethernet adapter Ethernet 3:

   Connection-specific DNS Suffix  . : 
   Description . . . . . . . . . . . : Microsoft KM-TEST Loopback Adapter
   Physical Address. . . . . . . . . : 02-00-4C-4F-4F-50
   DHCP Enabled. . . . . . . . . . . : Yes
   Autoconfiguration Enabled . . . . : Yes
   Link-local IPv6 Address . . . . . : fe80::3d1c:9a2e:4f7b:1c05%9(Preferred) 
   Autoconfiguration IPv4 Address. . : 169.254.77.1(Preferred) 
   Subnet Mask . . . . . . . . . . . : 255.255.0.0

Ethernet adapter Bluetooth Network Connection:

   Media State . . . . . . . . . . . : Media disconnected
   Connection-specific DNS Suffix  . : 
   Description . . . . . . . . . . . : Bluetooth Device (Personal Area Network)
)";

// Chinese Windows without the loopback adapter (or with it disabled, which
// ipconfig leaves out).
inline const std::string IPCONFIG_ZH_NO_LOOPBACK = R"(
Windows IP 配置

   主机名  . . . . . . . . . . . . . : DESKTOP-7KQ2M1L

以太网适配器 以太网:

   连接特定的 DNS 后缀 . . . . . . . : 
   描述. . . . . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-V
   IPv4 地址 . . . . . . . . . . . . : 192.168.1.23(首选) 
)";

// The loopback adapter just enabled: only its IPv6 address so far.
inline const std::string IPCONFIG_ZH_LOOPBACK_NO_IPV4 = R"(
Windows IP 配置

以太网适配器 以太网 2:

   连接特定的 DNS 后缀 . . . . . . . : 
   描述. . . . . . . . . . . . . . . : Microsoft KM-TEST 环回适配器
   物理地址. . . . . . . . . . . . . : 02-00-4C-4F-4F-50
   本地链接 IPv6 地址. . . . . . . . : fe80::8d2e:4b1a:93c7:5f10%15(首选) 
   默认网关. . . . . . . . . . . . . : 

以太网适配器 以太网:

   描述. . . . . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-V
   IPv4 地址 . . . . . . . . . . . . : 192.168.1.23(首选) 
)";

inline const std::string NETSH_ZH = R"(
管理员状态     状态           类型             接口名称
-------------------------------------------------------------------------
已启用            已连接            专用               以太网
已禁用            已断开连接        专用               Microsoft Loopback 1
已启用            已断开连接        专用               WLAN

)";

inline const std::string NETSH_EN = R"(
Admin State    State          Type             Interface Name
-------------------------------------------------------------------------
Enabled        Connected      Dedicated        Ethernet
Enabled        Connected      Dedicated        Microsoft Loopback 1
Enabled        Disconnected   Dedicated        Wi-Fi

)";

// The usual case: the loopback adapter's connection has a generic name.
inline const std::string NETSH_ZH_GENERIC_NAMES = R"(
管理员状态     状态           类型             接口名称
-------------------------------------------------------------------------
已启用            已连接            专用               以太网
已启用            已连接            专用               以太网 2

)";

inline const std::string DEVCON_FIND =
    R"(ROOT\NET\0000                                               : Microsoft KM-TEST Loopback Adapter
1 matching device(s) found.
)";
inline const std::string DEVCON_FIND_NONE = "No matching devices found.\n";
inline const std::string DEVCON_STATUS_RUNNING = R"(ROOT\NET\0000
    Name: Microsoft KM-TEST Loopback Adapter
    Driver is running.
1 matching device(s) found.
)";
inline const std::string DEVCON_STATUS_DISABLED = R"(ROOT\NET\0000
    Name: Microsoft KM-TEST Loopback Adapter
    Device is disabled.
1 matching device(s) found.
)";

inline const std::string WMIC_FOUND =
    "\n\nAdapterType=以太网 802.3\n\nDescription=Microsoft KM-TEST 环回适配器\n\nDeviceID=11\n\n"
    "Manufacturer=Microsoft\n\nName=Microsoft KM-TEST 环回适配器\n\nNetEnabled=TRUE\n\n\n\n";

// English Windows 10: the loopback adapter with a plain address, after an
// adapter whose automatic address must not be taken.
inline const std::string IPCONFIG_EN_PLAIN = R"(
Windows IP Configuration

   Host Name . . . . . . . . . . . . : WORKSHOP-02
   Node Type . . . . . . . . . . . . : Hybrid
   IP Routing Enabled. . . . . . . . : No

Ethernet adapter Ethernet 2:

   Connection-specific DNS Suffix  . : 
   Description . . . . . . . . . . . : Intel(R) Ethernet Connection I217-LM
   Autoconfiguration IPv4 Address. . : 169.254.3.3(Preferred) 
   Subnet Mask . . . . . . . . . . . : 255.255.0.0

Ethernet adapter Ethernet 3:

   Connection-specific DNS Suffix  . : 
   Description . . . . . . . . . . . : Microsoft KM-TEST Loopback Adapter
   Physical Address. . . . . . . . . : 02-00-4C-4F-4F-50
   DHCP Enabled. . . . . . . . . . . : No
   Autoconfiguration Enabled . . . . : Yes
   Link-local IPv6 Address . . . . . : fe80::3d1c:9a2e:4f7b:1c05%9(Preferred) 
   IPv4 Address. . . . . . . . . . . : 192.168.5.6(Preferred) 
   Subnet Mask . . . . . . . . . . . : 255.255.255.0
   Default Gateway . . . . . . . . . : 
   NetBIOS over Tcpip. . . . . . . . : Enabled
)";

// English Windows 7: the adapter is still "Microsoft Loopback Adapter" and
// its connection "Local Area Connection 2"; Npcap's loopback adapter is
// listed as well and is not ours.
inline const std::string IPCONFIG_EN_WIN7 = R"(
Windows IP Configuration

   Host Name . . . . . . . . . . . . : LAB-PC
   Primary Dns Suffix  . . . . . . . : 
   Node Type . . . . . . . . . . . . : Hybrid

Ethernet adapter Npcap Loopback Adapter:

   Connection-specific DNS Suffix  . : 
   Description . . . . . . . . . . . : Npcap Loopback Adapter
   Autoconfiguration IPv4 Address. . : 169.254.1.1(Preferred) 

Ethernet adapter Local Area Connection 2:

   Connection-specific DNS Suffix  . : 
   Description . . . . . . . . . . . : Microsoft Loopback Adapter
   Physical Address. . . . . . . . . : 02-00-4C-4F-4F-50
   DHCP Enabled. . . . . . . . . . . : Yes
   Autoconfiguration Enabled . . . . : Yes
   Link-local IPv6 Address . . . . . : fe80::a1b2:c3d4:e5f6:1%13(Preferred) 
   Autoconfiguration IPv4 Address. . : 169.254.88.9(Preferred) 
   Subnet Mask . . . . . . . . . . . : 255.255.0.0
   Default Gateway . . . . . . . . . : 
   NetBIOS over Tcpip. . . . . . . . : Enabled

Tunnel adapter isatap.{5F2C1B3A-0D4E-4F6A-9B8C-7D6E5F4A3B2C}:

   Media State . . . . . . . . . . . : Media disconnected
   Description . . . . . . . . . . . : Microsoft ISATAP Adapter
)";

// Chinese Windows 7: "本地连接 2", the adapter under its Chinese name of
// that time, a plain address; every medium connected.
inline const std::string IPCONFIG_ZH_WIN7 = R"(
Windows IP 配置

   主机名  . . . . . . . . . . . . . : LAB-PC
   主 DNS 后缀 . . . . . . . . . . . : 
   节点类型  . . . . . . . . . . . . : 混合

以太网适配器 本地连接:

   连接特定的 DNS 后缀 . . . . . . . : 
   描述. . . . . . . . . . . . . . . : Realtek PCIe GBE Family Controller
   IPv4 地址 . . . . . . . . . . . . : 192.168.1.50(首选) 

以太网适配器 本地连接 2:

   连接特定的 DNS 后缀 . . . . . . . : 
   描述. . . . . . . . . . . . . . . : Microsoft 环回适配器
   物理地址. . . . . . . . . . . . . : 02-00-4C-4F-4F-50
   DHCP 已启用 . . . . . . . . . . . : 否
   自动配置已启用. . . . . . . . . . : 是
   本地链接 IPv6 地址. . . . . . . . : fe80::5c1d:2e3f:4a5b:6c7d%14(首选) 
   IPv4 地址 . . . . . . . . . . . . : 10.11.12.13(首选) 
   子网掩码  . . . . . . . . . . . . : 255.255.255.0
   默认网关. . . . . . . . . . . . . : 
   TCPIP 上的 NetBIOS  . . . . . . . : 已启用
)";

// Windows 7 names connections "Local Area Connection N" / "本地连接 N", so
// no line is the loopback adapter's by its name.
inline const std::string NETSH_EN_WIN7 = R"(
Admin State    State          Type             Interface Name
-------------------------------------------------------------------------
Enabled        Connected      Dedicated        Local Area Connection
Enabled        Connected      Dedicated        Local Area Connection 2

)";
inline const std::string NETSH_ZH_WIN7 = R"(
管理员状态     状态           类型             接口名称
-------------------------------------------------------------------------
已启用            已连接            专用               本地连接
已禁用            已断开连接        专用               本地连接 2

)";
// Only Npcap's loopback adapter: not ours.
inline const std::string NETSH_EN_NPCAP = R"(
Admin State    State          Type             Interface Name
-------------------------------------------------------------------------
Enabled        Connected      Dedicated        Ethernet
Enabled        Connected      Dedicated        Npcap Loopback Adapter

)";

inline const std::string DEVCON_FIND_WIN7 =
    R"(ROOT\NET\0000                                               : Microsoft Loopback Adapter
1 matching device(s) found.
)";
inline const std::string DEVCON_STATUS_WIN7_RUNNING = R"(ROOT\NET\0000
    Name: Microsoft Loopback Adapter
    Driver is running.
1 matching device(s) found.
)";
inline const std::string DEVCON_STATUS_WIN7_DISABLED = R"(ROOT\NET\0000
    Name: Microsoft Loopback Adapter
    Device is disabled.
1 matching device(s) found.
)";

// wmic's "/value" listing, as English Windows 7 and 10 print it.
inline const std::string WMIC_FOUND_WIN7 =
    "\n\nAdapterType=Ethernet 802.3\n\nDescription=Microsoft Loopback Adapter\n\nDeviceID=12\n\n"
    "Manufacturer=Microsoft\n\nName=Microsoft Loopback Adapter\n\nNetEnabled=TRUE\n\nServiceName=msloop\n\n\n\n";
inline const std::string WMIC_FOUND_EN =
    "\n\nAdapterType=Ethernet 802.3\n\nDescription=Microsoft KM-TEST Loopback Adapter\n\nDeviceID=11\n\n"
    "Manufacturer=Microsoft\n\nName=Microsoft KM-TEST Loopback Adapter\n\nNetEnabled=TRUE\n\nServiceName=kdnic\n\n\n\n";
// Only Npcap's loopback adapter matched the query.
inline const std::string WMIC_NPCAP_ONLY =
    "\n\nAdapterType=Ethernet 802.3\n\nDescription=Npcap Loopback Adapter\n\nDeviceID=14\n\n"
    "Name=Npcap Loopback Adapter\n\nNetEnabled=TRUE\n\n\n\n";

}  // namespace orv::adapter::samples
