// What the application makes of an adapter report: the local address the
// link binds to, the result line of the log, and the adapter frame's texts.
#pragma once

#include <optional>
#include <string>

#include "adapter/adapter.h"

namespace orv::app {

struct AdapterView {
  std::optional<std::string> local_ip;  // absent: keep the address already known
  std::string log_line;
  std::string status;       // Field::kAdapterStatus
  std::string ip_text;      // Field::kAdapterIp
  std::string status_line;  // Field::kStatus
  bool install_failed_box = false;
};

AdapterView describe(const adapter::AdapterReport& report);

inline constexpr const char* kAdapterBoxTitle = "虚拟网卡问题";
// The warning that follows a failed install.
std::string adapter_box_text();

}  // namespace orv::app
