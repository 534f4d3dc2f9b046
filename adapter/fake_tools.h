// Stand-ins for the system tools, for tests that run the real command runner
// under cmd.exe. write_fake_tools() puts devcon.bat, wmic.bat, netsh.bat,
// ipconfig.bat and pnputil.bat into a folder together with the output they
// print (recorded from Chinese Windows, stored in GBK). cmd looks for a bare
// tool name in the current folder first, so a test makes that folder current
// and the adapter code runs against the fakes unchanged.
//
// The fakes keep the adapter's state in flag files beside them (installed.flag,
// enabled.flag): "devcon install"/"pnputil /add-driver" create the adapter
// (disabled), "devcon enable"/"netsh interface set interface" enable it and
// "devcon remove" takes it away. Every call is appended to calls.log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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
  std::string interface_name = "Microsoft Loopback 1";  // netsh's name for it
};

// Writes (or rewrites) the fakes and their state into `dir`, which must
// exist. Returns false when a file cannot be written.
bool write_fake_tools(const std::filesystem::path& dir, const FakeSystem& system);

// The adapter's state as the fakes in `dir` now see it.
FakeAdapter fake_adapter_state(const std::filesystem::path& dir);

}  // namespace orv::adapter::fakes
