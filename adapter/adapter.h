// The loopback adapter: is it installed, enabled, which address does it hold;
// enabling and installing it; and the bring-up and refresh that report what
// they found and did.
//
// Everything here blocks on system tools and runs on background threads.
// It reaches the tools, the registry, the log and the clock only through Env,
// so tests can stand in for all of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/os_version.h"
#include "platform/process.h"

namespace orv::adapter {

inline constexpr const char* ADAPTER_DESCRIPTION = "Microsoft KM-TEST Loopback Adapter";
// How Chinese Windows describes the same adapter in ipconfig.
inline constexpr const char* ADAPTER_DESCRIPTION_ZH = "Microsoft KM-TEST 环回适配器";
// Every name the *MSLOOP device has carried: "KM-TEST" came with Windows 8;
// Windows 7 calls it plainly "Microsoft Loopback Adapter". Matched as whole
// phrases, so "Npcap Loopback Adapter" and the like never count.
inline constexpr const char* ADAPTER_DESCRIPTIONS[] = {
    ADAPTER_DESCRIPTION,
    ADAPTER_DESCRIPTION_ZH,
    "Microsoft Loopback Adapter",
    "Microsoft 环回适配器",
};
// The driver file below the Windows folder.
inline constexpr const char* INF_SUBPATH = "\\INF\\netloop.inf";
inline constexpr const char* NET_CLASS_KEY =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// What the probes found the adapter to be.
enum class State { kEnabled, kDisabled, kNotFound };

struct AdapterStatus {
  State state = State::kNotFound;
  std::optional<std::string> ip;  // only when enabled
};

// What the network adapter class key holds, read in one go.
struct RegistryListing {
  std::optional<std::string> error;  // the class key could not be opened
  // "DriverDesc" of each subkey in index order, up to the first subkey that
  // cannot be enumerated or opened; absent where the value is missing or not text.
  std::vector<std::optional<std::string>> driver_descs;
};

struct Env {
  std::function<proc::CommandResult(const std::string& cmd, int timeout_s)> run;
  std::function<RegistryListing()> registry;
  std::function<void(const std::string& line)> log;  // posts to the UI thread
  std::function<void(double seconds)> sleep;
  // The system's device installation interface: the last source of the
  // presence and enabled probes, and the last way to enable, install and
  // remove the adapter. None: those steps are skipped.
  std::shared_ptr<dev::Manager> devices;
  // The Windows folder (UTF-8), which holds the driver file; empty when the
  // system does not name one, and the installs that need the file are skipped.
  std::string windows_folder;
  // The running Windows' version; absent when unknown (off Windows).
  std::optional<os::Version> os_version;
};

// Where a tool command is run from. Windows' own tools (netsh, ipconfig,
// pnputil, and wmic in the wbem subfolder) are called by their full path in
// the system folder, never found in the current folder; devcon, which is not
// part of Windows, is the first devcon.exe beside the program, in the current
// folder or in a folder of PATH (folders.search), called by its full path so
// that no devcon.com, .bat or .cmd is ever run in its place. Returns the
// command line for run_command, or absent when the tool cannot be named by
// its path (a system tool without the system folder, no devcon.exe, a path
// the interpreter would expand). Other commands pass as they are.
std::optional<std::string> locate_tool(const std::string& cmd, const proc::ToolFolders& folders);

// run_command on the command line locate_tool gives for the folders.
decltype(Env::run) tool_runner(proc::ToolFolders folders);

// Reads the network adapter class key (the registry source of the presence probe).
RegistryListing read_adapter_class();

// The pnputil command that installs `inf` on the given Windows.
std::string pnputil_install(const std::optional<os::Version>& version, const std::string& inf);

// Probes. Each logs which source answered; none throws.
bool check_adapter_exists(const Env& env);
bool check_adapter_enabled(const Env& env);
std::optional<std::string> get_adapter_ip(const Env& env);
AdapterStatus get_adapter_status(const Env& env);

// Actions; they need administrator rights and report failure without them.
bool enable_adapter(const Env& env);
bool install_adapter(const Env& env);

// Removes the adapter: devcon, then the device interface; true on success.
bool remove_adapter(const Env& env);

// How a bring-up or a refresh ended.
enum class Outcome {
  kEnabled,                   // enabled; `ip` tells whether it holds an address
  kEnabledAfterEnable,        // was disabled, enabled now
  kNotEnabledAfterEnable,     // was disabled, the enable worked but it still is not enabled
  kEnableFailed,              // was disabled, enabling failed
  kEnabledAfterInstall,       // was missing, installed and enabled
  kNotEnabledAfterInstall,    // was missing, installed and enabled, then not enabled
  kEnableFailedAfterInstall,  // was missing, installed, enabling failed
  kInstallFailed,             // was missing, installing failed
  kDisabled,                  // refresh: disabled (the refresh never enables)
  kNotFound,                  // refresh: missing (the refresh never installs)
};

// What a bring-up or refresh found: how it ended, and the adapter's own
// address when it showed one. Deciding the local address from it is the
// caller's business.
struct AdapterReport {
  Outcome outcome = Outcome::kNotFound;
  std::optional<std::string> ip;
};

// Bodies of the bring-up and refresh threads; the caller starts the threads.
// They log the probes' and actions' lines as they go. Absent when an
// unexpected error ended them.
std::optional<AdapterReport> init_in_thread(const Env& env);
std::optional<AdapterReport> refresh_in_thread(const Env& env);

}  // namespace orv::adapter
