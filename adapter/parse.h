// Readers of the system tools' output: text in, answers out. Each takes
// standard output as run_command returns it (UTF-8, "\n" line ends).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::adapter {

// The presence readers know every description the adapter has had
// (ADAPTER_DESCRIPTIONS), each as a whole phrase.

// "devcon find *msloop": the adapter is listed.
bool devcon_find_lists_adapter(std::string_view out);
// The wmic query for loopback-like adapters returned ours.
bool wmic_lists_adapter(std::string_view out);
// Some subkey of the adapter class is the loopback adapter.
bool registry_lists_adapter(const std::vector<std::optional<std::string>>& driver_descs);

// Enabled (true), disabled (false) or no answer (absent), per source.
std::optional<bool> devcon_status_enabled(std::string_view out);
std::optional<bool> netsh_loopback_enabled(std::string_view out);
std::optional<bool> ipconfig_loopback_enabled(std::string_view out);

// The loopback adapter's IPv4 address from "ipconfig /all": the automatic
// address first, else the plain one; Chinese and English labels.
std::optional<std::string> ipconfig_adapter_ip(std::string_view out);

// Interface names of the loopback lines of "netsh interface show interface",
// in listing order (the fourth column onward, joined by single blanks).
std::vector<std::string> netsh_loopback_names(std::string_view out);

// False when the name holds a character that cmd would not take literally
// inside double quotes: " & | < > ^ % or a control character.
bool is_safe_interface_name(std::string_view name);

}  // namespace orv::adapter
