#include "tests/support/fake_tools.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"

namespace orv::adapter::fakes {
namespace {

namespace fs = std::filesystem;

std::string with_line_ends(std::string_view text, std::string_view eol) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// Tool output as the tools write it: in the console's code page (GBK on
// Chinese Windows), with CR LF line ends.
bool write_output(const fs::path& dir, const std::string& name, std::string_view utf8, std::string_view eol = "\r\n") {
  return write_bytes(dir / name, with_line_ends(proc::encode_console_text(utf8), eol));
}

const char* kDescription = "Microsoft KM-TEST 环回适配器";

std::string ipconfig_text(const FakeSystem& sys, bool enabled) {
  std::string text =
      "\n"
      "Windows IP 配置\n"
      "\n"
      "   主机名  . . . . . . . . . . . . . : DESKTOP-7KQ2M1L\n"
      "   主 DNS 后缀 . . . . . . . . . . . : \n"
      "   节点类型  . . . . . . . . . . . . : 混合\n"
      "   IP 路由已启用 . . . . . . . . . . : 否\n"
      "   WINS 代理已启用 . . . . . . . . . : 否\n"
      "\n"
      "以太网适配器 以太网:\n"
      "\n"
      "   连接特定的 DNS 后缀 . . . . . . . : \n"
      "   描述. . . . . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-V\n"
      "   物理地址. . . . . . . . . . . . . : 3C-7C-3F-1A-2B-4C\n"
      "   DHCP 已启用 . . . . . . . . . . . : 是\n"
      "   自动配置已启用. . . . . . . . . . : 是\n"
      "   本地链接 IPv6 地址. . . . . . . . : fe80::1c2d:3e4f:5a6b:7c8d%12(首选) \n"
      "   IPv4 地址 . . . . . . . . . . . . : 192.168.1.23(首选) \n"
      "   子网掩码  . . . . . . . . . . . . : 255.255.255.0\n"
      "   获得租约的时间  . . . . . . . . . : 2024年3月18日 8:41:07\n"
      "   租约过期的时间  . . . . . . . . . : 2024年3月19日 8:41:07\n"
      "   默认网关. . . . . . . . . . . . . : 192.168.1.1\n"
      "   DHCP 服务器 . . . . . . . . . . . : 192.168.1.1\n"
      "   DNS 服务器  . . . . . . . . . . . : 192.168.1.1\n"
      "   TCPIP 上的 NetBIOS  . . . . . . . : 已启用\n";
  if (!enabled) return text;  // ipconfig leaves disabled adapters out
  bool automatic = !sys.ip || sys.ip->rfind("169.254.", 0) == 0;
  text +=
      "\n"
      "以太网适配器 " +
      sys.interface_name +
      ":\n"
      "\n"
      "   连接特定的 DNS 后缀 . . . . . . . : \n"
      "   描述. . . . . . . . . . . . . . . : " +
      kDescription +
      "\n"
      "   物理地址. . . . . . . . . . . . . : 02-00-4C-4F-4F-50\n"
      "   DHCP 已启用 . . . . . . . . . . . : " +
      (automatic ? "是" : "否") +
      "\n"
      "   自动配置已启用. . . . . . . . . . : 是\n"
      "   本地链接 IPv6 地址. . . . . . . . : fe80::8d2e:4b1a:93c7:5f10%15(首选) \n";
  if (sys.ip && automatic) {
    text += "   自动配置 IPv4 地址  . . . . . . . : " + *sys.ip +
            "(首选) \n"
            "   子网掩码  . . . . . . . . . . . . : 255.255.0.0\n";
  } else if (sys.ip) {
    text += "   IPv4 地址 . . . . . . . . . . . . : " + *sys.ip +
            "(首选) \n"
            "   子网掩码  . . . . . . . . . . . . : 255.0.0.0\n";
  }
  text +=
      "   默认网关. . . . . . . . . . . . . : \n"
      "   DHCPv6 IAID . . . . . . . . . . . : 117571660\n"
      "   DHCPv6 客户端 DUID  . . . . . . . : 00-01-00-01-2D-3A-5C-11-3C-7C-3F-1A-2B-4C\n"
      "   DNS 服务器  . . . . . . . . . . . : fec0:0:0:ffff::1%1\n"
      "                                       fec0:0:0:ffff::2%1\n"
      "   TCPIP 上的 NetBIOS  . . . . . . . : 已启用\n";
  return text;
}

std::string netsh_text(const FakeSystem& sys, const char* loopback_row) {
  std::string text =
      "\n"
      "管理员状态     状态           类型             接口名称\n"
      "-------------------------------------------------------------------------\n"
      "已启用            已连接            专用               以太网\n";
  if (loopback_row) text += std::string(loopback_row) + sys.interface_name + "\n";
  return text + "\n";
}

std::string wmic_text(bool enabled) {
  return std::string("\n\n") +
         "AdapterType=以太网 802.3\n"
         "Description=" +
         kDescription +
         "\n"
         "DeviceID=1\n"
         "Manufacturer=Microsoft\n"
         "Name=" +
         kDescription +
         "\n"
         "NetEnabled=" +
         (enabled ? "TRUE" : "FALSE") +
         "\n"
         "PNPDeviceID=ROOT\\NET\\0000\n"
         "ServiceName=kdnic\n\n\n";
}

bool write_outputs(const fs::path& dir, const FakeSystem& sys) {
  const std::string device = std::string("ROOT\\NET\\0000\n    Name: ") + kDescription + "\n";
  const char* none = "No matching devices found.\n";
  bool ok = true;
  ok &= write_output(dir, "devcon_find_missing.txt", none);
  ok &= write_output(dir, "devcon_find_disabled.txt",
                     std::string("ROOT\\NET\\0000                                               : ") + kDescription +
                         "\n1 matching device(s) found.\n");
  ok &= write_output(dir, "devcon_find_enabled.txt",
                     std::string("ROOT\\NET\\0000                                               : ") + kDescription +
                         "\n1 matching device(s) found.\n");
  ok &= write_output(dir, "devcon_status_missing.txt", none);
  ok &= write_output(dir, "devcon_status_disabled.txt",
                     device + "    Device is disabled.\n1 matching device(s) found.\n");
  ok &=
      write_output(dir, "devcon_status_enabled.txt", device + "    Driver is running.\n1 matching device(s) found.\n");
  ok &= write_output(dir, "devcon_enable_ok.txt",
                     "ROOT\\NET\\0000                                               : Enabled\n"
                     "1 device(s) are enabled.\n");
  ok &= write_output(dir, "devcon_enable_failed.txt",
                     "ROOT\\NET\\0000                                               : Enable failed\n"
                     "No devices were enabled, either because the devices were not found,\n"
                     "or because the devices could not be enabled.\n");
  ok &= write_output(dir, "devcon_install_ok.txt",
                     "Device node created. Install is complete when drivers are installed...\n"
                     "Updating drivers for *msloop from C:\\Windows\\INF\\netloop.inf.\n"
                     "Drivers installed successfully.\n");
  ok &= write_output(dir, "devcon_install_failed.txt",
                     "Device node created. Install is complete when drivers are installed...\n"
                     "Updating drivers for *msloop from C:\\Windows\\INF\\netloop.inf.\n"
                     "devcon failed.\n");
  ok &= write_output(dir, "devcon_remove_ok.txt",
                     "ROOT\\NET\\0000                                               : Removed\n"
                     "1 device(s) were removed.\n");
  ok &= write_output(dir, "devcon_remove_none.txt", "No devices were removed.\n");
  ok &= write_output(dir, "wmic_disabled.txt", wmic_text(false), "\r\r\n");
  ok &= write_output(dir, "wmic_enabled.txt", wmic_text(true), "\r\r\n");
  ok &= write_output(dir, "wmic_none.txt", "没有可用实例。\n");
  ok &= write_output(dir, "netsh_show_missing.txt", netsh_text(sys, nullptr));
  ok &= write_output(dir, "netsh_show_disabled.txt",
                     netsh_text(sys, "已禁用            已断开连接        专用               "));
  ok &= write_output(dir, "netsh_show_enabled.txt",
                     netsh_text(sys, "已启用            已连接            专用               "));
  ok &= write_output(dir, "netsh_set_failed.txt", "此操作需要提升(以管理员身份运行)。\n\n");
  ok &= write_output(dir, "ipconfig_missing.txt", ipconfig_text(sys, false));
  ok &= write_output(dir, "ipconfig_disabled.txt", ipconfig_text(sys, false));
  ok &= write_output(dir, "ipconfig_enabled.txt", ipconfig_text(sys, true));
  ok &= write_output(dir, "pnputil_ok.txt",
                     "Microsoft PnP 工具\n\n正在添加驱动程序包:  netloop.inf\n已成功添加驱动程序包。\n"
                     "发布名称:         netloop.inf\n已成功在设备上安装驱动程序包。\n\n"
                     "驱动程序包总数:  1\n已添加驱动程序包数:  1\n");
  ok &= write_output(dir, "pnputil_failed.txt",
                     "Microsoft PnP 工具\n\n正在添加驱动程序包:  netloop.inf\n添加驱动程序包失败: 拒绝访问。\n\n"
                     "驱动程序包总数:  1\n已添加驱动程序包数:  0\n");
  return ok;
}

bool write_config(const fs::path& dir, const FakeSystem& sys) {
  return write_bytes(dir / "fake_tools.cfg",
                     std::string("enable_works=") + (sys.enable_works ? "1" : "0") +
                         "\r\ninstall_works=" + (sys.install_works ? "1" : "0") +
                         "\r\npnputil_creates_adapter=" + (sys.pnputil_creates_adapter ? "1" : "0") + "\r\n");
}

bool copy_stand_in(const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  return fs::copy_file(stand_in_exe(), to, fs::copy_options::overwrite_existing, ec);
}

// Windows' own tools into the system folder, devcon beside the program, and
// the pointer to the state folder.
bool install_stand_ins(const fs::path& dir, const FakeSystem& sys) {
  const proc::ToolFolders folders = proc::tool_folders();
  if (folders.system.empty()) return false;
  bool ok = true;
  for (const char* tool : {"netsh", "ipconfig", "pnputil"}) {
    ok &= copy_stand_in(folders.system / orv::fs::path_from_utf8(proc::executable_name(tool)));
  }
  ok &= copy_stand_in(folders.system / "wbem" / orv::fs::path_from_utf8(proc::executable_name("wmic")));
  std::error_code ec;
  ok &= write_bytes(folders.system / "orv_fake_tools.txt", orv::fs::path_to_utf8(fs::absolute(dir, ec)) + "\r\n");
  const fs::path devcon =
      (sys.program_dir.empty() ? dir : sys.program_dir) / orv::fs::path_from_utf8(proc::executable_name("devcon"));
  if (sys.has_devcon) {
    ok &= copy_stand_in(devcon);
  } else {
    fs::remove(devcon, ec);
  }
  return ok;
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream f(file, std::ios::binary);
  for (std::string line; std::getline(f, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

fs::path stand_in_exe() {
  std::error_code ec;
  fs::path beside = orv::fs::executable_dir() / "fake_tool.exe";
  if (fs::is_regular_file(beside, ec)) return beside;
  // Where the build put it, a Unix path that Wine shows on drive Z:.
  std::string built = ORV_FAKE_TOOL_EXE;
  if (!built.empty() && built[0] == '/') {
    for (char& c : built) c = c == '/' ? '\\' : c;
    built = "Z:" + built;
  }
  return orv::fs::path_from_utf8(built);
}

bool write_fake_tools(const fs::path& dir, const FakeSystem& system) {
  std::error_code ec;
  for (const char* name : {"installed.flag", "enabled.flag", "calls.log", "paths.log"}) fs::remove(dir / name, ec);
  bool ok = write_outputs(dir, system) && write_config(dir, system) && install_stand_ins(dir, system);
  if (system.adapter != FakeAdapter::missing) ok &= write_bytes(dir / "installed.flag", "x\r\n");
  if (system.adapter == FakeAdapter::enabled) ok &= write_bytes(dir / "enabled.flag", "x\r\n");
  return ok;
}

std::vector<std::string> tool_calls(const fs::path& dir) { return read_lines(dir / "calls.log"); }

std::vector<std::string> tool_paths(const fs::path& dir) { return read_lines(dir / "paths.log"); }

FakeAdapter fake_adapter_state(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir / "enabled.flag", ec)) return FakeAdapter::enabled;
  if (fs::exists(dir / "installed.flag", ec)) return FakeAdapter::disabled;
  return FakeAdapter::missing;
}

}  // namespace orv::adapter::fakes
