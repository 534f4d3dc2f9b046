// Stand-ins for the system tools, for tests that run the real command runner
// under cmd.exe in Wine. write_fake_tools() puts the output the tools print
// (recorded from Chinese Windows, stored in the console's code page, which is
// GBK only under a Chinese locale) into a state folder and puts
// the stand-in program (tests/support/fake_tool_windows.cc) where the program
// looks for the tools: as netsh.exe, ipconfig.exe, pnputil.exe and
// wbem\wmic.exe into the system folder of the Wine prefix, and as devcon.exe
// beside the program. orv_fake_tools.txt in the system folder names the state
// folder. Wine prefers its own built-in netsh, ipconfig, wmic and pnputil
// unless WINEDLLOVERRIDES says otherwise when Wine starts (scripts/lib/wine.sh
// sets it).
//
// The stand-ins keep the adapter's state in flag files in the state folder
// (installed.flag, enabled.flag): "devcon install"/"pnputil /add-driver"
// create the adapter (disabled; pnputil unless told not to), "devcon
// enable"/"netsh interface set interface" enable it and "devcon remove"
// takes it away. Every call is appended to calls.log ("tool args") and
// paths.log ("tool|full path").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::adapter::fakes {

enum class FakeAdapter { missing, disabled, enabled };

struct FakeSystem {
  FakeAdapter adapter = FakeAdapter::enabled;  // state before the first command
  // Address that ipconfig shows while the adapter is enabled; absent: none.
  // 169.254.x.y is listed as an automatic address, anything else (such as
  // 127.0.0.2, which tests can bind to) as a plain "IPv4 地址".
  std::optional<std::string> ip = "169.254.12.34";
  bool has_devcon = true;     // devcon is not part of Windows; false leaves it out
  bool enable_works = true;   // "devcon enable" and "netsh interface set interface"
  bool install_works = true;  // "devcon install" and "pnputil /add-driver"
  // Whether a working "pnputil /add-driver" leaves an adapter behind. Windows'
  // own only stages the driver package, which gives a root-enumerated adapter
  // no device.
  bool pnputil_creates_adapter = true;
  std::string interface_name = "Microsoft Loopback 1";  // netsh's name for it
  // Where devcon.exe goes: the program's own folder. Empty: the state folder.
  std::filesystem::path program_dir;
};

// The built stand-in program.
std::filesystem::path stand_in_exe();

// Writes (or rewrites) the state into `dir`, which must exist, and puts the
// stand-ins in place. Returns false when a file cannot be written.
bool write_fake_tools(const std::filesystem::path& dir, const FakeSystem& system);

// The adapter's state as the fakes in `dir` now see it.
FakeAdapter fake_adapter_state(const std::filesystem::path& dir);

// The lines of calls.log and of paths.log in `dir`.
std::vector<std::string> tool_calls(const std::filesystem::path& dir);
std::vector<std::string> tool_paths(const std::filesystem::path& dir);

}  // namespace orv::adapter::fakes
